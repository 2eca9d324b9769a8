// Import: a bank file dropped or chosen is read by the server into transactions (nothing stored
// yet) and shown with its bank, dates, totals, categories and warnings; then stored into a chosen
// or new account, with the counts of what was new. Files the Downloads watcher found wait here and
// import with one click.
//
// What the view holds lives in module stores, not in the component: a file being read, the
// preview, the files taken off the server's queue and the results all survive a visit to another
// view (the server's queue hands each file out once, so a file taken must not be lost).
import './Import.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, NetworkError, type Account, type ImportPreview, type ImportRecord, type ImportResult } from '../api';
import { Problem } from '../components/Form';
import { attempt, reportError } from '../components/Toasts';
import { count, dateShort, fileSize, money, percent, plural } from '../format';
import { recordLastImport } from '../lastImport';
import { useLoad } from '../load';
import { createStore, useStore } from '../store';

const ACCEPTED = ['.csv', '.ofx', '.qfx', '.qbo', '.qif', '.txt'];
const MAX_BYTES = 64 * 1024 * 1024; // the server's limit
const FIRST_ROWS = 100;
const MORE_ROWS = 500;
const NEW_ACCOUNT = 'new';
const LAST_ACCOUNT_KEY = 'tillhaven.import.account';
const KEPT_RESULTS = 8;
const QUEUE_POLL_MS = 3000;

interface Waiting {
  key: number;
  filename: string;
  content: string;
  path: string;
  /** Set while its one-click import runs. */
  working?: boolean;
  /** Why it could not be imported (not a statement, a refusal). */
  problem?: string;
  /** The server read no transactions from it: offer to delete it from Downloads. */
  notStatement?: boolean;
}

interface Reading {
  filename: string;
  phase: 'sending' | 'reading';
  sent: number;
  total: number;
  /** Rows counted in the file on this side, for "Reading N rows…"; null until counted. */
  rows: number | null;
  controller: AbortController;
}

interface Previewed {
  key: number;
  filename: string;
  preview: ImportPreview;
  /** The queued file it came from, removed once imported. */
  waitingKey?: number;
}

interface Done {
  key: number;
  text: string;
  notes: string[];
}

const waiting = createStore<Waiting[]>([]);
const reading = createStore<Reading | null>(null);
const previewed = createStore<Previewed | null>(null);
const notice = createStore<string>('');
const results = createStore<Done[]>([]);
let nextKey = 1;
let taking: Promise<void> | null = null;
// A preview that has just arrived takes the focus; one shown again when the view reopens does not.
let focusPreview = false;

// ---------------------------------------------------------------------------------------------
// Words and figures

/** Why a file cannot be a bank file Tillhaven reads, or '' when it may be one. */
export function fileProblem(file: { name: string; size: number }): string {
  const lower = file.name.toLowerCase();
  if (!ACCEPTED.some((end) => lower.endsWith(end)))
    return `${file.name} is not a bank file Tillhaven can read. Choose the CSV, OFX, QFX or QIF file your bank's website exports.`;
  if (file.size === 0) return `${file.name} is empty.`;
  if (file.size > MAX_BYTES)
    return `${file.name} is ${fileSize(file.size)}; Tillhaven imports files of up to 64 MB. Export a shorter date range from your bank.`;
  return '';
}

/** The transactions a bank file holds, counted roughly the way each format writes them. */
export function estimateRows(text: string): number {
  const ofx = text.match(/<STMTTRN>/gi);
  if (ofx) return ofx.length;
  if (/^\s*!Type:/i.test(text)) return (text.match(/^\^/gm) ?? []).length;
  let lines = 0;
  for (const line of text.split(/\r\n|\r|\n/)) if (line.trim() !== '') lines++;
  return Math.max(0, lines - 1); // the header
}

function signed(r: ImportRecord): number {
  return r.type === 'credit' ? Math.abs(r.amount) : -Math.abs(r.amount);
}

/** "Chase: 6 transactions found, dated Mar 5, 2026 to Apr 2, 2026." */
export function previewSentence(p: ImportPreview): string {
  const dates = p.records
    .map((r) => r.date)
    .filter(Boolean)
    .sort();
  const named = knownBank(p);
  const bank = named ? `${named}: ` : '';
  let span = '';
  if (dates.length > 0) {
    const first = dates[0];
    const last = dates[dates.length - 1];
    span = first === last ? `, dated ${dateShort(first)}` : `, dated ${dateShort(first)} to ${dateShort(last)}`;
  }
  return `${bank}${plural(p.records_count, 'transaction')} found${span}.`;
}

