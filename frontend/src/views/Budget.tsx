// Budget: the monthly lines (income and planned spending), the savings plan and its monthly
// check-in with the streak.
import { useState } from 'preact/hooks';
import { api, type BudgetItem, type BudgetPlan, type EngagementStreak } from '../api';
import { Panel } from '../components/Panel';
import { attempt } from '../components/Toasts';
import { addMonths, currentMonthKey, money, monthName } from '../format';
import { useLoad } from '../load';

/** A typed amount: "$1,200.50" and "1200.5" alike; null when empty, an error when not a number. */
function amountOf(text: string, what: string): number | null {
  const t = text.trim().replace(/[$,]/g, '');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) throw new Error(`${what}: "${text}" is not a number`);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Lines

function ItemRow({ item, onChanged }: { item: BudgetItem; onChanged: () => void }) {
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [name, setName] = useState(item.name);
  const [amount, setAmount] = useState(String(item.amount));
  const [category, setCategory] = useState(item.category);
  const [problem, setProblem] = useState('');
  const prefix = `item-${item.id}`;

  async function save(e: Event) {
    e.preventDefault();
    setProblem('');
    let value: number | null;
    try {
      value = amountOf(amount, 'Amount');
      if (value === null) throw new Error('Amount is required.');
      if (name.trim() === '') throw new Error('Name is required.');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    const changes = { name: name.trim(), amount: value, category: category.trim() };
    if (await attempt(() => api.budget.updateItem(item.id, changes), setProblem)) {
      setEditing(false);
      onChanged();
    }
  }

  if (editing) {
    return (
      <tr>
        <td colSpan={4}>
          <form class="form inline-form" onSubmit={save} aria-label={`Edit ${item.name}`}>
            <div class="form-grid">
              <label for={`${prefix}-name`}>
                Name
                <input id={`${prefix}-name`} value={name} onInput={(e) => setName(e.currentTarget.value)} />
              </label>
              <label for={`${prefix}-amount`}>
                Amount a month ($)
                <input
                  id={`${prefix}-amount`}
                  inputMode="decimal"
                  value={amount}
                  onInput={(e) => setAmount(e.currentTarget.value)}
                />
              </label>
              <label for={`${prefix}-category`}>
                Category
                <input id={`${prefix}-category`} value={category} onInput={(e) => setCategory(e.currentTarget.value)} />
              </label>
            </div>
            {problem && (
              <p class="bad" role="alert">
                {problem}
              </p>
            )}
            <div class="actions">
              <button type="submit">Save</button>
              <button type="button" class="secondary" onClick={() => setEditing(false)}>
                Cancel
              </button>
            </div>
          </form>
        </td>
      </tr>
    );
  }
  return (
    <tr>
      <th scope="row">{item.name}</th>
      <td>{item.category || '—'}</td>
      <td class="num">{money(item.amount)}</td>
      <td class="row-actions">
        {confirming ? (
          <span role="group" aria-label={`Delete ${item.name}?`}>
            <span>Delete {item.name}? </span>
            <button
              type="button"
              class="link bad"
              autoFocus
              onClick={async () => {
                if (await attempt(() => api.budget.deleteItem(item.id), setProblem)) onChanged();
              }}
            >
              Yes, delete
            </button>
            <button type="button" class="link" onClick={() => setConfirming(false)}>
              Keep
            </button>
          </span>
        ) : (
          <>
            <button type="button" class="link" onClick={() => setEditing(true)} aria-label={`Edit ${item.name}`}>
              Edit
            </button>
            <button
              type="button"
              class="link bad"
              onClick={() => setConfirming(true)}
              aria-label={`Delete ${item.name}`}
            >
              Delete
            </button>
          </>
        )}
      </td>
    </tr>
  );
}

function NewItemForm({ onDone }: { onDone: (changed: boolean) => void }) {
  const [type, setType] = useState<'income' | 'expense'>('expense');
  const [name, setName] = useState('');
  const [amount, setAmount] = useState('');
  const [category, setCategory] = useState('');
  const [problem, setProblem] = useState('');

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let value: number | null;
    try {
      if (name.trim() === '') throw new Error('Name is required.');
      value = amountOf(amount, 'Amount');
      if (value === null) throw new Error('Amount is required.');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    const item = { type, name: name.trim(), amount: value, category: category.trim() };
    if (await attempt(() => api.budget.createItem(item), setProblem)) onDone(true);
  }

  return (
    <form class="form" onSubmit={submit} aria-label="New budget line">
      <div class="form-grid">
        <label for="item-new-type">
          Kind
          <select id="item-new-type" value={type} onChange={(e) => setType(e.currentTarget.value as typeof type)}>
            <option value="expense">Planned spending</option>
            <option value="income">Income</option>
          </select>
        </label>
        <label for="item-new-name">
          Name
          <input id="item-new-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label for="item-new-amount">
          Amount a month ($)
          <input
            id="item-new-amount"
            inputMode="decimal"
            value={amount}
            onInput={(e) => setAmount(e.currentTarget.value)}
          />
        </label>
        <label for="item-new-category">
          Category
          <input id="item-new-category" value={category} onInput={(e) => setCategory(e.currentTarget.value)} />
        </label>
      </div>
      {problem && (
        <p class="bad" role="alert">
          {problem}
        </p>
      )}
      <div class="actions">
        <button type="submit">Add line</button>
        <button type="button" class="secondary" onClick={() => onDone(false)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function Lines({ items, onChanged }: { items: BudgetItem[]; onChanged: () => void }) {
  const [adding, setAdding] = useState(false);
  const income = items.filter((i) => i.type === 'income');
  const expenses = items.filter((i) => i.type !== 'income');
  const sum = (list: BudgetItem[]) => list.reduce((s, i) => s + i.amount, 0);
  const left = sum(income) - sum(expenses);
  const group = (title: string, list: BudgetItem[], figure: string) => (
    <table class="figures">
      <caption class="table-caption">{title}</caption>
      <thead>
        <tr>
          <th scope="col">Line</th>
          <th scope="col">Category</th>
          <th scope="col" class="num">
            A month
          </th>
          <th scope="col">
            <span class="visually-hidden">Actions</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {list.map((i) => (
          <ItemRow key={`${i.id}:${i.name}:${i.amount}:${i.category}`} item={i} onChanged={onChanged} />
        ))}
        {list.length === 0 && (
          <tr>
            <td colSpan={4} class="muted">
              None yet.
            </td>
          </tr>
        )}
      </tbody>
      <tfoot>
        <tr>
          <th scope="row">Total</th>
          <td />
          <td class="num" data-figure={figure}>
            {money(sum(list))}
          </td>
          <td />
        </tr>
      </tfoot>
    </table>
  );
  return (
    <>
      {group('Income', income, 'budget-income')}
      {group('Planned spending', expenses, 'budget-expenses')}
      <p class="figure-line">
        Left over each month:{' '}
        <strong class={left < 0 ? 'bad' : undefined} data-figure="budget-left">
          {money(left)}
        </strong>
        {left < 0 ? ' (the plan spends more than comes in)' : ''}
      </p>
      {adding ? (
        <NewItemForm
          onDone={(changed) => {
            setAdding(false);
            if (changed) onChanged();
          }}
        />
      ) : (
        <button type="button" onClick={() => setAdding(true)}>
          Add a budget line
        </button>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Savings plan and check-in

function NewPlanForm({ onDone }: { onDone: (changed: boolean) => void }) {
  const [goal, setGoal] = useState('');
  const [months, setMonths] = useState('12');
  const [start, setStart] = useState(currentMonthKey());
  const [problem, setProblem] = useState('');

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let goalAmount: number | null;
    const count = Number(months);
    try {
      goalAmount = amountOf(goal, 'Goal');
      if (goalAmount === null || goalAmount <= 0) throw new Error('The goal is an amount above $0.');
      if (!Number.isInteger(count) || count < 1 || count > 120) throw new Error('The plan runs 1 to 120 months.');
      if (!/^\d{4}-(0[1-9]|1[0-2])$/.test(start)) throw new Error('The first month is a month such as 2026-01.');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    // Every month of the plan is stored up front, with its share of the goal, so that each can be
    // checked in.
    const share = Math.round((goalAmount / count) * 100) / 100;
    const plan = {
      goal_amount: goalAmount,
      goal_months: count,
      start_month: start,
      months: Array.from({ length: count }, (_x, i) => ({
        month_key: addMonths(start, i),
        targets: { save: share },
      })),
    };
    if (await attempt(() => api.budget.createPlan(plan), setProblem)) onDone(true);
  }

  return (
    <form class="form" onSubmit={submit} aria-label="New savings plan">
      <div class="form-grid">
        <label for="plan-goal">
          Goal ($)
          <input id="plan-goal" inputMode="decimal" value={goal} onInput={(e) => setGoal(e.currentTarget.value)} />
        </label>
        <label for="plan-months">
          Over how many months
          <input
            id="plan-months"
            inputMode="numeric"
            value={months}
            onInput={(e) => setMonths(e.currentTarget.value)}
          />
        </label>
        <label for="plan-start">
          First month
          <input id="plan-start" type="month" value={start} onInput={(e) => setStart(e.currentTarget.value)} />
        </label>
      </div>
      {problem && (
        <p class="bad" role="alert">
          {problem}
        </p>
      )}
      <div class="actions">
        <button type="submit">Start the plan</button>
        <button type="button" class="secondary" onClick={() => onDone(false)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function target(m: BudgetPlan['months'][number]): number | null {
  const v = m.targets?.save;
  return typeof v === 'number' ? v : null;
}

function CheckInForm({ plan, onChanged }: { plan: BudgetPlan; onChanged: () => void }) {
  const thisMonth = currentMonthKey();
  // This month until it is checked in, then the first month still open.
  const open =
    plan.months.find((m) => m.month_key === thisMonth && !m.is_complete) ?? plan.months.find((m) => !m.is_complete);
  const [month, setMonth] = useState(open?.month_key ?? plan.months[0]?.month_key ?? '');
  const [saved, setSaved] = useState('');
  const [over, setOver] = useState(false);
  const [grace, setGrace] = useState(false);
  const [note, setNote] = useState('');
  const [problem, setProblem] = useState('');
  if (plan.months.length === 0) return <p class="muted">This plan has no months to check in.</p>;
  const chosen = plan.months.find((m) => m.month_key === month);

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let amount: number | null;
    try {
      amount = amountOf(saved, 'Saved');
      if (amount !== null && amount < 0) throw new Error('Saved cannot be negative.');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    const checkIn = {
      month_key: month,
      saved_amount: amount ?? 0,
      is_over: over,
      grace_period: grace,
      coach_note: note,
    };
    if (await attempt(() => api.budget.checkIn(plan.id, checkIn), setProblem)) {
      setSaved('');
      setNote('');
      onChanged();
    }
  }

  return (
    <form class="form" onSubmit={submit} aria-label="Monthly check-in">
      <div class="form-grid">
        <label for="checkin-month">
          Month
          <select id="checkin-month" value={month} onChange={(e) => setMonth(e.currentTarget.value)}>
            {plan.months.map((m) => (
              <option key={m.month_key} value={m.month_key}>
                {monthName(m.month_key)}
                {m.is_complete ? ' (checked in)' : ''}
              </option>
            ))}
          </select>
        </label>
        <label for="checkin-saved">
          Saved this month ($)
          <input
            id="checkin-saved"
            inputMode="decimal"
            value={saved}
            onInput={(e) => setSaved(e.currentTarget.value)}
          />
        </label>
        <label for="checkin-note">
          Note
          <input id="checkin-note" value={note} onInput={(e) => setNote(e.currentTarget.value)} />
        </label>
      </div>
      <div class="checks">
        <label>
          <input type="checkbox" checked={over} onChange={(e) => setOver(e.currentTarget.checked)} /> I went over budget
          this month
        </label>
        <label>
          <input type="checkbox" checked={grace} onChange={(e) => setGrace(e.currentTarget.checked)} /> Grace month (the
          streak stays as it is)
        </label>
      </div>
      {chosen?.is_complete && (
        <p class="muted form-note">
          {monthName(month)} is already checked in: checking in again adds to the total saved and counts in the streak
          again.
        </p>
      )}
      {problem && (
        <p class="bad" role="alert">
          {problem}
        </p>
      )}
      <div class="actions">
        <button type="submit">Check in</button>
      </div>
    </form>
  );
}

function Plan({
  plan,
  streak,
  onChanged,
}: {
  plan: BudgetPlan | null;
  streak: EngagementStreak;
  onChanged: () => void;
}) {
  const [starting, setStarting] = useState(false);
  const engagement =
    streak.streak_days > 0 ? (
      <p class="muted">
        You have opened Tillhaven {streak.streak_days === 1 ? 'today' : `${streak.streak_days} days in a row`}.
      </p>
    ) : null;
  const newPlan = starting ? (
    <NewPlanForm
      onDone={(changed) => {
        setStarting(false);
        if (changed) onChanged();
      }}
    />
  ) : (
    <button type="button" class={plan ? 'secondary' : undefined} onClick={() => setStarting(true)}>
      {plan ? 'Start a new plan instead' : 'Start a savings plan'}
    </button>
  );
  if (!plan) {
    return (
      <>
        <p class="muted">No savings plan yet: set a goal and check in once a month to build a streak.</p>
        {newPlan}
        {engagement}
      </>
    );
  }
  const share = plan.goal_amount > 0 ? Math.min(1, plan.total_saved / plan.goal_amount) : 0;
  return (
    <>
      <p class="big-figure" data-figure="plan-streak">
        {plan.streak_count} {plan.streak_count === 1 ? 'month' : 'months'}
      </p>
      <p class="figure-line">
        Check-in streak. <span data-figure="plan-saved">{money(plan.total_saved)}</span> of {money(plan.goal_amount)}{' '}
        saved, over {plan.goal_months} months from {monthName(plan.start_month)}.
      </p>
      <progress max={1} value={share} aria-label="Share of the goal saved">
        {Math.round(share * 100)}%
      </progress>
      <CheckInForm
        key={plan.months.map((m) => `${m.month_key}${m.is_complete}`).join()}
        plan={plan}
        onChanged={onChanged}
      />
      {plan.months.length > 0 && (
        <table class="figures">
          <caption class="table-caption">The plan's months</caption>
          <thead>
            <tr>
              <th scope="col">Month</th>
              <th scope="col" class="num">
                Target
              </th>
              <th scope="col" class="num">
                Saved
              </th>
              <th scope="col">Check-in</th>
            </tr>
          </thead>
          <tbody>
            {plan.months.map((m) => (
              <tr key={m.month_key}>
                <th scope="row">{monthName(m.month_key)}</th>
                <td class="num">{money(target(m))}</td>
                <td class="num">{m.is_complete ? money(m.saved_amount) : '—'}</td>
                <td>
                  {m.is_complete ? (m.is_over ? 'Done, over budget' : 'Done') : 'Not yet'}
                  {m.coach_note ? <span class="muted"> · {m.coach_note}</span> : null}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div class="plan-new">{newPlan}</div>
      {engagement}
    </>
  );
}

export function Budget() {
  const [items, reloadItems] = useLoad(() => api.budget.items());
  const [plan, reloadPlan] = useLoad(() => Promise.all([api.budget.plan(), api.historian.streak()]));
  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Budget
      </h1>
      <div class="grid">
        <Panel title="Budget lines" loaded={items} wide>
          {(data) => <Lines items={data} onChanged={reloadItems} />}
        </Panel>
        <Panel title="Savings plan" loaded={plan} wide>
          {([p, s]) => <Plan plan={p} streak={s} onChanged={reloadPlan} />}
        </Panel>
      </div>
    </section>
  );
}
