// The notice shown while the server does not answer, after it restarted, or when it reports a
// damaged database.
import type { ServerState } from '../heartbeat';

export function ServerNotice({ state }: { state: ServerState }) {
  if (state === 'down') {
    return (
      <div class="notice notice-bad" role="alert">
        <strong>Tillhaven's server is not answering.</strong> Nothing you do now can be saved. The page keeps trying and
        will carry on by itself when the server is back.
      </div>
    );
  }
  if (state === 'restarted') {
    return (
      <div class="notice notice-warn" role="alert">
        <strong>Tillhaven's server restarted.</strong> Reload the page to carry on.{' '}
        <button type="button" onClick={() => location.reload()}>
          Reload
        </button>
      </div>
    );
  }
  if (state === 'db-damaged') {
    return (
      <div class="notice notice-bad" role="alert">
        <strong>The database check failed.</strong> Restore a backup from Settings before entering more data.
      </div>
    );
  }
  return null;
}