/** "Money out: $1,234.56 in 4 transactions. Money in: $2,000.00 in 2." */
export function totalsSentence(records: ImportRecord[]): string {
  let out = 0;
  let outN = 0;
  let inn = 0;
  let inN = 0;
  for (const r of records) {
    const v = signed(r);
    if (v < 0) {
      out -= v;
      outN++;
    } else {
      inn += v;
      inN++;
    }
  }
  const parts: string[] = [];
  if (outN > 0) parts.push(`Money out: ${money(out)} in ${plural(outN, 'transaction')}.`);
  if (inN > 0) parts.push(`Money in: ${money(inn)} in ${plural(inN, 'transaction')}.`);
  return parts.join(' ');
}

/** What a commit did, in plain words: new rows, rows already there, rows left out. */
export function resultSentence(filename: string, account: string, found: number, r: ImportResult): string {
  const was = (n: number) => (n === 1 ? 'was' : 'were');
  let s: string;
  if (r.created > 0) {
    s = `${filename}: ${plural(r.created, 'new transaction')} added to ${account}`;
    if (r.duplicates > 0)
      s += `; ${count(r.duplicates)} ${was(r.duplicates)} already there and ${was(r.duplicates)} skipped`;
    s += '.';
  } else if (r.duplicates > 0) {
    const all =
      r.duplicates === found
        ? r.duplicates === 1
          ? 'the one transaction'
          : `all ${count(r.duplicates)} transactions`
        : plural(r.duplicates, 'transaction');
    s = `${filename}: nothing new; ${all} ${was(r.duplicates)} already in ${account}.`;
  } else {
    s = `${filename}: nothing was added to ${account}.`;
  }
  if (r.errors > 0) s += ` ${plural(r.errors, 'row')} could not be read.`;
  const left = found - r.created - r.duplicates - r.errors;
  if (left > 0) s += ` ${plural(left, 'row')} without a description or an amount ${was(left)} left out.`;
  return s;
}

