// Readings of the debt list that the page shows beside the engine's figures.
import type { ClearedAt, Debt, HistoryRow } from './api';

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

/**
 * For months 1..`months` of a payoff plan (this month is month 1), the total of today's balances
 * of the debts not yet cleared at that month's end. The simulator answers when each debt clears,
 * not a balance for every month, so the line steps down as each one clears; a debt the plan does
 * not clear stays counted.
 */
export function openBalancesByMonth(debts: Debt[], clearedAt: Record<string, ClearedAt>, months: number): number[] {
  const values: number[] = [];
  for (let m = 1; m <= months; m++) {
    values.push(
      debts.reduce((sum, d) => {
        const cleared = clearedAt[d.name]?.month;
        return cleared !== undefined && cleared <= m ? sum : sum + (debtBalance(d) ?? 0);
      }, 0),
    );
  }
  return values;
}
