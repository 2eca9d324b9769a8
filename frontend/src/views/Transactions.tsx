// Transactions: the ledger a page at a time from the server, filtered by account, category, dates
// and text; category, memo and cleared edited in place; delete; clearing many rows at once.
import { useState } from 'preact/hooks';
import { api, type Account, type Category, type Transaction, type TransactionFilter } from '../api';
import { Panel } from '../components/Panel';
import { reportError } from '../components/Toasts';
import { dateShort, money } from '../format';
import { useLoad } from '../load';

const PER_PAGE = 50;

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
            {categories.map((c) => (
              <option key={c.id} value={c.name}>
                {c.name}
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

function Row({
  t,
  categories,
  selected,
  onSelect,
  onChanged,
}: {
  t: Transaction;
  categories: Category[];
  selected: boolean;
  onSelect: (on: boolean) => void;
  onChanged: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [category, setCategory] = useState(t.category);
  const [memo, setMemo] = useState(t.memo ?? '');
  const what = t.description || t.merchant || `transaction ${t.id}`;
  const change = async (run: () => Promise<unknown>) => {
    try {
      await run();
      onChanged();
    } catch (err) {
      reportError(err);
    }
  };
  // A category that is not in the list (renamed, or disabled) is still offered as it is.
  const names = categories.map((c) => c.name);
  if (!names.includes(t.category)) names.unshift(t.category);

  return (
    <tr>
      <td>
        <input
          type="checkbox"
          checked={selected}
          onChange={(e) => onSelect(e.currentTarget.checked)}
          aria-label={`Select ${what}`}
        />
      </td>
      <td class="nowrap">{dateShort(t.date)}</td>
      <th scope="row">
        {what}
        <span class="muted cell-note">{t.account}</span>
      </th>
      {editing ? (
        <td colSpan={2}>
          <form
            class="form inline-form"
            aria-label={`Edit ${what}`}
            onSubmit={(e) => {
              e.preventDefault();
              void change(() => api.transactions.update(t.id, { category, memo: memo === '' ? null : memo }));
            }}
          >
            <label for={`txn-${t.id}-category`}>
              Category
              <select id={`txn-${t.id}-category`} value={category} onChange={(e) => setCategory(e.currentTarget.value)}>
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
              <button type="submit">Save</button>
              <button type="button" class="secondary" onClick={() => setEditing(false)}>
                Cancel
              </button>
            </div>
          </form>
        </td>
      ) : (
        <>
          <td>{t.category}</td>
          <td class="muted">{t.memo || ''}</td>
        </>
      )}
      <td class={`num nowrap${t.type === 'credit' ? ' good' : ''}`}>
        {t.type === 'credit' ? '+' : '−'}
        {money(t.amount)}
      </td>
      <td>
        <input
          type="checkbox"
          checked={t.cleared}
          onChange={(e) => {
            const cleared = e.currentTarget.checked;
            void change(() => api.transactions.update(t.id, { cleared }));
          }}
          aria-label={`Cleared: ${what}`}
        />
      </td>
      <td class="row-actions">
        {confirming ? (
          <span role="group" aria-label={`Delete ${what}?`}>
            <button
              type="button"
              class="link bad"
              autoFocus
              onClick={() => change(() => api.transactions.remove(t.id))}
            >
              Yes, delete
            </button>
            <button type="button" class="link" onClick={() => setConfirming(false)}>
              Keep
            </button>
          </span>
        ) : (
          <>
            {!editing && (
              <button type="button" class="link" onClick={() => setEditing(true)} aria-label={`Edit ${what}`}>
                Edit
              </button>
            )}
            <button type="button" class="link bad" onClick={() => setConfirming(true)} aria-label={`Delete ${what}`}>
              Delete
            </button>
          </>
        )}
      </td>
    </tr>
  );
}

function Ledger({
  filters,
  page,
  setPage,
  categories,
}: {
  filters: Filters;
  page: number;
  setPage: (p: number) => void;
  categories: Category[];
}) {
  const [list, reload] = useLoad(() => api.transactions.list(query(filters, page)), [JSON.stringify(filters), page]);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const changed = () => {
    setSelected(new Set());
    reload();
  };
  const bulk = async (cleared: boolean) => {
    try {
      await api.transactions.bulkClear([...selected], cleared);
      changed();
    } catch (err) {
      reportError(err);
    }
  };
  return (
    <Panel title="Ledger" loaded={list} wide>
      {(data) => {
        if (data.total === 0) return <p class="muted">No transactions match.</p>;
        const first = (data.page - 1) * PER_PAGE + 1;
        const last = first + data.rows.length - 1;
        const pages = Math.max(1, Math.ceil(data.total / PER_PAGE));
        const allOnPage = data.rows.length > 0 && data.rows.every((t) => selected.has(t.id));
        return (
          <>
            <div class="actions toolbar">
              <span data-figure="txn-range" aria-live="polite">
                {data.rows.length === 0
                  ? `No rows on page ${data.page} of ${data.total}`
                  : `Rows ${first}–${last} of ${data.total}`}
              </span>
              <button type="button" disabled={selected.size === 0} onClick={() => bulk(true)}>
                Mark {selected.size || ''} cleared
              </button>
              <button type="button" class="secondary" disabled={selected.size === 0} onClick={() => bulk(false)}>
                Mark not cleared
              </button>
            </div>
            <div class="table-scroll">
              <table class="figures">
                <thead>
                  <tr>
                    <th scope="col">
                      <input
                        type="checkbox"
                        checked={allOnPage}
                        aria-label="Select every row on this page"
                        onChange={(e) =>
                          setSelected(e.currentTarget.checked ? new Set(data.rows.map((t) => t.id)) : new Set())
                        }
                      />
                    </th>
                    <th scope="col">Date</th>
                    <th scope="col">Description</th>
                    <th scope="col">Category</th>
                    <th scope="col">Memo</th>
                    <th scope="col" class="num">
                      Amount
                    </th>
                    <th scope="col">Cleared</th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {data.rows.map((t) => (
                    <Row
                      key={`${t.id}:${t.category}:${t.memo}:${t.cleared}`}
                      t={t}
                      categories={categories}
                      selected={selected.has(t.id)}
                      onSelect={(on) => {
                        const next = new Set(selected);
                        if (on) next.add(t.id);
                        else next.delete(t.id);
                        setSelected(next);
                      }}
                      onChanged={changed}
                    />
                  ))}
                </tbody>
              </table>
            </div>
            <nav class="actions pager" aria-label="Pages">
              <button type="button" class="secondary" disabled={data.page <= 1} onClick={() => setPage(data.page - 1)}>
                Previous page
              </button>
              <span>
                Page {data.page} of {pages}
              </span>
              <button
                type="button"
                class="secondary"
                disabled={data.page >= pages}
                onClick={() => setPage(data.page + 1)}
              >
                Next page
              </button>
            </nav>
          </>
        );
      }}
    </Panel>
  );
}

export function Transactions() {
  const [lookups] = useLoad(() => Promise.all([api.accounts.list(), api.categories.list()]));
  const [filters, setFilters] = useState<Filters>(NO_FILTERS);
  const [page, setPage] = useState(1);
  const [accounts, categories] = lookups.state === 'ready' ? lookups.data : [[], []];
  const enabled = categories.filter((c) => c.is_enabled).sort((a, b) => a.name.localeCompare(b.name));
  return (
    <section aria-labelledby="view-title" class="view">
      <h1 id="view-title" tabIndex={-1}>
        Transactions
      </h1>
      <FilterForm
        accounts={accounts}
        categories={enabled}
        applied={filters}
        onApply={(f) => {
          setFilters(f);
          setPage(1);
        }}
      />
      <div class="grid">
        <Ledger
          key={`${JSON.stringify(filters)}:${page}`}
          filters={filters}
          page={page}
          setPage={setPage}
          categories={enabled}
        />
      </div>
    </section>
  );
}
