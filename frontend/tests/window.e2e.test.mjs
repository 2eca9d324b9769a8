// The page inside the application's own window, under a private X server: the window's script
// bridge answers the page, and a web link the page offers (the update notice's download link)
// leaves through the bridge for the user's browser instead of opening inside the window.
//
// A small script dropped where the server injects its teaching scripts plays the user: it waits
// for the bridge, goes to Settings and clicks the link, and reports what it saw to a fake update
// server on 127.0.0.1, which also serves the manifest that makes the link appear. A stub xdg-open
// first on PATH records what the window asked to open.
//
// Needs Xvfb and the window module built beside the program; skipped when either is missing.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { frontendDir } from './bundle.mjs';
import { bin, shots } from './harness.mjs';

const xvfb = '/usr/bin/Xvfb';
const windowModule = path.join(path.dirname(bin), 'libtillhaven-window.so');
const skip =
  (!existsSync(xvfb) && 'Xvfb is not installed') ||
  (!existsSync(windowModule) && `no window module at ${windowModule}`) ||
  false;

let work;
let display;
let xserver;
let app;
let appLog = '';
let fake;
let fakeOrigin;
const reports = [];

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

async function freePort() {
  const s = http.createServer();
  const port = await listen(s);
  await new Promise((r) => s.close(r));
  return port;
}

async function waitFor(what, check, seconds) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(
    `timed out waiting for ${what}\n--- the page's reports ---\n${JSON.stringify(reports)}\n--- program's log ---\n${appLog}`,
  );
}

/** The window as the screen shows it (a convenience: imagemagick may be missing). */
async function screenshot(name) {
  try {
    await mkdir(shots, { recursive: true });
    execFileSync('import', ['-display', display, '-window', 'root', '-crop', '1280x820+0+0', path.join(shots, name)], {
      stdio: 'ignore',
      timeout: 30000,
    });
  } catch {
    // no screenshot
  }
}

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  return exited;
}

// Plays the user inside the window. Runs as a classic script before the page's module starts.
const driver = (origin) => `(() => {
  const report = (what) => fetch(${JSON.stringify(origin)} + '/report?' + new URLSearchParams(what), { mode: 'no-cors' });
  const deadline = Date.now() + 45000;
  const poll = (ready, then) => {
    const t = setInterval(() => {
      const value = ready();
      if (value) { clearInterval(t); then(value); }
      else if (Date.now() > deadline) { clearInterval(t); report({ step: 'timeout', at: location.hash }); }
    }, 50);
  };
  poll(() => document.querySelector('main h1'), () => {
    const api = window.TillhavenAPI;
    report({ step: 'bridge', open: typeof api?.open_external, pick: typeof api?.pick_folder });
    // As a user would: the Settings link in the navigation, until the view shows.
    const settings = () => document.querySelector('nav a[href="#/settings"]');
    poll(() => {
      if (document.querySelector('main h1')?.textContent !== 'Settings') { settings()?.click(); return null; }
      return [...document.querySelectorAll('[data-figure="update-notice"] a')].find((a) => a.textContent.includes('Download'));
    }, (link) => {
      window.addEventListener('click', (e) => report({ step: 'clicked', prevented: String(e.defaultPrevented) }), { once: true });
      link.click();
    });
  });
})();
`;

before(async () => {
  if (skip) return;
  work = await mkdtemp(path.join(os.tmpdir(), 'tillhaven-window-'));

  // The maker's update server, as far as this run is concerned.
  fake = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/version.json') {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ latest: '99991231-z', url: `${fakeOrigin}/download/tillhaven.deb`, notes: 'Test.' }));
      return;
    }
    if (u.pathname === '/report') reports.push(Object.fromEntries(u.searchParams));
    res.end();
  });
  fakeOrigin = `http://127.0.0.1:${await listen(fake)}`;

  for (let n = 90 + (process.pid % 50); n < 200; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    display = `:${n}`;
    xserver = spawn(xvfb, [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    await waitFor('the X server', () => existsSync(`/tmp/.X11-unix/X${n}`), 10);
    break;
  }

  const appDir = path.join(work, 'app');
  const stubs = path.join(work, 'stubs');
  await mkdir(path.join(appDir, 'static', 'js', 'teaching'), { recursive: true });
  await mkdir(stubs);
  await copyFile(bin, path.join(appDir, 'tillhaven'));
  await copyFile(windowModule, path.join(appDir, 'libtillhaven-window.so'));
  execFileSync(process.execPath, [path.join(frontendDir, 'scripts', 'build.mjs'), path.join(appDir, 'static')], {
    stdio: 'ignore',
  });
  await writeFile(path.join(appDir, 'static', 'js', 'teaching', 'index.js'), driver(fakeOrigin));
  await writeFile(
    path.join(stubs, 'xdg-open'),
    `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${path.join(work, 'opened.txt')}'\n`,
  );
  await chmod(path.join(stubs, 'xdg-open'), 0o755);

  app = spawn(path.join(appDir, 'tillhaven'), [], {
    env: {
      ...process.env,
      DISPLAY: display,
      WAYLAND_DISPLAY: '',
      HOME: path.join(work, 'home'),
      PATH: `${stubs}:${process.env.PATH}`,
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      TILLHAVEN_WEB_CONSOLE: '1',
      TILLHAVEN_DATA_DIR: path.join(work, 'data'),
      TILLHAVEN_PORT: String(await freePort()),
      TILLHAVEN_UPDATE_SERVER: fakeOrigin,
      TILLHAVEN_DOWNLOAD_PREFIX: `${fakeOrigin}/download/`,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // The page's console reaches standard output (TILLHAVEN_WEB_CONSOLE), kept for a failure's message.
  for (const stream of [app.stdout, app.stderr]) stream.on('data', (d) => (appLog = (appLog + d).slice(-4000)));
});

after(async () => {
  await stop(app);
  await stop(xserver);
  await new Promise((r) => (fake ? fake.close(r) : r()));
  if (work) await rm(work, { recursive: true, force: true });
});

test('in the window, the bridge answers the page and the download link opens through it', { skip }, async () => {
  const bridge = await waitFor('the page to report the bridge', () => reports.find((r) => r.step === 'bridge'), 60);
  assert.deepEqual([bridge.open, bridge.pick], ['function', 'function']);

  const opened = path.join(work, 'opened.txt');
  const record = await waitFor(
    'the link to reach the opener',
    async () => existsSync(opened) && (await readFile(opened, 'utf8')),
    30,
  );
  // One argument, the manifest's address exactly; the window itself stayed on the page.
  assert.equal(record, `1|${fakeOrigin}/download/tillhaven.deb\n`);
  const clicked = await waitFor('the click report', () => reports.find((r) => r.step === 'clicked'), 10);
  assert.equal(clicked.prevented, 'true', 'the page handed the link to the bridge');
  assert.equal(
    reports.find((r) => r.step === 'timeout'),
    undefined,
  );

  // What the window shows now: Settings with the update notice, still on the page.
  await new Promise((r) => setTimeout(r, 1000));
  await screenshot('window-settings.png');
});
