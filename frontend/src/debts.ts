// Readings of the debt list that the page shows beside the engine's figures.
import type {
  Debt,
  DecisionImpact,
  DoNothingNote,
  HistoryRow,
  MonthlyHonestNo,
  OneTimeHonestNo,
  SaveFirstPlan,
  SolutionPath,
} from './api';
import { duration, money, moneyWhole } from './format';

/** The balance a debt is counted at: the current one, else the one it was recorded with. */
export function debtBalance(d: Debt): number | null {
  return d.current_balance ?? d.begin_balance;
}

/**
 * Total owed per recorded month, over the given debts only. A debt with no row for a month counts
 * at its latest earlier balance (a month it was simply not recorded is not a month it was paid
 * off), and at nothing before its first row.
 */
export function totalByMonth(
  history: Record<string, HistoryRow[]>,
  debtIds: Set<number>,
): { months: string[]; values: number[] } {
  const series = Object.entries(history)
    .filter(([id]) => debtIds.has(Number(id)))
    .map(([, rows]) => rows.filter((r) => r.balance !== null).sort((a, b) => a.month.localeCompare(b.month)));
  const months = [...new Set(series.flatMap((rows) => rows.map((r) => r.month)))].sort();
  const values = months.map((m) =>
    series.reduce((sum, rows) => {
      let last: number | null = null;
      for (const r of rows) if (r.month <= m) last = r.balance;
      return sum + (last ?? 0);
    }, 0),
  );
  return { months, values };
}

// ---------------------------------------------------------------------------------------------
// Sentences about the payoff plan and a purchase, written from the engine's figures. `monthOf`
// names the month a count of months ends in (this month being month 1), so the sentences do not
// depend on today's date.

export type MonthOf = (months: number) => string;
type Plan = { months: number; totalInterest: number } | null | undefined;

/**
 * One money format for the figures of one sentence: whole dollars when every figure is a whole
 * number of dollars, cents for all of them as soon as one has cents.
 */
export function moneyFor(...values: (number | null | undefined)[]): (value: number | null | undefined) => string {
  const cents = values.some((v) => typeof v === 'number' && Number.isFinite(v) && Math.round(v * 100) % 100 !== 0);
  return cents ? money : moneyWhole;
}

/** "Paying $1,500 now and $45 a month" for a one-time and a monthly cost (either may be 0). */
export function purchaseWhat(oneTime: number, monthly: number): string {
  const f = moneyFor(oneTime, monthly);
  if (oneTime > 0 && monthly > 0) return `Paying ${f(oneTime)} now and ${f(monthly)} a month`;
  return oneTime > 0 ? `Paying ${f(oneTime)}` : `Paying ${f(monthly)} a month`;
}

function interestClause(extra: number | null | undefined, f: (v: number) => string): string {
  if (extra === null || extra === undefined || extra === 0) return 'costs no extra interest';
  return extra > 0 ? `costs ${f(extra)} more in interest` : `saves ${f(-extra)} in interest`;
}

/** What a purchase does to the debt-free date and the interest, as one sentence. */
export function impactSentence(
  d: Pick<DecisionImpact, 'base' | 'after' | 'months_delta' | 'interest_delta'>,
  oneTime: number,
  monthly: number,
  monthOf: MonthOf,
): string {
  const what = purchaseWhat(oneTime, monthly);
  if (!d.base)
    return 'Your monthly debt budget does not cover the minimum payments today, so there is no date to move.';
  if (!d.after || d.months_delta === null)
    return `${what} would leave your minimum payments uncovered, so there would be no debt-free date.`;
  const f = moneyFor(oneTime, monthly, d.interest_delta);
  const m = d.months_delta;
  const interest = interestClause(d.interest_delta, f);
  if (m === 0) {
    const joint = d.interest_delta !== null && d.interest_delta > 0 ? ', but' : ' and';
    return `${what} does not move your debt-free date (still ${monthOf(d.base.months)})${joint} ${interest}.`;
  }
  const way = m > 0 ? 'later' : 'sooner';
  return `${what} moves your debt-free date ${duration(Math.abs(m))} ${way}, from ${monthOf(d.base.months)} to ${monthOf(d.after.months)}, and ${interest}.`;
}

