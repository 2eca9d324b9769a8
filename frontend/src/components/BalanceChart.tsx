// A line of one series over months, drawn with uPlot in the theme's colours and resized with its
// container. The table beside it carries the same figures for screen readers.
import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';
import { moneyWhole, monthName } from '../format';

interface Props {
  label: string;
  months: string[]; // "YYYY-MM", ascending
  values: number[];
}

function monthStart(key: string): number {
  const [y, m] = key.split('-').map(Number);
  return Date.UTC(y, m - 1, 1) / 1000;
}

function cssVar(el: Element, name: string, fallback: string): string {
  return getComputedStyle(el).getPropertyValue(name).trim() || fallback;
}

export function BalanceChart({ label, months, values }: Props) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const ink = cssVar(el, '--muted', '#6b7280');
    const line = cssVar(el, '--accent', '#2563eb');
    const grid = cssVar(el, '--border', '#e5e7eb');
    const axis = { stroke: ink, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid, width: 1 } };
    const opts: uPlot.Options = {
      width: Math.max(200, el.clientWidth),
      height: 160,
      tzDate: (ts) => uPlot.tzDate(new Date(ts * 1e3), 'Etc/UTC'),
      legend: { show: false },
      cursor: { drag: { x: false, y: false } },
      scales: { x: { time: true } },
      axes: [
        {
          ...axis,
          values: (_u, ticks) =>
            ticks.map((t) => monthName(new Date(t * 1000).toISOString().slice(0, 7)).replace(/^(\w{3})\w*/, '$1')),
        },
        { ...axis, size: 70, values: (_u, ticks) => ticks.map((t) => moneyWhole(t)) },
      ],
      series: [{}, { label, stroke: line, width: 2, fill: line + '22', points: { show: values.length < 24 } }],
    };
    const plot = new uPlot(opts, [months.map(monthStart), values], el);
    const observer = new ResizeObserver(() => plot.setSize({ width: Math.max(200, el.clientWidth), height: 160 }));
    observer.observe(el);
    return () => {
      observer.disconnect();
      plot.destroy();
    };
  }, [label, months.join(','), values.join(',')]);

  return (
    <div
      class="chart"
      ref={box}
      role="img"
      aria-label={`${label}, ${monthName(months[0])} to ${monthName(months[months.length - 1])}`}
    />
  );
}
