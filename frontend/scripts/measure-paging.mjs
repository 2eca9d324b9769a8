// How long a page change takes in the Transactions view on a ledger of 100,000 rows, in headless
// Chromium served by the program: from the click (or Enter in the page box) until the new rows are
// in the table. The server alone answering the same pages, asked from Node in the same run, is the
// baseline the page's figures are read against.
//
//   node scripts/measure-paging.mjs [ROWS] [CHANGES]
//   TILLHAVEN_BIN   the program (default: build/release/src/tillhaven of the checkout)
//   CHROMIUM_PATH   the browser (default /usr/bin/chromium)
//
// The ledger is written straight into the database file with the sqlite3 command-line program
// while the server is stopped (far quicker than importing it).
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  bin,
  closeApp,
  dataDir,
  launchApp,
  page,
  repo,
  startServer,
  stopServer,
  token,
  url,
} from '../tests/harness.mjs';

const program = process.env.TILLHAVEN_BIN ? bin : path.join(repo, 'build', 'release', 'src', 'tillhaven');
const rows = Number(process.argv[2] || 100000);
const changes = Number(process.argv[3] || 30);

// The first start creates the file and its schema; the rows go in while the server is stopped.
await launchApp({ program, prefix: 'tillhaven-paging-' });
await stopServer();
execFileSync('sqlite3', [
  path.join(dataDir, 'tillhaven.db'),
  `INSERT INTO accounts (name, type, institution, currency, balance, sort_order, is_active, minimum_balance)
     VALUES ('Checking', 'checking', 'Bank', 'USD', 0, 1, 1, 0), ('Savings', 'savings', 'Bank', 'USD', 0, 2, 1, 0),
            ('Visa', 'credit', 'Bank', 'USD', 0, 3, 1, 0);
   WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows - 1})
   INSERT INTO transactions (date, description, amount, type, category_id, account_id, cleared, import_id, merchant,
                             posted_date, source)
   SELECT date(19000 * 86400 + (i / 30) * 86400, 'unixepoch'),
          'POS PURCHASE ' || (i % 97) || ' MERCHANT STORE #' || (i % 1000) || ' COLUMBUS OH',
          (i * 37 % 20000) / 100.0, CASE WHEN i % 7 = 0 THEN 'credit' ELSE 'debit' END,
          (SELECT min(id) FROM categories) + i % 40, 1 + i % 3, i % 2, 'FIT' || i, '',
          date(19000 * 86400 + (i / 30) * 86400, 'unixepoch'), 'csv'
   FROM n;`,
]);
await startServer();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.ceil(xs.length * 0.95) - 1];
const fmt = (ms) => `${ms.toFixed(1).padStart(7)} ms`;
const pages = Math.ceil(rows / 50);
// Deep pages spread over the whole ledger, the same ones for the server and the page.
const deep = Array.from({ length: changes }, (_, i) => 2 + Math.floor(((i * 7919) % 1000) * ((pages - 2) / 1000)));

async function serverTimes(list) {
  const times = [];
  for (const p of list) {
    const t0 = performance.now();
    const r = await fetch(url(`/api/transactions?page=${p}&per_page=50`), { headers: { 'X-QX-Token': token } });
    await r.json();
    times.push(performance.now() - t0);
  }
  return times;
}

await page.goto(url('/#/transactions'));
await page.waitForFunction(
  (n) => document.querySelector('[data-figure="txn-range"]')?.textContent === `Rows 1–50 of ${n}`,
  rows.toLocaleString('en-US'),
);

// One page change in the page, timed inside it: from the click or the submit of the page box
// (captured before the view sees it) until the range line names the page asked for, i.e. the
// new rows are in the table.
async function change(act, expectedFirstRow) {
  await page.evaluate(
    ([event, first]) => {
      const section = document.querySelector('.txn-ledger');
      const range = () => document.querySelector('[data-figure="txn-range"]')?.textContent ?? '';
      let t0 = 0;
      window.addEventListener('click' === event ? 'click' : 'submit', () => (t0 = performance.now()), {
        capture: true,
        once: true,
      });
      window.__pageChanged = new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (t0 && range().startsWith(`Rows ${first}–`)) {
            seen.disconnect();
            resolve(performance.now() - t0);
          }
        });
        seen.observe(section, { subtree: true, childList: true, characterData: true });
      });
    },
    [act.kind === 'button' ? 'click' : 'submit', expectedFirstRow.toLocaleString('en-US')],
  );
  const top = page.getByRole('navigation', { name: 'Pages', exact: true });
  if (act.kind === 'button') {
    await top.getByRole('button', { name: act.name }).click();
  } else {
    const box = top.getByLabel('Page', { exact: true });
    await box.fill(String(act.page));
    await box.press('Enter');
  }
  return page.evaluate(() => window.__pageChanged);
}

const nextTimes = [];
for (let p = 2; p <= changes + 1; p++) {
  nextTimes.push(await change({ kind: 'button', name: 'Next page' }, (p - 1) * 50 + 1));
  await page.waitForTimeout(300); // a person glancing at the page: the next one is read ahead meanwhile
}
const backToFirst = await change({ kind: 'page', page: 1 }, 1);
const rapidTimes = [];
for (let p = 2; p <= changes + 1; p++)
  rapidTimes.push(await change({ kind: 'button', name: 'Next page' }, (p - 1) * 50 + 1));
const jumpTimes = [];
for (const p of deep) jumpTimes.push(await change({ kind: 'page', page: p }, (p - 1) * 50 + 1));

const serverNext = await serverTimes(Array.from({ length: changes }, (_, i) => i + 2));
const serverDeep = await serverTimes(deep);

console.log(
  `Transactions view, ${rows.toLocaleString('en-US')} rows, ${changes} page changes each (${path.relative(repo, bin)})`,
);
console.log(`${'what'.padEnd(58)} ${'median'.padStart(10)} ${'p95'.padStart(10)}`);
const line = (what, xs) => console.log(`${what.padEnd(58)} ${fmt(median(xs))} ${fmt(p95(xs))}`);
line(`server alone: GET pages 2 to ${changes + 1}`, serverNext);
line('server alone: GET a page anywhere in the ledger', serverDeep);
line('page: Next page, 300 ms apart (read ahead)', nextTimes);
line('page: Next page, clicked as soon as the rows arrive', rapidTimes);
line('page: a typed page number anywhere in the ledger', jumpTimes);
console.log(`${'page: back to page 1 by number'.padEnd(58)} ${fmt(backToFirst)}`);
console.log(
  `ratios to the server alone (medians): next ${(median(rapidTimes) / median(serverNext)).toFixed(2)}, ` +
    `typed page ${(median(jumpTimes) / median(serverDeep)).toFixed(2)}`,
);

await closeApp();