/** What saving for the purchase first changes: when it is bought, and not the interest when both are equal. */
export function saveFirstSentences(plan: SaveFirstPlan, cardInterest: number | null | undefined): string[] {
  const f = moneyFor(plan.monthly, plan.price, plan.interest_paying_cash, cardInterest);
  const out: string[] = [];
  out.push(
    plan.monthly !== null && plan.monthly > 0 && plan.months_to_save !== null
      ? `Setting aside ${f(plan.monthly)} a month, what is left above your minimum payments, you would have ${f(plan.price)} in ${duration(plan.months_to_save)}.`
      : 'Nothing is left above your minimum payments to save it from.',
  );
  const date =
    plan.months_delta > 0
      ? `still moves your debt-free date ${duration(plan.months_delta)}`
      : 'does not move your debt-free date';
  const cash = plan.interest_paying_cash;
  const same = cardInterest === null || cardInterest === undefined || cardInterest === cash;
  // Saving first and paying now may cost the same interest: said as "the same", never as a
  // figure "instead of" itself, and never as "no extra interest" when both cost some.
  const interest = !same
    ? `${interestClause(cash, f)} instead of ${f(cardInterest)}`
    : cash === 0
      ? 'costs no extra interest'
      : cash > 0
        ? `costs the same ${f(cash)} more in interest as paying now`
        : `saves the same ${f(-cash)} in interest as paying now`;
  out.push(`Paid from savings it ${date} and ${interest}; the purchase also stays off a card.`);
  return out;
}

