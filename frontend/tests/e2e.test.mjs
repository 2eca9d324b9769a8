// The built page in a real browser against the real server (see harness.mjs): the household's
// weekly paths through every view, and how the page behaves when the server fails or goes away.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  base,
  call,
  corpus,
  expectFocus,
  monthAfterThis,
  page,
  server,
  shots,
  startServer,
  stopServer,
  url,
  useApp,
  work,
} from './harness.mjs';

useApp();

const cards = [
  { name: 'Visa', current_balance: 1000, interest_rate: 24, minimum_payment: 50 },
  { name: 'Store card', current_balance: 500, interest_rate: 12, minimum_payment: 25 },
];
const budget = 200;

describe('the page on the real server', () => {
  test('the index page keeps the contract: token after <head>, bundle served', async () => {
    const html = await readFile(path.join(base, 'static', 'index.html'), 'utf8');
    assert.ok(html.includes('<head>') && html.includes('</body>'));
    const served = await (await fetch(url('/'))).text();
    assert.match(served, /<head>\n {4}<script>window\.QX_SESSION_TOKEN="[0-9a-f]{64}";<\/script>/);
    const js = await fetch(url('/assets/app.js'));
    assert.equal(js.status, 200);
    assert.match(js.headers.get('content-type'), /javascript/);
  });

  test('an empty household: Home says so instead of inventing figures', async () => {
    await page.goto(url('/'));
    const home = page.getByRole('main');
    await home.getByText('No debts on record.').waitFor();
    await home.getByText('No budget lines yet.').waitFor();
    await home.getByText('No savings plan yet.').waitFor();
  });

  test('Home shows the debt-free date and the figures of debts created through the API', async () => {
    const ids = [];
    for (const c of cards) ids.push((await call('POST', '/api/debt', c)).id);
    // Two recorded months: the total owed is drawn as a line.
    for (const [month, balances] of [
      ['2026-01', [1100, 600]],
      ['2026-02', [1000, 500]],
    ]) {
      const snapshots = ids.map((debt_id, i) => ({ debt_id, balance: balances[i] }));
      await call('POST', '/api/debt/history', { month, snapshots });
    }
    await call('PATCH', '/api/settings', { monthly_budget: String(budget) });
    await call('POST', '/api/budget/items', { type: 'income', name: 'Salary', amount: 4200 });
    await call('POST', '/api/budget/items', { type: 'expense', name: 'Rent', amount: 1600, category: 'Housing' });
    const localMonth = `${new Date().getFullYear()}-${String(new Date().getMonth() + 1).padStart(2, '0')}`;
    const plan = await call('POST', '/api/budget/plan', {
      goal_amount: 1200,
      goal_months: 12,
      start_month: localMonth,
      months: [{ month_key: localMonth }],
    });
    await call('POST', `/api/budget/plan/${plan.id}/checkin`, { month_key: localMonth, saved_amount: 100 });

    // The same question asked of the payoff engine directly: the page must agree with it.
    const expected = JSON.parse(
      execFileSync(path.join(base, 'tillhaven'), ['payoff'], {
        input: JSON.stringify({
          function: 'simulate_payoff',
          cards: cards.map((c) => ({
            name: c.name,
            balance: c.current_balance,
            rate: c.interest_rate,
            minimum: c.minimum_payment,
          })),
          budget,
          start_month: localMonth,
        }),
      }).toString(),
    );

    const started = Date.now();
    await page.goto(url('/'));
    const date = page.locator('[data-figure="debt-free-date"]');
    await date.waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[aria-busy="true"]').length === 0);
    const shownMs = Date.now() - started;
    const inPage = await page.evaluate(() => performance.now());
    console.log(`home figures shown ${shownMs} ms after navigation (page clock ${Math.round(inPage)} ms)`);

    assert.equal(await date.textContent(), monthAfterThis(expected.months - 1));
    const interest = `$${expected.total_interest.toLocaleString('en-US')}`;
    assert.equal(await page.locator('[data-figure="interest-to-go"]').textContent(), interest);
    await page.getByText(`The plan pays $${budget}.00 a month in avalanche order.`).waitFor();
    // Snowball finishes the same month and costs more: the page says both.
    assert.match(
      await page.locator('[data-figure="order-note"]').textContent(),
      /^Avalanche and snowball finish the same month; your avalanche order costs \$[\d,]+ less in interest\.$/,
    );
    await page.getByText('Nothing on record moves the date sooner right now.').waitFor();

    const debts = page.getByRole('region', { name: 'Debts' });
    await debts.getByRole('rowheader', { name: 'Visa' }).waitFor();
    assert.equal(await page.locator('[data-figure="total-debt"]').textContent(), '$1,500.00');
    const chart = debts.getByRole('img', { name: 'Total owed by month, January 2026 to February 2026' });
    assert.equal(await chart.locator('canvas').count(), 1);
    assert.equal(await page.locator('[data-figure="budget-income"]').textContent(), '$4,200.00');
    assert.equal(await page.locator('[data-figure="budget-expenses"]').textContent(), '$1,600.00');
    assert.equal(await page.locator('[data-figure="checkin-streak"]').textContent(), '1 month');
    await page.getByText(`Checked in for ${monthAfterThis(0)}.`).waitFor();

    // Readable at the window's minimum size: nothing spills sideways.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
    await page.screenshot({ path: path.join(shots, 'home-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.emulateMedia({ colorScheme: 'light' });
    const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(dark, light, 'the dark theme follows the system');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'home-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
  });

  test('the keyboard reaches every view and lands on its heading', async () => {
    await page.goto(url('/'));
    await page.locator('[data-figure="debt-free-date"]').waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Skip to content');
    let name = '';
    for (let i = 0; i < 10 && name !== 'Debts'; i++) {
      await page.keyboard.press('Tab');
      name = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
    }
    assert.equal(name, 'Debts');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Debts');
    assert.equal(await page.getByRole('link', { name: 'Debts' }).getAttribute('aria-current'), 'page');
  });

  test('Debts: two debts added through the page, a purchase priced as the route prices it, one deleted for good', async () => {
    await page.goto(url('/#/debts'));
    const list = page.getByRole('region', { name: 'Your debts' });
    await list.getByRole('rowheader', { name: 'Visa' }).waitFor();
    // The history recorded for Visa by the Home test, drawn and tabled.
    await list.getByRole('button', { name: 'History of Visa' }).click();
    const history = page.getByRole('region', { name: 'Balance history of Visa' });
    await history.getByRole('img', { name: 'Balance of Visa by month, January 2026 to February 2026' }).waitFor();
    assert.equal(
      await history
        .getByRole('row', { name: /February 2026/ })
        .getByRole('cell')
        .first()
        .textContent(),
      '$1,000.00',
    );
    for (const d of [
      { name: 'Car loan', balance: '6000', rate: '7.5', minimum: '220' },
      { name: 'Dentist', balance: '900', rate: '', minimum: '60' },
    ]) {
      await page.getByRole('button', { name: 'Add a debt' }).click();
      const form = page.getByRole('form', { name: 'New debt' });
      await form.getByLabel('Name').fill(d.name);
      await form.getByLabel('Balance ($)').fill(d.balance);
      await form.getByLabel('Interest rate (% a year)').fill(d.rate);
      await form.getByLabel('Minimum payment ($)').fill(d.minimum);
      await form.getByRole('button', { name: 'Add debt' }).click();
      await list.getByRole('rowheader', { name: d.name }).waitFor();
    }
    const stored = await call('GET', '/api/debt');
    const dentist = stored.find((d) => d.name === 'Dentist');
    // An empty rate is "not entered", not 0%; the debt is linked to the account of its name.
    assert.equal(dentist.interest_rate, null);
    assert.equal(dentist.current_balance, 900);
    // It starts at the balance entered, not at the $0 the server stores for a figure left out.
    assert.equal(dentist.begin_balance, 900);
    assert.equal(dentist.linked_account_name, 'Dentist');

    // The payoff plan is the simulator's answer for the shown debts.
    const cardsShown = stored.map((d) => ({
      id: d.id,
      name: d.name,
      balance: d.current_balance,
      rate: d.interest_rate ?? 0,
      minimum: d.minimum_payment ?? 0,
    }));
    const sim = await call('POST', '/api/debt/simulate', { cards: cardsShown, budget: 600, strategy: 'avalanche' });
    await call('PATCH', '/api/settings', { monthly_budget: '600' });
    try {
      await page.reload();
      const plan = page.getByRole('region', { name: 'Payoff plan' });
      await plan.locator('[data-figure="plan-date"]').waitFor();
      assert.equal(
        await plan.locator('[data-figure="plan-date"]').textContent(),
        monthAfterThis(sim.result.months - 1),
      );
      assert.equal(await plan.getByRole('img').locator('canvas').count(), 1);
      await plan.getByRole('radio', { name: /Snowball/ }).check();

      // "What does this purchase do?": one sentence with the route's months and interest.
      const expected = await call('POST', '/api/debt/decision-impact', { one_time_cost: 1500, monthly_cost: 45 });
      assert.ok(expected.months_delta > 0, JSON.stringify(expected));
      const form = page.getByRole('form', { name: 'Price a purchase' });
      await form.getByLabel('One-time cost ($)').fill('1500');
      await form.getByLabel('Monthly cost ($)').fill('45');
      await form.getByRole('button', { name: 'Price it' }).click();
      const headline = page.locator('[data-figure="decision-headline"]');
      await headline.waitFor();
      const n = expected.months_delta;
      const years = Math.floor(n / 12);
      const words = (k, unit) => `${k} ${unit}${k === 1 ? '' : 's'}`;
      const written =
        years === 0
          ? words(n, 'month')
          : [words(years, 'year'), n % 12 ? words(n % 12, 'month') : ''].filter(Boolean).join(' ');
      const text = await headline.textContent();
      assert.ok(text.startsWith(`Paying $1,500 now and $45 a month moves your debt-free date ${written} later`), text);
      assert.ok(text.endsWith(`costs $${expected.interest_delta.toLocaleString('en-US')} more in interest.`), text);
      // Only the paths that hold the date are listed as keeping it.
      const holding = expected.paths.filter((p) => p.closes).length;
      if (holding)
        assert.equal(
          await page
            .getByRole('heading', { name: 'Ways to pay for it and keep the date' })
            .locator('xpath=following-sibling::ol[1]/li')
            .count(),
          holding,
        );
      await page.getByRole('heading', { name: 'Waiting, and the order you pay in' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'debts-light.png'), fullPage: true });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.screenshot({ path: path.join(shots, 'debts-dark.png'), fullPage: true });
      await page.emulateMedia({ colorScheme: 'light' });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
    } finally {
      await call('PATCH', '/api/settings', { monthly_budget: String(budget) });
    }

    // Edit in place, then delete for good behind a confirmation that can be cancelled.
    await page.reload();
    await list.getByRole('button', { name: 'Edit Dentist' }).click();
    const edit = page.getByRole('form', { name: 'Edit Dentist' });
    await edit.getByLabel('Interest rate (% a year)').fill('3');
    await edit.getByLabel('Linked account').selectOption({ label: 'Visa' });
    await edit.getByRole('button', { name: 'Save' }).click();
    await list
      .getByRole('row', { name: /Dentist/ })
      .getByText('3%')
      .waitFor();
    const edited = (await call('GET', '/api/debt')).find((d) => d.name === 'Dentist');
    // Only what changed was sent: the balance and minimum are as they were.
    assert.deepEqual(
      [edited.interest_rate, edited.linked_account_name, edited.current_balance, edited.minimum_payment],
      [3, 'Visa', 900, 60],
    );
    await list.getByRole('button', { name: 'Delete Dentist for good' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await list.getByRole('rowheader', { name: 'Dentist' }).count(), 1);
    await list.getByRole('button', { name: 'Delete Dentist for good' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete for good' }).click();
    await list.getByRole('rowheader', { name: 'Dentist' }).waitFor({ state: 'detached' });
    assert.equal(
      (await call('GET', '/api/debt')).some((d) => d.name === 'Dentist'),
      false,
    );
    // Hiding takes Car loan out of the list and the plan (the other tests' debts are as they were).
    await list.getByRole('button', { name: 'Hide Car loan' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Hide' }).click();
    await list.getByRole('rowheader', { name: 'Car loan' }).waitFor({ state: 'detached' });
    assert.deepEqual((await call('GET', '/api/debt')).map((d) => d.name).sort(), ['Store card', 'Visa']);
  });

  test('Budget: a line added, edited and deleted, a new savings plan and its check-in', async () => {
    await page.goto(url('/#/budget'));
    const lines = page.getByRole('region', { name: 'Budget lines' });
    await lines.getByRole('rowheader', { name: 'Rent' }).waitFor();
    await lines.getByRole('button', { name: 'Add a budget line' }).click();
    const form = page.getByRole('form', { name: 'New budget line' });
    await form.getByLabel('Name').fill('Groceries');
    await form.getByLabel('Amount a month ($)').fill('$450');
    await form.getByLabel('Category').selectOption('Food');
    await form.getByRole('button', { name: 'Add line' }).click();
    await lines.getByRole('rowheader', { name: 'Groceries' }).waitFor();
    const expenses = page.locator('[data-figure="budget-expenses"]');
    assert.equal(await expenses.textContent(), '$2,050.00');
    assert.equal(await page.locator('[data-figure="budget-left"]').textContent(), '$2,150.00');

    await lines.getByRole('button', { name: 'Edit Groceries' }).click();
    await page.getByRole('form', { name: 'Edit Groceries' }).getByLabel('Amount a month ($)').fill('500');
    await page.getByRole('form', { name: 'Edit Groceries' }).getByRole('button', { name: 'Save' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-figure="budget-expenses"]')?.textContent === '$2,100.00',
    );
    const stored = (await call('GET', '/api/budget/items')).find((i) => i.name === 'Groceries');
    assert.deepEqual([stored.amount, stored.category, stored.type], [500, 'Food', 'expense']);

    // A new plan replaces the Home test's one; its first month is checked in from the page.
    const plan = page.getByRole('region', { name: 'Savings plan' });
    await plan.getByRole('button', { name: 'Start a new plan instead' }).click();
    const planForm = page.getByRole('form', { name: 'New savings plan' });
    await planForm.getByLabel('Goal ($)').fill('600');
    await planForm.getByLabel('Over how many months').fill('6');
    await planForm.getByRole('button', { name: 'Start the plan' }).click();
    const streak = plan.locator('[data-figure="plan-streak"]');
    await page.waitForFunction(
      () => document.querySelector('[data-figure="plan-streak"]')?.textContent === 'No check-ins yet',
    );
    const checkIn = page.getByRole('form', { name: 'Monthly check-in' });
    assert.equal(
      await checkIn.locator('#checkin-month').inputValue(),
      (await call('GET', '/api/budget/plan')).start_month,
    );
    await checkIn.getByLabel('Saved this month ($)').fill('100');
    await checkIn.getByRole('button', { name: 'Check in' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-figure="plan-streak"]')?.textContent === '1 month on budget',
    );
    assert.equal(await plan.locator('[data-figure="plan-saved"]').textContent(), '$100.00');
    const after = await call('GET', '/api/budget/plan');
    assert.deepEqual([after.goal_amount, after.goal_months, after.streak_count, after.total_saved], [600, 6, 1, 100]);
    assert.equal(after.months.length, 6);
    assert.equal(after.months.filter((m) => m.is_complete).length, 1);
    assert.equal(await streak.count(), 1);
    await page.screenshot({ path: path.join(shots, 'budget-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'budget-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);

    // Delete asks first.
    await lines.getByRole('button', { name: 'Delete Groceries' }).click();
    await lines.getByRole('button', { name: 'Yes, delete' }).click();
    await lines.getByRole('rowheader', { name: 'Groceries' }).waitFor({ state: 'detached' });
    assert.equal(await expenses.textContent(), '$1,600.00');
  });

  test('Transactions: filtered on the server, edited in place, cleared in bulk, deleted', async () => {
    const visa = (await call('GET', '/api/accounts')).find((a) => a.name === 'Visa');
    for (const [date, description, amount] of [
      ['2026-03-01', 'Coffee Shop', 4.5],
      ['2026-03-05', 'Grocery Mart', 80],
      ['2026-04-02', 'Coffee Shop', 5],
    ])
      await call('POST', '/api/transactions', { date, description, amount, account_id: visa.id });
    const category = (await call('GET', '/api/categories')).find((c) => c.is_enabled && c.name !== 'Other').name;

    await page.goto(url('/#/transactions'));
    const range = page.locator('[data-figure="txn-range"]');
    await page.waitForFunction(
      () => document.querySelector('[data-figure="txn-range"]')?.textContent === 'Rows 1–3 of 3',
    );
    const filters = page.getByRole('form', { name: 'Filter transactions' });
    await filters.getByLabel('Description contains').fill('coffee');
    await filters.getByRole('button', { name: 'Apply filters' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-figure="txn-range"]')?.textContent === 'Rows 1–2 of 2',
    );
    await filters.getByLabel('From').fill('2026-04-01');
    await filters.getByRole('button', { name: 'Apply filters' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-figure="txn-range"]')?.textContent === 'Rows 1–1 of 1',
    );
    await filters.getByRole('button', { name: 'Clear filters' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-figure="txn-range"]')?.textContent === 'Rows 1–3 of 3',
    );

    // Newest first: the April coffee is the first row.
    const ledger = page.getByRole('region', { name: 'Ledger' });
    await ledger.getByRole('button', { name: 'Edit Grocery Mart' }).click();
    const edit = page.getByRole('form', { name: 'Edit Grocery Mart' });
    await edit.getByLabel('Category').selectOption(category);
    await edit.getByLabel('Memo').fill('for the party');
    await edit.getByRole('button', { name: 'Save' }).click();
    await ledger
      .getByRole('row', { name: /Grocery Mart/ })
      .getByText('for the party')
      .waitFor();
    let rows = await call('GET', '/api/transactions');
    const grocery = rows.find((t) => t.description === 'Grocery Mart');
    assert.deepEqual([grocery.category, grocery.memo], [category, 'for the party']);

    await ledger.getByRole('checkbox', { name: 'Select every row on this page' }).check();
    await ledger.getByRole('button', { name: 'Mark 3 cleared' }).click();
    await page.waitForFunction(
      () => [...document.querySelectorAll('input[aria-label^="Cleared:"]')].filter((c) => c.checked).length === 3,
    );
    rows = await call('GET', '/api/transactions');
    assert.ok(rows.every((t) => t.cleared));
    await ledger.getByRole('checkbox', { name: 'Cleared: Grocery Mart' }).uncheck();
    await page.waitForFunction(
      () => [...document.querySelectorAll('input[aria-label^="Cleared:"]')].filter((c) => c.checked).length === 2,
    );

    await page.screenshot({ path: path.join(shots, 'transactions-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'transactions-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);

    await ledger.getByRole('button', { name: 'Delete Grocery Mart' }).click();
    await ledger.getByRole('button', { name: 'Yes, delete' }).click();
    await page.waitForFunction(
      () => document.querySelector('[data-figure="txn-range"]')?.textContent === 'Rows 1–2 of 2',
    );
    assert.equal(await range.count(), 1);
    assert.equal((await call('GET', '/api/transactions')).length, 2);
  });

  test('Accounts: added through the page, balance from activity, then from a stated balance; an empty one archived', async () => {
    await page.goto(url('/#/accounts'));
    const form = page.getByRole('form', { name: 'New account' });
    const balances = page.getByRole('region', { name: 'Balances' });
    for (const name of ['Checking', 'Old savings']) {
      await form.getByLabel('Name').fill(name);
      await form.getByRole('button', { name: 'Add account' }).click();
      await balances.getByRole('rowheader', { name: new RegExp(`^${name}`) }).waitFor();
    }
    // A second account of the same name is refused, with the server's words beside the form.
    await form.getByLabel('Name').fill('checking');
    await form.getByRole('button', { name: 'Add account' }).click();
    await form.getByRole('alert').filter({ hasText: 'already exists' }).waitFor();

    const checking = (await call('GET', '/api/accounts')).find((a) => a.name === 'Checking');
    for (const [date, description, amount, type] of [
      ['2026-03-01', 'Paycheck', 1000, 'credit'],
      ['2026-03-05', 'Rent', 200, 'debit'],
    ])
      await call('POST', '/api/transactions', { date, description, amount, type, account_id: checking.id });
    await page.reload();
    const balance = page.locator(`[data-figure="account-balance-${checking.id}"]`);
    const basis = page.locator(`[data-figure="account-basis-${checking.id}"]`);
    await basis.filter({ hasText: 'Credits less debits' }).waitFor();
    assert.equal(await balance.textContent(), '$800.00');

    await balances.getByRole('button', { name: 'Recalculate Checking' }).click();
    const recalc = page.getByRole('form', { name: 'Recalculate Checking' });
    await recalc.getByLabel('Stated balance ($)').fill('1,500');
    await recalc.getByLabel('On the day').fill('2026-03-05');
    await recalc.getByRole('button', { name: 'Recalculate' }).click();
    await basis.filter({ hasText: 'Bank balance of Mar 5, 2026' }).waitFor();
    // Keyboard users are back on the button that opened the form.
    await expectFocus('Recalculate Checking');
    const stored = (await call('GET', '/api/accounts/with-balances')).find((a) => a.id === checking.id);
    assert.equal(stored.balance_basis, 'bank');
    assert.equal(await balance.textContent(), '$1,500.00');
    assert.equal(stored.balance, 1500);

    await page.screenshot({ path: path.join(shots, 'accounts-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'accounts-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);

    await balances.getByRole('button', { name: 'Archive Old savings' }).click();
    await balances.getByRole('button', { name: 'No' }).click();
    await expectFocus('Archive Old savings');
    await page.keyboard.press('Enter');
    await balances.getByRole('button', { name: 'Yes, archive' }).click();
    await balances.getByRole('rowheader', { name: /^Old savings/ }).waitFor({ state: 'detached' });
    assert.ok(!(await call('GET', '/api/accounts')).some((a) => a.name === 'Old savings'));
  });

  test('Settings: preferences and a household fact saved, a backup made and restored, a CSV export', async () => {
    await page.goto(url('/#/settings'));
    const prefs = page.getByRole('form', { name: 'Preferences' });
    await prefs.getByLabel('Monthly debt budget ($)').fill('250');
    await prefs.getByLabel('Payoff order').selectOption('snowball');
    await prefs.getByRole('button', { name: 'Save preferences' }).click();
    await prefs.getByText('Preferences saved.').waitFor();
    let settings = await call('GET', '/api/settings');
    assert.deepEqual([settings.monthly_budget, settings.debt_method], ['250', 'snowball']);

    const household = page.getByRole('form', { name: 'Household' });
    await household.getByLabel('Pay frequency').selectOption('biweekly');
    await household.getByRole('button', { name: 'Save household' }).click();
    await household.getByText('Household saved.').waitFor();
    assert.equal((await call('GET', '/api/settings/household')).pay_frequency.value, 'biweekly');

    // A backup, then a transaction made after it: restoring the backup takes the transaction away.
    const backups = page.getByRole('region', { name: 'Backups' });
    await backups.getByRole('button', { name: 'Make a backup now' }).click();
    const backupNote = backups.locator('[data-figure="backup-note"]').filter({ hasText: /^Backup .*\.db made\.$/ });
    await backupNote.waitFor();
    // The folder also holds the safety copies made before deletions: the restore picks the new file.
    const made = { filename: /^Backup (.*) made\.$/.exec(await backupNote.textContent())[1] };
    assert.ok((await call('GET', '/api/backup/list')).some((f) => f.filename === made.filename));
    const wallet = await call('POST', '/api/accounts', { name: 'Wallet' });
    await call('POST', '/api/transactions', {
      date: '2026-05-01',
      description: 'After the backup',
      amount: 9,
      account_id: wallet.id,
    });
    await backups.getByRole('button', { name: `Restore ${made.filename}` }).click();
    await backups.getByRole('button', { name: 'Yes, restore' }).click();
    await page
      .locator('[data-figure="restore-notice"]')
      .filter({ hasText: `Restored from ${made.filename}.` })
      .waitFor({ timeout: 60000 });
    assert.ok(!(await call('GET', '/api/transactions')).some((t) => t.description === 'After the backup'));

    // Exports go to a folder of the test, never the user's Downloads.
    const exports = path.join(work, 'exports');
    await mkdir(exports, { recursive: true });
    const exportPanel = page.getByRole('region', { name: 'Export' });
    await exportPanel.getByLabel('Export folder', { exact: true }).fill(exports);
    await exportPanel.getByRole('button', { name: 'Use this folder' }).click();
    await exportPanel.getByText(`Exports now go to ${exports}.`).waitFor();
    await exportPanel.getByRole('button', { name: 'Export CSV' }).click();
    await exportPanel
      .locator('[data-figure="export-note"]')
      .filter({ hasText: /^Saved tillhaven_export_\d{8}_\d{6}\.csv in / })
      .waitFor({ timeout: 30000 });
    const written = (await readdir(exports)).filter((f) => f.endsWith('.csv'));
    assert.equal(written.length, 1);
    assert.match(
      await readFile(path.join(exports, written[0]), 'utf8'),
      /^--- TRANSACTIONS ---\r\n[^]*--- DEBT ACCOUNTS ---/,
    );

    await page.locator('[data-figure="update-notice"]').waitFor({ timeout: 30000 });
    await page.screenshot({ path: path.join(shots, 'settings-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'settings-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);

    await call('PATCH', '/api/settings', { monthly_budget: String(budget), debt_method: 'avalanche' });
    settings = await call('GET', '/api/settings');
    assert.equal(settings.monthly_budget, String(budget));
  });

  test(
    'Import: a CSV and an OFX file previewed, stored into a new and an existing account, and counted',
    { skip: !existsSync(corpus) && 'no bank-file corpus' },
    async () => {
      await page.goto(url('/#/import'));
      const files = [
        { file: path.join(corpus, 'csv', 'beangulp__statement.csv'), rows: 6, account: 'Chase checking' },
        { file: path.join(corpus, 'ofx', 'ofxparse__checking.ofx'), rows: 3, account: 'Chase checking' },
      ];
      for (const [i, { file, rows, account }] of files.entries()) {
        const name = path.basename(file);
        await page.getByLabel('Bank file to read').setInputFiles(file);
        const preview = page.getByRole('region', { name: `Preview of ${name}` });
        await preview
          .locator('[data-figure="import-summary"]')
          .filter({ hasText: `${rows} transactions found` })
          .waitFor({ timeout: 30000 });
        assert.equal(
          await preview.getByRole('table', { name: 'Transactions in the file' }).locator('tbody tr').count(),
          rows,
        );
        if (i === 0) {
          await preview.getByLabel('Into the account').selectOption('new');
          await preview.getByLabel("New account's name").fill(account);
          await page.screenshot({ path: path.join(shots, 'import-light.png'), fullPage: true });
          await page.emulateMedia({ colorScheme: 'dark' });
          await page.screenshot({ path: path.join(shots, 'import-dark.png'), fullPage: true });
          await page.emulateMedia({ colorScheme: 'light' });
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
        } else {
          await preview.getByLabel('Into the account').selectOption({ label: account });
        }
        await preview.getByRole('button', { name: `Import ${rows} transactions` }).click();
        await page
          .locator('[data-figure="import-results"] li')
          .first()
          .filter({ hasText: `${name}: ${rows} new transactions added to ${account}.` })
          .waitFor({ timeout: 30000 });
      }
      const chase = (await call('GET', '/api/accounts')).find((a) => a.name === 'Chase checking');
      const stored = await call('GET', `/api/transactions?account_id=${chase.id}&per_page=100`);
      assert.equal(stored.length, 9);

      // A file the Downloads watcher queued (the same statement again): one click stores it into
      // the account named for its bank, and every record is a duplicate of a stored one.
      const content = await readFile(files[0].file, 'utf8');
      await call('POST', '/api/auto-import/queue', { filename: 'statement-again.csv', content, path: '' });
      await page.reload();
      const downloads = page.getByRole('region', { name: 'Found in Downloads' });
      await downloads.getByRole('button', { name: 'Import statement-again.csv' }).click();
      await page
        .locator('[data-figure="import-results"] li')
        .first()
        .filter({ hasText: 'statement-again.csv: nothing new; all 6 transactions were already in Chase checking.' })
        .waitFor({ timeout: 30000 });
      await downloads.waitFor({ state: 'detached' });

      // Home says what came in last, from any window: the queued copy, all of it already there.
      await page.getByRole('link', { name: 'Home' }).click();
      await page
        .locator('[data-figure="latest-import"]')
        .filter({
          hasText:
            /^Latest import: statement-again\.csv into Chase checking on .+ at .+: 0 new transactions, 6 already there\.$/,
        })
        .waitFor();
    },
  );

  test("an error envelope's message is shown in a toast", async () => {
    // A budget that is not a number is a failure the server reports as "Internal error (logged)".
    await call('PATCH', '/api/settings', { monthly_budget: 'lots' });
    try {
      await page.goto(url('/'));
      const toast = page.getByRole('alert').filter({ hasText: 'Internal error (logged)' });
      await toast.first().waitFor();
      await page.getByRole('region', { name: 'Debt-free date' }).getByText('Could not load this').waitFor();
      await toast.first().getByRole('button', { name: 'Dismiss' }).click();
    } finally {
      await call('PATCH', '/api/settings', { monthly_budget: String(budget) });
    }
  });

  test('a server that hangs is noticed by the heartbeat, and the notice goes when it answers again', async () => {
    await page.goto(url('/'));
    await page.locator('[data-figure="debt-free-date"]').waitFor();
    const notice = page.getByRole('alert').filter({ hasText: "Tillhaven's server is not answering." });
    server.kill('SIGSTOP');
    try {
      // The next beat (every 10 s) waits 4 s for an answer; generous, for a loaded machine.
      await notice.waitFor({ timeout: 40000 });
    } finally {
      server.kill('SIGCONT');
    }
    // Up to a whole beat passes before the server is asked again.
    await notice.waitFor({ state: 'detached', timeout: 40000 });
    await page.locator('[data-figure="debt-free-date"]').waitFor();
  });

  test('the page says when the server stops answering, and when it came back as a new run', async () => {
    await page.goto(url('/'));
    await page.locator('[data-figure="debt-free-date"]').waitFor();
    await stopServer();
    // Any request that gets no answer makes the heartbeat ask at once.
    await page.getByRole('link', { name: 'Budget' }).click();
    await page.getByRole('link', { name: 'Home' }).click();
    await page
      .getByRole('alert')
      .filter({ hasText: "Tillhaven's server is not answering." })
      .waitFor({ timeout: 30000 });
    await page.screenshot({ path: path.join(shots, 'server-down.png') });
    await startServer();
    // The next beat (every 10 s) finds the new run.
    await page.getByRole('alert').filter({ hasText: "Tillhaven's server restarted." }).waitFor({ timeout: 30000 });
  });
});
