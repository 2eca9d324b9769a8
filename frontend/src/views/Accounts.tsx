// Accounts: each account's balance and where it comes from (the bank's last stated balance, or
// the ledger's credits less debits), a new account, archive, and the running balances rebuilt
// from a balance the user reads off a statement.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, type AccountBalance } from '../api';
import { Problem } from '../components/Form';
import { Panel } from '../components/Panel';
import { attempt } from '../components/Toasts';
import { count, dateShort, money, plural } from '../format';
import { useLoad } from '../load';
import './Accounts.css';

/** A typed amount: "$1,200.50", "-35" and "1200.5" alike; null when empty, an error when not a number. */
function amountOf(text: string): number | null {
  const t = text.trim().replace(/[$,]/g, '');
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) throw new Error(`"${text}" is not a number`);
  return n;
}

function localToday(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** What the balance is based on, in words; a date is never split across two lines. */
function basisText(a: AccountBalance) {
  if (a.balance_basis === 'bank' || a.balance_basis === 'bank_unordered')
    return (
      <>
        Bank balance of <span class="nowrap">{dateShort(a.balance_as_of)}</span>
        {a.balance_basis === 'bank_unordered' && " (that day's order is uncertain)"}
      </>
    );
  return a.transaction_count > 0 ? 'Credits less debits' : 'No transactions yet';
}

function RecalculateForm({ account, onDone }: { account: AccountBalance; onDone: (note: string) => void }) {
  const [balance, setBalance] = useState('');
  const [date, setDate] = useState(localToday());
  const [problem, setProblem] = useState('');
  const prefix = `recalc-${account.id}`;
  // The form takes the row of the button that opened it, so focus moves into the form.
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    let value: number | null;
    try {
      value = amountOf(balance);
      if (value === null) throw new Error('Enter the balance the statement shows.');
    } catch (err) {
      return setProblem((err as Error).message);
    }
    const stated = value;
    let note = '';
    const ok = await attempt(async () => {
      const r = await api.accounts.recalculate(account.id, { anchor_balance: stated, anchor_date: date || undefined });
      note =
        r.updated === 0
          ? `${account.name} has no transactions to recalculate.`
          : `${plural(r.updated, 'running balance')} of ${account.name} recalculated from ${money(stated)}.`;
    }, setProblem);
    if (ok) onDone(note);
  }

  return (
    <form
      class="form inline-form"
      onSubmit={submit}
      aria-label={`Recalculate ${account.name}`}
      onKeyDown={(e) => {
        // As in the other forms that open in place, Escape is Cancel.
        if (e.key === 'Escape') onDone('');
      }}
    >
      <p class="muted">
        Enter a balance from a statement and its day: every running balance of {account.name} is rebuilt from it.
      </p>
      <div class="form-grid">
        <label for={`${prefix}-balance`}>
          Stated balance ($)
          <input
            id={`${prefix}-balance`}
            ref={first}
            inputMode="decimal"
            value={balance}
            onInput={(e) => setBalance(e.currentTarget.value)}
          />
        </label>
        <label for={`${prefix}-date`}>
          On the day
          <input id={`${prefix}-date`} type="date" value={date} onInput={(e) => setDate(e.currentTarget.value)} />
        </label>
      </div>
      <Problem text={problem} />
      <div class="actions">
        <button type="submit">Recalculate</button>
        <button type="button" class="secondary" onClick={() => onDone('')}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function AccountRow({ account, onChanged }: { account: AccountBalance; onChanged: (note: string) => void }) {
  const [mode, setMode] = useState<'show' | 'recalculate' | 'archive'>('show');
  const [problem, setProblem] = useState('');
  // Back from a form or a question, focus returns to the button that opened it.
  const [returnTo, setReturnTo] = useState<'recalculate' | 'archive' | null>(null);
  const recalcButton = useRef<HTMLButtonElement>(null);
  const archiveButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (mode !== 'show' || returnTo === null) return;
    (returnTo === 'recalculate' ? recalcButton : archiveButton).current?.focus();
    setReturnTo(null);
  }, [mode, returnTo]);

  if (account.error !== undefined) {
    return (
      <tr>
        <th scope="row">{account.name}</th>
        <td colSpan={3} class="bad">
          Could not read this account: {account.error}
        </td>
      </tr>
    );
  }
  if (mode === 'recalculate') {
    return (
      <tr>
        <td colSpan={4}>
          <RecalculateForm
            account={account}
            onDone={(note) => {
              setReturnTo('recalculate');
              setMode('show');
              if (note) onChanged(note);
            }}
          />
        </td>
      </tr>
    );
  }
  if (mode === 'archive') {
    const archive = async () => {
      let note = '';
      const ok = await attempt(async () => {
        const r = await api.accounts.archive(account.id);
        note =
          r.transactions_preserved === 0
            ? `${account.name} archived.`
            : `${account.name} archived; ${plural(r.transactions_preserved, 'transaction')} kept, so it stays listed.`;
      }, setProblem);
      if (!ok) return;
      // The row is about to go: the view's heading is the nearest stable place for focus.
      document.getElementById('view-title')?.focus();
      setReturnTo('archive');
      setMode('show');
      onChanged(note);
    };
    return (
      <tr>
        <td colSpan={4}>
          <div class="confirm" role="group" aria-label={`Archive ${account.name}?`}>
            <p>
              Archive {account.name}?{' '}
              {account.transaction_count > 0
                ? `Its ${plural(account.transaction_count, 'transaction')} are kept, so it stays listed.`
                : 'It has no transactions, so it leaves the list.'}
            </p>
            <Problem text={problem} />
            <div class="actions">
              <button type="button" class="danger" autoFocus onClick={archive}>
                Yes, archive
              </button>
              <button
                type="button"
                class="secondary"
                onClick={() => {
                  setProblem('');
                  setReturnTo('archive');
                  setMode('show');
                }}
              >
                No
              </button>
            </div>
          </div>
        </td>
      </tr>
    );
  }
  const details = [account.type, account.institution].filter(Boolean).join(' · ');
  return (
    <tr>
      <th scope="row">
        {account.name}
        {details && <span class="muted cell-note">{details}</span>}
      </th>
      <td class="num">
        <span data-figure={`account-balance-${account.id}`}>{money(account.balance)}</span>
        <span class="muted cell-note" data-figure={`account-basis-${account.id}`}>
          {basisText(account)}
        </span>
      </td>
      <td class="num">
        {count(account.transaction_count)}
        {account.last_date && (
          <span class="muted cell-note">
            last <span class="nowrap">{dateShort(account.last_date)}</span>
          </span>
        )}
      </td>
      <td class="row-actions">
        <button
          type="button"
          class="link"
          ref={recalcButton}
          aria-label={`Recalculate ${account.name}`}
          onClick={() => setMode('recalculate')}
        >
          Recalculate
        </button>
        <button
          type="button"
          class="link"
          ref={archiveButton}
          aria-label={`Archive ${account.name}`}
          onClick={() => setMode('archive')}
        >
          Archive
        </button>
      </td>
    </tr>
  );
}

