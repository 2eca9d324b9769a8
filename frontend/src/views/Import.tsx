// Import: a bank file read by the server into records (nothing stored yet), shown with the bank
// it came from, its categories and warnings; then stored into a chosen or new account, with the
// counts of what was new. Files the Downloads watcher found wait here for one click.
import { useEffect, useState } from 'preact/hooks';
import { api, type Account, type ImportPreview, type ImportResult, type QueuedFile } from '../api';
import { reportError } from '../components/Toasts';
import { dateShort, money } from '../format';
import { useLoad } from '../load';

const NEW_ACCOUNT = 'new';
const SHOWN_ROWS = 200;

interface Previewed {
  filename: string;
  preview: ImportPreview;
}

function PreviewPanel({
  previewed,
  accounts,
  onDone,
}: {
  previewed: Previewed;
  accounts: Account[];
  onDone: (filename: string, result: ImportResult) => void;
}) {
  const { preview, filename } = previewed;
  const [choice, setChoice] = useState(accounts.length > 0 ? String(accounts[0].id) : NEW_ACCOUNT);
  const [newName, setNewName] = useState(preview.bank && preview.bank !== 'Unknown' ? preview.bank : 'Imported');
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');
  const summary = Object.entries(preview.category_summary).sort((a, b) => b[1] - a[1]);

  async function commit(e: Event) {
    e.preventDefault();
    setProblem('');
    if (choice === NEW_ACCOUNT && newName.trim() === '') return setProblem('Name the new account.');
    setBusy(true);
    try {
      const result = await api.bankImport.commit({
        records: preview.records,
        ...(choice === NEW_ACCOUNT ? { account_name: newName.trim() } : { account_id: Number(choice) }),
      });
      onDone(filename, result);
    } catch (err) {
      reportError(err);
      setProblem(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section class="panel panel-wide" aria-labelledby="panel-preview">
      <h2 id="panel-preview">Preview of {filename}</h2>
      <p data-figure="import-summary">
        {preview.bank ? `${preview.bank}: ` : ''}
        {preview.records_count} record{preview.records_count === 1 ? '' : 's'} found.
      </p>
      {preview.warnings.length > 0 && (
        <ul class="bad" aria-label="Warnings">
          {preview.warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}
      {summary.length > 0 && (
        <p class="muted">By category: {summary.map(([name, count]) => `${name} ${count}`).join(', ')}.</p>
      )}
      {preview.records_count > 0 && (
        <form class="form" onSubmit={commit} aria-label="Import into an account">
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
          {problem && (
            <p class="bad" role="alert">
              {problem}
            </p>
          )}
          <div class="actions">
            <button type="submit" disabled={busy}>
              {busy ? 'Importing…' : `Import ${preview.records_count} record${preview.records_count === 1 ? '' : 's'}`}
            </button>
          </div>
        </form>
      )}
      {preview.records.length > 0 && (
        <div class="table-scroll">
          <table class="figures" aria-label="Records in the file">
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
              {preview.records.slice(0, SHOWN_ROWS).map((r, i) => (
                <tr key={i}>
                  <td class="nowrap">{dateShort(r.date)}</td>
                  <td>{r.description}</td>
                  <td>{r.category || 'Other'}</td>
                  <td class={r.type === 'credit' ? 'num good' : 'num'}>
                    {money(r.type === 'credit' ? r.amount : -r.amount)}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {preview.records.length > SHOWN_ROWS && (
            <p class="muted">The first {SHOWN_ROWS} records are shown; all of them are imported.</p>
          )}
        </div>
      )}
    </section>
  );
}

export function Import() {
  const [accounts, reloadAccounts] = useLoad(() => api.accounts.list());
  const [previewed, setPreviewed] = useState<Previewed | null>(null);
  const [queued, setQueued] = useState<QueuedFile[]>([]);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);

  // The watcher's queue is taken whole on arrival: each file is kept here until imported.
  useEffect(() => {
    let current = true;
    (async () => {
      const found: QueuedFile[] = [];
      for (let i = 0; i < 5; i++) {
        const next = await api.autoImport.next();
        if (!next) break;
        found.push(next);
      }
      if (current && found.length > 0) setQueued((q) => [...q, ...found]);
    })().catch(reportError);
    return () => {
      current = false;
    };
  }, []);

  async function previewFile(file: Blob, filename: string) {
    setNote('');
    setPreviewed(null);
    setBusy(true);
    try {
      setPreviewed({ filename, preview: await api.bankImport.preview(file, filename) });
    } catch (err) {
      reportError(err);
      setNote(`Could not read ${filename}: ${err instanceof Error ? err.message : String(err)}`);
    } finally {
      setBusy(false);
    }
  }

  return (
    <section aria-labelledby="view-title">
      <h1 id="view-title" tabIndex={-1}>
        Import
      </h1>
      <div class="grid">
        <section class="panel panel-wide" aria-labelledby="panel-file">
          <h2 id="panel-file">Bank file</h2>
          <p class="muted">
            A CSV, OFX, QFX or QIF file exported from your bank. Nothing is stored until you import it.
          </p>
          <form class="form" aria-label="Choose a bank file" onSubmit={(e) => e.preventDefault()}>
            <label for="import-file">
              File
              <input
                id="import-file"
                type="file"
                accept=".csv,.ofx,.qfx,.qif,.txt"
                disabled={busy}
                onChange={(e) => {
                  const file = e.currentTarget.files?.[0];
                  if (file) void previewFile(file, file.name);
                  e.currentTarget.value = '';
                }}
              />
            </label>
          </form>
          {busy && <p class="muted">Reading the file…</p>}
          <p role="status" data-figure="import-note">
            {note}
          </p>
        </section>
        {queued.length > 0 && (
          <section class="panel panel-wide" aria-labelledby="panel-downloads">
            <h2 id="panel-downloads">Found in Downloads</h2>
            <ul>
              {queued.map((q) => (
                <li key={q.path || q.filename}>
                  {q.filename}{' '}
                  <button
                    type="button"
                    class="link"
                    aria-label={`Preview ${q.filename}`}
                    disabled={busy}
                    onClick={() => void previewFile(new Blob([q.content]), q.filename)}
                  >
                    Preview
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        {previewed && accounts.state === 'ready' && (
          <PreviewPanel
            key={previewed.filename}
            previewed={previewed}
            accounts={accounts.data}
            onDone={(filename, r) => {
              setPreviewed(null);
              setQueued((q) => q.filter((f) => f.filename !== filename));
              setNote(
                `${filename}: ${r.created} new transaction${r.created === 1 ? '' : 's'} stored, ${r.duplicates} duplicate${
                  r.duplicates === 1 ? '' : 's'
                } skipped${r.errors ? `, ${r.errors} unreadable` : ''}.`,
              );
              reloadAccounts();
            }}
          />
        )}
      </div>
    </section>
  );
}
