// Home: when the household is debt-free and what would move that date, the debts, the budget
// and this month's check-in.
import {
  api,
  type Accelerations,
  type BudgetItem,
  type BudgetPlan,
  type Debt,
  type EngagementStreak,
  type HistoryRow,
  type Prefs,
} from '../api';
import { BalanceChart } from '../components/BalanceChart';
import { Panel } from '../components/Panel';
import { debtBalance, totalByMonth } from '../debts';
import { addMonths, currentMonthKey, duration, money, moneyWhole, monthName, percent } from '../format';
import { useLoad } from '../load';
import { href } from '../routes';

function sentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function DebtFree({ data, prefs }: { data: Accelerations; prefs: Prefs | null }) {
  const thisMonth = currentMonthKey();
  if (data.reason === 'no active debt') {
    return (
      <p class="figure-line">
        No debts on record. <a href={href('/debts')}>Add a debt</a> to see when you will be debt-free.
      </p>
    );
  }
  const base = data.base;
  if (!base) {
    return (
      <p class="figure-line" data-figure="debt-free-unknown">
        {prefs ? `A monthly debt budget of ${money(prefs.monthlyBudget)}` : 'The monthly debt budget'} does not cover
        the minimum payments, so there is no payoff date. Raise the budget in Settings.
      </p>
    );
  }
  if (base.months === 0) return <p class="figure-line">Nothing is left to pay.</p>;
  const capped = base.months >= 360;
  const order = data.do_nothing?.optimal_order;
  const undated = data.undated_forgiveness.length ? data.undated_forgiveness : base.undated_forgiveness;
  return (
    <>
      <p class="big-figure" data-figure="debt-free-date">
        {capped ? 'Not within 30 years' : monthName(addMonths(thisMonth, base.months - 1))}
      </p>
      {capped ? (
        // The run stopped at its cap: its interest is short of the truth, so none is named.
        <p class="figure-line">At this budget some debt is still owed after 30 years.</p>
      ) : (
        <p class="figure-line">
          In {duration(base.months)}, with <span data-figure="interest-to-go">{moneyWhole(base.total_interest)}</span>{' '}
          of interest still to pay
          {prefs && `, at ${money(prefs.monthlyBudget)} a month in ${prefs.debtMethod} order`}.
        </p>
      )}
      {base.first_cleared_name && base.first_cleared_month !== null && (
        <p class="muted">
          First paid off: {base.first_cleared_name}, in {monthName(addMonths(thisMonth, base.first_cleared_month - 1))}.
        </p>
      )}
      {order && order.months_better >= 0 && (
        <p class="muted">
          Your {order.strategy} order is already the better one: {order.alternative} would take{' '}
          {order.months_better === 0 ? 'as long' : `${duration(order.months_better)} longer`}
          {order.interest_better > 0 ? ` and cost ${moneyWhole(order.interest_better)} more in interest` : ''}.
        </p>
      )}
      {undated.length > 0 && (
        <p class="muted">
          Not dated: {undated.join(', ')} (on a forgiveness programme with no progress on record), so this date does not
          cover all debt.
        </p>
      )}
      {base.conditional_on_certification && (
        <p class="muted">The date assumes the forgiveness programme certifies your payments.</p>
      )}
    </>
  );
}

function WhatMovesIt({ data }: { data: Accelerations }) {
  if (!data.base) return <p class="muted">There is no payoff date to move yet.</p>;
  if (data.accelerations.length === 0) return <p class="muted">Nothing on record moves the date further right now.</p>;
  return (
    <ol class="levers">
      {data.accelerations.map((a) => (
        <li key={a.label}>
          <span class="lever-label">{sentence(a.label)}</span>
          <span class="lever-effect">
            {a.months_saved > 0 ? `${duration(a.months_saved)} sooner` : 'same date'}
            {a.interest_saved > 0 ? `, ${moneyWhole(a.interest_saved)} less interest` : ''}
          </span>
          <span class="muted lever-detail">{a.detail}</span>
        </li>
      ))}
    </ol>
  );
}

