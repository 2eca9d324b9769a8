// Transactions: the ledger a page at a time from the server, filtered by account, category, dates
// and text; category, memo and cleared edited in place; one row deleted, many cleared at once, or
// every row deleted behind the safety copy the server makes first.
//
// Changing page keeps the rows on screen (dimmed) until the next page arrives, so nothing jumps
// and focus stays on the pager button used; only the latest request is shown. The neighbouring
// pages are asked for ahead, so Next and Previous usually answer from memory.
import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  api,
  type Account,
  type Category,
  type Transaction,
  type TransactionFilter,
  type TransactionPage,
} from '../api';
import { Problem } from '../components/Form';
import { attempt, reportError } from '../components/Toasts';
import { count, dateShort, money, plural } from '../format';
import { useLoad } from '../load';
import { href } from '../routes';
import './Transactions.css';

const PER_PAGE = 50;
const COLUMNS = 7;
const AHEAD_MS = 60_000;

interface Filters {
  account: string;
  category: string;
  from: string;
  to: string;
  search: string;
}

const NO_FILTERS: Filters = { account: '', category: '', from: '', to: '', search: '' };

function query(f: Filters, page: number): TransactionFilter {
  return {
    account_id: f.account === '' ? null : Number(f.account),
    category: f.category,
    from_date: f.from,
    to_date: f.to,
    search: f.search.trim(),
    page,
    per_page: PER_PAGE,
  };
}

/** A ref whose element takes the focus when it first appears (autofocus only works as a page loads). */
function useFocusOnMount<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useLayoutEffect(() => ref.current?.focus(), []);
  return ref;
}

const filtered = (f: Filters) => JSON.stringify(f) !== JSON.stringify(NO_FILTERS);
const pageCount = (total: number) => Math.max(1, Math.ceil(total / PER_PAGE));

/** "-$80.00" for money out, "+$1,200.00" for money in: the sign is the direction. */
function signedAmount(t: Transaction): string {
  if (t.type === 'credit') return `+${money(t.amount)}`;
  if (t.type === 'debit') return money(-t.amount);
  return money(t.amount);
}

/** What a row is called wherever it must be told apart from others: "Coffee Shop, Apr 2, 2026". */
function rowName(t: Transaction): string {
  return `${t.description || t.merchant || `Transaction ${t.id}`}, ${dateShort(t.date)}`;
}

// ---------------------------------------------------------------------------------------------
// Filters

