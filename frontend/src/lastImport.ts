// The latest bank file stored, kept as a setting so Home can say what came in last, in any window
// or browser and after a restart. Every import passes through the page (the Downloads watcher only
// queues files), so the page is where it is written.
import { api } from './api';
import { count, dateTime, plural } from './format';

export const LAST_IMPORT_KEY = 'last_import';

export interface LastImport {
  /** Local date-time, "YYYY-MM-DDTHH:MM". */
  at: string;
  file: string;
  account: string;
  created: number;
  duplicates: number;
}

function localNow(now: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}T${p(now.getHours())}:${p(now.getMinutes())}`;
}

/** Keeps the import just stored; a failure to keep it is not the import's failure. */
export function recordLastImport(entry: Omit<LastImport, 'at'>, now: Date = new Date()): Promise<void> {
  const value: LastImport = { at: localNow(now), ...entry };
  return api.settings.update({ [LAST_IMPORT_KEY]: JSON.stringify(value) }).then(
    () => undefined,
    () => undefined,
  );
}

/** The kept import, or null when there is none or it cannot be read. */
export function readLastImport(settings: Record<string, string> | null | undefined): LastImport | null {
  const text = settings?.[LAST_IMPORT_KEY];
  if (!text) return null;
  try {
    const v = JSON.parse(text) as Partial<LastImport>;
    const n = (x: unknown) => typeof x === 'number' && Number.isFinite(x) && x >= 0;
    if (typeof v.at !== 'string' || typeof v.file !== 'string' || typeof v.account !== 'string') return null;
    if (!n(v.created) || !n(v.duplicates)) return null;
    return v as LastImport;
  } catch {
    return null;
  }
}

/** "statement.csv into Chase checking on Mar 5, 2026 at 2:07 PM: 12 new transactions, 3 already there." */
export function lastImportSentence(li: LastImport): string {
  const parts = [plural(li.created, 'new transaction')];
  if (li.duplicates > 0) parts.push(`${count(li.duplicates)} already there`);
  return `${li.file} into ${li.account} on ${dateTime(li.at)}: ${parts.join(', ')}.`;
}
