// Home against the real server (see harness.mjs): this month's spending against the budget's lines,
// the newest activity of the ledger, and the words for two payoff orders that tie.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { call, page, shots, url, useApp } from './harness.mjs';

useApp();

const now = new Date();
const iso = (d) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const today = iso(now);
const lastDay = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
const daysLeft = lastDay - now.getDate() + 1;
const shortDate = (d) => d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

describe('Home', () => {
  test('the month against the budget, the newest activity and a tie of payoff orders', async () => {
    // The card with the higher rate is also the smaller one: both orders pay it first, so they tie.
    await call('POST', '/api/debt', { name: 'Visa', current_balance: 800, interest_rate: 24, minimum_payment: 40 });
    await call('POST', '/api/debt', {
      name: 'Car loan',
      current_balance: 6000,
      interest_rate: 5,
      minimum_payment: 150,
    });
    await call('PATCH', '/api/settings', { monthly_budget: '400', debt_method: 'avalanche' });

    await call('POST', '/api/budget/items', { type: 'income', name: 'Salary', amount: 4000, category: 'Income' });
    for (const [name, amount, category] of [
      ['Groceries', 400, 'Groceries'],
      ['Eating out', 100, 'Food'], // covers the categories under Food
      ['Rent', 1500, 'Housing'],
    ])
      await call('POST', '/api/budget/items', { type: 'expense', name, amount, category });

    const checking = await call('POST', '/api/accounts', { name: 'Chase checking' });
    const savings = await call('POST', '/api/accounts', { name: 'Old savings' });
    for (const [description, amount, type, category] of [
      ['Market', 150, 'debit', 'Groceries'],
      ['Market', 100, 'debit', 'Groceries'],
      ['Market refund', 20, 'credit', 'Groceries'], // a refund lowers the line's spending
      ['Bistro', 160, 'debit', 'Restaurants'], // under Food
      ['Landlord', 1500, 'debit', 'Housing'],
      ['Hardware store', 40, 'debit', 'Other'], // spent outside every line
      ['Paycheck', 4000, 'credit', 'Income'], // income is not a refund
    ])
      await call('POST', '/api/transactions', {
        date: today,
        description,
        amount,
        type,
        category,
        account_id: checking.id,
      });
    const longAgo = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 45);
    await call('POST', '/api/transactions', {
      date: iso(longAgo),
      description: 'Interest',
      amount: 3,
      type: 'credit',
      account_id: savings.id,
    });

    await page.goto(url('/'));
    const home = page.getByRole('main');
    const sentence = page.locator('[data-figure="month-sentence"]');
    await sentence.waitFor();
    assert.equal(
      await sentence.textContent(),
      daysLeft <= 1
        ? 'You have spent $1,930.00 of $2,000.00 planned this month; $70.00 left and today is the last day of the month.'
        : `You have spent $1,930.00 of $2,000.00 planned this month; $70.00 left with ${daysLeft} days to go.`,
    );
    assert.equal(await page.locator('[data-figure="month-spent"]').textContent(), '$1,930');
    assert.equal(await page.locator('[data-figure="month-planned"]').textContent(), '$2,000');

    // The lines, most over budget first, each with its spending net of refunds.
    const lines = home.getByRole('region', { name: 'Spending against the budget' });
    const rows = await lines
      .locator('tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('th, td')].map((c) => c.textContent.trim())));
    assert.deepEqual(rows, [
      ['Eating out', '$160.00', '$100.00', '$60.00 over'],
      ['Rent', '$1,500.00', '$1,500.00', '$0.00'],
      ['Groceries', '$230.00', '$400.00', '$170.00'],
    ]);
    assert.equal(
      await page.locator('[data-figure="month-unbudgeted"]').textContent(),
      "$40.00 was spent outside the budget's lines.",
    );

    const activity = home.getByRole('region', { name: 'Latest activity' });
    assert.equal(
      await activity.locator('[data-figure="newest-activity"]').textContent(),
      `Newest transaction: ${shortDate(now)} in Chase checking (today).`,
    );
    assert.equal(
      await activity.locator('[data-figure="stale-accounts"]').textContent(),
      `Nothing newer than a month in Old savings (last ${shortDate(longAgo)}).`,
    );
    await activity.getByRole('link', { name: 'Import a bank file' }).click();
    await page.waitForURL(/#\/import$/);
    await page.goBack();

    // Both orders pay the same card first: the page says they finish together.
    const order = page.locator('[data-figure="order-note"]');
    await order.waitFor();
    assert.equal(await order.textContent(), 'Avalanche and snowball finish the same month, at the same interest.');

    // The three key figures are on screen at the window's minimum size, without scrolling.
    await page.locator('[data-figure="debt-free-date"]').waitFor();
    for (const figure of ['debt-free-date', 'total-debt', 'month-spent']) {
      const box = await page.locator(`[data-figure="${figure}"]`).boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 600, `${figure} is below the fold: ${JSON.stringify(box)}`);
    }
    assert.equal(await page.locator('[data-figure="total-debt"]').textContent(), '$6,800.00');
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
    await page.screenshot({ path: path.join(shots, 'home-month-light.png') });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'home-month-dark.png') });
    await page.screenshot({ path: path.join(shots, 'home-month-dark-full.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
  });
});
