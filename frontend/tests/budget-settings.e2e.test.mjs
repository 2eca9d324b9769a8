// Budget and Settings in a real browser against the real server (see harness.mjs): a line's
// category chosen from the ledger's categories, a plan stored without its months checked in, the
// streak as a sentence, and a restore that leaves nothing stale on the page.
import assert from 'node:assert/strict';
import path from 'node:path';
import { describe, test } from 'node:test';
import { call, expectFocus, monthAfterThis, page, shots, url, useApp } from './harness.mjs';

useApp();

const monthKey = (offset) => {
  const d = new Date();
  const m = new Date(d.getFullYear(), d.getMonth() + offset, 1);
  return `${m.getFullYear()}-${String(m.getMonth() + 1).padStart(2, '0')}`;
};

/** Selects whose chosen text is wider than the box that shows it. */
const cutSelects = () =>
  page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('main select')]
      .filter((s) => {
        const style = getComputedStyle(s);
        ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const text = s.selectedOptions[0]?.textContent ?? '';
        const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
        return ctx.measureText(text).width > room;
      })
      .map((s) => s.id);
  });

async function screenshots(name) {
  await page.screenshot({ path: path.join(shots, `${name}-light.png`), fullPage: true });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.screenshot({ path: path.join(shots, `${name}-dark.png`), fullPage: true });
  await page.emulateMedia({ colorScheme: 'light' });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
  const clipped = await page.evaluate(
    () => [...document.querySelectorAll('main .table-scroll')].filter((t) => t.scrollWidth > t.clientWidth + 1).length,
  );
  assert.equal(clipped, 0, 'no table hides a column behind a scroll bar');
}

