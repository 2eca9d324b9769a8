// The Debts view against the real server (see harness.mjs): the payoff chart's figures are the
// simulator's month-end totals under both orders, a purchase is written as sentences from the
// decision route's figures, and the edit and delete paths leave focus where the person expects.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { call, expectFocus, monthAfterThis, page, shots, url, useApp } from './harness.mjs';

useApp();

const dollars = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
const whole = (n) => `$${Math.round(n).toLocaleString('en-US')}`;
const words = (n) => {
  const years = Math.floor(n / 12);
  const part = (k, unit) => `${k} ${unit}${k === 1 ? '' : 's'}`;
  if (years === 0) return part(n, 'month');
  return n % 12 ? `${part(years, 'year')} ${part(n % 12, 'month')}` : part(years, 'year');
};
/** The month a plan's month `n` ends in (month 1 is this month). */
const monthOf = (n) => monthAfterThis(n - 1);

async function price(oneTime, monthly) {
  const form = page.getByRole('form', { name: 'Price a purchase' });
  await form.getByLabel('One-time cost ($)').fill(oneTime);
  await form.getByLabel('Monthly cost ($)').fill(monthly);
  const headline = page.locator('[data-figure="decision-headline"]');
  const before = (await headline.count()) ? await headline.textContent() : null;
  await form.getByRole('button', { name: 'Price it' }).click();
  await page.waitForFunction((old) => {
    const el = document.querySelector('[data-figure="decision-headline"]');
    return el && el.textContent !== old;
  }, before);
  return page.locator('.impact');
}

/** Text the purchase answer must never contain: a zero delay, or a figure "instead of" itself. */
async function assertNoEmptyWords(answer) {
  const text = await answer.textContent();
  assert.doesNotMatch(text, /\b0 months\b/);
  for (const m of text.matchAll(/(\$[\d,.]+)[^$]*? instead of (\$[\d,.]+)/g)) assert.notEqual(m[1], m[2], text);
}