function field(o: unknown, key: string): unknown {
  return typeof o === 'object' && o !== null ? (o as Record<string, unknown>)[key] : undefined;
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** What the import changed in linked debts: new balances, and interest rates the statement contradicts. */
function debtNotes(r: ImportResult): string[] {
  const notes: string[] = [];
  for (const u of r.balance_updates ?? []) {
    const name = String(field(u, 'debt_name') ?? 'A linked debt');
    const old = num(field(u, 'old_bal'));
    notes.push(
      `${name}'s balance is now ${money(num(field(u, 'new_bal')))}${old === null ? '' : ` (it was ${money(old)})`}.`,
    );
  }
  for (const a of r.apr_alerts ?? []) {
    const name = String(field(a, 'debt_name') ?? 'A linked debt');
    notes.push(
      `The statement's interest charge suggests ${name} costs ${percent(num(field(a, 'implied_apr')))} a year, not the ${percent(
        num(field(a, 'stored_apr')),
      )} on record: check the rate in Debts.`,
    );
  }
  return notes;
}

function rememberedAccount(): number | null {
  try {
    const v = Number(localStorage.getItem(LAST_ACCOUNT_KEY));
    return Number.isSafeInteger(v) && v > 0 ? v : null;
  } catch {
    return null;
  }
}

function rememberAccount(id: number) {
  try {
    localStorage.setItem(LAST_ACCOUNT_KEY, String(id));
  } catch {
    // private windows may refuse storage: the suggestion just falls back
  }
}

// Names the parser gives a file's format when no bank is named in it.
const FORMATS = new Set(['unknown', 'generic csv', 'ofx/qfx', 'quicken qif']);

/** The bank a file names, or null when only its format is known. */
function knownBank(p: ImportPreview): string | null {
  const bank = (p.bank ?? '').trim();
  return bank !== '' && !FORMATS.has(bank.toLowerCase()) ? bank : null;
}

/** The account a file most likely belongs to: one named for its bank, else the last one used. */
export function suggestAccount(accounts: Account[], bank: string | null, lastId: number | null): Account | null {
  if (bank) {
    const b = bank.toLowerCase();
    const match = accounts.find((a) => (a.institution ?? '').toLowerCase() === b || a.name.toLowerCase().includes(b));
    if (match) return match;
  }
  return accounts.find((a) => a.id === lastId) ?? (accounts.length === 1 ? accounts[0] : null);
}

// ---------------------------------------------------------------------------------------------
// Actions (module-level, so they finish even when the person has gone to another view)

/** Takes every file the watcher queued; each is handed out once, so they are kept here. */
function takeQueue(): Promise<void> {
  taking ??= (async () => {
    try {
      for (let i = 0; i < 20; i++) {
        const next = await api.autoImport.next();
        if (!next) break;
        const rest = waiting.get().filter((w) => w.path === '' || w.path !== next.path || w.filename !== next.filename);
        waiting.set([...rest, { key: nextKey++, filename: next.filename, content: next.content, path: next.path }]);
      }
    } catch (err) {
      reportError(err);
    } finally {
      taking = null;
    }
  })();
  return taking;
}

function patchWaiting(key: number, patch: Partial<Waiting>) {
  waiting.set(waiting.get().map((w) => (w.key === key ? { ...w, ...patch } : w)));
}

function dropWaiting(key: number) {
  waiting.set(waiting.get().filter((w) => w.key !== key));
}

function isAbort(err: unknown): boolean {
  return err instanceof DOMException && err.name === 'AbortError';
}

function failure(err: unknown): string {
  if (err instanceof NetworkError) {
    reportError(err);
    return 'Tillhaven could not reach its server.';
  }
  return err instanceof Error ? err.message : String(err);
}

function noTransactions(filename: string, p: ImportPreview): string {
  const why = p.warnings[0] ? ` (${p.warnings[0].replace(/\.$/, '')})` : '';
  return `No transactions found in ${filename}: it does not look like a bank statement${why}.`;
}

/** Sends a file to be read, with its progress; a file already being read is given up. */
async function readFile(file: Blob, filename: string, waitingKey?: number) {
  reading.get()?.controller.abort();
  const controller = new AbortController();
  const update = (patch: Partial<Reading>) => {
    const r = reading.get();
    if (r?.controller === controller) reading.set({ ...r, ...patch });
  };
  notice.set('');
  previewed.set(null);
  reading.set({ filename, phase: 'sending', sent: 0, total: file.size, rows: null, controller });
  file.text().then(
    (text) => update({ rows: estimateRows(text) }),
    () => undefined,
  );
  try {
    const preview = await api.bankImport.previewWithProgress(file, filename, {
      signal: controller.signal,
      onProgress: (sent, total) => update({ sent, total }),
      onSent: () => update({ phase: 'reading' }),
    });
    if (reading.get()?.controller !== controller) return;
    reading.set(null);
    if (preview.records_count === 0) {
      if (waitingKey !== undefined)
        patchWaiting(waitingKey, { problem: noTransactions(filename, preview), notStatement: true });
      else notice.set(noTransactions(filename, preview));
      return;
    }
    focusPreview = true;
    previewed.set({ key: nextKey++, filename, preview, waitingKey });
  } catch (err) {
    if (reading.get()?.controller !== controller) return;
    reading.set(null);
    notice.set(
      isAbort(err)
        ? `Reading ${filename} was cancelled; nothing was stored.`
        : `Tillhaven could not read ${filename}: ${failure(err)}`,
    );
  }
}

function addResult(text: string, notes: string[]) {
  results.set([{ key: nextKey++, text, notes }, ...results.get()].slice(0, KEPT_RESULTS));
}

/** Stores the records and reports; the account chosen is remembered for the next file. */
async function commit(
  item: Previewed,
  target: { account_id: number } | { account_name: string },
  accountName: string,
): Promise<void> {
  const { preview, filename } = item;
  const result = await api.bankImport.commit({ records: preview.records, ...target });
  let id = 'account_id' in target ? target.account_id : null;
  if (id === null) {
    const made = (await api.accounts.list().catch(() => [] as Account[])).find((a) => a.name === accountName);
    id = made?.id ?? null;
  }
  if (id !== null) rememberAccount(id);
  void recordLastImport({
    file: filename,
    account: accountName,
    created: result.created,
    duplicates: result.duplicates,
  });
  addResult(resultSentence(filename, accountName, preview.records_count, result), debtNotes(result));
  if (item.waitingKey !== undefined) dropWaiting(item.waitingKey);
}

/** One click: read the queued file, then store it where the suggestion points. */
async function quickImport(item: Waiting) {
  patchWaiting(item.key, { working: true, problem: undefined });
  try {
    const preview = await api.bankImport.previewWithProgress(new Blob([item.content]), item.filename);
    if (preview.records_count === 0) {
      patchWaiting(item.key, { working: false, problem: noTransactions(item.filename, preview), notStatement: true });
      return;
    }
    const accounts = await api.accounts.list();
    const bank = knownBank(preview);
    const account = suggestAccount(accounts, bank, rememberedAccount());
    const name = account?.name ?? bank ?? 'Imported';
    await commit(
      { key: 0, filename: item.filename, preview, waitingKey: item.key },
      account ? { account_id: account.id } : { account_name: name },
      name,
    );
  } catch (err) {
    patchWaiting(item.key, { working: false, problem: `${item.filename} was not imported: ${failure(err)}` });
  }
}

// ---------------------------------------------------------------------------------------------
// Pieces of the view

/** Focuses `ref` when `value` changes after the first render (not when the view opens). */
function useFocusOnChange(value: unknown, ref: { current: HTMLElement | null }) {
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (value) ref.current?.focus();
  }, [value]);
}