function FilterForm({
  accounts,
  categories,
  applied,
  onApply,
}: {
  accounts: Account[];
  categories: Category[];
  applied: Filters;
  onApply: (f: Filters) => void;
}) {
  const [f, setF] = useState<Filters>(applied);
  const set = (key: keyof Filters) => (e: Event) =>
    setF({ ...f, [key]: (e.currentTarget as HTMLInputElement | HTMLSelectElement).value });
  return (
    <form
      class="form"
      aria-label="Filter transactions"
      onSubmit={(e) => {
        e.preventDefault();
        onApply(f);
      }}
    >
      <div class="form-grid">
        <label for="txn-account">
          Account
          <select id="txn-account" value={f.account} onChange={set('account')}>
            <option value="">All accounts</option>
            {accounts.map((a) => (
              <option key={a.id} value={String(a.id)}>
                {a.name}
              </option>
            ))}
          </select>
        </label>
        <label for="txn-category">
          Category
          <select id="txn-category" value={f.category} onChange={set('category')}>
            <option value="">All categories</option>
            {/* Turned-off categories still hold rows, so they can be filtered on too. */}
            {categories.map((c) => (
              <option key={c.id} value={c.name}>
                {c.is_enabled ? c.name : `${c.name} (turned off)`}
              </option>
            ))}
          </select>
        </label>
        <label for="txn-from">
          From
          <input id="txn-from" type="date" value={f.from} onInput={set('from')} />
        </label>
        <label for="txn-to">
          To
          <input id="txn-to" type="date" value={f.to} onInput={set('to')} />
        </label>
        <label for="txn-search">
          Description contains
          <input id="txn-search" type="search" value={f.search} onInput={set('search')} />
        </label>
      </div>
      <div class="actions form-actions">
        <button type="submit">Apply filters</button>
        <button
          type="button"
          class="secondary"
          onClick={() => {
            setF(NO_FILTERS);
            onApply(NO_FILTERS);
          }}
        >
          Clear filters
        </button>
      </div>
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// One row, with its editor or its delete question in a row of its own below it

type Open = { id: number; mode: 'edit' | 'delete' } | null;

function EditRow({
  t,
  categories,
  onSaved,
  onCancel,
}: {
  t: Transaction;
  categories: Category[];
  onSaved: (updated: Transaction) => void;
  onCancel: () => void;
}) {
  const [category, setCategory] = useState(t.category);
  const [memo, setMemo] = useState(t.memo ?? '');
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  const first = useFocusOnMount<HTMLSelectElement>();
  const name = rowName(t);
  // A category that is not offered (turned off, or renamed since) is still kept as it is.
  const names = categories.map((c) => c.name);
  if (!names.includes(t.category)) names.unshift(t.category);

  async function save(e: Event) {
    e.preventDefault();
    setProblem('');
    setBusy(true);
    let updated = null as Transaction | null;
    // The category goes only when changed: a row without one is shown as "Other", and sending that
    // back would file it under the "Other" category when only the memo was edited.
    const changes = { memo: memo.trim() === '' ? null : memo, ...(category !== t.category ? { category } : {}) };
    const ok = await attempt(async () => {
      updated = await api.transactions.update(t.id, changes);
    }, setProblem);
    setBusy(false);
    if (ok && updated) onSaved(updated);
  }

  return (
    <tr class="txn-open-row">
      <td colSpan={COLUMNS}>
        <form
          class="form inline-form txn-edit"
          aria-label={`Edit ${name}`}
          onSubmit={save}
          onKeyDown={(e) => {
            if (e.key === 'Escape') onCancel();
          }}
        >
          <label for={`txn-${t.id}-category`}>
            Category
            <select
              id={`txn-${t.id}-category`}
              value={category}
              ref={first}
              onChange={(e) => setCategory(e.currentTarget.value)}
            >
              {names.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
          <label for={`txn-${t.id}-memo`}>
            Memo
            <input id={`txn-${t.id}-memo`} value={memo} onInput={(e) => setMemo(e.currentTarget.value)} />
          </label>
          <div class="actions">
            <button type="submit" disabled={busy}>
              Save
            </button>
            <button type="button" class="secondary" onClick={onCancel}>
              Cancel
            </button>
          </div>
        </form>
        <Problem text={problem} />
      </td>
    </tr>
  );
}

function DeleteRow({ t, onDeleted, onCancel }: { t: Transaction; onDeleted: () => void; onCancel: () => void }) {
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  const yes = useFocusOnMount<HTMLButtonElement>();
  const name = rowName(t);
  const id = `txn-${t.id}-delete-question`;
  return (
    <tr class="txn-open-row">
      <td colSpan={COLUMNS}>
        <div
          class="confirm txn-confirm"
          role="group"
          aria-labelledby={id}
          onKeyDown={(e) => {
            if (e.key === 'Escape') onCancel();
          }}
        >
          <p id={id}>
            Delete {name}, {signedAmount(t)}? It cannot be brought back (except from a backup).
          </p>
          <div class="actions">
            <button
              type="button"
              class="danger"
              ref={yes}
              disabled={busy}
              onClick={async () => {
                setBusy(true);
                const ok = await attempt(() => api.transactions.remove(t.id), setProblem);
                setBusy(false);
                if (ok) onDeleted();
              }}
            >
              Yes, delete
            </button>
            <button type="button" class="secondary" onClick={onCancel}>
              Keep it
            </button>
          </div>
          <Problem text={problem} />
        </div>
      </td>
    </tr>
  );
}

function Row({
  t,
  categories,
  selected,
  open,
  onSelect,
  onOpen,
  onToggleCleared,
  onSaved,
  onDeleted,
}: {
  t: Transaction;
  categories: Category[];
  selected: boolean;
  open: 'edit' | 'delete' | null;
  onSelect: (on: boolean) => void;
  onOpen: (mode: 'edit' | 'delete' | null) => void;
  onToggleCleared: (cleared: boolean) => void;
  onSaved: (updated: Transaction) => void;
  onDeleted: () => void;
}) {
  const name = rowName(t);
  return (
    <>
      <tr data-row={t.id} class={open ? 'txn-row txn-row-open' : 'txn-row'}>
        <td class="txn-check">
          <input
            type="checkbox"
            checked={selected}
            data-action="select"
            onChange={(e) => onSelect(e.currentTarget.checked)}
            aria-label={`Select ${name}`}
          />
        </td>
        <td class="nowrap">{dateShort(t.date)}</td>
        <th scope="row" class="txn-description">
          {t.description || t.merchant || `Transaction ${t.id}`}
          {t.account && <span class="muted cell-note">{t.account}</span>}
        </th>
        <td class="txn-category">
          {t.category}
          {t.memo && <span class="muted cell-note txn-memo">Memo: {t.memo}</span>}
        </td>
        <td class={`num nowrap${t.type === 'credit' ? ' good' : ''}`}>{signedAmount(t)}</td>
        <td class="txn-cleared">
          <input
            type="checkbox"
            checked={t.cleared}
            data-action="cleared"
            onChange={(e) => onToggleCleared(e.currentTarget.checked)}
            aria-label={`Cleared: ${name}`}
          />
        </td>
        <td class="row-actions">
          <button
            type="button"
            class="link"
            data-action="edit"
            aria-expanded={open === 'edit'}
            onClick={() => onOpen(open === 'edit' ? null : 'edit')}
            aria-label={`Edit ${name}`}
          >
            Edit
          </button>
          <button
            type="button"
            class="link bad"
            data-action="delete"
            aria-expanded={open === 'delete'}
            onClick={() => onOpen(open === 'delete' ? null : 'delete')}
            aria-label={`Delete ${name}`}
          >
            Delete
          </button>
        </td>
      </tr>
      {open === 'edit' && <EditRow t={t} categories={categories} onSaved={onSaved} onCancel={() => onOpen(null)} />}
      {open === 'delete' && <DeleteRow t={t} onDeleted={onDeleted} onCancel={() => onOpen(null)} />}
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// The pager, above and below the table

function Pager({
  where,
  page,
  pages,
  onPage,
}: {
  where: 'top' | 'bottom';
  page: number;
  pages: number;
  onPage: (p: number) => void;
}) {
  const [draft, setDraft] = useState(String(page));
  useEffect(() => setDraft(String(page)), [page]);
  // Buttons at an end say so with aria-disabled instead of disabled: a disabled button drops the
  // focus of whoever just pressed it.
  const button = (label: string, name: string, target: number, off: boolean) => (
    <button
      type="button"
      class="secondary"
      aria-label={name}
      aria-disabled={off}
      data-page={name}
      onClick={() => {
        if (!off) onPage(target);
      }}
    >
      {label}
    </button>
  );
  const inputId = `txn-page-${where}`;
  return (
    <nav class="actions pager txn-pager" aria-label={where === 'top' ? 'Pages' : 'Pages, below the ledger'}>
      {button('First', 'First page', 1, page <= 1)}
      {button('Previous', 'Previous page', page - 1, page <= 1)}
      <form
        class="txn-goto"
        onSubmit={(e) => {
          e.preventDefault();
          const n = Math.round(Number(draft));
          if (!Number.isFinite(n)) return setDraft(String(page));
          const target = Math.min(pages, Math.max(1, n));
          setDraft(String(target));
          if (target !== page) onPage(target);
        }}
      >
        <label for={inputId}>Page</label>
        <input
          id={inputId}
          type="number"
          inputMode="numeric"
          min={1}
          max={pages}
          value={draft}
          aria-describedby={`${inputId}-of`}
          onInput={(e) => setDraft(e.currentTarget.value)}
        />
        <span id={`${inputId}-of`}>of {count(pages)}</span>
        <button type="submit" class="secondary">
          Go
        </button>
      </form>
      {button('Next', 'Next page', page + 1, page >= pages)}
      {button('Last', 'Last page', pages, page >= pages)}
    </nav>
  );
}

// ---------------------------------------------------------------------------------------------
// The ledger

// Where focus goes once the rows change: `explicit` after a save, a delete or a cancel; otherwise
// only when the row that held it went away with a reload (then the row now in its place).
type Focus = { id: number | null; index: number; action: string; explicit: boolean };

function Ledger({
  filters,
  page,
  setPage,
  categories,
  generation,
}: {
  filters: Filters;
  page: number;
  setPage: (p: number) => void;
  categories: Category[];
  generation: number;
}) {
  const [shown, setShown] = useState<TransactionPage | null>(null);
  const [shownKey, setShownKey] = useState('');
  const [busy, setBusy] = useState(true);
  const [failure, setFailure] = useState('');
  const [round, setRound] = useState(0);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [open, setOpen] = useState<Open>(null);
  const [bulkProblem, setBulkProblem] = useState('');
  const [note, setNote] = useState('');
  const latest = useRef(0);
  const ahead = useRef(new Map<string, { answer: Promise<TransactionPage>; at: number }>());
  const focusAfter = useRef<Focus | null>(null);
  const section = useRef<HTMLElement>(null);

  const filterKey = JSON.stringify(filters);
  const keyOf = (p: number) => `${filterKey}#${p}`;
  const fetchPage = (p: number) => {
    const key = keyOf(p);
    const kept = ahead.current.get(key);
    // A page read ahead is used while it is fresh: another window may have imported meanwhile.
    if (kept && performance.now() - kept.at < AHEAD_MS) return kept.answer;
    const answer = api.transactions.list(query(filters, p));
    ahead.current.set(key, { answer, at: performance.now() });
    // A failed answer is not kept: asking again should ask the server again.
    answer.catch(() => ahead.current.delete(key));
    return answer;
  };

  // Whatever was asked ahead is stale once anything changes here or elsewhere in the view.
  useEffect(() => {
    ahead.current.clear();
  }, [round, generation]);

  useEffect(() => {
    const ticket = ++latest.current;
    const key = keyOf(page);
    setBusy(true);
    fetchPage(page).then(
      (data) => {
        if (ticket !== latest.current) return; // a later request wins
        // Where focus was inside a row, so that it can land on the same place if that row goes.
        const active = document.activeElement as HTMLElement | null;
        const tr = active?.closest('tr[data-row]') as HTMLElement | null;
        if (tr && !focusAfter.current) {
          const rows = [...(section.current?.querySelectorAll('tr[data-row]') ?? [])];
          focusAfter.current = {
            id: Number(tr.dataset.row),
            index: rows.indexOf(tr),
            action: active?.dataset.action ?? 'edit',
            explicit: false,
          };
        }
        setShown(data);
        setShownKey(key);
        setBusy(false);
        setFailure('');
        // Ask for the neighbours now, while the person reads this page; keep only those.
        const pages = pageCount(data.total);
        const keep = new Set([key]);
        for (const p of [page + 1, page - 1])
          if (p >= 1 && p <= pages) {
            keep.add(keyOf(p));
            void fetchPage(p).catch(() => undefined);
          }
        for (const k of [...ahead.current.keys()]) if (!keep.has(k)) ahead.current.delete(k);
      },
      (err: unknown) => {
        if (ticket !== latest.current) return;
        setBusy(false);
        setFailure(err instanceof Error ? err.message : String(err));
        reportError(err);
      },
    );
  }, [filterKey, page, round, generation]);

  // A new page or filter starts with nothing selected and nothing open.
  useEffect(() => {
    setSelected(new Set());
    setOpen(null);
    setBulkProblem('');
    setNote('');
  }, [filterKey, page, generation]);

  // A page past the end (its last rows were just deleted) steps back to the last page there is.
  useEffect(() => {
    if (shown && shown.rows.length === 0 && shown.total > 0 && page > 1) setPage(pageCount(shown.total));
  }, [shown]);

  useLayoutEffect(() => {
    const want = focusAfter.current;
    focusAfter.current = null;
    if (!want || !section.current) return;
    const active = document.activeElement;
    if (!want.explicit && active && active !== document.body && active.isConnected) return;
    const rows = [...section.current.querySelectorAll<HTMLElement>('tr[data-row]')];
    const byId = want.id === null ? undefined : rows.find((r) => Number(r.dataset.row) === want.id);
    const row = byId ?? rows[Math.min(want.index, rows.length - 1)];
    const target =
      row?.querySelector<HTMLElement>(`[data-action="${want.action}"]`) ??
      section.current.querySelector<HTMLElement>('#panel-ledger');
    target?.focus();
  }, [shown, open]);

  const reload = () => setRound((r) => r + 1);
  const replaceRow = (updated: Transaction) =>
    setShown((s) => (s ? { ...s, rows: s.rows.map((r) => (r.id === updated.id ? updated : r)) } : s));

  const rows = shown?.rows ?? [];
  const toggleCleared = async (t: Transaction, cleared: boolean) => {
    setNote('');
    replaceRow({ ...t, cleared }); // at once; put back if the server refuses
    try {
      replaceRow(await api.transactions.update(t.id, { cleared }));
      ahead.current.clear();
    } catch (err) {
      replaceRow(t);
      reportError(err);
    }
  };
  const bulk = async (cleared: boolean) => {
    setBulkProblem('');
    const ids = [...selected];
    let updated = 0;
    const ok = await attempt(async () => {
      updated = (await api.transactions.bulkClear(ids, cleared)).updated;
    }, setBulkProblem);
    if (!ok) return;
    setShown((s) => (s ? { ...s, rows: s.rows.map((r) => (selected.has(r.id) ? { ...r, cleared } : r)) } : s));
    setNote(`Marked ${plural(updated, 'transaction')} ${cleared ? 'cleared' : 'not cleared'}.`);
    reload();
  };

  const pages = shown ? pageCount(shown.total) : 1;
  const shownPage = shown?.page ?? page;
  const first = (shownPage - 1) * PER_PAGE + 1;
  const allOnPage = rows.length > 0 && rows.every((t) => selected.has(t.id));
  const n = selected.size;
  const stale = busy && shownKey !== keyOf(page);

  let range = '';
  if (shown) {
    if (shown.total === 0) range = filtered(filters) ? 'No transactions match these filters.' : '';
    else if (rows.length === 0) range = `Page ${count(shownPage)} is past the last page (${count(pages)}).`;
    else range = `Rows ${count(first)}–${count(first + rows.length - 1)} of ${count(shown.total)}`;
  }

  return (
    <section class="panel panel-wide txn-ledger" aria-labelledby="panel-ledger" ref={section}>
      <h2 id="panel-ledger" tabIndex={-1}>
        Ledger
      </h2>
      {!shown && !failure && <p class="muted">Loading…</p>}
      {!shown && failure && <p class="muted">Could not load the ledger: {failure}</p>}
      {shown && shown.total === 0 && !filtered(filters) && (
        <p class="muted">
          No transactions yet. <a href={href('/import')}>Import a bank file</a> to fill the ledger.
        </p>
      )}
      {shown && (shown.total > 0 || filtered(filters)) && (
        <>
          <div class="actions toolbar">
            <span data-figure="txn-range" aria-live="polite">
              {range}
            </span>
            <button type="button" disabled={n === 0} onClick={() => bulk(true)}>
              {n ? `Mark ${count(n)} cleared` : 'Mark cleared'}
            </button>
            <button type="button" class="secondary" disabled={n === 0} onClick={() => bulk(false)}>
              {n ? `Mark ${count(n)} not cleared` : 'Mark not cleared'}
            </button>
          </div>
          <Problem text={bulkProblem} />
          {note && (
            <p class="muted txn-note" role="status">
              {note}
            </p>
          )}
          {failure && (
            <p class="bad">
              Could not load page {count(page)}: {failure}
            </p>
          )}
          {pages > 1 && <Pager where="top" page={page} pages={pages} onPage={setPage} />}
          {rows.length > 0 && (
            <div class={stale ? 'txn-table txn-busy' : 'txn-table'} aria-busy={busy}>
              <table class="figures">
                <thead>
                  <tr>
                    <th scope="col" class="txn-check">
                      <input
                        type="checkbox"
                        checked={allOnPage}
                        aria-label="Select every row on this page"
                        onChange={(e) =>
                          setSelected(e.currentTarget.checked ? new Set(rows.map((t) => t.id)) : new Set())
                        }
                      />
                    </th>
                    <th scope="col">Date</th>
                    <th scope="col">Description</th>
                    <th scope="col">Category</th>
                    <th scope="col" class="num">
                      Amount
                    </th>
                    <th scope="col" class="txn-cleared">
                      Cleared
                    </th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((t, index) => (
                    <Fragment key={t.id}>
                      <Row
                        t={t}
                        categories={categories}
                        selected={selected.has(t.id)}
                        open={open?.id === t.id ? open.mode : null}
                        onSelect={(on) => {
                          const next = new Set(selected);
                          if (on) next.add(t.id);
                          else next.delete(t.id);
                          setSelected(next);
                        }}
                        onOpen={(mode) => {
                          setOpen(mode ? { id: t.id, mode } : null);
                          // Closing goes back to the button that opened it.
                          if (!mode && open?.id === t.id)
                            focusAfter.current = { id: t.id, index, action: open.mode, explicit: true };
                        }}
                        onToggleCleared={(cleared) => void toggleCleared(t, cleared)}
                        onSaved={(updated) => {
                          setOpen(null);
                          replaceRow(updated);
                          focusAfter.current = { id: t.id, index, action: 'edit', explicit: true };
                          reload(); // it may no longer match the filters
                        }}
                        onDeleted={() => {
                          setOpen(null);
                          const next = rows[index + 1] ?? rows[index - 1];
                          focusAfter.current = { id: next?.id ?? null, index, action: 'delete', explicit: true };
                          setSelected((s) => {
                            const rest = new Set(s);
                            rest.delete(t.id);
                            return rest;
                          });
                          setShown((s) =>
                            s ? { ...s, total: s.total - 1, rows: s.rows.filter((r) => r.id !== t.id) } : s,
                          );
                          reload();
                        }}
                      />
                    </Fragment>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          {pages > 1 && rows.length > 10 && <Pager where="bottom" page={page} pages={pages} onPage={setPage} />}
        </>
      )}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Deleting every transaction

function DeleteAll({ onDeleted }: { onDeleted: () => void }) {
  const [asking, setAsking] = useState<number | null>(null); // how many rows would go
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<{ deleted: number; file: string; folder: string } | null>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const doneNote = useRef<HTMLParagraphElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  const asked = asking !== null;
  const cancelled = useRef(false);

  // The question opens on its safe answer; keeping the transactions goes back to the button.
  useLayoutEffect(() => {
    if (asked) keep.current?.focus();
    else if (cancelled.current) opener.current?.focus();
    cancelled.current = false;
  }, [asked]);
  const cancel = () => {
    cancelled.current = true;
    setAsking(null);
  };

  useLayoutEffect(() => {
    if (done) doneNote.current?.focus();
  }, [done]);

  async function ask() {
    setProblem('');
    setDone(null);
    try {
      const { total } = await api.transactions.list({ page: 1, per_page: 0 });
      setAsking(total);
    } catch (err) {
      reportError(err);
    }
  }

  async function run() {
    setBusy(true);
    let answer = null as { deleted: number; backup_filename: string } | null;
    const ok = await attempt(async () => {
      answer = await api.transactions.removeAll();
    }, setProblem);
    setBusy(false);
    if (!ok || !answer) return;
    const { deleted, backup_filename } = answer;
    let folder = '';
    try {
      folder = (await api.backup.location()).path;
    } catch {
      // The file name alone still says which backup to restore.
    }
    setAsking(null);
    setDone({ deleted, file: backup_filename, folder });
    onDeleted();
  }

  return (
    <section class="panel panel-wide" aria-labelledby="panel-delete-all">
      <h2 id="panel-delete-all">Start over</h2>
      <p class="muted">
        Deletes every transaction, for instance after importing the wrong files. Accounts, categories, the budget and
        debts stay. Tillhaven first saves a safety copy of the whole database that Settings can restore.
      </p>
      {asking === null ? (
        <button type="button" class="secondary txn-danger-outline" ref={opener} onClick={ask}>
          Delete all transactions…
        </button>
      ) : (
        <div
          class="confirm"
          role="alertdialog"
          aria-labelledby="txn-delete-all-question"
          onKeyDown={(e) => {
            if (e.key === 'Escape') cancel();
          }}
        >
          <p id="txn-delete-all-question">
            {asking === 0
              ? 'There are no transactions to delete.'
              : `Delete all ${plural(asking, 'transaction')}? A safety copy of the database is saved first; nothing else is deleted.`}
          </p>
          <div class="actions">
            {asking > 0 && (
              <button type="button" class="danger" disabled={busy} onClick={run}>
                {asking === 1 ? 'Yes, delete it' : `Yes, delete all ${count(asking)}`}
              </button>
            )}
            <button type="button" class="secondary" ref={keep} onClick={cancel}>
              {asking === 0 ? 'Close' : 'Keep them'}
            </button>
          </div>
          <Problem text={problem} />
        </div>
      )}
      {done && (
        <p class="txn-safety" role="status" tabIndex={-1} ref={doneNote} data-figure="txn-safety-copy">
          Deleted {plural(done.deleted, 'transaction')}. The safety copy saved just before is <code>{done.file}</code>
          {done.folder && (
            <>
              {' '}
              in <code>{done.folder}</code>
            </>
          )}
          ; <a href={href('/settings')}>Settings, Backups</a> restores it.
        </p>
      )}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------

export function Transactions() {
  const [lookups] = useLoad(() => Promise.all([api.accounts.list(), api.categories.list()]));
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [page, setPage] = useState(1);
  const [generation, setGeneration] = useState(0);
  const [accounts, categories] = lookups.state === 'ready' ? lookups.data : [[], []];
  const byName = (a: Category, b: Category) => a.name.localeCompare(b.name);
  const all = [...categories].sort(byName);
  const enabled = all.filter((c) => c.is_enabled);
  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Transactions
      </h1>
      <FilterForm
        accounts={accounts}
        categories={all}
        applied={filters}
        onApply={(f) => {
          setFilters(f);
          setPage(1);
        }}
      />
      <div class="grid">
        <Ledger filters={filters} page={page} setPage={setPage} categories={enabled} generation={generation} />
        <DeleteAll
          onDeleted={() => {
            setPage(1);
            setGeneration((g) => g + 1);
          }}
        />
      </div>
    </section>
  );
}