function NewAccountForm({ onCreated }: { onCreated: (note: string) => void }) {
  const [name, setName] = useState('');
  const [type, setType] = useState('checking');
  const [institution, setInstitution] = useState('');
  const [problem, setProblem] = useState('');

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    if (name.trim() === '') return setProblem('Name is required.');
    const body = { name: name.trim(), type, institution: institution.trim() };
    if (await attempt(() => api.accounts.create(body), setProblem)) {
      onCreated(`${body.name} added.`);
      setName('');
      setInstitution('');
    }
  }

  return (
    <form class="form" onSubmit={submit} aria-label="New account">
      <div class="form-grid">
        <label for="account-name">
          Name
          <input id="account-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label for="account-type">
          Type
          <select id="account-type" value={type} onChange={(e) => setType(e.currentTarget.value)}>
            <option value="checking">Checking</option>
            <option value="savings">Savings</option>
            <option value="credit">Credit card</option>
            <option value="cash">Cash</option>
            <option value="loan">Loan</option>
            <option value="other">Other</option>
          </select>
        </label>
        <label for="account-institution">
          Bank
          <input id="account-institution" value={institution} onInput={(e) => setInstitution(e.currentTarget.value)} />
        </label>
      </div>
      <Problem text={problem} />
      <div class="actions">
        <button type="submit">Add account</button>
      </div>
    </form>
  );
}

export function Accounts() {
  const [accounts, reload] = useLoad(() => api.accounts.withBalances());
  const [note, setNote] = useState('');
  const changed = (text: string) => {
    setNote(text);
    reload();
  };

  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Accounts
      </h1>
      <p role="status" class="muted">
        {note}
      </p>
      <div class="grid">
        <Panel title="Balances" loaded={accounts} wide>
          {(list) =>
            list.length === 0 ? (
              <p class="muted">No accounts yet: add one below, or import a bank file.</p>
            ) : (
              <div class="table-scroll">
                <table class="figures accounts-table">
                  <thead>
                    <tr>
                      <th scope="col">Account</th>
                      <th scope="col" class="num">
                        Balance
                      </th>
                      <th scope="col" class="num">
                        Transactions
                      </th>
                      <th scope="col">
                        <span class="visually-hidden">Actions</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {list.map((a) => (
                      <AccountRow key={a.id} account={a} onChanged={changed} />
                    ))}
                  </tbody>
                </table>
              </div>
            )
          }
        </Panel>
        <Panel title="New account" loaded={{ state: 'ready', data: null }} wide>
          {() => <NewAccountForm onCreated={changed} />}
        </Panel>
      </div>
    </section>
  );
}
