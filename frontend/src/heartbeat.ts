// The heartbeat: the health route, asked every few seconds, tells the page whether the server
// still answers and whether it is the same run of the server (a restart makes a new session
// token, which this page does not hold until it reloads).
import { useEffect } from 'preact/hooks';
import { api, onStaleToken } from './api';
import { createStore, useStore } from './store';

export type ServerState = 'unknown' | 'up' | 'down' | 'restarted' | 'db-damaged';

const EVERY_MS = 10000;
const WHILE_DOWN_MS = 2000;
const state = createStore<ServerState>('unknown');
// A refused token says what a new session id says, also when the first beat already met the new
// run or the page came without its token.
onStaleToken(() => state.set('restarted'));
let firstSession: string | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;
let inFlight = false;

async function beat() {
  clearTimeout(timer);
  if (inFlight) return;
  inFlight = true;
  let next: ServerState;
  try {
    const h = await api.health(4000);
    firstSession ??= h.session_id;
    next = h.session_id !== firstSession ? 'restarted' : h.db_ok ? 'up' : 'db-damaged';
  } catch {
    next = 'down';
  } finally {
    inFlight = false;
  }
  // A restart is only cured by a reload: stay on it.
  if (state.get() !== 'restarted') state.set(next);
  timer = setTimeout(beat, next === 'down' ? WHILE_DOWN_MS : EVERY_MS);
}

/** Asks now (a request just failed to get an answer). */
export function checkServerNow() {
  void beat();
}

export function useServerState(): ServerState {
  useEffect(() => {
    void beat();
    return () => clearTimeout(timer);
  }, []);
  return useStore(state);
}
