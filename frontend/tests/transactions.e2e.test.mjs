// The Transactions view against the real server (see harness.mjs): paging that keeps the rows and
// the focus, the filters, edits in place, clearing, deleting one row and deleting every row behind
// the safety copy the server makes.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { call, dataDir, expectFocus, page, shots, url, useApp } from './harness.mjs';

useApp();

const ROWS = 120; // three pages of 50
const range = () => page.locator('[data-figure="txn-range"]').textContent();
const waitRange = (text) =>
  page.waitForFunction((t) => document.querySelector('[data-figure="txn-range"]')?.textContent === t, text);
/** Waits for a condition checked outside the page (the server's records). */
async function until(check, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    assert.ok(Date.now() < deadline, 'the condition did not come true');
    await new Promise((r) => setTimeout(r, 50));
  }
}
const ledger = () => page.getByRole('region', { name: 'Ledger' });
const isoDay = (n) => new Date(Date.UTC(2025, 0, 1 + n)).toISOString().slice(0, 10);
/** The page's date for a row: written with Intl, not with the page's own formatter. */
const shortDay = (n) =>
  new Date(Date.UTC(2025, 0, 1 + n)).toLocaleDateString('en-US', {
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    timeZone: 'UTC',
  });

let checking;
let savings;
let hidden; // a turned-off category that still holds a row

