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
import path from 'node:path';
import { bin, browser, call, closeApp, launchApp, repo, url } from '../tests/harness.mjs';

const program = process.env.TILLHAVEN_BIN ? bin : path.join(repo, 'build', 'release', 'src', 'tillhaven');
const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 15;

try {
  await launchApp({ program, prefix: 'tillhaven-measure-' });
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
  await closeApp();
}