function Debts({ debts, history }: { debts: Debt[]; history: Record<string, HistoryRow[]> | null }) {
  if (debts.length === 0) {
    return (
      <p class="muted">
        No debts yet. <a href={href('/debts')}>Add one</a>.
      </p>
    );
  }
  const total = debts.reduce((s, d) => s + (debtBalance(d) ?? 0), 0);
  const minimums = debts.reduce((s, d) => s + (d.minimum_payment ?? 0), 0);
  const trend = history ? totalByMonth(history, new Set(debts.map((d) => d.id))) : null;
  return (
    <>
      <table class="figures">
        <thead>
          <tr>
            <th scope="col">Debt</th>
            <th scope="col" class="num">
              Balance
            </th>
            <th scope="col" class="num">
              Rate
            </th>
            <th scope="col" class="num">
              Minimum
            </th>
          </tr>
        </thead>
        <tbody>
          {debts.map((d) => (
            <tr key={d.id}>
              <th scope="row">{d.name}</th>
              <td class="num">{money(debtBalance(d))}</td>
              <td class="num">{percent(d.interest_rate)}</td>
              <td class="num">{money(d.minimum_payment)}</td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <th scope="row">Total</th>
            <td class="num" data-figure="total-debt">
              {money(total)}
            </td>
            <td />
            <td class="num">{money(minimums)}</td>
          </tr>
        </tfoot>
      </table>
      {trend && trend.months.length >= 2 && (
        <BalanceChart label="Total owed by month" months={trend.months} values={trend.values} />
      )}
    </>
  );
}

function Budget({ items }: { items: BudgetItem[] }) {
  if (items.length === 0) {
    return (
      <p class="muted">
        No budget lines yet. <a href={href('/budget')}>Set up a budget</a>.
      </p>
    );
  }
  const sum = (type: string) => items.filter((i) => i.type === type).reduce((s, i) => s + i.amount, 0);
  const income = sum('income');
  const expenses = sum('expense');
  const biggest = items
    .filter((i) => i.type === 'expense')
    .sort((a, b) => b.amount - a.amount)
    .slice(0, 3);
  return (
    <>
      <dl class="pairs">
        <dt>Income a month</dt>
        <dd data-figure="budget-income">{money(income)}</dd>
        <dt>Planned spending</dt>
        <dd data-figure="budget-expenses">{money(expenses)}</dd>
        <dt>Left over</dt>
        <dd class={income - expenses < 0 ? 'bad' : undefined}>{money(income - expenses)}</dd>
      </dl>
      {biggest.length > 0 && (
        <p class="muted">Largest lines: {biggest.map((i) => `${i.name} ${money(i.amount)}`).join(', ')}.</p>
      )}
    </>
  );
}

function CheckIn({ plan, streak }: { plan: BudgetPlan | null; streak: EngagementStreak | null }) {
  const thisMonth = currentMonthKey();
  const engagement = streak && streak.streak_days > 0 && (
    <p class="muted">
      You have opened Tillhaven {streak.streak_days === 1 ? 'today' : `${streak.streak_days} days in a row`}
      {streak.budget_reviews_this_month > 0
        ? `, and reviewed the budget ${streak.budget_reviews_this_month} time${streak.budget_reviews_this_month === 1 ? '' : 's'} this month`
        : ''}
      .
    </p>
  );
  if (!plan) {
    return (
      <>
        <p class="muted">
          No savings plan yet. <a href={href('/budget')}>Start one</a> to check in each month.
        </p>
        {engagement}
      </>
    );
  }
  const month = plan.months.find((m) => m.month_key === thisMonth);
  return (
    <>
      <p class="big-figure" data-figure="checkin-streak">
        {plan.streak_count} {plan.streak_count === 1 ? 'month' : 'months'}
      </p>
      <p class="figure-line">
        {month?.is_complete
          ? `Checked in for ${monthName(thisMonth)}${month.is_over ? ' (over budget)' : ''}.`
          : month
            ? `Not checked in for ${monthName(thisMonth)} yet.`
            : `${monthName(thisMonth)} is outside the plan's months.`}
      </p>
      <p class="muted">
        {money(plan.total_saved)} of {money(plan.goal_amount)} saved toward the goal.
      </p>
      {engagement}
    </>
  );
}

export function Home({ prefs }: { prefs: Prefs | null }) {
  const [accel] = useLoad(() => api.debts.accelerations());
  const [debts] = useLoad(() => api.debts.list());
  const [history] = useLoad(() => api.debts.historyAll());
  const [items] = useLoad(() => api.budget.items());
  const [plan] = useLoad(() => Promise.all([api.budget.plan(), api.historian.streak()]));
  const historyData = history.state === 'ready' ? history.data : null;

  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Home
      </h1>
      <div class="grid">
        <Panel title="Debt-free date" loaded={accel}>
          {(data) => <DebtFree data={data} prefs={prefs} />}
        </Panel>
        <Panel title="What moves the date" loaded={accel}>
          {(data) => <WhatMovesIt data={data} />}
        </Panel>
        <Panel title="Debts" loaded={debts} wide>
          {(data) => <Debts debts={data} history={historyData} />}
        </Panel>
        <Panel title="Budget" loaded={items}>
          {(data) => <Budget items={data} />}
        </Panel>
        <Panel title="Check-in streak" loaded={plan}>
          {([p, s]) => <CheckIn plan={p} streak={s} />}
        </Panel>
      </div>
    </section>
  );
}
