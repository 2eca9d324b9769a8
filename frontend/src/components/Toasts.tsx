// Error toasts: the server's message of a refused or failed request, shown until dismissed or
// for a few seconds. Failures to reach the server are the heartbeat's notice, not a toast.
import { NetworkError } from '../api';
import { checkServerNow } from '../heartbeat';
import { createStore, useStore } from '../store';

export interface Toast {
  id: number;
  message: string;
}

const TOAST_MS = 8000;
const toasts = createStore<Toast[]>([]);
let nextId = 1;

export function dismissToast(id: number) {
  toasts.set(toasts.get().filter((t) => t.id !== id));
}

export function showToast(message: string) {
  const id = nextId++;
  // The same message twice in a row (a view retried) is shown once.
  const rest = toasts.get().filter((t) => t.message !== message);
  toasts.set([...rest, { id, message }].slice(-4));
  setTimeout(() => dismissToast(id), TOAST_MS);
}

/** Where views send a failed call. */
export function reportError(error: unknown) {
  if (error instanceof NetworkError) {
    checkServerNow();
    return;
  }
  showToast(error instanceof Error ? error.message : String(error));
}

/**
 * Runs a change whose form has a place for the server's answer: a refusal is written there (one
 * announcement, beside what the person typed), while a server that cannot be reached is the
 * heartbeat's notice as everywhere else. True when the change went through.
 */
export async function attempt(run: () => Promise<unknown>, setProblem: (p: string) => void): Promise<boolean> {
  try {
    await run();
    return true;
  } catch (err) {
    if (err instanceof NetworkError) {
      reportError(err);
      setProblem('Tillhaven could not reach its server; nothing was changed.');
      return false;
    }
    setProblem(err instanceof Error ? err.message : String(err));
    return false;
  }
}

export function Toasts() {
  const list = useStore(toasts);
  return (
    <div class="toasts" role="region" aria-label="Notifications">
      <div aria-live="assertive" aria-atomic="false">
        {list.map((t) => (
          <div class="toast" role="alert" key={t.id}>
            <span class="toast-text">{t.message}</span>
            <button type="button" class="toast-close" aria-label="Dismiss" onClick={() => dismissToast(t.id)}>
              ×
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
