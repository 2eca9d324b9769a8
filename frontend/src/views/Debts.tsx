// Debts: the list with create, edit, hide and delete for good; one debt's balance history; the
// payoff plan under both orders; and what a purchase does to the debt-free date.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  api,
  type Account,
  type DeletedDebt,
  type Debt,
  type DecisionImpact,
  type HistoryRow,
  type NewDebt,
  type Prefs,
  type SimulateResult,
  type SolutionPath,
} from '../api';
import { BalanceChart } from '../components/BalanceChart';
import { Problem } from '../components/Form';
import { DebtColumnHeads, DebtColumns } from '../components/DebtColumns';
import { Panel } from '../components/Panel';
import { attempt } from '../components/Toasts';
import {
  debtBalance,
  impactSentence,
  monthlyHonestNo,
  oneTimeHonestNo,
  orderComparison,
  pathSentence,
  saveFirstSentences,
  scheduleRows,
  splitPaths,
  waitingSentences,
} from '../debts';
import { addMonths, currentMonthKey, duration, money, moneyWhole, monthName } from '../format';
import { useLoad } from '../load';
import './Debts.css';

/** The month a count of months ends in, this month being month 1. */
function monthOf(months: number): string {
  return monthName(addMonths(currentMonthKey(), months - 1));
}

/** A form field's figure: empty is "not entered" (null), anything else must be a number. */
function figure(text: string): number | null {
  const t = text.trim().replace(/[$,%]/g, '');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) throw new Error(`"${text}" is not a number`);
  return n;
}

function figureText(v: number | null | undefined): string {
  return v === null || v === undefined ? '' : String(v);
}

