// The shell: navigation, the server notice, the toasts and the current view.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type Prefs } from './api';
import { ServerNotice } from './components/ServerNotice';
import { Toasts, reportError } from './components/Toasts';
import { useServerState } from './heartbeat';
import { VIEWS, href, viewOf, type ViewPath } from './routes';
import { Accounts } from './views/Accounts';
import { Budget } from './views/Budget';
import { Debts } from './views/Debts';
import { Home } from './views/Home';
import { Import } from './views/Import';
import { Settings } from './views/Settings';
import { Transactions } from './views/Transactions';

function useHashView(): ViewPath {
  const [view, setView] = useState<ViewPath>(() => viewOf(location.hash));
  useEffect(() => {
    const onHash = () => setView(viewOf(location.hash));
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);
  return view;
}

export function App() {
  const view = useHashView();
  const server = useServerState();
  const [prefs, setPrefs] = useState<Prefs | null>(null);
  const [round, setRound] = useState(0);
  const lastServer = useRef(server);
  const main = useRef<HTMLElement>(null);
  const firstRender = useRef(true);

  // Once per page start: the start-up bundle (the server records the opening); asked again only
  // when it has not arrived yet.
  useEffect(() => {
    if (prefs === null) api.settings.bootstrap().then((b) => setPrefs(b.prefs), reportError);
  }, [round]);

  // Back from an outage: the view asks again for what it could not load.
  useEffect(() => {
    if (lastServer.current === 'down' && server === 'up') setRound((r) => r + 1);
    lastServer.current = server;
  }, [server]);

  // After a change of view, keyboard and screen-reader users land on the new view's heading.
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    main.current?.querySelector<HTMLElement>('h1')?.focus();
  }, [view]);

  const info = VIEWS.find((v) => v.path === view) ?? VIEWS[0];
  useEffect(() => {
    document.title = info.path === '/' ? 'Tillhaven' : `${info.title} · Tillhaven`;
  }, [info]);

  return (
    <div class="shell">
      <a class="skip-link" href="#main" onClick={(e) => (e.preventDefault(), main.current?.focus())}>
        Skip to content
      </a>
      <header class="sidebar">
        <div class="brand" aria-hidden="true">
          Tillhaven
        </div>
        <nav aria-label="Main">
          <ul>
            {VIEWS.map((v) => (
              <li key={v.path}>
                <a href={href(v.path)} aria-current={v.path === view ? 'page' : undefined}>
                  {v.title}
                </a>
              </li>
            ))}
          </ul>
        </nav>
      </header>
      <div class="content">
        <ServerNotice state={server} />
        <main id="main" ref={main} tabIndex={-1}>
          {view === '/' ? (
            <Home key={round} prefs={prefs} />
          ) : view === '/transactions' ? (
            <Transactions key={round} />
          ) : view === '/accounts' ? (
            <Accounts key={round} />
          ) : view === '/import' ? (
            <Import key={round} />
          ) : view === '/settings' ? (
            <Settings key={round} onPrefs={(changed) => setPrefs((p) => (p ? { ...p, ...changed } : p))} />
          ) : view === '/budget' ? (
            <Budget key={round} />
          ) : (
            <Debts key={round} prefs={prefs} />
          )}
        </main>
      </div>
      <Toasts />
    </div>
  );
}
