// Budget: the monthly lines (income and planned spending), the savings plan and its monthly
// check-in with the streak.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type BudgetItem, type BudgetPlan, type Category, type EngagementStreak, type PlanMonth } from '../api';
import { Panel } from '../components/Panel';
import { Problem, numberOf } from '../components/Form';
import { attempt } from '../components/Toasts';
import { addMonths, count, currentMonthKey, money, monthName, plural } from '../format';
import { useLoad } from '../load';
import './Budget.css';

/** A ref that takes the keyboard focus when its element first appears. */
function useFocusOnMount<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => ref.current?.focus(), []);
  return ref;
}

/**
 * A ref whose element gets the focus back once `away` turns false again (a form closed, a
 * question answered), so the keyboard lands on the button that opened it.
 */
function useReturnFocus<T extends HTMLElement>(away: boolean) {
  const ref = useRef<T>(null);
  const wasAway = useRef(away);
  useEffect(() => {
    if (wasAway.current && !away) ref.current?.focus();
    wasAway.current = away;
  }, [away]);
  return ref;
}

/** Escape closes the form it is pressed in, as Cancel does. */
const escapeTo = (cancel: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Escape') {
    e.preventDefault();
    cancel();
  }
};

// ---------------------------------------------------------------------------------------------
// Categories of a line: chosen from the ledger's categories, grouped under their parents.

function CategorySelect({
  id,
  value,
  onChange,
  categories,
}: {
  id: string;
  value: string;
  onChange: (v: string) => void;
  categories: Category[];
}) {
  const usable = categories.filter((c) => c.is_enabled);
  const byName = (a: Category, b: Category) => a.name.localeCompare(b.name);
  const parents = usable.filter((c) => c.parent_id === null || !usable.some((p) => p.id === c.parent_id)).sort(byName);
  const childrenOf = (p: Category) => usable.filter((c) => c.parent_id === p.id).sort(byName);
  // A line may name a category that is no longer in the list (disabled, renamed): it stays choosable.
  const listed = value === '' || usable.some((c) => c.name.toLowerCase() === value.toLowerCase());
  return (
    <select id={id} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
      <option value="">No category</option>
      {!listed && <option value={value}>{value}</option>}
      {parents.map((p) => {
        const kids = childrenOf(p);
        if (kids.length === 0)
          return (
            <option key={p.id} value={p.name}>
              {p.name}
            </option>
          );
        return (
          <optgroup key={p.id} label={p.name}>
            <option value={p.name}>{p.name} (all)</option>
            {kids.map((c) => (
              <option key={c.id} value={c.name}>
                {c.name}
              </option>
            ))}
          </optgroup>
        );
      })}
    </select>
  );
}

// ---------------------------------------------------------------------------------------------
// Lines

interface LineFields {
  name: string;
  amount: string;
  category: string;
}

/** The typed fields of a line as the server takes them, or the sentence saying what is wrong. */
function readLine(f: LineFields): { name: string; amount: number; category: string } | string {
  if (f.name.trim() === '') return 'Name is required.';
  try {
    return { name: f.name.trim(), amount: numberOf(f.amount, 'Amount'), category: f.category.trim() };
  } catch (err) {
    return (err as Error).message;
  }
}

function LineFieldsGrid({
  prefix,
  fields,
  set,
  categories,
  nameRef,
}: {
  prefix: string;
  fields: LineFields;
  set: (f: LineFields) => void;
  categories: Category[];
  nameRef?: { current: HTMLInputElement | null };
}) {
  return (
    <>
      <label for={`${prefix}-name`}>
        Name
        <input
          id={`${prefix}-name`}
          ref={nameRef}
          value={fields.name}
          onInput={(e) => set({ ...fields, name: e.currentTarget.value })}
        />
      </label>
      <label for={`${prefix}-amount`}>
        Amount a month ($)
        <input
          id={`${prefix}-amount`}
          inputMode="decimal"
          value={fields.amount}
          onInput={(e) => set({ ...fields, amount: e.currentTarget.value })}
        />
      </label>
      <label for={`${prefix}-category`}>
        Category
        <CategorySelect
          id={`${prefix}-category`}
          value={fields.category}
          onChange={(category) => set({ ...fields, category })}
          categories={categories}
        />
      </label>
    </>
  );
}

