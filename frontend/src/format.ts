// Every figure and date the page shows is written here: US dollars, US dates, month counts.
// Dates travel as "YYYY-MM-DD" and months as "YYYY-MM"; they are read as calendar values, never
// through Date parsing, which would shift them by the time zone.

const dollars = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
const wholeDollars = new Intl.NumberFormat('en-US', {
  style: 'currency',
  currency: 'USD',
  maximumFractionDigits: 0,
  minimumFractionDigits: 0,
});
const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

const DASH = '—';

/** $1,234.56; null (not entered, or not computable) shows as a dash, never as $0.00. */
export function money(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return DASH;
  return dollars.format(value === 0 ? 0 : value); // no "-$0.00"
}

/** $1,235: for the figures the engine rounds to whole dollars. */
export function moneyWhole(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return DASH;
  const rounded = Math.round(value);
  return wholeDollars.format(rounded === 0 ? 0 : rounded);
}

const counts = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** 12,345: every count the page shows (rows, transactions, files). */
export function count(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return DASH;
  return counts.format(value);
}

/** "1 row", "12,345 rows": a count with its noun, singular for exactly one. */
export function plural(value: number, one: string, many = `${one}s`): string {
  return `${count(value)} ${value === 1 ? one : many}`;
}

/** "Mar 5, 2026 at 2:07 PM" from a local "YYYY-MM-DD HH:MM[:SS]" or ISO date-time (no zone shift). */
export function dateTime(iso: string | null | undefined): string {
  if (!iso) return DASH;
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(iso);
  if (!m) return dateShort(iso);
  const hour = Number(m[4]);
  const h12 = hour % 12 === 0 ? 12 : hour % 12;
  return `${dateShort(iso)} at ${h12}:${m[5]} ${hour < 12 ? 'AM' : 'PM'}`;
}

/** 22.99% from a rate stored in percent. */
export function percent(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return DASH;
  return `${Number(value.toFixed(2))}%`;
}

function parseMonthKey(key: string): [number, number] | null {
  const m = /^(\d{4})-(\d{2})/.exec(key);
  if (!m) return null;
  const month = Number(m[2]);
  return month >= 1 && month <= 12 ? [Number(m[1]), month] : null;
}

/** "March 2027" from "2027-03"; an unreadable key is shown as it came. */
export function monthName(key: string | null | undefined): string {
  if (!key) return DASH;
  const ym = parseMonthKey(key);
  return ym ? `${MONTHS[ym[1] - 1]} ${ym[0]}` : key;
}

/** "Mar 5, 2026" from "2026-03-05" (or a date-time beginning so). */
export function dateShort(iso: string | null | undefined): string {
  if (!iso) return DASH;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!m) return iso;
  const month = Number(m[2]);
  if (month < 1 || month > 12) return iso;
  return `${MONTHS[month - 1].slice(0, 3)} ${Number(m[3])}, ${m[1]}`;
}

/** The local month as "YYYY-MM", the same month the server's engines start from. */
export function currentMonthKey(now: Date = new Date()): string {
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
}

/** The key `offset` months after `key` (offset 0 is `key` itself). */
export function addMonths(key: string, offset: number): string {
  const ym = parseMonthKey(key);
  if (!ym) return key;
  const index = ym[0] * 12 + (ym[1] - 1) + offset;
  const year = Math.floor(index / 12);
  return `${String(year).padStart(4, '0')}-${String((index % 12) + 1).padStart(2, '0')}`;
}

/** "1 month", "2 years", "3 years 4 months". */
export function duration(months: number): string {
  const whole = Math.max(0, Math.round(months));
  const years = Math.floor(whole / 12);
  const rest = whole % 12;
  const part = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`;
  if (years === 0) return part(rest, 'month');
  return rest === 0 ? part(years, 'year') : `${part(years, 'year')} ${part(rest, 'month')}`;
}

/** "12.3 KB" */
export function fileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return DASH;
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}
