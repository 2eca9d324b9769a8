// Settings: the preferences the payoff plan and the page read, the household facts, backups and
// restores, exports, the local AI switch and the update notice.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ApiError, NetworkError, api, type BackupFile, type HouseholdFact, type Prefs, type UpdateCheck } from '../api';
import { canPickFolder, openExternal, pickFolder } from '../bridge';
import { Panel } from '../components/Panel';
import { attempt, reportError } from '../components/Toasts';
import { Problem, numberOf } from '../components/Form';
import { dateTime, fileSize, money, plural } from '../format';
import { useLoad } from '../load';
import './Settings.css';

/**
 * The shell's preferences read from the settings, with the defaults the start-up bundle uses: after
 * a restore they are the restored file's, and the shell is handed all of them.
 */
function prefsFrom(settings: Record<string, string>): Prefs {
  const number = (key: string, fallback: number) => {
    const text = (settings[key] ?? '').trim();
    const n = text === '' ? fallback : Number(text);
    return Number.isFinite(n) ? n : fallback;
  };
  return {
    monthlyBudget: number('monthly_budget', 1500),
    savingsPct: number('savings_pct', 10),
    debtMethod: settings.debt_method ?? 'avalanche',
    proactiveDial: settings.proactive_dial ?? 'normal',
    dfmActive: settings.dfm_active === 'true',
    dfmSavingsCut: number('dfm_savings_cut', 5),
    strategyStreak: Math.trunc(number('strategy_streak', 0)),
    paymentStreak: Math.trunc(number('payment_streak', 0)),
  };
}

// ---------------------------------------------------------------------------------------------
// Preferences

