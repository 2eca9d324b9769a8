// What every browser test shares: the built page in a real browser against the real server. The
// program runs headless on a free port of 127.0.0.1 with a fresh data directory, serving this page
// from its static folder. A test file calls useApp() once and imports the live bindings below
// (page, token, ...), which hold the current run's values once its `before` hook has run.
//
//   TILLHAVEN_BIN    the tillhaven program (default: build/debug/src/tillhaven of the checkout)
//   CHROMIUM_PATH    the browser (default /usr/bin/chromium)
//   TILLHAVEN_SCREENSHOT_DIR   where screenshots go (default: a folder in the system's temp dir)
//   TILLHAVEN_CORPUS_DIR       the bank files the import test reads (default: shared/corpus beside the checkout)
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { frontendDir } from './bundle.mjs';

export const repo = path.resolve(frontendDir, '..');
export const bin = path.resolve(process.env.TILLHAVEN_BIN || path.join(repo, 'build', 'debug', 'src', 'tillhaven'));
export const browserPath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
// Bank files exported by real banks' formats, kept beside the checkout (test data only).
export const corpus = path.resolve(process.env.TILLHAVEN_CORPUS_DIR || path.join(repo, '..', 'shared', 'corpus'));
export const shots = process.env.TILLHAVEN_SCREENSHOT_DIR || path.join(os.tmpdir(), 'tillhaven-frontend-screenshots');

// The program serves the "static" folder beside itself, so the test runs a copy of it in a
// temporary folder that holds the page built for the test.
export let work;
export let base;
export let dataDir;
export let port;
export let server;
export let browser;
export let page;
export let token;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });
}

export const url = (p) => `http://127.0.0.1:${port}${p}`;

async function waitForHealth(seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    try {
      const r = await fetch(url('/api/health'), { signal: AbortSignal.timeout(1000) });
      if (r.status === 200) return;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the server did not answer its health route');
}

export async function startServer() {
  server = spawn(path.join(base, 'tillhaven'), ['--headless'], {
    // The update check asks a closed local port, so no test reaches the internet.
    env: {
      ...process.env,
      TILLHAVEN_DATA_DIR: dataDir,
      TILLHAVEN_PORT: String(port),
      TILLHAVEN_UPDATE_SERVER: 'http://127.0.0.1:9',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (d) => (log = (log + d).slice(-4000)));
  server.on('exit', (code) => code && code !== 0 && console.error(`server exited ${code}:\n${log}`));
  await waitForHealth();
  // The token reaches the page only inside the index page, as it would reach a browser.
  const index = await (await fetch(url('/'))).text();
  token = /window\.QX_SESSION_TOKEN="([0-9a-f]{64})"/.exec(index)?.[1];
  assert.ok(token, 'the index page carries the session token');
}

export async function stopServer() {
  if (!server || server.exitCode !== null) return;
  const exited = new Promise((r) => server.once('exit', r));
  server.kill('SIGTERM');
  await exited;
}

export async function call(method, p, body) {
  const r = await fetch(url(p), {
    method,
    headers: { 'X-QX-Token': token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const json = await r.json();
  assert.ok(r.ok && json.ok, `${method} ${p}: ${r.status} ${JSON.stringify(json)}`);
  return json.data;
}

/**
 * Waits until the keyboard is on `target`: an element's id or accessible name (its aria-label,
 * else its text), a RegExp over that name, or a Playwright locator. Focus moves after the page
 * renders, so it is awaited, never read once.
 */
export async function expectFocus(target, ms = 5000) {
  const deadline = Date.now() + ms;
  const named = async () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el
        ? { id: el.id, name: (el.getAttribute('aria-label') || el.textContent || '').trim(), tag: el.tagName }
        : null;
    });
  for (;;) {
    let ok;
    let now = null;
    if (typeof target === 'string' || target instanceof RegExp) {
      now = await named();
      const hit = (text) => (typeof target === 'string' ? text === target : target.test(text));
      ok = !!now && (hit(now.id) || hit(now.name));
    } else {
      ok = await target.evaluate((el) => el === document.activeElement).catch(() => false);
    }
    if (ok) return;
    if (Date.now() > deadline) {
      now ??= await named();
      assert.fail(`the keyboard is on ${now ? `${now.tag} "${now.name.slice(0, 60)}"` : 'nothing'}, not on ${target}`);
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}

/** "March 2027" for the month `offset` months after this local month (written with Intl, not the page's code). */
export function monthAfterThis(offset) {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth() + offset, 1).toLocaleString('en-US', {
    month: 'long',
    year: 'numeric',
  });
}

/**
 * Starts a copy of `program` serving a freshly built page, with a fresh data directory, and a
 * browser page (900 x 600, the window's minimum). The measurement scripts call it directly.
 */
export async function launchApp({ program = bin, prefix = 'tillhaven-e2e-' } = {}) {
  assert.ok(existsSync(program), `no tillhaven program at ${program} (set TILLHAVEN_BIN)`);
  assert.ok(existsSync(browserPath), `no browser at ${browserPath} (apt-get install chromium, or set CHROMIUM_PATH)`);
  work = await mkdtemp(path.join(os.tmpdir(), prefix));
  base = path.join(work, 'app');
  dataDir = path.join(work, 'data');
  await mkdir(base, { recursive: true });
  await copyFile(program, path.join(base, 'tillhaven'));
  execFileSync(process.execPath, [path.join(frontendDir, 'scripts', 'build.mjs'), path.join(base, 'static')], {
    stdio: 'ignore',
  });
  await mkdir(shots, { recursive: true });
  port = await freePort();
  await startServer();
  browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  page.setDefaultTimeout(10000);
}

/** Closes the browser, stops the program and removes its folder. */
export async function closeApp() {
  await browser?.close();
  await stopServer();
  if (work) await rm(work, { recursive: true, force: true });
}

/** Starts the program and a browser page for this test file, and closes them after it. */
export function useApp() {
  before(() => launchApp());
  after(closeApp);
}
