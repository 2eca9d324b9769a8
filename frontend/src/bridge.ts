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

/** The folder the user chose, or null when cancelled, when the dialog failed or when there is none. */
export async function pickFolder(): Promise<string | null> {
  const b = bridge();
  if (typeof b?.pick_folder !== 'function') return null;
  try {
    // Called on the bridge object: a bridge whose methods use `this` keeps it.
    const chosen = await b.pick_folder();
    return typeof chosen === 'string' && chosen !== '' ? chosen : null;
  } catch {
    // The native side logs its failures; for the page a failed dialog chose nothing.
    return null;
  }
}

/**
 * Opens an http(s) address in the user's browser through the bridge; true when the bridge took
 * it, false when the caller's own link should be followed.
 */
export function openExternal(url: string): boolean {
  const b = bridge();
  if (typeof b?.open_external !== 'function' || !/^https?:\/\//.test(url)) return false;
  let answer: unknown;
  try {
    answer = b.open_external(url);
  } catch {
    return false;
  }
  // The bridge answers later with nothing; a failure there is the native side's to log, and must
  // not surface as an unhandled rejection in the page.
  if (typeof (answer as PromiseLike<unknown> | null)?.then === 'function')
    Promise.resolve(answer).catch(() => undefined);
  return true;
}