describe('Transactions', () => {
  before(async () => {
    checking = await call('POST', '/api/accounts', { name: 'Checking', type: 'checking' });
    savings = await call('POST', '/api/accounts', { name: 'Savings', type: 'savings' });
    const categories = await call('GET', '/api/categories');
    hidden = categories.find((c) => c.is_enabled && c.name !== 'Other');
    // Row n happens on day n, so the newest (row 120) is listed first. A bank's long text must
    // wrap inside the table rather than widen it.
    const descriptions = {
      7: 'Corner Bakery',
      119: 'POS PURCHASE AMAZON.COM*2K4LM09X1 AMZN.COM/BILLWA 98109 REF#0000123456789012',
    };
    for (let n = 1; n <= ROWS; n++)
      await call('POST', '/api/transactions', {
        date: isoDay(n),
        description: descriptions[n] ?? `Row ${String(n).padStart(3, '0')}`,
        amount: n,
        type: n % 10 === 0 ? 'credit' : 'debit',
        account_id: n % 4 === 0 ? savings.id : checking.id,
        category: n === 7 ? hidden.name : 'Other',
      });
    await call('PATCH', `/api/categories/${hidden.id}`, { is_enabled: false });
    await page.goto(url('/#/transactions'));
    await waitRange(`Rows 1–50 of ${ROWS}`);
  });

  test('paging keeps the focus on the button used, and a late answer never replaces a newer page', async () => {
    const top = page.getByRole('navigation', { name: 'Pages', exact: true });
    await top.getByRole('button', { name: 'Next page' }).click();
    await waitRange(`Rows 51–100 of ${ROWS}`);
    await expectFocus('Next page');
    await ledger().getByRole('rowheader', { name: 'Row 070' }).waitFor();

    // At the last page, Last stays focused (and says it is unavailable) rather than dropping focus.
    await top.getByRole('button', { name: 'Last page' }).click();
    await waitRange(`Rows 101–120 of ${ROWS}`);
    await expectFocus('Last page');
    assert.equal(await top.getByRole('button', { name: 'Last page' }).getAttribute('aria-disabled'), 'true');

    // Keyboard: a page number typed and Enter.
    const box = top.getByLabel('Page', { exact: true });
    await box.fill('1');
    await box.press('Enter');
    await waitRange(`Rows 1–50 of ${ROWS}`);
    await expectFocus('txn-page-top');

    // The answer for page 2 is held back: the rows of page 1 stay (busy) until it comes, and a
    // later request for page 3 wins even though page 2 answers after it.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route(/\/api\/transactions\?.*\bpage=2&/, async (route) => {
      await held;
      await route.continue();
    });
    await page.reload();
    await waitRange(`Rows 1–50 of ${ROWS}`);
    const next = page
      .getByRole('navigation', { name: 'Pages', exact: true })
      .getByRole('button', { name: 'Next page' });
    await next.click();
    await page.waitForFunction(() => document.querySelector('.txn-table')?.getAttribute('aria-busy') === 'true');
    assert.equal(await range(), `Rows 1–50 of ${ROWS}`);
    assert.equal(await ledger().locator('tbody tr[data-row]').count(), 50);
    await next.click();
    await waitRange(`Rows 101–120 of ${ROWS}`);
    release();
    await page.waitForTimeout(300); // time for the late answer to arrive and be dropped
    assert.equal(await range(), `Rows 101–120 of ${ROWS}`);
    await page.unroute(/\/api\/transactions\?.*\bpage=2&/);
  });

  test('filters: account, a turned-off category, dates and text, each on the server', async () => {
    await page.reload();
    await waitRange(`Rows 1–50 of ${ROWS}`);
    const filters = page.getByRole('form', { name: 'Filter transactions' });
    const apply = () => filters.getByRole('button', { name: 'Apply filters' }).click();
    const ids = {
      Account: 'txn-account',
      Category: 'txn-category',
      From: 'txn-from',
      To: 'txn-to',
      'Description contains': 'txn-search',
    };
    const cases = [
      [{ Account: 'Savings' }, `Rows 1–30 of 30`],
      [{ Category: `${hidden.name} (turned off)` }, 'Rows 1–1 of 1'],
      [{ From: isoDay(11), To: isoDay(20) }, 'Rows 1–10 of 10'],
      [{ 'Description contains': 'bakery' }, 'Rows 1–1 of 1'],
      [{ Account: 'Savings', 'Description contains': 'bakery' }, 'No transactions match these filters.'],
    ];
    for (const [fields, expected] of cases) {
      await filters.getByRole('button', { name: 'Clear filters' }).click();
      await waitRange(`Rows 1–50 of ${ROWS}`);
      for (const [label, value] of Object.entries(fields)) {
        const field = filters.locator(`#${ids[label]}`);
        if ((await field.evaluate((e) => e.tagName)) === 'SELECT') await field.selectOption({ label: value });
        else await field.fill(value);
      }
      await apply();
      await waitRange(expected);
    }
    await filters.getByRole('button', { name: 'Clear filters' }).click();
    await waitRange(`Rows 1–50 of ${ROWS}`);
  });

  test('an edit saves in place and returns focus to the row; a delete moves it to the next row', async () => {
    const row118 = `Row 118, ${shortDay(118)}`;
    await ledger()
      .getByRole('button', { name: `Edit ${row118}` })
      .click();
    const form = page.getByRole('form', { name: `Edit ${row118}` });
    await expectFocus(form.getByLabel('Category'));
    await page.screenshot({ path: path.join(shots, 'transactions-edit.png') });
    await form.getByLabel('Memo').fill('split with Sam');
    const patch = page.waitForRequest((r) => r.method() === 'PATCH');
    await form.getByRole('button', { name: 'Save' }).click();
    // Only the memo changed, so only the memo is sent: the shown category is not written back.
    assert.deepEqual(JSON.parse((await patch).postData()), { memo: 'split with Sam' });
    await ledger()
      .getByRole('row', { name: /Row 118/ })
      .getByText('split with Sam')
      .waitFor();
    await expectFocus(`Edit ${row118}`);
    const saved = (await call('GET', `/api/transactions?search=Row%20118`))[0];
    assert.equal(saved.memo, 'split with Sam');

    // Escape closes the editor and goes back to its button.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'txn-118-category');
    await page.keyboard.press('Escape');
    await expectFocus(`Edit ${row118}`);

    await ledger()
      .getByRole('button', { name: `Delete ${row118}` })
      .click();
    await page.screenshot({ path: path.join(shots, 'transactions-delete-question.png') });
    await ledger().getByRole('button', { name: 'Yes, delete' }).click();
    await waitRange(`Rows 1–50 of ${ROWS - 1}`);
    await expectFocus(`Delete Row 117, ${shortDay(117)}`);
    assert.equal((await call('GET', '/api/transactions?search=Row%20118')).length, 0);
  });

  test('cleared: one row toggled, then the selected rows marked at once', async () => {
    const name = `Row 117, ${shortDay(117)}`;
    await ledger()
      .getByRole('checkbox', { name: `Cleared: ${name}` })
      .check();
    await until(async () => (await call('GET', '/api/transactions?search=Row%20117'))[0].cleared);

    for (const n of [116, 115])
      await ledger()
        .getByRole('checkbox', { name: `Select Row ${n}` })
        .check();
    await ledger().getByRole('button', { name: 'Mark 2 cleared' }).click();
    await page.getByRole('status').filter({ hasText: 'Marked 2 transactions cleared.' }).waitFor();
    await expectFocus('Mark 2 cleared');
    const cleared = await call('GET', '/api/transactions?cleared=true');
    assert.deepEqual(cleared.map((t) => t.description).sort(), ['Row 115', 'Row 116', 'Row 117']);
  });

  test('at 900 x 600 the table fits, in light and dark', async () => {
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.screenshot({ path: path.join(shots, `transactions-ledger-${scheme}.png`) });
      const widths = await page.evaluate(() => {
        const box = document.querySelector('.txn-table');
        const actions = [...document.querySelectorAll('.row-actions')].map((c) => c.getBoundingClientRect().right);
        return {
          page: document.documentElement.scrollWidth - window.innerWidth,
          table: box.scrollWidth - box.clientWidth,
          actions: Math.max(...actions) - box.getBoundingClientRect().right,
        };
      });
      assert.ok(widths.page <= 0, `the page is ${widths.page}px wider than the window`);
      assert.ok(widths.table <= 0, `the table is ${widths.table}px wider than its box`);
      assert.ok(widths.actions <= 0.5, `the row actions end ${widths.actions}px past the table`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
  });

  test('delete-all asks first, then names the safety copy the server made', async () => {
    const opener = page.getByRole('button', { name: 'Delete all transactions…' });
    await opener.click();
    const question = page.getByRole('alertdialog');
    await question.getByText(`Delete all ${ROWS - 1} transactions?`).waitFor();
    await expectFocus('Keep them'); // the safe answer is the default
    await page.keyboard.press('Enter');
    await expectFocus('Delete all transactions…');
    assert.equal((await call('GET', '/api/transactions?per_page=1')).length, 1);

    await opener.click();
    await page.getByRole('button', { name: `Yes, delete all ${ROWS - 1}` }).click();
    const note = page.locator('[data-figure="txn-safety-copy"]');
    await note.waitFor();
    const file = await note.locator('code').first().textContent();
    assert.match(file, /^tillhaven_backup_pre-delete-all_\d{8}_\d{6}\.db$/);
    assert.match(await note.textContent(), new RegExp(`^Deleted ${ROWS - 1} transactions\\.`));
    assert.ok(existsSync(path.join(dataDir, 'backups', file)), `${file} is in the backups folder`);
    await expectFocus(note);
    await ledger().getByText('No transactions yet.').waitFor();
    assert.equal((await call('GET', '/api/transactions')).length, 0);
    await page.screenshot({ path: path.join(shots, 'transactions-deleted-all.png'), fullPage: true });
  });
});
