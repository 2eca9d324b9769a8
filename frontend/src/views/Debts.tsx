// Debts: the list with create, edit, hide and delete for good; one debt's balance history; the
// payoff plan under both orders; and what a purchase does to the debt-free date.
import { useState } from 'preact/hooks';
import {
  api,
  type Account,
  type Debt,
  type DecisionImpact,
  type HistoryRow,
  type NewDebt,
  type Prefs,
  type SimulateResult,
  type SolutionPath,
} from '../api';
import { BalanceChart } from '../components/BalanceChart';
import { Panel } from '../components/Panel';
import { reportError } from '../components/Toasts';
import { debtBalance, openBalancesByMonth } from '../debts';
import { addMonths, currentMonthKey, duration, money, moneyWhole, monthName, percent } from '../format';
import { useLoad } from '../load';

function sentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The month a count of months ends in, this month being month 1. */
function monthOf(months: number): string {
  return monthName(addMonths(currentMonthKey(), months - 1));
}

/** A form field's figure: empty is "not entered" (null), anything else must be a number. */
function figure(text: string): number | null {
  const t = text.trim().replace(/[$,]/g, '');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) throw new Error(`"${text}" is not a number`);
  return n;
}

function figureText(v: number | null | undefined): string {
  return v === null || v === undefined ? '' : String(v);
}

// ---------------------------------------------------------------------------------------------
// Create and edit

interface FormValues {
  name: string;
  balance: string;
  rate: string;
  minimum: string;
  dueDay: string;
  account: string; // account id, or '' for none
}

function valuesOf(d: Debt | null): FormValues {
  return {
    name: d?.name ?? '',
    balance: figureText(d ? debtBalance(d) : null),
    rate: figureText(d?.interest_rate),
    minimum: figureText(d?.minimum_payment),
    dueDay: figureText(d?.due_day),
    account: d?.linked_account_id ? String(d.linked_account_id) : '',
  };
}