describe('the Debts view', () => {
  let debts;

  test('the payoff chart and its table are the simulator month by month, under both orders', async () => {
    for (const d of [
      { name: 'Visa', current_balance: 1000, interest_rate: 24, minimum_payment: 50 },
      { name: 'Store card', current_balance: 500, interest_rate: 12.5, minimum_payment: 25 },
    ])
      await call('POST', '/api/debt', d);
    await call('PATCH', '/api/settings', { monthly_budget: '200' });
    debts = await call('GET', '/api/debt');
    const cards = debts.map((d) => ({
      id: d.id,
      name: d.name,
      balance: d.current_balance,
      rate: d.interest_rate,
      minimum: d.minimum_payment,
    }));
    const plans = {};
    for (const strategy of ['avalanche', 'snowball'])
      plans[strategy] = (
        await call('POST', '/api/debt/simulate', { cards, budget: 200, strategy, schedule: true })
      ).result;
    const a = plans.avalanche;
    const s = plans.snowball;
    // The schedule is the plan itself: one month-end total a month, nothing owed at the end.
    assert.equal(a.schedule.length, a.months);
    assert.equal(s.schedule.length, s.months);
    assert.equal(a.schedule.at(-1), 0);
    // Month 1 by hand: Visa 1,000 + 20 interest, Store card 500 + 5.21; 200 paid in all.
    assert.deepEqual([a.schedule[0], s.schedule[0]], [1325.21, 1325.21]);

    await page.goto(url('/#/debts'));
    const plan = page.getByRole('region', { name: 'Payoff plan' });
    await plan.locator('[data-figure="plan-date"]').waitFor();
    assert.equal(await plan.locator('[data-figure="plan-date"]').textContent(), monthOf(a.months));
    assert.equal(
      await page
        .getByRole('row', { name: /Store card/ })
        .getByText('12.5%')
        .count(),
      1,
    );
    await plan
      .getByRole('img', { name: /^Total owed at the end of each month, avalanche and snowball/ })
      .locator('canvas')
      .waitFor();

    // The table alternative: every month of the longer plan, each order's total to the cent.
    await plan.getByText('Show as a table').click();
    const table = plan.getByRole('table', { name: 'Total owed at the end of each month' });
    const rows = await table
      .locator('tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
    const n = Math.max(a.months, s.months);
    assert.equal(rows.length, n);
    rows.forEach((row, i) =>
      assert.deepEqual(row, [monthOf(i + 1), dollars.format(a.schedule[i] ?? 0), dollars.format(s.schedule[i] ?? 0)]),
    );

    // The two orders compared in one sentence; a tie is a tie.
    const compare = await plan.locator('[data-figure="plan-compare"]').textContent();
    if (a.months === s.months) assert.match(compare, /^Avalanche and snowball finish the same month/);
    else assert.match(compare, new RegExp(`finishes ${words(Math.abs(a.months - s.months))} sooner`));
    assert.doesNotMatch(compare, /already the better/);

    await plan.getByRole('radio', { name: /Snowball/ }).check();
    assert.equal(await plan.locator('[data-figure="plan-date"]').textContent(), monthOf(s.months));
    await page.screenshot({ path: path.join(shots, 'debts-plan-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'debts-plan-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `page is ${overflow}px wider than the window`);
  });

  test('a purchase that costs months, one that costs nothing, and the honest no, in sentences', async () => {
    // Costs months: the date, the interest, the paths that hold it and saving first.
    const big = await call('POST', '/api/debt/decision-impact', { one_time_cost: 600 });
    assert.ok(big.months_delta > 0, JSON.stringify(big));
    let answer = await price('600', '');
    assert.equal(
      await answer.locator('[data-figure="decision-headline"]').textContent(),
      `Paying $600 moves your debt-free date ${words(big.months_delta)} later, from ${monthOf(big.base.months)} to ${monthOf(
        big.after.months,
      )}, and costs ${whole(big.interest_delta)} more in interest.`,
    );
    const holding = big.paths.filter((p) => p.closes);
    if (holding.length) {
      const list = answer
        .getByRole('heading', { name: 'Ways to pay for it and keep the date' })
        .locator('xpath=following-sibling::ol[1]');
      assert.equal(await list.locator('li').count(), holding.length);
      for (const text of await list.locator('li').allTextContents()) assert.doesNotMatch(text, /still moves/);
    }
    await answer.getByRole('heading', { name: 'Saving for it first' }).waitFor();
    await assertNoEmptyWords(answer);
    await page.screenshot({ path: path.join(shots, 'debts-purchase-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: path.join(shots, 'debts-purchase-dark.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'light' });

    // Costs no months: the smallest of a few amounts that the route says leaves the date alone.
    let small = null;
    for (const cost of [1, 5, 10]) {
      const r = await call('POST', '/api/debt/decision-impact', { one_time_cost: cost });
      if (r.months_delta === 0) {
        small = { cost, r };
        break;
      }
    }
    assert.ok(small, 'a small cost leaves the date where it is');
    answer = await price(String(small.cost), '');
    const tail =
      small.r.interest_delta > 0
        ? `, but costs ${whole(small.r.interest_delta)} more in interest.`
        : ' and costs no extra interest.';
    assert.equal(
      await answer.locator('[data-figure="decision-headline"]').textContent(),
      `Paying $${small.cost} does not move your debt-free date (still ${monthOf(small.r.base.months)})${tail}`,
    );
    assert.equal(await answer.getByRole('heading', { name: /^Ways/ }).count(), 0);
    await assertNoEmptyWords(answer);

    // The honest no: a monthly cost the budget cannot carry above the minimums.
    const no = await call('POST', '/api/debt/decision-impact', { monthly_cost: 150 });
    assert.equal(no.months_delta, null);
    answer = await price('', '150');
    assert.equal(
      await answer.locator('[data-figure="decision-headline"]').textContent(),
      'Paying $150 a month would leave your minimum payments uncovered, so there would be no debt-free date.',
    );
    const most = no.monthly.honest_no.max_payable_monthly;
    const fits = answer.locator('.honest-no');
    assert.match(await fits.textContent(), new RegExp(`The most a new monthly cost could be today is \\$${most}\\b`));
    assert.equal((await answer.textContent()).match(/uncovered/g).length, 1, 'the uncovered minimums are said once');
    await assertNoEmptyWords(answer);
  });

  test('editing and deleting leave focus where the person expects, and name the safety copy', async () => {
    const list = page.getByRole('region', { name: 'Your debts' });
    const visa = debts.find((d) => d.name === 'Visa');
    await list.getByRole('button', { name: 'Edit Visa' }).click();
    const form = page.getByRole('form', { name: 'Edit Visa' });
    const name = form.getByLabel('Name');
    await page.waitForFunction(() => document.activeElement?.id?.endsWith('-name'));
    assert.equal(await name.evaluate((el) => el === document.activeElement), true, 'the form takes focus');
    await name.fill('Typed, then cancelled');
    await form.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForFunction((id) => document.activeElement?.id === `debt-edit-${id}`, visa.id);
    await list.getByRole('button', { name: 'Edit Visa' }).click();
    assert.equal(await page.getByRole('form', { name: 'Edit Visa' }).getByLabel('Name').inputValue(), 'Visa');
    await page.keyboard.press('Escape');
    await page.waitForFunction((id) => document.activeElement?.id === `debt-edit-${id}`, visa.id);

    // A saved edit returns to the debt's Edit button.
    await list.getByRole('button', { name: 'Edit Visa' }).click();
    await page.getByRole('form', { name: 'Edit Visa' }).getByLabel('Interest rate (% a year)').fill('23.99');
    await page.getByRole('form', { name: 'Edit Visa' }).getByRole('button', { name: 'Save' }).click();
    await list.getByRole('row', { name: /Visa/ }).getByText('23.99%').waitFor();
    await page.waitForFunction((id) => document.activeElement?.id === `debt-edit-${id}`, visa.id);

    // Delete for good: the notice names the safety copy the server made, and takes focus.
    await call('POST', '/api/debt', { name: 'Old loan', current_balance: 300, interest_rate: 5, minimum_payment: 30 });
    await page.reload();
    await list.getByRole('button', { name: 'Delete Old loan for good' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete for good' }).click();
    const notice = list.getByRole('status');
    await notice.waitFor();
    const text = await notice.textContent();
    const [, file, folder] = /saved as (\S+) in (.+); Settings can restore it\.$/.exec(text) ?? [];
    assert.ok(file && existsSync(path.join(folder, file)), text);
    assert.ok((await call('GET', '/api/backup/list')).some((b) => b.filename === file));
    await expectFocus(notice);
    assert.equal(await list.getByRole('rowheader', { name: 'Old loan' }).count(), 0);
  });
});