/** Moves focus to the element of this id once it is on the page (after the list reloads). */
function useFocusAfter(): (id: string) => void {
  const [target, setTarget] = useState<string | null>(null);
  useEffect(() => {
    if (!target) return;
    const el = document.getElementById(target);
    if (el) {
      el.focus();
      setTarget(null);
    }
  });
  return setTarget;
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
  const first = useRef<HTMLInputElement>(null);
  const prefix = debt ? `debt-${debt.id}` : 'debt-new';
  // The form opens below the list: the person's next keystroke belongs in it.
  useEffect(() => first.current?.focus(), []);
  const field = (key: keyof FormValues, label: string, props: Record<string, unknown> = {}) => (
    <label for={`${prefix}-${key}`}>
      {label}
      <input
        id={`${prefix}-${key}`}
        ref={key === 'name' ? first : undefined}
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
      // A new debt starts at the balance entered: left out, the server stores a starting
      // balance of $0, and an unknown balance would then be shown and counted as $0.
      if (!debt) body.begin_balance = body.current_balance;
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
    if (debt && Object.keys(body).length === 0) return onDone(false);
    setBusy(true);
    const saved = await attempt(() => (debt ? api.debts.update(debt.id, body) : api.debts.create(body)), setProblem);
    setBusy(false);
    if (saved) onDone(true);
  }

  return (
    <form
      class="form"
      onSubmit={submit}
      aria-label={debt ? `Edit ${debt.name}` : 'New debt'}
      onKeyDown={(e) => e.key === 'Escape' && onDone(false)}
    >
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
      <Problem text={problem} />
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
type Outcome =
  { kind: 'hide'; name: string } | { kind: 'delete'; name: string; answer: DeletedDebt; folder: string | null };

function Confirm({ pending, onDone }: { pending: NonNullable<Pending>; onDone: (outcome: Outcome | null) => void }) {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');
  const { kind, debt } = pending;
  async function go() {
    setBusy(true);
    let answer: DeletedDebt | null = null;
    const done = await attempt(async () => {
      if (kind === 'hide') await api.debts.hide(debt.id);
      else answer = await api.debts.deleteForGood(debt.id);
    }, setProblem);
    if (!done) return setBusy(false);
    if (!answer) return onDone({ kind: 'hide', name: debt.name });
    // The answer names the copy; where it lives is the backup folder, asked for the notice. The
    // debt is gone either way, so a failure here only shortens the sentence.
    const folder = await api.backup.location().then(
      (l) => l.path,
      () => null,
    );
    onDone({ kind: 'delete', name: debt.name, answer, folder });
  }
  return (
    <div
      class="confirm"
      role="alertdialog"
      aria-labelledby="confirm-text"
      onKeyDown={(e) => e.key === 'Escape' && onDone(null)}
    >
      <p id="confirm-text">
        {kind === 'hide'
          ? `Hide ${debt.name}? It leaves the list and the payoff plan; its history is kept.`
          : `Delete ${debt.name} for good? Its balance history and ledger entries go with it. A safety copy of the database is made first.`}
      </p>
      <Problem text={problem} />
      <div class="actions">
        <button type="button" class={kind === 'delete' ? 'danger' : undefined} onClick={go} disabled={busy} autoFocus>
          {kind === 'hide' ? 'Hide' : 'Delete for good'}
        </button>
        <button type="button" class="secondary" onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function outcomeText(o: Outcome): string {
  if (o.kind === 'hide')
    return `${o.name} is hidden: it is out of the list and the payoff plan, and its history is kept.`;
  const { balance_history: months, ledger_entries: entries } = o.answer;
  const gone = [
    months > 0 ? `${months} month${months === 1 ? '' : 's'} of balance history` : '',
    entries > 0 ? `${entries} ledger entr${entries === 1 ? 'y' : 'ies'}` : '',
  ].filter(Boolean);
  const where = o.folder ? ` in ${o.folder}` : ' in your backup folder';
  return `${o.name} is deleted for good${gone.length ? `, with ${gone.join(' and ')}` : ''}. A copy of the database from just before is saved as ${o.answer.backup}${where}; Settings can restore it.`;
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
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const focus = useFocusAfter();
  const editDone = (changed: boolean) => {
    // Back to where the form was opened from: the debt's Edit button, or the Add button.
    focus(typeof editing === 'number' ? `debt-edit-${editing}` : 'debt-add');
    setEditing(null);
    if (changed) onChanged();
  };
  const confirmDone = (result: Outcome | null) => {
    const from = pending;
    setPending(null);
    if (!result) {
      if (from) focus(`debt-${from.kind}-${from.debt.id}`);
      return;
    }
    if (from && shown === from.debt.id) setShown(null);
    setOutcome(result);
    focus('debts-outcome');
    onChanged();
  };
  const shownDebt = debts.find((d) => d.id === shown) ?? null;

  return (
    <>
      {outcome && (
        <p id="debts-outcome" class="notice" role="status" tabIndex={-1}>
          {outcomeText(outcome)}
        </p>
      )}
      {debts.length === 0 ? (
        <p class="muted">No debts yet.</p>
      ) : (
        <div class="table-scroll">
          <table class="figures debts-table">
            <thead>
              <tr>
                <DebtColumnHeads />
                <th scope="col">Account</th>
                <th scope="col">
                  <span class="visually-hidden">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {debts.map((d) => (
                <tr key={d.id}>
                  <DebtColumns debt={d} />
                  <td>{d.linked_account_name ?? '—'}</td>
                  <td class="row-actions">
                    <button
                      type="button"
                      class="link"
                      id={`debt-edit-${d.id}`}
                      onClick={() => {
                        setOutcome(null);
                        setEditing(d.id);
                      }}
                      aria-label={`Edit ${d.name}`}
                    >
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
                      id={`debt-hide-${d.id}`}
                      onClick={() => setPending({ kind: 'hide', debt: d })}
                      aria-label={`Hide ${d.name}`}
                    >
                      Hide
                    </button>
                    <button
                      type="button"
                      class="link bad"
                      id={`debt-delete-${d.id}`}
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
        </div>
      )}
      {pending && <Confirm key={`${pending.kind}-${pending.debt.id}`} pending={pending} onDone={confirmDone} />}
      {editing === null && (
        <p>
          <button
            type="button"
            id="debt-add"
            onClick={() => {
              setOutcome(null);
              setEditing('new');
            }}
          >
            Add a debt
          </button>
        </p>
      )}
      {editing !== null && (
        <DebtForm
          key={String(editing)}
          debt={editing === 'new' ? null : (debts.find((d) => d.id === editing) ?? null)}
          accounts={accounts}
          onDone={editDone}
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
const ORDER_NAME: Record<Strategy, string> = { avalanche: 'Avalanche', snowball: 'Snowball' };

function PlanTable({ avalanche, snowball }: { avalanche?: number[]; snowball?: number[] }) {
  const rows = scheduleRows(avalanche, snowball);
  return (
    <details class="plan-table">
      <summary>Show as a table</summary>
      <div class="plan-table-scroll">
        <table class="figures" aria-label="Total owed at the end of each month">
          <thead>
            <tr>
              <th scope="col">Month</th>
              <th scope="col" class="num">
                Avalanche
              </th>
              <th scope="col" class="num">
                Snowball
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.month}>
                <th scope="row">{monthOf(r.month)}</th>
                <td class="num">{money(r.avalanche)}</td>
                <td class="num">{money(r.snowball)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </details>
  );
}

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
    () => Promise.all(STRATEGIES.map((strategy) => api.debts.simulate({ cards, budget, strategy, schedule: true }))),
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
        const other: Strategy = chosen === 'avalanche' ? 'snowball' : 'avalanche';
        const otherPlan = byStrategy[other].result;
        const length = Math.max(shown?.months ?? 0, otherPlan?.months ?? 0);
        const pad = (values: number[] | undefined) => Array.from({ length }, (_x, i) => (values ?? [])[i] ?? 0);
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
                <p class="figure-line" data-figure="plan-line">
                  {shown.months >= 360
                    ? `At this budget the debts are not paid off within 30 years.`
                    : `Debt-free in ${duration(shown.months)}, with ${moneyWhole(shown.totalInterest)} of interest.`}
                </p>
                <p class="figure-line" data-figure="plan-compare">
                  {orderComparison(byStrategy.avalanche.result, byStrategy.snowball.result, monthOf)}
                </p>
                {length >= 2 && (
                  <BalanceChart
                    label={`Total owed at the end of each month, ${ORDER_NAME[chosen].toLowerCase()} and ${other}`}
                    months={Array.from({ length }, (_x, i) => addMonths(currentMonthKey(), i))}
                    series={[
                      { label: ORDER_NAME[chosen], values: pad(shown.schedule) },
                      ...(otherPlan ? [{ label: ORDER_NAME[other], values: pad(otherPlan.schedule) }] : []),
                    ]}
                    mark={
                      shown.months < 360
                        ? { index: shown.months - 1, label: `Debt-free ${monthOf(shown.months)}` }
                        : undefined
                    }
                  />
                )}
                <PlanTable
                  avalanche={byStrategy.avalanche.result?.schedule}
                  snowball={byStrategy.snowball.result?.schedule}
                />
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

function Paths({
  paths,
  lever,
  holdTitle,
  softenTitle,
}: {
  paths: SolutionPath[];
  lever: number | null | undefined;
  holdTitle: string;
  softenTitle: string;
}) {
  const { holding, softening } = splitPaths(paths);
  const list = (title: string, items: SolutionPath[]) =>
    items.length > 0 && (
      <>
        <h3>{title}</h3>
        <ol class="levers">
          {items.map((p, i) => (
            <li key={`${p.kind}-${i}`}>{pathSentence(p, monthOf, lever)}</li>
          ))}
        </ol>
      </>
    );
  return (
    <>
      {list(holdTitle, holding)}
      {list(softenTitle, softening)}
    </>
  );
}

function Sentences({ lines }: { lines: string[] }) {
  return (
    <>
      {lines.map((l) => (
        <p key={l}>{l}</p>
      ))}
    </>
  );
}

function ImpactAnswer({ data, oneTime, monthly }: { data: DecisionImpact; oneTime: number; monthly: number }) {
  if (data.reason === 'no active debt') return <p>No debts on record, so there is no date for it to move.</p>;
  const m = data.months_delta;
  const moves = m !== null && m > 0;
  const note = data.do_nothing;
  return (
    <div class="impact" aria-live="polite">
      <p class="figure-line impact-headline" data-figure="decision-headline">
        {impactSentence(data, oneTime, monthly, monthOf)}
      </p>
      {data.base && moves && (data.paths ?? []).length > 0 && (
        <Paths
          paths={data.paths ?? []}
          lever={data.offsetting_monthly}
          holdTitle="Ways to pay for it and keep the date"
          softenTitle="Ways that shorten the delay"
        />
      )}
      {data.honest_no && (
        <div class="honest-no">
          <h3>The honest answer</h3>
          <Sentences lines={oneTimeHonestNo(data.honest_no)} />
        </div>
      )}
      {data.monthly?.honest_no && (
        <div class="honest-no">
          <h3>What would fit</h3>
          <Sentences lines={monthlyHonestNo(data.monthly.honest_no, monthOf)} />
        </div>
      )}
      {data.monthly && !data.monthly.honest_no && data.monthly.paths.length > 0 && (
        <Paths
          paths={data.monthly.paths}
          lever={data.monthly.net_monthly}
          holdTitle="Ways to carry the monthly cost and keep the date"
          softenTitle="Ways that shorten the delay of the monthly cost"
        />
      )}
      {data.save_first && moves && (
        <>
          <h3>Saving for it first</h3>
          <Sentences lines={saveFirstSentences(data.save_first, data.interest_delta)} />
        </>
      )}
      {note && data.base && (
        <>
          <h3>Waiting, and the order you pay in</h3>
          <Sentences lines={waitingSentences(note, monthOf)} />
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
    await attempt(async () => {
      const data = await api.debts.decisionImpact({ one_time_cost: o, monthly_cost: m });
      setAnswer({ data, oneTime: o, monthly: m, key: debtsKey });
    }, setProblem);
    setBusy(false);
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
        <Problem text={problem} />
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