describe('Budget and Settings on the real server', () => {
  test("a line's category is chosen from the ledger's categories; the keyboard returns where it left", async () => {
    await page.goto(url('/#/budget'));
    const lines = page.getByRole('region', { name: 'Budget lines' });
    await lines.getByRole('button', { name: 'Add a budget line' }).click();
    const form = page.getByRole('form', { name: 'New budget line' });
    await expectFocus('item-new-type');
    const offered = await form.getByLabel('Category').locator('option').allTextContents();
    const enabled = (await call('GET', '/api/categories')).filter((c) => c.is_enabled).map((c) => c.name);
    for (const name of ['Groceries', 'Restaurants']) assert.ok(enabled.includes(name) && offered.includes(name));
    assert.equal(offered[0], 'No category');

    await form.getByLabel('Name').fill('Groceries');
    await form.getByLabel('Amount a month ($)').fill('$1,250.50');
    await form.getByLabel('Category').selectOption('Groceries');
    await form.getByRole('button', { name: 'Add line' }).click();
    await lines.getByRole('rowheader', { name: 'Groceries' }).waitFor();
    await expectFocus('Add a budget line');
    let stored = (await call('GET', '/api/budget/items')).find((i) => i.name === 'Groceries');
    assert.deepEqual([stored.amount, stored.category], [1250.5, 'Groceries']);

    // The edit form opens on the stored category; after Save the keyboard is back on Edit.
    await lines.getByRole('button', { name: 'Edit Groceries' }).click();
    const edit = page.getByRole('form', { name: 'Edit Groceries' });
    assert.equal(await edit.getByLabel('Category').inputValue(), 'Groceries');
    await edit.getByLabel('Category').selectOption('Restaurants');
    await edit.getByRole('button', { name: 'Save' }).click();
    await lines.getByRole('cell', { name: 'Restaurants' }).waitFor();
    await expectFocus('Edit Groceries');
    stored = (await call('GET', '/api/budget/items')).find((i) => i.name === 'Groceries');
    assert.equal(stored.category, 'Restaurants');

    // Escape cancels an edit and hands the keyboard back too; a refused amount is said beside the form.
    await lines.getByRole('button', { name: 'Edit Groceries' }).click();
    await edit.getByLabel('Amount a month ($)').fill('lots');
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.getByRole('alert').filter({ hasText: 'Amount: "lots" is not a number' }).waitFor();
    await page.keyboard.press('Escape');
    await edit.waitFor({ state: 'detached' });
    await expectFocus('Edit Groceries');

    await lines.getByRole('button', { name: 'Delete Groceries' }).click();
    await expectFocus('Yes, delete');
    await page.keyboard.press('Enter');
    await lines.getByRole('rowheader', { name: 'Groceries' }).waitFor({ state: 'detached' });
    await expectFocus('Add a budget line');
  });

  test('a plan stored without its months is checked in, and the streak is written as a sentence', async () => {
    // Another client may store a plan without month rows: the server then has nothing to check in.
    await call('POST', '/api/budget/plan', { goal_amount: 1200, goal_months: 12, start_month: monthKey(0) });
    // Home counts this month inside such a plan from its start and length.
    await page.goto(url('/'));
    await page.reload();
    await page.getByText(`Not checked in for ${monthAfterThis(0)} yet.`).waitFor();
    await page.goto(url('/#/budget'));
    await page.reload(); // the same address: only a reload reads the new plan
    const plan = page.getByRole('region', { name: 'Savings plan' });
    const streak = plan.locator('[data-figure="plan-streak"]');
    await streak.getByText('No check-ins yet').waitFor();
    const form = page.getByRole('form', { name: 'Monthly check-in' });
    const months = await form.locator('#checkin-month').locator('option').allTextContents();
    assert.equal(months.length, 12);
    assert.equal(months[0], monthAfterThis(0));
    assert.equal(await form.locator('#checkin-month').inputValue(), monthKey(0));

    // Each check-in and the sentence it leaves: over budget takes one month away, never below none.
    const steps = [
      { offset: 0, saved: '100', over: false, sentence: '1 month on budget' },
      { offset: 1, saved: '100', over: false, sentence: '2 months in a row' },
      { offset: 2, saved: '0', over: true, sentence: '1 month on budget' },
      { offset: 3, saved: '0', over: true, sentence: 'No streak right now' },
    ];
    for (const step of steps) {
      await form.locator('#checkin-month').selectOption(monthKey(step.offset));
      await form.getByLabel('Saved this month ($)').fill(step.saved);
      await form.getByLabel('I went over budget this month').setChecked(step.over);
      await form.getByRole('button', { name: 'Check in' }).click();
      await plan
        .locator('[data-figure="plan-message"]')
        .filter({ hasText: `Checked in for ${monthAfterThis(step.offset)}` })
        .waitFor();
      await streak.getByText(step.sentence, { exact: true }).waitFor();
      await expectFocus((await plan.locator('[data-figure="plan-message"]').textContent()).trim());
    }
    assert.equal(await plan.locator('[data-figure="plan-saved"]').textContent(), '$200.00');
    await plan.getByText('A month checked in on budget starts it again.').waitFor();

    const stored = await call('GET', '/api/budget/plan');
    assert.deepEqual(
      [stored.goal_amount, stored.goal_months, stored.start_month, stored.streak_count, stored.total_saved],
      [1200, 12, monthKey(0), 0, 200],
    );
    assert.equal(stored.months.length, 12);
    assert.deepEqual(
      stored.months.filter((m) => m.is_complete).map((m) => [m.month_key, m.is_over]),
      steps.map((s) => [monthKey(s.offset), s.over]),
    );
    assert.equal(stored.months[0].targets.save, 100);
    await screenshots('budget-plan');
  });

  test("a restore puts the backup's preferences back in the view and the shell; the AI says plainly it is absent", async () => {
    // One debt, so the payoff plan of the Debts view shows the shell's budget and order.
    await call('POST', '/api/debt', { name: 'Visa', current_balance: 1000, interest_rate: 24, minimum_payment: 50 });
    // A debt deleted for good leaves a safety copy with a long name in the backup list.
    const old = await call('POST', '/api/debt', { name: 'Old loan', current_balance: 0 });
    await call('DELETE', `/api/debt/${old.id}/permanent`);
    const { filename } = await call('POST', '/api/backup/create');

    await page.goto(url('/#/settings'));
    await page.reload();
    const prefs = page.getByRole('form', { name: 'Preferences' });
    await prefs.getByLabel('Monthly debt budget ($)').fill('250');
    await prefs.getByLabel('Payoff order').selectOption('snowball');
    await prefs.getByRole('button', { name: 'Save preferences' }).click();
    await prefs.getByText('Preferences saved.').waitFor();
    const household = page.getByRole('form', { name: 'Household' });
    await household.getByLabel('Pay frequency').selectOption('weekly');
    await household.getByRole('button', { name: 'Save household' }).click();
    await household.getByText('Household saved.').waitFor();

    // The AI routes are not part of this version: the status says so, not an error.
    await page
      .locator('[data-figure="ai-status"]')
      .getByText('The local AI is not available in this version of Tillhaven.', { exact: false })
      .waitFor();
    assert.deepEqual(await cutSelects(), [], 'every select shows its choice whole at 900 x 600');
    await page.locator('[data-figure="update-notice"]').waitFor({ timeout: 30000 });
    await screenshots('settings-full');

    const backups = page.getByRole('region', { name: 'Backups' });
    await backups.getByRole('button', { name: `Restore ${filename}` }).click();
    await expectFocus('Yes, restore');
    await backups.getByRole('button', { name: 'No', exact: true }).click();
    await expectFocus(`Restore ${filename}`);
    await backups.getByRole('button', { name: `Restore ${filename}` }).click();
    await backups.getByRole('button', { name: 'Yes, restore' }).click();
    const notice = page.locator('[data-figure="restore-notice"]');
    await notice.getByText(`Restored from ${filename}.`).waitFor({ timeout: 60000 });
    await page.waitForFunction(() => document.activeElement?.dataset.figure === 'restore-notice');

    // The view shows the restored file's values, without a reload of the page.
    await page.waitForFunction(() => document.getElementById('pref-budget')?.value === '1500');
    assert.equal(await prefs.getByLabel('Payoff order').inputValue(), 'avalanche');
    assert.equal(await household.getByLabel('Pay frequency').inputValue(), '');
    await screenshots('settings-restored');
    await notice.getByRole('button', { name: 'OK' }).click();
    await notice.waitFor({ state: 'detached' });

    // So does the shell: the payoff plan reads the budget and the order it holds.
    await page.evaluate(() => (location.hash = '#/debts'));
    await page.getByText('at $1,500.00 a month', { exact: false }).waitFor();
    assert.ok(await page.getByRole('radio', { name: /Avalanche/ }).isChecked());
  });
});