function DebtForm({
  debt,
  accounts,
  onDone,
}: {
  debt: Debt | null;
  accounts: Account[];
  onDone: (changed: boolean) => void;
}) {
  const [v, setV] = useState<FormValues>(() => valuesOf(debt));
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  const prefix = debt ? `debt-${debt.id}` : 'debt-new';
  const field = (key: keyof FormValues, label: string, props: Record<string, unknown> = {}) => (
    <label for={`${prefix}-${key}`}>
      {label}
      <input
        id={`${prefix}-${key}`}
        value={v[key]}
        onInput={(e) => setV({ ...v, [key]: (e.target as HTMLInputElement).value })}
        {...props}
      />
    </label>
  );

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let body: NewDebt & Record<string, unknown>;
    try {
      if (v.name.trim() === '') throw new Error('A debt needs a name.');
      const dueDay = figure(v.dueDay);
      if (dueDay !== null && (!Number.isInteger(dueDay) || dueDay < 1 || dueDay > 31))
        throw new Error('The due day is a day of the month, 1 to 31.');
      body = {
        name: v.name.trim(),
        current_balance: figure(v.balance),
        interest_rate: figure(v.rate),
        minimum_payment: figure(v.minimum),
        due_day: dueDay,
      };
      if (debt) {
        body.linked_account_id = v.account === '' ? null : Number(v.account);
        // An edit sends only what the user changed: resaving a figure shown from another one (a
        // balance shown from the starting balance) would store it where it was not.
        const before = valuesOf(debt);
        const keyOf: Record<string, keyof FormValues> = {
          name: 'name',
          current_balance: 'balance',
          interest_rate: 'rate',
          minimum_payment: 'minimum',
          due_day: 'dueDay',
          linked_account_id: 'account',
        };
        for (const [key, field] of Object.entries(keyOf)) if (v[field] === before[field]) delete body[key];
      }
    } catch (err) {
      setProblem((err as Error).message);
      return;
    }
    setBusy(true);
    try {
      if (debt && Object.keys(body).length === 0) return onDone(false);
      if (debt) await api.debts.update(debt.id, body);
      else await api.debts.create(body);
      onDone(true);
    } catch (err) {
      reportError(err);
      setProblem(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <form class="form" onSubmit={submit} aria-label={debt ? `Edit ${debt.name}` : 'New debt'}>
      <div class="form-grid">
        {field('name', 'Name', { required: true, autoComplete: 'off' })}
        {field('balance', 'Balance ($)', { inputMode: 'decimal' })}
        {field('rate', 'Interest rate (% a year)', { inputMode: 'decimal' })}
        {field('minimum', 'Minimum payment ($)', { inputMode: 'decimal' })}
        {field('dueDay', 'Due day', { inputMode: 'numeric' })}
        {debt && (
          <label for={`${prefix}-account`}>
            Linked account
            <select
              id={`${prefix}-account`}
              value={v.account}
              onChange={(e) => setV({ ...v, account: (e.target as HTMLSelectElement).value })}
            >
              <option value="">None</option>
              {accounts.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      <p class="muted form-note">Leave a figure empty when you do not know it yet; it is then not counted as $0.</p>
      {problem && (
        <p class="bad" role="alert">
          {problem}
        </p>
      )}
      <div class="actions">
        <button type="submit" disabled={busy}>
          {debt ? 'Save' : 'Add debt'}
        </button>
        <button type="button" class="secondary" onClick={() => onDone(false)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// The list

type Pending = { kind: 'hide' | 'delete'; debt: Debt } | null;

function Confirm({ pending, onDone }: { pending: NonNullable<Pending>; onDone: (changed: boolean) => void }) {
  const [busy, setBusy] = useState(false);
  const { kind, debt } = pending;
  async function go() {
    setBusy(true);
    try {
      if (kind === 'hide') await api.debts.hide(debt.id);
      else await api.debts.deleteForGood(debt.id);
      onDone(true);
    } catch (err) {
      reportError(err);
      setBusy(false);
    }
  }
  return (
    <div class="confirm" role="alertdialog" aria-labelledby="confirm-text">
      <p id="confirm-text">
        {kind === 'hide'
          ? `Hide ${debt.name}? It leaves the list and the payoff plan; its history is kept.`
          : `Delete ${debt.name} for good? Its balance history and ledger entries go with it (a safety copy of the database is made first).`}
      </p>
      <div class="actions">
        <button type="button" class={kind === 'delete' ? 'danger' : undefined} onClick={go} disabled={busy} autoFocus>
          {kind === 'hide' ? 'Hide' : 'Delete for good'}
        </button>
        <button type="button" class="secondary" onClick={() => onDone(false)}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function History({ debt }: { debt: Debt }) {
  const [rows] = useLoad(() => api.debts.history(debt.id), [debt.id]);
  return (
    <Panel title={`Balance history of ${debt.name}`} loaded={rows} wide>
      {(data: HistoryRow[]) => {
        const recorded = data.filter((r) => r.balance !== null).sort((a, b) => a.month.localeCompare(b.month));
        if (recorded.length === 0) return <p class="muted">No monthly balances recorded yet.</p>;
        return (
          <>
            {recorded.length >= 2 && (
              <BalanceChart
                label={`Balance of ${debt.name} by month`}
                months={recorded.map((r) => r.month)}
                values={recorded.map((r) => r.balance ?? 0)}
              />
            )}
            <table class="figures">
              <thead>
                <tr>
                  <th scope="col">Month</th>
                  <th scope="col" class="num">
                    Balance
                  </th>
                  <th scope="col" class="num">
                    Paid
                  </th>
                  <th scope="col" class="num">
                    Interest
                  </th>
                </tr>
              </thead>
              <tbody>
                {recorded.map((r) => (
                  <tr key={r.month}>
                    <th scope="row">{monthName(r.month)}</th>
                    <td class="num">{money(r.balance)}</td>
                    <td class="num">{money(r.payment)}</td>
                    <td class="num">{money(r.interest_charged)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </>
        );
      }}
    </Panel>
  );
}

function DebtTable({ debts, accounts, onChanged }: { debts: Debt[]; accounts: Account[]; onChanged: () => void }) {
  const [editing, setEditing] = useState<number | 'new' | null>(null);
  const [pending, setPending] = useState<Pending>(null);
  const [shown, setShown] = useState<number | null>(null);
  const done = (changed: boolean) => {
    setEditing(null);
    setPending(null);
    if (changed) onChanged();
  };
  const shownDebt = debts.find((d) => d.id === shown) ?? null;

  return (
    <>
      {debts.length === 0 ? (
        <p class="muted">No debts yet.</p>
      ) : (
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
              <th scope="col">Account</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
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
                <td>{d.linked_account_name ?? '—'}</td>
                <td class="row-actions">
                  <button type="button" class="link" onClick={() => setEditing(d.id)} aria-label={`Edit ${d.name}`}>
                    Edit
                  </button>
                  <button
                    type="button"
                    class="link"
                    onClick={() => setShown(shown === d.id ? null : d.id)}
                    aria-pressed={shown === d.id}
                    aria-label={`History of ${d.name}`}
                  >
                    History
                  </button>
                  <button
                    type="button"
                    class="link"
                    onClick={() => setPending({ kind: 'hide', debt: d })}
                    aria-label={`Hide ${d.name}`}
                  >
                    Hide
                  </button>
                  <button
                    type="button"
                    class="link bad"
                    onClick={() => setPending({ kind: 'delete', debt: d })}
                    aria-label={`Delete ${d.name} for good`}
                  >
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {pending && <Confirm pending={pending} onDone={done} />}
      {editing === null && (
        <p>
          <button type="button" onClick={() => setEditing('new')}>
            Add a debt
          </button>
        </p>
      )}
      {editing !== null && (
        <DebtForm
          key={String(editing)}
          debt={editing === 'new' ? null : (debts.find((d) => d.id === editing) ?? null)}
          accounts={accounts}
          onDone={done}
        />
      )}
      {shownDebt && <History key={shownDebt.id} debt={shownDebt} />}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// The payoff plan

const STRATEGIES = ['avalanche', 'snowball'] as const;
type Strategy = (typeof STRATEGIES)[number];

function PayoffPlan({ debts, prefs }: { debts: Debt[]; prefs: Prefs }) {
  const budget = prefs.monthlyBudget;
  const cards = debts.map((d) => ({
    id: d.id,
    name: d.name,
    balance: debtBalance(d) ?? 0,
    rate: d.interest_rate ?? 0,
    minimum: d.minimum_payment ?? 0,
  }));
  const key = JSON.stringify(cards) + budget;
  const [plans] = useLoad(
    () => Promise.all(STRATEGIES.map((strategy) => api.debts.simulate({ cards, budget, strategy }))),
    [key],
  );
  const [chosen, setChosen] = useState<Strategy>(prefs.debtMethod === 'snowball' ? 'snowball' : 'avalanche');
  return (
    <Panel title="Payoff plan" loaded={plans} wide>
      {(answers) => {
        const byStrategy = Object.fromEntries(STRATEGIES.map((s, i) => [s, answers[i]])) as Record<
          Strategy,
          SimulateResult
        >;
        const shown = byStrategy[chosen].result;
        return (
          <>
            <fieldset class="choice">
              <legend>Order of payment, at {money(budget)} a month</legend>
              {STRATEGIES.map((s) => (
                <label key={s}>
                  <input type="radio" name="strategy" value={s} checked={chosen === s} onChange={() => setChosen(s)} />
                  {s === 'avalanche' ? 'Avalanche (highest rate first)' : 'Snowball (smallest balance first)'}
                </label>
              ))}
            </fieldset>
            {!shown ? (
              <p class="figure-line">
                A monthly debt budget of {money(budget)} does not cover the minimum payments, so there is no payoff
                date. Raise the budget in Settings.
              </p>
            ) : (
              <>
                <p class="big-figure" data-figure="plan-date">
                  {shown.months >= 360 ? 'Not within 30 years' : monthOf(shown.months)}
                </p>
                <p class="figure-line">
                  Debt-free in <span data-figure="plan-months">{duration(shown.months)}</span>
                  {shown.months < 360 && <>, with {moneyWhole(shown.totalInterest)} of interest</>}.
                </p>
                <ul class="compare">
                  {STRATEGIES.map((s) => {
                    const r = byStrategy[s].result;
                    return (
                      <li key={s}>
                        {sentence(s)}: {r ? `${monthOf(r.months)}, ${moneyWhole(r.totalInterest)} interest` : 'no date'}
                      </li>
                    );
                  })}
                </ul>
                {shown.months >= 2 && (
                  <BalanceChart
                    label={`Debts still open at the end of each month, at today's balances (${chosen})`}
                    months={Array.from({ length: shown.months }, (_x, i) => addMonths(currentMonthKey(), i))}
                    values={openBalancesByMonth(debts, shown.clearedAt, shown.months)}
                  />
                )}
                <p class="muted">
                  {Object.entries(shown.clearedAt)
                    .sort((a, b) => a[1].month - b[1].month)
                    .map(([name, c]) => `${name} ${c.forgiven ? 'forgiven' : 'paid off'} in ${monthOf(c.month)}`)
                    .join('; ')}
                  .
                </p>
              </>
            )}
          </>
        );
      }}
    </Panel>
  );
}

// ---------------------------------------------------------------------------------------------
// What a purchase does

function itemText(item: SolutionPath['items'][number]): string {
  if (item.name !== undefined && item.monthly !== undefined) return `${item.name}, ${money(item.monthly)} a month`;
  if (item.price !== undefined) {
    const moves = item.months_delta ? `moves the date ${duration(item.months_delta)}` : 'does not move the date';
    return `at ${money(item.price)} it ${moves}`;
  }
  return '';
}

function Paths({ paths, title }: { paths: SolutionPath[]; title: string }) {
  if (paths.length === 0) return null;
  return (
    <>
      <h3>{title}</h3>
      <ol class="levers">
        {paths.map((p, i) => (
          <li key={`${p.kind}-${i}`}>
            <span class="lever-label">{sentence(p.label)}</span>
            <span class="lever-effect">
              {p.closes ? 'holds the date' : `still ${duration(p.cost_months ?? 0)} later`}
            </span>
            <span class="muted lever-detail">{sentence(p.detail)}.</span>
            {p.items.length > 0 && (
              <ul class="muted lever-detail">
                {p.items.map((item, j) => (
                  <li key={j}>{itemText(item)}</li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ol>
    </>
  );
}

function ImpactAnswer({ data, oneTime, monthly }: { data: DecisionImpact; oneTime: number; monthly: number }) {
  if (data.reason === 'no active debt') return <p>No debts on record, so there is no date for it to move.</p>;
  if (!data.base)
    return <p>The monthly debt budget does not cover the minimum payments today, so there is no date to move.</p>;
  const what =
    oneTime && monthly
      ? `Paying ${money(oneTime)} now and ${money(monthly)} a month`
      : oneTime
        ? `Paying ${money(oneTime)}`
        : `Paying ${money(monthly)} a month`;
  const after = data.after;
  const m = data.months_delta;
  const note = data.do_nothing;
  return (
    <div aria-live="polite">
      {!after || m === null ? (
        <p class="figure-line" data-figure="decision-months">
          {what} would leave the minimum payments uncovered: there would be no debt-free date.
        </p>
      ) : (
        <p class="figure-line">
          {what}{' '}
          {m > 0 ? (
            <>
              moves your debt-free date <strong data-figure="decision-months">{duration(m)}</strong> later, from{' '}
              {monthOf(data.base.months)} to {monthOf(after.months)}
            </>
          ) : (
            <>
              does not move your debt-free date (<span data-figure="decision-months">{duration(0)}</span>), still{' '}
              {monthOf(data.base.months)}
            </>
          )}
          {data.interest_delta !== null && data.interest_delta > 0 ? (
            <>
              , and costs <strong data-figure="decision-interest">{moneyWhole(data.interest_delta)}</strong> more in
              interest.
            </>
          ) : (
            '.'
          )}
        </p>
      )}
      {m !== null && m > 0 && data.offsetting_monthly ? (
        <p>Putting {money(data.offsetting_monthly)} a month more toward debt would hold the date where it is.</p>
      ) : null}
      <Paths paths={data.paths ?? []} title="Ways to pay for it and keep the date" />
      {data.honest_no && (
        <div class="honest-no">
          <h3>The honest answer</h3>
          <p>
            Nothing on record holds the date for this purchase: it costs {duration(data.honest_no.gap_months)}.
            {data.honest_no.reachable && data.honest_no.nearest_monthly !== null
              ? ` Holding it would take ${money(data.honest_no.nearest_monthly)} a month more toward debt.`
              : ' No monthly amount within reach would hold it.'}
          </p>
          {data.honest_no.named_sources.length > 0 && (
            <p class="muted">
              The money your budget names:{' '}
              {data.honest_no.named_sources.map((c) => `${c.name} ${money(c.monthly)} a month`).join(', ')}
              {data.honest_no.named_total !== null ? ` (${money(data.honest_no.named_total)} a month in all)` : ''}.
            </p>
          )}
        </div>
      )}
      {data.save_first && (
        <>
          <h3>Saving for it first</h3>
          <p>
            {data.save_first.monthly !== null && data.save_first.months_to_save !== null
              ? `Setting aside ${money(data.save_first.monthly)} a month, you would have ${money(data.save_first.price)} in ${duration(data.save_first.months_to_save)}. `
              : 'Nothing is left above the minimum payments to save it from. '}
            Paid in cash, it still moves the date {duration(data.save_first.months_delta)}, but costs{' '}
            {moneyWhole(data.save_first.interest_paying_cash)} more in interest instead of{' '}
            {moneyWhole(data.interest_delta)}, and it stays off a card.
          </p>
        </>
      )}
      {data.monthly && (
        <>
          {data.monthly.honest_no ? (
            <div class="honest-no">
              <h3>The honest answer</h3>
              <p>
                A monthly cost of {money(monthly)} would leave the minimum payments uncovered.
                {data.monthly.honest_no.max_payable_monthly !== null
                  ? ` The most you could take on is ${money(data.monthly.honest_no.max_payable_monthly)} a month.`
                  : ''}
                {data.monthly.honest_no.after_waiting
                  ? ` Once ${data.monthly.honest_no.after_waiting.name} is paid off, in ${duration(data.monthly.honest_no.after_waiting.available_in_months)}, ${money(data.monthly.honest_no.after_waiting.frees_monthly)} a month is freed and up to ${money(data.monthly.honest_no.after_waiting.max_payable_monthly)} a month would be payable${data.monthly.honest_no.after_waiting.enough ? ', which is enough' : ', still not enough'}.`
                  : ''}
              </p>
            </div>
          ) : (
            <Paths paths={data.monthly.paths} title="Ways to carry the monthly cost and keep the date" />
          )}
        </>
      )}
      {note && (
        <>
          <h3>If nothing changes</h3>
          <p class="muted">
            {note.moves_nothing && note.interest_cost !== null && note.interest_cost > 0
              ? `It moves no date, yet still costs ${moneyWhole(note.interest_cost)} in interest. `
              : ''}
            After {monthOf(note.free_from_months)} there is no debt-free date left to delay
            {note.optimal_order && note.optimal_order.months_better >= 0
              ? `; your ${note.optimal_order.strategy} order is already the better one`
              : ''}
            .
          </p>
        </>
      )}
    </div>
  );
}

function PurchaseImpact({ debtsKey }: { debtsKey: string }) {
  const [oneTime, setOneTime] = useState('');
  const [monthly, setMonthly] = useState('');
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  const [answer, setAnswer] = useState<{ data: DecisionImpact; oneTime: number; monthly: number; key: string } | null>(
    null,
  );

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let o: number, m: number;
    try {
      o = figure(oneTime) ?? 0;
      m = figure(monthly) ?? 0;
    } catch (err) {
      setProblem((err as Error).message);
      return;
    }
    if (o < 0 || m < 0) return setProblem('Costs cannot be negative.');
    if (o === 0 && m === 0) return setProblem('Enter a one-time cost, a monthly cost, or both.');
    setBusy(true);
    try {
      const data = await api.debts.decisionImpact({ one_time_cost: o, monthly_cost: m });
      setAnswer({ data, oneTime: o, monthly: m, key: debtsKey });
    } catch (err) {
      reportError(err);
    } finally {
      setBusy(false);
    }
  }

  return (
    <section class="panel panel-wide" aria-labelledby="panel-purchase">
      <h2 id="panel-purchase">What does this purchase do?</h2>
      <form class="form" onSubmit={submit} aria-label="Price a purchase">
        <div class="form-grid">
          <label for="purchase-once">
            One-time cost ($)
            <input
              id="purchase-once"
              inputMode="decimal"
              value={oneTime}
              onInput={(e) => setOneTime((e.target as HTMLInputElement).value)}
            />
          </label>
          <label for="purchase-monthly">
            Monthly cost ($)
            <input
              id="purchase-monthly"
              inputMode="decimal"
              value={monthly}
              onInput={(e) => setMonthly((e.target as HTMLInputElement).value)}
            />
          </label>
        </div>
        {problem && (
          <p class="bad" role="alert">
            {problem}
          </p>
        )}
        <div class="actions">
          <button type="submit" disabled={busy}>
            Price it
          </button>
        </div>
      </form>
      {answer && answer.key === debtsKey && (
        <ImpactAnswer data={answer.data} oneTime={answer.oneTime} monthly={answer.monthly} />
      )}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------

export function Debts({ prefs }: { prefs: Prefs | null }) {
  const [debts, reloadDebts] = useLoad(() => api.debts.list());
  const [accounts, reloadAccounts] = useLoad(() => api.accounts.list());
  const reload = () => {
    reloadDebts();
    reloadAccounts();
  };
  const list = debts.state === 'ready' ? debts.data : null;
  const debtsKey = list ? JSON.stringify(list) : '';
  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Debts
      </h1>
      <div class="grid">
        <Panel title="Your debts" loaded={debts} wide>
          {(data) => (
            <DebtTable debts={data} accounts={accounts.state === 'ready' ? accounts.data : []} onChanged={reload} />
          )}
        </Panel>
        {list && list.length > 0 && prefs && <PayoffPlan debts={list} prefs={prefs} />}
        {list && list.length > 0 && <PurchaseImpact debtsKey={debtsKey} />}
      </div>
    </section>
  );
}