function PreferencesForm({
  settings,
  onSaved,
}: {
  settings: Record<string, string>;
  onSaved: (p: Partial<Prefs>) => void;
}) {
  const initial = {
    monthly_budget: settings.monthly_budget || '1500',
    debt_method: settings.debt_method === 'snowball' ? 'snowball' : 'avalanche',
    savings_pct: settings.savings_pct || '10',
    proactive_dial: ['fewer', 'off'].includes(settings.proactive_dial) ? settings.proactive_dial : 'normal',
    savings_balance: settings.savings_balance || '0',
    cash_balance: settings.cash_balance || '0',
  };
  const [values, setValues] = useState(initial);
  const [saved, setSaved] = useState(initial);
  const [problem, setProblem] = useState('');
  const [note, setNote] = useState('');
  const set = (key: keyof typeof initial) => (e: { currentTarget: { value: string } }) =>
    setValues({ ...values, [key]: e.currentTarget.value });

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    setNote('');
    const changes: Record<string, string | number> = {};
    try {
      for (const key of ['monthly_budget', 'savings_pct', 'savings_balance', 'cash_balance'] as const) {
        const label = {
          monthly_budget: 'Monthly debt budget',
          savings_pct: 'Savings share',
          savings_balance: 'Savings',
          cash_balance: 'Cash',
        }[key];
        const n = numberOf(values[key], label);
        if (values[key] !== saved[key]) changes[key] = String(n);
      }
    } catch (err) {
      return setProblem((err as Error).message);
    }
    for (const key of ['debt_method', 'proactive_dial'] as const)
      if (values[key] !== saved[key]) changes[key] = values[key];
    if (Object.keys(changes).length === 0) return setNote('Nothing changed.');
    if (await attempt(() => api.settings.update(changes), setProblem)) {
      setSaved(values);
      setNote('Preferences saved.');
      onSaved({
        monthlyBudget: Number(values.monthly_budget.replace(/[$,]/g, '')),
        debtMethod: values.debt_method,
        savingsPct: Number(values.savings_pct.replace(/[%,]/g, '')),
        proactiveDial: values.proactive_dial,
      });
    }
  }

  return (
    <form class="form" onSubmit={submit} aria-label="Preferences">
      <div class="form-grid">
        <label for="pref-budget">
          Monthly debt budget ($)
          <input id="pref-budget" inputMode="decimal" value={values.monthly_budget} onInput={set('monthly_budget')} />
        </label>
        <label for="pref-method">
          Payoff order
          <select id="pref-method" value={values.debt_method} onChange={set('debt_method')}>
            <option value="avalanche">Avalanche (highest rate first)</option>
            <option value="snowball">Snowball (smallest balance first)</option>
          </select>
        </label>
        <label for="pref-savings-pct">
          Savings share (%)
          <input id="pref-savings-pct" inputMode="decimal" value={values.savings_pct} onInput={set('savings_pct')} />
        </label>
        <label for="pref-dial">
          Unasked insights
          <select id="pref-dial" value={values.proactive_dial} onChange={set('proactive_dial')}>
            <option value="normal">Show them</option>
            <option value="fewer">Fewer</option>
            <option value="off">Off</option>
          </select>
        </label>
        <label for="pref-savings">
          Savings outside the accounts ($)
          <input
            id="pref-savings"
            inputMode="decimal"
            value={values.savings_balance}
            onInput={set('savings_balance')}
          />
        </label>
        <label for="pref-cash">
          Cash on hand ($)
          <input id="pref-cash" inputMode="decimal" value={values.cash_balance} onInput={set('cash_balance')} />
        </label>
      </div>
      <p class="muted">
        The monthly debt budget is everything that goes to debts each month, minimums included (now{' '}
        {money(Number(saved.monthly_budget))}).
      </p>
      <Problem text={problem} />
      <p role="status" class="muted">
        {note}
      </p>
      <div class="actions">
        <button type="submit">Save preferences</button>
      </div>
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// Household facts

const FACT_LABELS: Record<string, string> = {
  home_state: 'Home state',
  pay_frequency: 'Pay frequency',
  surplus_goal: 'Spare money goes to',
};

// The answers in words; the server keeps the codes. An answer not listed here shows as its code.
const STATE_NAMES: Record<string, string> = {
  AL: 'Alabama',
  AK: 'Alaska',
  AZ: 'Arizona',
  AR: 'Arkansas',
  CA: 'California',
  CO: 'Colorado',
  CT: 'Connecticut',
  DE: 'Delaware',
  DC: 'District of Columbia',
  FL: 'Florida',
  GA: 'Georgia',
  HI: 'Hawaii',
  ID: 'Idaho',
  IL: 'Illinois',
  IN: 'Indiana',
  IA: 'Iowa',
  KS: 'Kansas',
  KY: 'Kentucky',
  LA: 'Louisiana',
  ME: 'Maine',
  MD: 'Maryland',
  MA: 'Massachusetts',
  MI: 'Michigan',
  MN: 'Minnesota',
  MS: 'Mississippi',
  MO: 'Missouri',
  MT: 'Montana',
  NE: 'Nebraska',
  NV: 'Nevada',
  NH: 'New Hampshire',
  NJ: 'New Jersey',
  NM: 'New Mexico',
  NY: 'New York',
  NC: 'North Carolina',
  ND: 'North Dakota',
  OH: 'Ohio',
  OK: 'Oklahoma',
  OR: 'Oregon',
  PA: 'Pennsylvania',
  RI: 'Rhode Island',
  SC: 'South Carolina',
  SD: 'South Dakota',
  TN: 'Tennessee',
  TX: 'Texas',
  UT: 'Utah',
  VT: 'Vermont',
  VA: 'Virginia',
  WA: 'Washington',
  WV: 'West Virginia',
  WI: 'Wisconsin',
  WY: 'Wyoming',
};

const ANSWER_WORDS: Record<string, Record<string, string>> = {
  home_state: STATE_NAMES,
  pay_frequency: {
    weekly: 'Every week',
    biweekly: 'Every two weeks',
    semimonthly: 'Twice a month',
    monthly: 'Once a month',
    irregular: 'It varies',
  },
  surplus_goal: {
    debt: 'Paying off debt',
    savings: 'Savings',
    goal: 'A goal I am saving for',
    invest: 'Investing',
    unsure: 'Not sure yet',
  },
};

function HouseholdForm({ facts, onSaved }: { facts: Record<string, HouseholdFact>; onSaved: () => void }) {
  const keys = Object.keys(facts);
  const [values, setValues] = useState<Record<string, string>>(() =>
    Object.fromEntries(keys.map((k) => [k, facts[k].value ?? ''])),
  );
  const [problem, setProblem] = useState('');
  const [note, setNote] = useState('');

  async function submit(e: Event) {
    e.preventDefault();
    setProblem('');
    setNote('');
    const changed = keys.filter((k) => values[k] !== (facts[k].value ?? '') && values[k] !== '');
    if (changed.length === 0) return setNote('Nothing changed.');
    const ok = await attempt(async () => {
      for (const k of changed) await api.settings.setHousehold(k, values[k]);
    }, setProblem);
    if (ok) {
      setNote('Household saved.');
      onSaved();
    }
  }

  return (
    <form class="form" onSubmit={submit} aria-label="Household">
      <div class="form-grid">
        {keys.map((k) => (
          <label for={`fact-${k}`} key={k}>
            {FACT_LABELS[k] ?? k}
            <select
              id={`fact-${k}`}
              title={facts[k].asks}
              aria-description={facts[k].asks}
              value={values[k]}
              onChange={(e) => setValues({ ...values, [k]: e.currentTarget.value })}
            >
              {facts[k].value === null && <option value="">Not answered</option>}
              {facts[k].values.map((v) => (
                <option key={v} value={v}>
                  {ANSWER_WORDS[k]?.[v] ?? v}
                </option>
              ))}
            </select>
          </label>
        ))}
      </div>
      <Problem text={problem} />
      <p role="status" class="muted">
        {note}
      </p>
      <div class="actions">
        <button type="submit">Save household</button>
      </div>
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// Backups

function BackupRow({ file, onRestored }: { file: BackupFile; onRestored: (filename: string) => void }) {
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState('');
  const restoreButton = useRef<HTMLButtonElement>(null);
  const yesButton = useRef<HTMLButtonElement>(null);
  const asked = useRef(false);
  // The question takes the keyboard; "No" hands it back to the Restore button.
  useEffect(() => {
    if (confirming) yesButton.current?.focus();
    else if (asked.current) restoreButton.current?.focus();
    asked.current = confirming;
  }, [confirming]);
  return (
    <tr>
      <th scope="row">{file.filename}</th>
      <td>{dateTime(file.modified)}</td>
      <td class="num">{fileSize(file.size)}</td>
      <td class="row-actions">
        {confirming ? (
          <span role="group" aria-label={`Restore ${file.filename}?`}>
            <span>Replace everything with this backup? Changes made since it are lost. </span>
            <button
              type="button"
              class="link bad"
              ref={yesButton}
              disabled={busy}
              onClick={async () => {
                setProblem('');
                setBusy(true);
                const ok = await attempt(() => api.backup.restore(file.filename), setProblem);
                setBusy(false);
                if (ok) onRestored(file.filename);
                else setConfirming(false);
              }}
            >
              {busy ? 'Restoring…' : 'Yes, restore'}
            </button>
            <button type="button" class="link" disabled={busy} onClick={() => setConfirming(false)}>
              No
            </button>
          </span>
        ) : (
          <button
            type="button"
            class="link"
            ref={restoreButton}
            aria-label={`Restore ${file.filename}`}
            onClick={() => {
              setProblem('');
              setConfirming(true);
            }}
          >
            Restore
          </button>
        )}
        <Problem text={problem} />
      </td>
    </tr>
  );
}

function FolderForm({
  label,
  current,
  empty,
  onSave,
}: {
  label: string;
  current: string;
  /** What an empty field means (the default folder). */
  empty?: string;
  onSave: (path: string) => Promise<unknown>;
}) {
  const [path, setPath] = useState(current);
  const [problem, setProblem] = useState('');
  const id = `folder-${label.toLowerCase().replace(/[^a-z]+/g, '-')}`;
  useEffect(() => setPath(current), [current]);

  const save = async (value: string) => {
    setProblem('');
    await attempt(() => onSave(value), setProblem);
  };
  return (
    <form
      class="form"
      aria-label={`Change the ${label.toLowerCase()}`}
      onSubmit={(e) => {
        e.preventDefault();
        void save(path.trim());
      }}
    >
      <label for={id}>
        {label}
        <input id={id} value={path} placeholder={empty} onInput={(e) => setPath(e.currentTarget.value)} />
      </label>
      <Problem text={problem} />
      <div class="actions">
        <button type="submit">Use this folder</button>
        {canPickFolder() && (
          <button
            type="button"
            class="secondary"
            onClick={async () => {
              const chosen = await pickFolder().catch(() => null);
              if (chosen) {
                setPath(chosen);
                await save(chosen);
              }
            }}
          >
            Choose…
          </button>
        )}
        <button type="button" class="secondary" onClick={() => save('')}>
          Use the default
        </button>
      </div>
    </form>
  );
}

function Backups({ onRestored }: { onRestored: (filename: string) => void }) {
  const [location, reloadLocation] = useLoad(() => api.backup.location());
  const [files, reloadFiles] = useLoad(() => api.backup.list());
  const [note, setNote] = useState('');
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);

  return (
    <Panel title="Backups" loaded={location} wide>
      {(loc) => (
        <>
          <p>
            Backups are copies of the whole database, kept in <code>{loc.path}</code>
            {loc.is_default ? ' (the default folder).' : '.'}
          </p>
          <div class="actions">
            <button
              type="button"
              disabled={busy}
              onClick={async () => {
                setProblem('');
                setBusy(true);
                let name = '';
                const ok = await attempt(async () => {
                  name = (await api.backup.create()).filename;
                }, setProblem);
                setBusy(false);
                if (ok) {
                  setNote(`Backup ${name} made.`);
                  reloadFiles();
                }
              }}
            >
              Make a backup now
            </button>
          </div>
          <Problem text={problem} />
          <p role="status" class="muted" data-figure="backup-note">
            {note}
          </p>
          {files.state === 'ready' && files.data.length === 0 && <p class="muted">No backups yet.</p>}
          {files.state === 'failed' && <p class="muted">Could not list the backups: {files.message}</p>}
          {files.state === 'ready' && files.data.length > 0 && (
            <div class="table-scroll">
              <table class="figures backup-table" aria-label="Backups in the folder">
                <caption class="table-caption">
                  {plural(files.data.length, 'backup')} in the folder, newest first
                </caption>
                <thead>
                  <tr>
                    <th scope="col">File</th>
                    <th scope="col">Made</th>
                    <th scope="col" class="num">
                      Size
                    </th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {files.data.map((f) => (
                    <BackupRow key={f.filename} file={f} onRestored={onRestored} />
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <FolderForm
            label="Backup folder"
            current={loc.path}
            onSave={async (path) => {
              const answer = await api.backup.setLocation(path);
              setNote(`Backups now go to ${answer.path}.`);
              reloadLocation();
              reloadFiles();
            }}
          />
        </>
      )}
    </Panel>
  );
}

// ---------------------------------------------------------------------------------------------
// Export

function Export({ settings, onChanged }: { settings: Record<string, string>; onChanged: () => void }) {
  const [note, setNote] = useState('');
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);

  const run = async (format: 'json' | 'csv') => {
    setProblem('');
    setNote('');
    setBusy(true);
    let text = '';
    const ok = await attempt(async () => {
      const r = await api.settings.exportToFile(format);
      text = `Saved ${r.filename} in ${r.path.slice(0, r.path.length - r.filename.length).replace(/[\\/]$/, '') || r.path}.`;
      if (r.warning) text += ` ${r.warning}`;
    }, setProblem);
    setBusy(false);
    if (ok) setNote(text);
  };

  return (
    <>
      <p>Every transaction, debt and net worth figure, written to a file you can keep or open elsewhere.</p>
      <div class="actions">
        <button type="button" disabled={busy} onClick={() => run('json')}>
          Export JSON
        </button>
        <button type="button" disabled={busy} onClick={() => run('csv')}>
          Export CSV
        </button>
      </div>
      <Problem text={problem} />
      <p role="status" class="muted" data-figure="export-note">
        {note}
      </p>
      <FolderForm
        label="Export folder"
        current={settings.export_dir ?? ''}
        empty="Your Downloads folder (the default)"
        onSave={async (path) => {
          await api.settings.update({ export_dir: path });
          setNote(path ? `Exports now go to ${path}.` : 'Exports go to the Downloads folder.');
          onChanged();
        }}
      />
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Local AI and updates

const NOT_IN_THIS_VERSION =
  'The local AI is not available in this version of Tillhaven. The switch keeps your choice for a version that has it.';

const ENGINE_WORDS: Record<string, string> = {
  off: 'The local AI is off.',
  loading: 'The local AI is loading its model.',
  ready: 'The local AI is ready.',
  unavailable: 'The local AI is not available on this machine.',
};

function LocalAi({ settings, onChanged }: { settings: Record<string, string>; onChanged: () => void }) {
  const enabled = (settings.ai_enabled ?? 'true').toLowerCase() !== 'false';
  const [status, setStatus] = useState('');
  const [problem, setProblem] = useState('');
  const [round, setRound] = useState(0);

  // The status is a courtesy, said here without an error toast. A version without the AI routes
  // answers them with the page itself (not JSON) or refuses the address: that is said plainly.
  useEffect(() => {
    let current = true;
    api.ai.status().then(
      (s) => {
        if (!current) return;
        const words = ENGINE_WORDS[s.engine] ?? `The local AI is ${s.engine}.`;
        setStatus(s.message ? `${words} ${s.message}` : words);
      },
      (err: unknown) => {
        if (!current) return;
        if (err instanceof NetworkError)
          setStatus("The local AI's status could not be read: the server did not answer.");
        else if (err instanceof ApiError && [200, 404, 405].includes(err.status)) setStatus(NOT_IN_THIS_VERSION);
        else setStatus(`The local AI's status could not be read (${(err as Error).message}).`);
      },
    );
    return () => {
      current = false;
    };
  }, [round, enabled]);

  return (
    <>
      <label class="check" for="ai-enabled">
        <input
          id="ai-enabled"
          type="checkbox"
          checked={enabled}
          onChange={async (e) => {
            setProblem('');
            const on = e.currentTarget.checked;
            if (await attempt(() => api.settings.update({ ai_enabled: on ? 'true' : 'false' }), setProblem)) {
              onChanged();
              setRound((r) => r + 1);
            }
          }}
        />{' '}
        Use the local AI (it runs on this computer; nothing is sent elsewhere)
      </label>
      <Problem text={problem} />
      <p role="status" class="muted" data-figure="ai-status">
        {status}
      </p>
    </>
  );
}

function UpdateNotice() {
  const [check, setCheck] = useState<UpdateCheck | null>(null);
  const [failed, setFailed] = useState('');
  useEffect(() => {
    api.updateCheck().then(setCheck, (err: unknown) => setFailed((err as Error).message));
  }, []);
  if (failed) return <p class="muted">Could not check for updates ({failed}).</p>;
  if (!check) return <p class="muted">Checking for updates…</p>;
  if (!check.update_available)
    return (
      <p class="muted" data-figure="update-notice">
        {check.offline
          ? `Version ${check.current}. The update server could not be reached.`
          : `Version ${check.current} is the latest.`}
      </p>
    );
  return (
    <div data-figure="update-notice">
      <p>
        Version {check.latest} is available (you have {check.current}).{' '}
        {check.url && (
          <a
            href={check.url}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(e) => {
              if (openExternal(check.url)) e.preventDefault();
            }}
          >
            Download it
          </a>
        )}
      </p>
      {check.notes && <p class="muted">{check.notes}</p>}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------

/** Every panel of the view, loaded afresh for each `generation` (a restore starts a new one). */
function Panels({
  onPrefs,
  onRestored,
}: {
  onPrefs?: (p: Partial<Prefs>) => void;
  onRestored: (filename: string) => void;
}) {
  const [settings, reloadSettings] = useLoad(() => api.settings.get());
  const [facts, reloadFacts] = useLoad(() => api.settings.household());
  return (
    <div class="grid">
      <Panel title="Preferences" loaded={settings} wide>
        {(s) => <PreferencesForm settings={s} onSaved={(p) => onPrefs?.(p)} />}
      </Panel>
      <Panel title="Household" loaded={facts} wide>
        {(f) => <HouseholdForm facts={f} onSaved={reloadFacts} />}
      </Panel>
      <Backups onRestored={onRestored} />
      <Panel title="Export" loaded={settings} wide>
        {(s) => <Export settings={s} onChanged={reloadSettings} />}
      </Panel>
      <Panel title="Local AI" loaded={settings}>
        {(s) => <LocalAi settings={s} onChanged={reloadSettings} />}
      </Panel>
      <Panel title="Updates" loaded={{ state: 'ready', data: null }}>
        {() => <UpdateNotice />}
      </Panel>
    </div>
  );
}

export function Settings({ onPrefs }: { onPrefs?: (p: Partial<Prefs>) => void }) {
  const [generation, setGeneration] = useState(0);
  const [restored, setRestored] = useState('');
  const notice = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (restored) notice.current?.focus();
  }, [restored, generation]);

  // A restore replaces every record: the shell's preferences are read again and every panel
  // reloads, so nothing on the page still shows the replaced data.
  const afterRestore = async (filename: string) => {
    try {
      onPrefs?.(prefsFrom(await api.settings.get()));
    } catch (err) {
      reportError(err);
    }
    setRestored(`Restored from ${filename}. Everything shown now comes from that backup.`);
    setGeneration((g) => g + 1);
  };

  return (
    <section aria-labelledby="view-title" class="view settings-view">
      <h1 id="view-title" tabIndex={-1}>
        Settings
      </h1>
      {restored && (
        <div class="notice restore-notice" role="status" tabIndex={-1} ref={notice} data-figure="restore-notice">
          <span>{restored}</span>
          <button
            type="button"
            class="secondary"
            onClick={() => {
              setRestored('');
              document.getElementById('view-title')?.focus();
            }}
          >
            OK
          </button>
        </div>
      )}
      <Panels key={generation} onPrefs={onPrefs} onRestored={afterRestore} />
    </section>
  );
}
