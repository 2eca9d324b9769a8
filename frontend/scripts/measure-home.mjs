// How long Home takes to show its key figure: the median, over fresh browser contexts (no cache),
// of the time from navigation start to the debt-free date on screen, with each API request's
// timing from the last load so a slow route or a chain of requests shows.
//
//   node scripts/measure-home.mjs [--runs N]
//
//   TILLHAVEN_BIN   the program (default: build/release/src/tillhaven of the checkout)
//   CHROMIUM_PATH   the browser (default /usr/bin/chromium)
//
// The program runs from a temporary copy beside a freshly built page, on a free port of 127.0.0.1
// with a fresh data directory holding a small household (three debts, budget lines, a plan and a
// few hundred transactions this month).
import { spawn, execFileSync } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { frontendDir } from '../tests/bundle.mjs';

const repo = path.resolve(frontendDir, '..');
const bin = path.resolve(process.env.TILLHAVEN_BIN || path.join(repo, 'build', 'release', 'src', 'tillhaven'));
const browserPath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 15;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const work = await mkdtemp(path.join(os.tmpdir(), 'tillhaven-measure-'));
const app = path.join(work, 'app');
await mkdir(app, { recursive: true });
await copyFile(bin, path.join(app, 'tillhaven'));
execFileSync(process.execPath, [path.join(frontendDir, 'scripts', 'build.mjs'), path.join(app, 'static')], {
  stdio: 'ignore',
});
const port = await freePort();
const url = (p) => `http://127.0.0.1:${port}${p}`;
const server = spawn(path.join(app, 'tillhaven'), ['--headless'], {
  env: {
    ...process.env,
    TILLHAVEN_DATA_DIR: path.join(work, 'data'),
    TILLHAVEN_PORT: String(port),
    TILLHAVEN_UPDATE_SERVER: 'http://127.0.0.1:9',
  },
  stdio: ['ignore', 'ignore', 'ignore'],
});

let browser;
try {
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(url('/api/health'))).ok) break;
    } catch {
      if (i > 300) throw new Error('the server did not start');
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const token = /QX_SESSION_TOKEN="([0-9a-f]{64})"/.exec(await (await fetch(url('/'))).text())[1];
  const call = async (method, p, body) => {
    const r = await fetch(url(p), {
      method,
      headers: { 'X-QX-Token': token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await r.json();
    if (!json.ok) throw new Error(`${method} ${p}: ${JSON.stringify(json)}`);
    return json.data;
  };

  const now = new Date();
  const month = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
  for (const d of [
    { name: 'Visa', current_balance: 4200, interest_rate: 24.99, minimum_payment: 120 },
    { name: 'Car loan', current_balance: 11800, interest_rate: 6.4, minimum_payment: 310 },
    { name: 'Store card', current_balance: 640, interest_rate: 27, minimum_payment: 35 },
  ])
    await call('POST', '/api/debt', d);
  await call('PATCH', '/api/settings', { monthly_budget: '900' });
  await call('POST', '/api/budget/items', { type: 'income', name: 'Salary', amount: 5200 });
  for (const [name, amount, category] of [
    ['Rent', 1700, 'Housing'],
    ['Groceries', 600, 'Groceries'],
    ['Dining out', 200, 'Dining'],
  ])
    await call('POST', '/api/budget/items', { type: 'expense', name, amount, category });
  await call('POST', '/api/budget/plan', {
    goal_amount: 3000,
    goal_months: 12,
    start_month: month,
    months: [{ month_key: month }],
  });
  const account = await call('POST', '/api/accounts', { name: 'Checking' });
  const day = String(Math.min(now.getDate(), 28)).padStart(2, '0');
  for (let i = 0; i < 300; i++)
    await call('POST', '/api/transactions', {
      date: `${month}-${day}`,
      description: `Purchase ${i}`,
      amount: 5 + (i % 40),
      type: 'debit',
      category: ['Groceries', 'Dining', 'Housing'][i % 3],
      account_id: account.id,
    });

  browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  const times = [];
  let requests = [];
  for (let i = 0; i < runs; i++) {
    const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
    const page = await context.newPage();
    await page.goto(url('/'), { waitUntil: 'commit' });
    await page.locator('[data-figure="debt-free-date"]').waitFor({ timeout: 30000 });
    times.push(await page.evaluate(() => performance.now()));
    requests = await page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .filter((e) => e.name.includes('/api/') || e.name.includes('/assets/'))
        .map((e) => ({
          name: new URL(e.name).pathname + new URL(e.name).search,
          start: e.startTime,
          end: e.responseEnd,
        })),
    );
    await context.close();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log('requests of the last load (ms from navigation start):');
  for (const r of requests.sort((a, b) => a.start - b.start))
    console.log(`  ${r.start.toFixed(0).padStart(5)} -> ${r.end.toFixed(0).padStart(5)}  ${r.name}`);
  console.log(
    `home debt-free date shown: median ${median.toFixed(0)} ms over ${runs} fresh loads ` +
      `(fastest ${times[0].toFixed(0)} ms, slowest ${times[times.length - 1].toFixed(0)} ms)`,
  );
} finally {
  await browser?.close();
  server.kill('SIGTERM');
  await new Promise((r) => server.once('exit', r));
  await rm(work, { recursive: true, force: true });
}
