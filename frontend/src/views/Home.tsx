// Home: the three figures a household opens the app for (when it is debt-free, what it owes, how
// this month's spending stands against the budget) above the fold, then what moves the date, the
// month's lines most over budget first, the newest activity, the check-in streak and the debts.
// Every piece is asked for at once and drawn as soon as its own answer arrives.
import {
  api,
  type AccountBalance,
  type Accelerations,
  type BudgetItem,
  type BudgetPlan,
  type Category,
  type Debt,
  type EngagementStreak,
  type HistoryRow,
  type Prefs,
  type Transaction,
} from '../api';
import { BalanceChart } from '../components/BalanceChart';
import { DebtColumnHeads, DebtColumns } from '../components/DebtColumns';
import { Panel } from '../components/Panel';
import { debtBalance, totalByMonth } from '../debts';
import { addMonths, currentMonthKey, dateShort, duration, money, moneyWhole, monthName, plural } from '../format';
import { lastImportSentence, readLastImport, type LastImport } from '../lastImport';
import { useLoad, type Loaded } from '../load';
import { href } from '../routes';
import './Home.css';

function sentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Both answers once both have come; the first failure otherwise. */
function both<A, B>(a: Loaded<A>, b: Loaded<B>): Loaded<[A, B]> {
  if (a.state === 'failed') return a;
  if (b.state === 'failed') return b;
  if (a.state === 'loading' || b.state === 'loading') return { state: 'loading' };
  return { state: 'ready', data: [a.data, b.data] };
}

