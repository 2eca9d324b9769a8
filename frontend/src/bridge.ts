// The window's script bridge, when the page runs inside the application window: links open in
// the user's browser and folders are chosen with the native dialog. In a plain browser there is
// no bridge, and the page falls back to an ordinary link and a typed path.
interface Bridge {
  open_external?: (url: string) => unknown;
  pick_folder?: () => Promise<string | null> | string | null;
}

function bridge(): Bridge | null {
  const b = (globalThis as { TillhavenAPI?: unknown }).TillhavenAPI;
  return typeof b === 'object' && b !== null ? (b as Bridge) : null;
}

/** Whether a native folder dialog is available. */
export function canPickFolder(): boolean {
  return typeof bridge()?.pick_folder === 'function';
}

/** The folder the user chose, or null when cancelled or when there is no dialog. */
export async function pickFolder(): Promise<string | null> {
  const pick = bridge()?.pick_folder;
  if (typeof pick !== 'function') return null;
  const chosen = await pick();
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/**
 * Opens an http(s) address in the user's browser through the bridge; true when the bridge took
 * it, false when the caller's own link should be followed.
 */
export function openExternal(url: string): boolean {
  const open = bridge()?.open_external;
  if (typeof open !== 'function' || !/^https?:\/\//.test(url)) return false;
  open(url);
  return true;
}