function Progress({ r, onCancel }: { r: Reading; onCancel: () => void }) {
  const pct = r.total > 0 ? Math.min(100, Math.round((r.sent / r.total) * 100)) : 0;
  const label =
    r.phase === 'sending'
      ? `Sending ${r.filename}: ${fileSize(r.sent)} of ${fileSize(r.total)} (${pct}%)`
      : r.rows
        ? `Reading ${plural(r.rows, 'row')}…`
        : `Reading ${r.filename}…`;
  return (
    <div class="import-progress">
      <p id="import-progress-label" data-figure="import-progress">
        {label}
      </p>
      {r.phase === 'sending' ? (
        <progress aria-labelledby="import-progress-label" max={100} value={pct} />
      ) : (
        <progress aria-labelledby="import-progress-label" />
      )}
      <button type="button" class="secondary" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

function RecordsTable({ records }: { records: ImportRecord[] }) {
  const [shown, setShown] = useState(FIRST_ROWS);
  const visible = Math.min(shown, records.length);
  return (
    <div class="table-scroll">
      <table class="figures import-records" aria-label="Transactions in the file">
        <thead>
          <tr>
            <th scope="col">Date</th>
            <th scope="col">Description</th>
            <th scope="col">Category</th>
            <th scope="col" class="num">
              Amount
            </th>
          </tr>
        </thead>
        <tbody>
          {records.slice(0, visible).map((r, i) => {
            const v = signed(r);
            return (
              <tr key={i}>
                <td class="nowrap">{dateShort(r.date)}</td>
                <td class="import-description">{r.description}</td>
                <td>{r.category || 'Other'}</td>
                <td class={v > 0 ? 'num good nowrap' : 'num nowrap'}>{v > 0 ? `+${money(v)}` : money(v)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {visible < records.length && (
        <p class="muted import-more">
          Showing {count(visible)} of {plural(records.length, 'transaction')}; all of them are imported.{' '}
          <button type="button" class="link" onClick={() => setShown(visible + MORE_ROWS)}>
            Show {count(Math.min(MORE_ROWS, records.length - visible))} more
          </button>
        </p>
      )}
    </div>
  );
}

function PreviewPanel({ item, accounts, onDiscard }: { item: Previewed; accounts: Account[]; onDiscard: () => void }) {
  const { preview, filename } = item;
  const bank = knownBank(preview);
  const suggested = suggestAccount(accounts, bank, rememberedAccount());
  // The suggestion follows the account list (it may still be loading, or reloading after the last
  // import made an account) until the person picks an account themselves.
  const [picked, setChoice] = useState<string | null>(null);
  const choice = picked ?? (suggested ? String(suggested.id) : NEW_ACCOUNT);
  const [newName, setNewName] = useState(bank ?? 'Imported');
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');
  const heading = useRef<HTMLHeadingElement>(null);
  const summary = Object.entries(preview.category_summary).sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]));

  useEffect(() => {
    if (!focusPreview) return;
    focusPreview = false;
    heading.current?.focus();
  }, []);

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    const name = choice === NEW_ACCOUNT ? newName.trim() : (accounts.find((a) => String(a.id) === choice)?.name ?? '');
    if (name === '') return setProblem('Name the new account.');
    setBusy(true);
    const target = choice === NEW_ACCOUNT ? { account_name: name } : { account_id: Number(choice) };
    const ok = await attempt(() => commit(item, target, name), setProblem);
    setBusy(false);
    if (ok) previewed.set(null);
  }

  return (
    <section class="panel panel-wide" aria-labelledby="panel-preview">
      <h2 id="panel-preview" tabIndex={-1} ref={heading}>
        Preview of {filename}
      </h2>
      <p data-figure="import-summary">{previewSentence(preview)}</p>
      <p data-figure="import-totals">{totalsSentence(preview.records)}</p>
      {summary.length > 0 && (
        <div class="import-categories">
          <h3 id="import-categories">By category</h3>
          <ul aria-labelledby="import-categories">
            {summary.map(([name, n]) => (
              <li key={name}>
                {name} <span class="muted">{count(n)}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      {preview.warnings.length > 0 && (
        <div class="notice notice-warn">
          <p>
            {preview.warnings.length === 1
              ? 'Tillhaven noticed one thing while reading this file:'
              : `Tillhaven noticed ${count(preview.warnings.length)} things while reading this file${
                  preview.warnings.length >= 10 ? ' (the first 10 are listed)' : ''
                }:`}
          </p>
          <ul aria-label="Warnings">
            {preview.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </div>
      )}
      <form class="form" onSubmit={submit} aria-label="Import into an account">
        <div class="form-grid">
          <label for="import-account">
            Into the account
            <select id="import-account" value={choice} onChange={(e) => setChoice(e.currentTarget.value)}>
              {accounts.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.name}
                </option>
              ))}
              <option value={NEW_ACCOUNT}>A new account…</option>
            </select>
          </label>
          {choice === NEW_ACCOUNT && (
            <label for="import-new-account">
              New account's name
              <input id="import-new-account" value={newName} onInput={(e) => setNewName(e.currentTarget.value)} />
            </label>
          )}
        </div>
        <p class="form-note muted">
          Transactions already in the account are recognized and skipped, so importing an overlapping statement is safe.
        </p>
        <Problem text={problem} />
        <div class="actions">
          <button type="submit" disabled={busy}>
            {busy ? 'Importing…' : `Import ${plural(preview.records_count, 'transaction')}`}
          </button>
          <button type="button" class="secondary" disabled={busy} onClick={onDiscard}>
            Discard
          </button>
        </div>
      </form>
      <RecordsTable records={preview.records} />
    </section>
  );
}

function Downloads({ items, onReview }: { items: Waiting[]; onReview: (w: Waiting) => void }) {
  const busy = items.some((w) => w.working);
  return (
    <section class="panel panel-wide" aria-labelledby="panel-downloads">
      <h2 id="panel-downloads">Found in Downloads</h2>
      <p class="muted">
        Bank files that arrived in your Downloads folder. Import stores each one in the account it belongs to (the one
        named for its bank, or the last one you used); Review first shows everything before storing.
      </p>
      <ul class="import-queue">
        {items.map((w) => (
          <li key={w.key}>
            <span class="import-queue-name">
              {w.filename} <span class="muted">{fileSize(new Blob([w.content]).size)}</span>
            </span>
            <span class="actions">
              {!w.notStatement && (
                <button
                  type="button"
                  aria-label={`Import ${w.filename}`}
                  disabled={busy}
                  onClick={() => void quickImport(w)}
                >
                  {w.working ? 'Importing…' : 'Import'}
                </button>
              )}
              {!w.notStatement && (
                <button
                  type="button"
                  class="secondary"
                  aria-label={`Review first: ${w.filename}`}
                  disabled={busy}
                  onClick={() => onReview(w)}
                >
                  Review first
                </button>
              )}
              {w.notStatement && w.path !== '' && <DeleteDownload item={w} />}
              <button
                type="button"
                class="link"
                aria-label={`Dismiss ${w.filename}`}
                disabled={w.working}
                onClick={() => dropWaiting(w.key)}
              >
                Dismiss
              </button>
            </span>
            {w.problem && (
              <p class="bad import-queue-problem" role="alert">
                {w.problem}
              </p>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

function DeleteDownload({ item }: { item: Waiting }) {
  const [problem, setProblem] = useState('');
  return (
    <>
      <button
        type="button"
        class="danger"
        aria-label={`Delete from Downloads: ${item.filename}`}
        onClick={async () => {
          const ok = await attempt(async () => {
            const r = await api.autoImport.deleteFile(item.path);
            notice.set(
              r.deleted
                ? `${item.filename} was deleted from Downloads.`
                : `${item.filename} was already gone from Downloads.`,
            );
          }, setProblem);
          if (ok) dropWaiting(item.key);
        }}
      >
        Delete from Downloads
      </button>
      <Problem text={problem} />
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// The view

export function Import() {
  const [accounts, reloadAccounts] = useLoad(() => api.accounts.list());
  const queue = useStore(waiting);
  const progress = useStore(reading);
  const current = useStore(previewed);
  const message = useStore(notice);
  const done = useStore(results);
  const [dragging, setDragging] = useState(false);
  const depth = useRef(0);
  const input = useRef<HTMLInputElement>(null);
  const choose = useRef<HTMLButtonElement>(null);
  const newest = useRef<HTMLLIElement>(null);

  // The watcher may queue a file while the view is open (the person has just downloaded it).
  useEffect(() => {
    void takeQueue();
    const timer = setInterval(() => void takeQueue(), QUEUE_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  // A new result names the account it went into, and may have created it.
  useEffect(() => {
    if (done.length > 0) reloadAccounts();
  }, [done[0]?.key]);
  useFocusOnChange(done[0]?.key, newest);

  function take(files: FileList | File[] | null | undefined) {
    const list = files ? [...files] : [];
    if (list.length === 0) return;
    const file = list[0];
    const problem = fileProblem(file);
    if (problem) {
      notice.set(problem);
      return;
    }
    void readFile(file, file.name);
    if (list.length > 1) notice.set(`Only ${file.name} is being read: bring the other files one at a time.`);
  }

  function hasFiles(e: DragEvent) {
    return [...(e.dataTransfer?.types ?? [])].includes('Files');
  }

  return (
    <section
      aria-labelledby="view-title"
      onDragEnter={(e) => {
        if (!hasFiles(e)) return;
        depth.current++;
        setDragging(true);
      }}
      onDragLeave={(e) => {
        if (!hasFiles(e)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setDragging(false);
      }}
      onDragOver={(e) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(e) => {
        e.preventDefault();
        depth.current = 0;
        setDragging(false);
        take(e.dataTransfer?.files);
      }}
    >
      <h1 id="view-title" tabIndex={-1}>
        Import
      </h1>
      <div class="grid">
        <section class="panel panel-wide" aria-labelledby="panel-file">
          <h2 id="panel-file">Bank file</h2>
          <div class={dragging ? 'import-drop import-drop-active' : 'import-drop'} data-figure="import-drop">
            <p class="import-drop-title">{dragging ? 'Let go to read the file' : 'Drop a bank file here'}</p>
            <p class="muted">
              A CSV, OFX, QFX or QIF file exported from your bank's website. Nothing is stored until you import it.
            </p>
            <button type="button" ref={choose} onClick={() => input.current?.click()}>
              Choose a file
            </button>
            <input
              ref={input}
              class="visually-hidden"
              type="file"
              tabIndex={-1}
              aria-label="Bank file to read"
              accept={ACCEPTED.join(',')}
              onChange={(e) => {
                take(e.currentTarget.files);
                e.currentTarget.value = '';
              }}
            />
          </div>
          {progress && (
            <Progress
              r={progress}
              onCancel={() => {
                progress.controller.abort();
                choose.current?.focus();
              }}
            />
          )}
          <p role="status" data-figure="import-note" class={message ? 'import-note' : 'import-note empty'}>
            {message}
          </p>
        </section>
        {current &&
          (accounts.state === 'ready' ? (
            <PreviewPanel
              key={current.key}
              item={current}
              accounts={accounts.data}
              onDiscard={() => {
                previewed.set(null);
                notice.set(`${current.filename} was not imported.`);
                choose.current?.focus();
              }}
            />
          ) : accounts.state === 'loading' ? (
            <p class="muted">Loading your accounts…</p>
          ) : (
            <p class="bad">Your accounts could not be loaded, so {current.filename} cannot be imported yet.</p>
          ))}
        {queue.length > 0 && (
          <Downloads items={queue} onReview={(w) => void readFile(new Blob([w.content]), w.filename, w.key)} />
        )}
        {done.length > 0 && (
          <section class="panel panel-wide" aria-labelledby="panel-done">
            <h2 id="panel-done">Imported</h2>
            <ul class="import-results" data-figure="import-results">
              {done.map((d, i) => (
                <li key={d.key} ref={i === 0 ? newest : undefined} tabIndex={i === 0 ? -1 : undefined}>
                  {d.text}
                  {d.notes.map((n, j) => (
                    <span class="cell-note" key={j}>
                      {n}
                    </span>
                  ))}
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
    </section>
  );
}