function capital(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** How the two payoff orders compare, from each one's plan (null: no date under that order). */
export function orderComparison(avalanche: Plan, snowball: Plan, monthOf: MonthOf): string {
  if (!avalanche || !snowball) return '';
  const diff = snowball.months - avalanche.months;
  const interest = snowball.totalInterest - avalanche.totalInterest;
  const f = moneyFor(interest);
  const cheaper = interest > 0 ? 'avalanche' : 'snowball';
  const interestPart = interest === 0 ? 'the same interest' : `${f(Math.abs(interest))} less interest under ${cheaper}`;
  if (diff === 0)
    return `Avalanche and snowball finish the same month, ${monthOf(avalanche.months)}, with ${interestPart}.`;
  const [fast, slow] = diff > 0 ? ['Avalanche', 'snowball'] : ['Snowball', 'avalanche'];
  return `${fast} finishes ${duration(Math.abs(diff))} sooner than ${slow}, with ${interestPart}.`;
}

/** The note on waiting and on the payoff order that stands beside a priced purchase. */
export function waitingSentences(note: DoNothingNote, monthOf: MonthOf): string[] {
  const out = [
    `From ${monthOf(note.free_from_months + 1)}, once your debts are paid off, a purchase has no debt-free date left to delay.`,
  ];
  const o = note.optimal_order;
  if (o) {
    const f = moneyFor(o.interest_better);
    const interest =
      o.interest_better === 0
        ? 'with the same interest'
        : o.interest_better > 0
          ? `and ${o.strategy} saves ${f(o.interest_better)} in interest`
          : `though ${o.alternative} would save ${f(-o.interest_better)} in interest`;
    out.push(
      o.months_better > 0
        ? `Your ${o.strategy} order already finishes ${duration(o.months_better)} sooner than ${o.alternative}, ${interest}.`
        : `${capital(o.strategy)} and ${o.alternative} finish the same month, ${interest}.`,
    );
  }
  return out;
}

function names(items: SolutionPath['items']): string {
  const list = items.map((i) => i.name).filter((n): n is string => !!n);
  if (list.length <= 1) return list[0] ?? '';
  return `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
}

/**
 * One way to pay for a purchase, as a sentence: what to do, and what it does to the date.
 * `lever` is the monthly amount a "put more toward debt" path stands for.
 */
export function pathSentence(p: SolutionPath, monthOf: MonthOf, lever: number | null | undefined): string {
  // The figures this path's sentence says, so that one with cents does not put cents on the rest.
  const said =
    p.kind === 'substitution' ? p.items.map((i) => i.price) : p.kind === 'monthly' ? [lever] : [p.frees_monthly];
  const f = moneyFor(...said);
  const effect = !p.closes
    ? `your debt-free date still moves ${duration(p.cost_months ?? 0)}`
    : p.cost_months !== null && p.cost_months < 0
      ? `your debt-free date comes ${duration(-p.cost_months)} sooner than today`
      : 'your debt-free date holds';
  const freed = p.frees_monthly ?? 0;
  switch (p.kind) {
    case 'reallocation':
      return `Move ${f(freed)} a month from ${names(p.items)} to your debts: ${effect}.`;
    case 'trim':
      return `Cancel ${names(p.items)} (${f(freed)} a month) and put it toward your debts: ${effect}.`;
    case 'timing': {
      const name = /^wait for (.+)$/.exec(p.label)?.[1] ?? 'your next debt';
      const when = p.available_in_months !== null ? monthOf(p.available_in_months) : 'later';
      return `Wait until ${name} is paid off in ${when}, which frees ${f(freed)} a month: ${effect}.`;
    }
    case 'substitution': {
      const rungs = p.items
        .filter((i) => i.price !== undefined)
        .map((i) =>
          i.months_delta
            ? `one at ${f(i.price)} moves your debt-free date ${duration(i.months_delta)}`
            : `one at ${f(i.price)} does not move it`,
        );
      return `Choose a cheaper version: ${rungs.join('; ')}.`;
    }
    case 'monthly':
      return lever
        ? `Put ${f(lever)} a month more toward your debts: ${effect}.`
        : `Put more toward your debts each month: ${effect}.`;
    default:
      return `${capital(p.label)}: ${effect}.`;
  }
}

/** The paths that hold the date, and the ones that only soften the delay, each kept in rank order. */
export function splitPaths(paths: SolutionPath[]): { holding: SolutionPath[]; softening: SolutionPath[] } {
  return { holding: paths.filter((p) => p.closes), softening: paths.filter((p) => !p.closes) };
}

/** The honest no of a one-time cost: no path holds the date, and the nearest true figure. */
export function oneTimeHonestNo(h: OneTimeHonestNo): string[] {
  const f = moneyFor(h.nearest_monthly, h.named_total, ...h.named_sources.map((s) => s.monthly));
  const out = [`Nothing on record holds your debt-free date for this purchase: it moves it ${duration(h.gap_months)}.`];
  out.push(
    h.reachable && h.nearest_monthly !== null
      ? `Holding the date would take ${f(h.nearest_monthly)} a month more toward your debts.`
      : 'No monthly amount within reach would hold it.',
  );
  if (h.named_sources.length > 0)
    out.push(
      `The money your budget can name: ${h.named_sources.map((s) => `${s.name} ${f(s.monthly)} a month`).join(', ')}${
        h.named_total !== null ? `, ${f(h.named_total)} a month in all` : ''
      }.`,
    );
  return out;
}

/** The honest no of a monthly cost the minimums could not carry (the headline already says so). */
export function monthlyHonestNo(h: MonthlyHonestNo, monthOf: MonthOf): string[] {
  const w = h.after_waiting;
  const f = moneyFor(h.max_payable_monthly, w?.frees_monthly, w?.max_payable_monthly);
  const out: string[] = [
    h.max_payable_monthly !== null && h.max_payable_monthly > 0
      ? `The most a new monthly cost could be today is ${f(h.max_payable_monthly)} a month.`
      : 'Today there is no room for a new monthly cost.',
  ];
  if (w)
    out.push(
      `Once ${w.name} is paid off in ${monthOf(w.available_in_months)}, ${f(w.frees_monthly)} a month is freed and up to ${f(w.max_payable_monthly)} a month would fit: ${w.enough ? 'enough for this cost' : 'still short of this cost'}.`,
    );
  return out;
}

/** Rows of the payoff chart's table: each month's month-end total under both orders. */
export function scheduleRows(
  avalanche: number[] | undefined,
  snowball: number[] | undefined,
): { month: number; avalanche: number; snowball: number }[] {
  const a = avalanche ?? [];
  const s = snowball ?? [];
  const n = Math.max(a.length, s.length);
  // A plan that has ended owes nothing in the months the other one still runs.
  return Array.from({ length: n }, (_x, i) => ({ month: i + 1, avalanche: a[i] ?? 0, snowball: s[i] ?? 0 }));
}