function localIso(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** This local month's first and last day, and the days left in it counting today. */
function monthWindow(now = new Date()) {
  const first = new Date(now.getFullYear(), now.getMonth(), 1);
  const last = new Date(now.getFullYear(), now.getMonth() + 1, 0);
  return { from: localIso(first), to: localIso(last), daysLeft: last.getDate() - now.getDate() + 1 };
}

// ---------------------------------------------------------------------------------------------
// This month's spending against the budget's expense lines

export interface LineSpending {
  name: string;
  category: string | null; // null: the line names no category the ledger knows
  planned: number;
  spent: number | null; // null when the line cannot be matched to the ledger
}

export interface MonthSpending {
  lines: LineSpending[]; // most over budget first
  planned: number;
  spent: number; // everything spent in spending categories, in the budget or not
  unbudgeted: number; // the part of `spent` that no line covers
}

/**
 * Each expense line's spending this month: debits less refunds in the line's category and the
 * categories under it (a line for "Food" covers "Restaurants"), each row counted once, under the
 * nearest line. A line without a category is matched by its name. Income and transfer categories
 * are not spending unless a line names them.
 */
export function monthSpending(items: BudgetItem[], categories: Category[], rows: Transaction[]): MonthSpending {
  const byName = new Map(categories.map((c) => [c.name.toLowerCase(), c]));
  const byId = new Map(categories.map((c) => [c.id, c]));
  const expenses = items.filter((i) => i.type === 'expense');
  const lineOf = new Map<string, number>(); // category name (lower case) -> index of its line
  const lines: LineSpending[] = expenses.map((item, index) => {
    const category = byName.get((item.category || item.name).trim().toLowerCase());
    if (category && !lineOf.has(category.name.toLowerCase())) lineOf.set(category.name.toLowerCase(), index);
    return { name: item.name, category: category?.name ?? null, planned: item.amount, spent: category ? 0 : null };
  });
  let spent = 0;
  let unbudgeted = 0;
  for (const row of rows) {
    const signed = row.type === 'debit' ? row.amount : row.type === 'credit' ? -row.amount : 0;
    if (signed === 0) continue;
    // The nearest category up the tree that has a line.
    let category: Category | undefined = byName.get(row.category.toLowerCase());
    let line: number | undefined;
    for (let depth = 0; category && depth < 16; depth++) {
      line = lineOf.get(category.name.toLowerCase());
      if (line !== undefined) break;
      category = category.parent_id === null ? undefined : byId.get(category.parent_id);
    }
    if (line !== undefined) {
      const l = lines[line];
      l.spent = (l.spent ?? 0) + signed;
      spent += signed;
      continue;
    }
    const own = byName.get(row.category.toLowerCase());
    if (own && (own.type === 'income' || own.type === 'transfer')) continue;
    // Outside the lines a credit is more likely income left as "Other" than a refund.
    if (signed < 0) continue;
    spent += signed;
    unbudgeted += signed;
  }
  const round = (n: number) => Math.round(n * 100) / 100;
  for (const l of lines) if (l.spent !== null) l.spent = round(l.spent);
  const over = (l: LineSpending) => (l.spent === null ? -Infinity : l.spent - l.planned);
  lines.sort((a, b) => over(b) - over(a));
  return {
    lines,
    planned: round(expenses.reduce((s, i) => s + i.amount, 0)),
    spent: round(spent),
    unbudgeted: round(unbudgeted),
  };
}

/** "You have spent $X of $Y planned this month; $Z left with N days to go." */
export function spendingSentence(m: MonthSpending, daysLeft: number): string {
  const togo = daysLeft <= 1 ? 'and today is the last day of the month' : `with ${plural(daysLeft, 'day')} to go`;
  const head = `You have spent ${money(m.spent)} of ${money(m.planned)} planned this month`;
  if (m.spent > m.planned) return `${head}: ${money(m.spent - m.planned)} over, ${togo}.`;
  return `${head}; ${money(m.planned - m.spent)} left ${togo}.`;
}

function ThisMonthFigure({ items, spending }: { items: BudgetItem[]; spending: MonthSpending }) {
  if (!items.some((i) => i.type === 'expense')) {
    return (
      <p class="figure-line">
        No spending planned yet. <a href={href('/budget')}>Set up a budget</a> to see the month against it.
      </p>
    );
  }
  const over = spending.spent > spending.planned;
  return (
    <>
      <p class="big-figure">
        <span data-figure="month-spent" class={over ? 'bad' : undefined}>
          {moneyWhole(spending.spent)}
        </span>{' '}
        <span class="home-of">
          of <span data-figure="month-planned">{moneyWhole(spending.planned)}</span>
        </span>
      </p>
      <p class="figure-line" data-figure="month-sentence">
        {spendingSentence(spending, monthWindow().daysLeft)}
      </p>
    </>
  );
}

function SpendingLines({ spending }: { spending: MonthSpending }) {
  if (spending.lines.length === 0) {
    return (
      <p class="muted">
        No spending lines in the budget. <a href={href('/budget')}>Add one</a>.
      </p>
    );
  }
  const shown = spending.lines.slice(0, 6);
  const unmatched = spending.lines.filter((l) => l.spent === null);
  return (
    <>
      <table class="figures home-lines">
        <thead>
          <tr>
            <th scope="col">Line</th>
            <th scope="col" class="num">
              Spent
            </th>
            <th scope="col" class="num">
              Planned
            </th>
            <th scope="col" class="num">
              Left
            </th>
          </tr>
        </thead>
        <tbody>
          {shown.map((l) => {
            const left = l.spent === null ? null : l.planned - l.spent;
            const share = l.spent === null || l.planned <= 0 ? 0 : Math.min(1, Math.max(0, l.spent / l.planned));
            return (
              <tr key={l.name} data-line={l.name}>
                <th scope="row">
                  {l.name}
                  {l.spent !== null && (
                    <span class="home-bar" aria-hidden="true">
                      <span
                        class={left !== null && left < 0 ? 'home-bar-fill over' : 'home-bar-fill'}
                        style={{ width: `${share * 100}%` }}
                      />
                    </span>
                  )}
                </th>
                <td class="num">{money(l.spent)}</td>
                <td class="num">{money(l.planned)}</td>
                <td class={left !== null && left < 0 ? 'num bad' : 'num'}>
                  {left === null ? '—' : left < 0 ? `${money(-left)} over` : money(left)}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {spending.lines.length > shown.length && (
        <p class="muted">
          {plural(spending.lines.length - shown.length, 'more line')} in the <a href={href('/budget')}>budget</a>.
        </p>
      )}
      {spending.unbudgeted > 0 && (
        <p class="muted" data-figure="month-unbudgeted">
          {money(spending.unbudgeted)} was spent outside the budget's lines.
        </p>
      )}
      {unmatched.length > 0 && (
        <p class="muted">Not counted: {unmatched.map((l) => l.name).join(', ')} (no category of that name).</p>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Debts

function DebtFreeFigure({ data, prefs }: { data: Accelerations; prefs: Prefs | null }) {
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
        the minimum payments, so there is no payoff date. <a href={href('/settings')}>Raise it in Settings</a>.
      </p>
    );
  }
  if (base.months === 0) return <p class="figure-line">Nothing is left to pay.</p>;
  const capped = base.months >= 360;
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
          of interest still to pay.
        </p>
      )}
    </>
  );
}

/** How the two payoff orders compare, when the current one is at least as fast. */
export function orderText(order: NonNullable<NonNullable<Accelerations['do_nothing']>['optimal_order']>): string {
  const mine = order.strategy;
  const other = order.alternative;
  const interest = Math.round(order.interest_better);
  if (order.months_better === 0) {
    const head = `${sentence(mine)} and ${other} finish the same month`;
    if (interest > 0) return `${head}; your ${mine} order costs ${moneyWhole(interest)} less in interest.`;
    if (interest < 0) return `${head}; ${other} would cost ${moneyWhole(-interest)} less in interest.`;
    return `${head}, at the same interest.`;
  }
  return (
    `Your ${mine} order is the better one: ${other} would take ${duration(order.months_better)} longer` +
    (interest > 0 ? ` and cost ${moneyWhole(interest)} more in interest.` : '.')
  );
}

function WhatMovesIt({ data, prefs }: { data: Accelerations; prefs: Prefs | null }) {
  const thisMonth = currentMonthKey();
  const base = data.base;
  if (!base) return <p class="muted">There is no payoff date to move yet.</p>;
  const order = data.do_nothing?.optimal_order;
  const undated = data.undated_forgiveness.length ? data.undated_forgiveness : base.undated_forgiveness;
  return (
    <>
      {prefs && (
        <p class="figure-line">
          The plan pays {money(prefs.monthlyBudget)} a month in {prefs.debtMethod} order.
        </p>
      )}
      {data.accelerations.length === 0 ? (
        <p class="muted">Nothing on record moves the date sooner right now.</p>
      ) : (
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
      )}
      {order && order.months_better >= 0 && (
        <p class="muted" data-figure="order-note">
          {orderText(order)}
        </p>
      )}
      {base.first_cleared_name && base.first_cleared_month !== null && (
        <p class="muted">
          First paid off: {base.first_cleared_name}, in {monthName(addMonths(thisMonth, base.first_cleared_month - 1))}.
        </p>
      )}
      {undated.length > 0 && (
        <p class="muted">
          Not dated: {undated.join(', ')} (on a forgiveness program with no progress on record), so the date does not
          cover all debt.
        </p>
      )}
      {base.conditional_on_certification && (
        <p class="muted">The date assumes the forgiveness program certifies your payments.</p>
      )}
    </>
  );
}

function TotalDebtFigure({ debts }: { debts: Debt[] }) {
  if (debts.length === 0) return <p class="figure-line">You owe nothing on record.</p>;
  const total = debts.reduce((s, d) => s + (debtBalance(d) ?? 0), 0);
  const minimums = debts.reduce((s, d) => s + (d.minimum_payment ?? 0), 0);
  return (
    <>
      <p class="big-figure" data-figure="total-debt">
        {money(total)}
      </p>
      <p class="figure-line">
        Across {plural(debts.length, 'debt')}, with {money(minimums)} a month in minimum payments.
      </p>
    </>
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
            <DebtColumnHeads />
          </tr>
        </thead>
        <tbody>
          {debts.map((d) => (
            <tr key={d.id}>
              <DebtColumns debt={d} />
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <th scope="row">Total</th>
            <td class="num">{money(total)}</td>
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

// ---------------------------------------------------------------------------------------------
// The budget, the check-in and the newest activity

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
  return (
    <dl class="pairs">
      <dt>Income a month</dt>
      <dd data-figure="budget-income">{money(income)}</dd>
      <dt>Planned spending</dt>
      <dd data-figure="budget-expenses">{money(expenses)}</dd>
      <dt>Left over</dt>
      <dd class={income - expenses < 0 ? 'bad' : undefined}>{money(income - expenses)}</dd>
    </dl>
  );
}

function CheckIn({ plan, streak }: { plan: BudgetPlan | null; streak: EngagementStreak | null }) {
  const thisMonth = currentMonthKey();
  const engagement = streak && streak.streak_days > 0 && (
    <p class="muted">
      You have opened Tillhaven {streak.streak_days === 1 ? 'today' : `${streak.streak_days} days in a row`}
      {streak.budget_reviews_this_month > 0
        ? `, and reviewed the budget ${streak.budget_reviews_this_month === 1 ? 'once' : `${plural(streak.budget_reviews_this_month, 'time')}`} this month`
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
  // A plan stored without its month rows still runs from its first month for goal_months; its
  // rows are written at the first check-in (in Budget), so this month can be inside it already.
  const inPlan =
    month !== undefined ||
    (plan.months.length === 0 &&
      plan.goal_months > 0 &&
      thisMonth >= plan.start_month &&
      thisMonth <= addMonths(plan.start_month, plan.goal_months - 1));
  return (
    <>
      <p class="big-figure" data-figure="checkin-streak">
        {plural(plan.streak_count, 'month')}
      </p>
      <p class="figure-line">
        {month?.is_complete
          ? `Checked in for ${monthName(thisMonth)}${month.is_over ? ' (over budget)' : ''}.`
          : inPlan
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

/** Whole days from an ISO date to today (local); negative for a future date. */
function daysSince(iso: string, now = new Date()): number {
  const [y, m, d] = iso.slice(0, 10).split('-').map(Number);
  const then = Date.UTC(y, m - 1, d);
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((today - then) / 86400000);
}

function ago(days: number): string {
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  return `${plural(days, 'day')} ago`;
}

const STALE_DAYS = 30;

function LatestActivity({ accounts, last }: { accounts: AccountBalance[]; last: LastImport | null }) {
  const dated = accounts
    .filter((a) => a.error === undefined && a.last_date)
    .sort((a, b) => (b.last_date ?? '').localeCompare(a.last_date ?? ''));
  const importLink = <a href={href('/import')}>Import a bank file</a>;
  const latest = last && (
    <p class="figure-line" data-figure="latest-import">
      Latest import: {lastImportSentence(last)}
    </p>
  );
  if (dated.length === 0) {
    return (
      <>
        {latest}
        <p class="figure-line">No transactions yet. {importLink} to fill the ledger.</p>
      </>
    );
  }
  const newest = dated[0];
  const stale = dated.filter((a) => daysSince(a.last_date as string) > STALE_DAYS);
  return (
    <>
      {latest}
      <p class="figure-line" data-figure="newest-activity">
        Newest transaction: {dateShort(newest.last_date)} in {newest.name} ({ago(daysSince(newest.last_date as string))}
        ).
      </p>
      {stale.length > 0 && (
        <p class="muted" data-figure="stale-accounts">
          Nothing newer than a month in{' '}
          {stale.map((a, i) => (
            <span key={a.id}>
              {i > 0 && (i === stale.length - 1 ? ' and ' : ', ')}
              {a.name} (last {dateShort(a.last_date)})
            </span>
          ))}
          .
        </p>
      )}
      <p class="muted">
        {importLink} to bring {dated.length === 1 ? 'it' : 'them'} up to date.
      </p>
    </>
  );
}

export function Home({ prefs }: { prefs: Prefs | null }) {
  const span = monthWindow();
  // Every request leaves at once; each panel draws when its own answer is in.
  const [accel] = useLoad(() => api.debts.accelerations());
  const [debts] = useLoad(() => api.debts.list());
  const [items] = useLoad(() => api.budget.items());
  const [month] = useLoad(() =>
    Promise.all([
      api.transactions.list({ from_date: span.from, to_date: span.to, per_page: -1 }),
      api.categories.list(),
    ]),
  );
  const [accounts] = useLoad(() => api.accounts.withBalances());
  const [settings] = useLoad(() => api.settings.get());
  const [plan] = useLoad(() => Promise.all([api.budget.plan(), api.historian.streak()]));
  const [history] = useLoad(() => api.debts.historyAll());
  const historyData = history.state === 'ready' ? history.data : null;
  const spending = both(items, month);

  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Home
      </h1>
      <div class="home-key">
        <Panel title="Debt-free date" loaded={accel}>
          {(data) => <DebtFreeFigure data={data} prefs={prefs} />}
        </Panel>
        <Panel title="Total debt" loaded={debts}>
          {(data) => <TotalDebtFigure debts={data} />}
        </Panel>
        <Panel title={`${monthName(currentMonthKey())} so far`} loaded={spending}>
          {([list, [txns, categories]]) => (
            <ThisMonthFigure items={list} spending={monthSpending(list, categories, txns.rows)} />
          )}
        </Panel>
      </div>
      <div class="grid">
        <Panel title="Spending against the budget" loaded={spending} wide>
          {([list, [txns, categories]]) => <SpendingLines spending={monthSpending(list, categories, txns.rows)} />}
        </Panel>
        <Panel title="What moves the date" loaded={accel}>
          {(data) => <WhatMovesIt data={data} prefs={prefs} />}
        </Panel>
        <Panel title="Latest activity" loaded={both(accounts, settings)}>
          {([list, values]) => <LatestActivity accounts={list} last={readLastImport(values)} />}
        </Panel>
        <Panel title="Check-in streak" loaded={plan}>
          {([p, s]) => <CheckIn plan={p} streak={s} />}
        </Panel>
        <Panel title="Budget" loaded={items}>
          {(data) => <Budget items={data} />}
        </Panel>
        <Panel title="Debts" loaded={debts} wide>
          {(data) => <Debts debts={data} history={historyData} />}
        </Panel>
      </div>
    </section>
  );
}