function EditLineForm({
  item,
  categories,
  onClose,
}: {
  item: BudgetItem;
  categories: Category[];
  onClose: (saved: boolean) => void;
}) {
  const [fields, setFields] = useState<LineFields>({
    name: item.name,
    amount: String(item.amount),
    category: item.category,
  });
  const [problem, setProblem] = useState('');
  const nameRef = useFocusOnMount<HTMLInputElement>();

  async function save(e: Event) {
    e.preventDefault();
    setProblem('');
    const line = readLine(fields);
    if (typeof line === 'string') return setProblem(line);
    if (await attempt(() => api.budget.updateItem(item.id, line), setProblem)) onClose(true);
  }

  return (
    <form
      class="form inline-form"
      onSubmit={save}
      onKeyDown={escapeTo(() => onClose(false))}
      aria-label={`Edit ${item.name}`}
    >
      <div class="form-grid">
        <LineFieldsGrid
          prefix={`item-${item.id}`}
          fields={fields}
          set={setFields}
          categories={categories}
          nameRef={nameRef}
        />
      </div>
      <Problem text={problem} />
      <div class="actions form-actions">
        <button type="submit">Save</button>
        <button type="button" class="secondary" onClick={() => onClose(false)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function ItemRow({
  item,
  categories,
  onChanged,
  onDeleted,
}: {
  item: BudgetItem;
  categories: Category[];
  onChanged: () => void;
  onDeleted: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [problem, setProblem] = useState('');
  const editButton = useReturnFocus<HTMLButtonElement>(editing);
  const deleteButton = useReturnFocus<HTMLButtonElement>(confirming);
  const yesButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (confirming) yesButton.current?.focus();
  }, [confirming]);

  if (editing) {
    return (
      <tr>
        <td colSpan={4}>
          <EditLineForm
            item={item}
            categories={categories}
            onClose={(saved) => {
              setEditing(false);
              if (saved) onChanged();
            }}
          />
        </td>
      </tr>
    );
  }
  return (
    <tr>
      <th scope="row">{item.name}</th>
      <td>{item.category || <span class="muted">None</span>}</td>
      <td class="num">{money(item.amount)}</td>
      <td class="row-actions">
        {confirming ? (
          <span role="group" aria-label={`Delete ${item.name}?`} onKeyDown={escapeTo(() => setConfirming(false))}>
            <span>Delete {item.name}? </span>
            <button
              type="button"
              class="link bad"
              ref={yesButton}
              onClick={async () => {
                if (await attempt(() => api.budget.deleteItem(item.id), setProblem)) onDeleted();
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
            <button
              type="button"
              class="link"
              ref={editButton}
              onClick={() => setEditing(true)}
              aria-label={`Edit ${item.name}`}
            >
              Edit
            </button>
            <button
              type="button"
              class="link bad"
              ref={deleteButton}
              onClick={() => {
                setProblem('');
                setConfirming(true);
              }}
              aria-label={`Delete ${item.name}`}
            >
              Delete
            </button>
          </>
        )}
        <Problem text={problem} />
      </td>
    </tr>
  );
}

function NewItemForm({ categories, onDone }: { categories: Category[]; onDone: (changed: boolean) => void }) {
  const [type, setType] = useState<'income' | 'expense'>('expense');
  const [fields, setFields] = useState<LineFields>({ name: '', amount: '', category: '' });
  const [problem, setProblem] = useState('');
  const kindRef = useFocusOnMount<HTMLSelectElement>();

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    const line = readLine(fields);
    if (typeof line === 'string') return setProblem(line);
    if (await attempt(() => api.budget.createItem({ type, ...line }), setProblem)) onDone(true);
  }

  return (
    <form class="form" onSubmit={submit} onKeyDown={escapeTo(() => onDone(false))} aria-label="New budget line">
      <div class="form-grid">
        <label for="item-new-type">
          Kind
          <select
            id="item-new-type"
            ref={kindRef}
            value={type}
            onChange={(e) => setType(e.currentTarget.value as typeof type)}
          >
            <option value="expense">Planned spending</option>
            <option value="income">Income</option>
          </select>
        </label>
        <LineFieldsGrid prefix="item-new" fields={fields} set={setFields} categories={categories} />
      </div>
      <Problem text={problem} />
      <div class="actions form-actions">
        <button type="submit">Add line</button>
        <button type="button" class="secondary" onClick={() => onDone(false)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function Lines({
  items,
  categories,
  onChanged,
}: {
  items: BudgetItem[];
  categories: Category[];
  onChanged: () => void;
}) {
  const [adding, setAdding] = useState(false);
  const addButton = useReturnFocus<HTMLButtonElement>(adding);
  const income = items.filter((i) => i.type === 'income');
  const expenses = items.filter((i) => i.type !== 'income');
  const sum = (list: BudgetItem[]) => list.reduce((s, i) => s + i.amount, 0);
  const left = sum(income) - sum(expenses);
  const group = (title: string, list: BudgetItem[], figure: string) => (
    <table class="figures budget-lines">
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
          <ItemRow
            key={i.id}
            item={i}
            categories={categories}
            onChanged={onChanged}
            onDeleted={() => {
              // The row is gone: the keyboard goes on from the button that adds a line.
              addButton.current?.focus();
              onChanged();
            }}
          />
        ))}
        {list.length === 0 && (
          <tr>
            <td colSpan={4} class="muted">
              None yet.
            </td>
          </tr>
        )}
      </tbody>
      {/* No total for an empty group: "$0.00" would read as a figure the household entered. */}
      {list.length > 0 && (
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
      )}
    </table>
  );
  return (
    <>
      {group('Income', income, 'budget-income')}
      {group('Planned spending', expenses, 'budget-expenses')}
      {income.length + expenses.length > 0 && (
        <p class="figure-line">
          {left < 0 ? 'Short each month: ' : 'Left over each month: '}
          <strong class={left < 0 ? 'bad' : undefined} data-figure="budget-left">
            {money(left)}
          </strong>
          {left < 0 ? ' (the budget plans to spend more than comes in).' : '.'}
        </p>
      )}
      {adding ? (
        <NewItemForm
          categories={categories}
          onDone={(changed) => {
            setAdding(false);
            if (changed) onChanged();
          }}
        />
      ) : (
        <button type="button" ref={addButton} onClick={() => setAdding(true)}>
          Add a budget line
        </button>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Savings plan and check-in

/** Every month of a plan from its first month, each with its even share of the goal. */
function evenMonths(goal: number, months: number, start: string): { month_key: string; targets: { save: number } }[] {
  const share = Math.round((goal / months) * 100) / 100;
  return Array.from({ length: months }, (_x, i) => ({ month_key: addMonths(start, i), targets: { save: share } }));
}

const MAX_PLAN_MONTHS = 120;

/**
 * The months a check-in can name. A plan saved without its month rows (by another client, or an
 * older version) gets them from its first month and length: it has never been checked in, so it
 * can be stored again with its months at the first check-in without losing anything.
 */
function monthsOf(plan: BudgetPlan): { months: PlanMonth[]; unstored: boolean } {
  if (plan.months.length > 0) return { months: plan.months, unstored: false };
  const length = plan.goal_months;
  const neverCheckedIn = plan.total_saved === 0 && plan.streak_count === 0;
  if (!neverCheckedIn || !Number.isInteger(length) || length < 1 || length > MAX_PLAN_MONTHS)
    return { months: [], unstored: false };
  if (!/^\d{4}-(0[1-9]|1[0-2])$/.test(plan.start_month)) return { months: [], unstored: false };
  const months = evenMonths(plan.goal_amount, length, plan.start_month).map((m) => ({
    ...m,
    actuals: {},
    is_complete: false,
    is_over: false,
    saved_amount: 0,
    coach_note: '',
  }));
  return { months, unstored: true };
}

/** The streak as a person says it. */
function streakSentence(streak: number, anyCheckIn: boolean): string {
  if (streak === 1) return '1 month on budget';
  if (streak > 1) return `${count(streak)} months in a row`;
  return anyCheckIn ? 'No streak right now' : 'No check-ins yet';
}

function NewPlanForm({ onDone }: { onDone: (started: string | null) => void }) {
  const [goal, setGoal] = useState('');
  const [months, setMonths] = useState('12');
  const [start, setStart] = useState(currentMonthKey());
  const [problem, setProblem] = useState('');
  const goalRef = useFocusOnMount<HTMLInputElement>();

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let goalAmount: number;
    const length = Number(months.trim());
    try {
      goalAmount = numberOf(goal, 'Goal');
      if (goalAmount <= 0) throw new Error('The goal is an amount above $0.');
      if (!Number.isInteger(length) || length < 1 || length > MAX_PLAN_MONTHS)
        throw new Error(`The plan runs 1 to ${MAX_PLAN_MONTHS} months.`);
      if (!/^\d{4}-(0[1-9]|1[0-2])$/.test(start)) throw new Error('The first month is a month such as 2026-01.');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    // Every month of the plan is stored up front, with its share of the goal, so that each can be
    // checked in.
    const plan = {
      goal_amount: goalAmount,
      goal_months: length,
      start_month: start,
      months: evenMonths(goalAmount, length, start),
    };
    if (await attempt(() => api.budget.createPlan(plan), setProblem))
      onDone(`Plan started: ${money(goalAmount)} over ${plural(length, 'month')} from ${monthName(start)}.`);
  }

  return (
    <form class="form" onSubmit={submit} onKeyDown={escapeTo(() => onDone(null))} aria-label="New savings plan">
      <div class="form-grid">
        <label for="plan-goal">
          Goal ($)
          <input
            id="plan-goal"
            ref={goalRef}
            inputMode="decimal"
            value={goal}
            onInput={(e) => setGoal(e.currentTarget.value)}
          />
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
      <Problem text={problem} />
      <div class="actions form-actions">
        <button type="submit">Start the plan</button>
        <button type="button" class="secondary" onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function target(m: PlanMonth): number | null {
  const v = m.targets?.save;
  return typeof v === 'number' ? v : null;
}

function CheckInForm({
  plan,
  months,
  unstored,
  onDone,
}: {
  plan: BudgetPlan;
  months: PlanMonth[];
  unstored: boolean;
  onDone: (message: string) => void;
}) {
  const thisMonth = currentMonthKey();
  // This month until it is checked in, then the first month still open.
  const open = months.find((m) => m.month_key === thisMonth && !m.is_complete) ?? months.find((m) => !m.is_complete);
  const [month, setMonth] = useState(open?.month_key ?? months[0]?.month_key ?? '');
  const [saved, setSaved] = useState('');
  const [over, setOver] = useState(false);
  const [grace, setGrace] = useState(false);
  const [note, setNote] = useState('');
  const [problem, setProblem] = useState('');
  const chosen = months.find((m) => m.month_key === month);

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let amount = 0;
    try {
      if (saved.trim() !== '') amount = numberOf(saved, 'Saved this month');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    const checkIn = {
      month_key: month,
      saved_amount: amount,
      is_over: over,
      grace_period: grace,
      coach_note: note.trim(),
    };
    const ok = await attempt(async () => {
      let planId = plan.id;
      if (unstored) {
        // The same plan stored again, this time with its months (it holds no check-in to lose).
        planId = (
          await api.budget.createPlan({
            goal_amount: plan.goal_amount,
            goal_months: plan.goal_months,
            start_month: plan.start_month,
            months: months.map((m) => ({ month_key: m.month_key, targets: m.targets })),
          })
        ).id;
      }
      await api.budget.checkIn(planId, checkIn);
    }, setProblem);
    if (ok) {
      const how = grace ? ' as a grace month' : over ? ', over budget' : '';
      onDone(`Checked in for ${monthName(month)}${how}${amount > 0 ? `, with ${money(amount)} saved` : ''}.`);
    }
  }

  return (
    <form class="form" onSubmit={submit} aria-label="Monthly check-in">
      <div class="form-grid">
        <label for="checkin-month">
          Month
          <select id="checkin-month" value={month} onChange={(e) => setMonth(e.currentTarget.value)}>
            {months.map((m) => (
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
      <Problem text={problem} />
      <div class="actions form-actions">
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
  const [message, setMessage] = useState('');
  const messageRef = useRef<HTMLParagraphElement>(null);
  const startButton = useReturnFocus<HTMLButtonElement>(starting);
  // After a check-in or a new plan the keyboard lands on the sentence saying what happened (the
  // form it came from is rebuilt for the next month).
  useEffect(() => {
    if (message) messageRef.current?.focus();
  }, [message]);

  const done = (text: string) => {
    setMessage(text);
    onChanged();
  };
  const engagement =
    streak.streak_days > 0 ? (
      <p class="muted">
        You have opened Tillhaven {streak.streak_days === 1 ? 'today' : `${count(streak.streak_days)} days in a row`}
        {streak.budget_reviews_this_month > 0
          ? `, and reviewed the budget ${plural(streak.budget_reviews_this_month, 'time')} this month`
          : ''}
        .
      </p>
    ) : null;
  const status = (
    <p role="status" class="plan-message" tabIndex={-1} ref={messageRef} data-figure="plan-message">
      {message}
    </p>
  );
  const newPlan = starting ? (
    <NewPlanForm
      onDone={(started) => {
        setStarting(false);
        if (started) done(started);
      }}
    />
  ) : (
    <button
      type="button"
      ref={startButton}
      class={plan ? 'secondary' : undefined}
      onClick={() => {
        setMessage('');
        setStarting(true);
      }}
    >
      {plan ? 'Start a new plan instead' : 'Start a savings plan'}
    </button>
  );
  if (!plan) {
    return (
      <>
        <p>No savings plan yet: set a goal and check in once a month to build a streak.</p>
        {status}
        {newPlan}
        {engagement}
      </>
    );
  }
  const { months, unstored } = monthsOf(plan);
  const anyCheckIn = months.some((m) => m.is_complete);
  const share = plan.goal_amount > 0 ? Math.min(1, plan.total_saved / plan.goal_amount) : 0;
  const last = plan.goal_months >= 1 ? addMonths(plan.start_month, plan.goal_months - 1) : plan.start_month;
  return (
    <>
      <p class="streak-label muted">Check-in streak</p>
      <p class="big-figure" data-figure="plan-streak">
        {streakSentence(plan.streak_count, anyCheckIn)}
      </p>
      <p class="figure-line">
        {plan.streak_count === 0
          ? anyCheckIn
            ? 'A month checked in on budget starts it again. '
            : 'Check in once a month: each month on budget adds one. '
          : ''}
        <span data-figure="plan-saved">{money(plan.total_saved)}</span> of {money(plan.goal_amount)} saved (
        {Math.round(share * 100)}%), over {plural(plan.goal_months, 'month')} from {monthName(plan.start_month)}
        {last !== plan.start_month ? ` to ${monthName(last)}` : ''}.
      </p>
      <progress max={1} value={share} aria-label="Share of the goal saved">
        {Math.round(share * 100)}%
      </progress>
      {status}
      {months.length === 0 ? (
        <p class="muted">This plan has no months to check in. Start a new plan to check in each month.</p>
      ) : (
        <CheckInForm
          key={months.map((m) => `${m.month_key}${m.is_complete}`).join()}
          plan={plan}
          months={months}
          unstored={unstored}
          onDone={done}
        />
      )}
      {months.length > 0 && (
        <div class="table-scroll">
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
              {months.map((m) => (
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
        </div>
      )}
      <div class="plan-new">{newPlan}</div>
      {engagement}
    </>
  );
}

export function Budget() {
  const [items, reloadItems] = useLoad(() => Promise.all([api.budget.items(), api.categories.list()]));
  const [plan, reloadPlan] = useLoad(() => Promise.all([api.budget.plan(), api.historian.streak()]));
  return (
    <section aria-labelledby="view-title" class="view budget-view">
      <h1 id="view-title" tabIndex={-1}>
        Budget
      </h1>
      <div class="grid">
        <Panel title="Budget lines" loaded={items} wide>
          {([list, categories]) => <Lines items={list} categories={categories} onChanged={reloadItems} />}
        </Panel>
        <Panel title="Savings plan" loaded={plan} wide>
          {([p, s]) => <Plan plan={p} streak={s} onChanged={reloadPlan} />}
        </Panel>
      </div>
    </section>
  );
}
