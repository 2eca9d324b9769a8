// A line of one series over months, drawn with uPlot in the theme's colours and resized with its
// container. The table beside it carries the same figures for screen readers.
import { useEffect, useRef, useState } from 'preact/hooks';
import uPlot from 'uplot';
import { moneyWhole, monthName } from '../format';

interface Props {
  label: string;
  months: string[]; // "YYYY-MM", ascending
  values: number[];
}

/** "Jan 2026" from "2026-01". */
function shortMonth(key: string): string {
  return monthName(key).replace(/^(\w{3})\w*/, '$1');
}

/** At most `most` evenly spaced indices of `count` points, the last always among them. */
function tickIndices(count: number, most: number): number[] {
  const step = Math.max(1, Math.ceil(count / most));
  const ticks: number[] = [];
  for (let i = (count - 1) % step; i < count; i += step) ticks.push(i);
  return ticks;
}

/** Whether the system is in dark mode now; the canvas holds colours, so it is redrawn on a change. */
function useDarkScheme(): boolean {
  const query = matchMedia('(prefers-color-scheme: dark)');
  const [dark, setDark] = useState(query.matches);
  useEffect(() => {
    const onChange = (e: MediaQueryListEvent) => setDark(e.matches);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return dark;
}

function cssVar(el: Element, name: string, fallback: string): string {
  return getComputedStyle(el).getPropertyValue(name).trim() || fallback;
}

export function BalanceChart({ label, months, values }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const dark = useDarkScheme();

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
      legend: { show: false },
      cursor: { drag: { x: false, y: false } },
      // Months are the points themselves (one per recorded month), not a time scale.
      scales: {
        x: { time: false, range: () => [-0.3, months.length - 0.7] },
        y: { range: (_u, _min, max) => [0, max > 0 ? max * 1.1 : 1] },
      },
      axes: [
        {
          ...axis,
          splits: () => tickIndices(months.length, Math.max(2, Math.floor(el.clientWidth / 90))),
          values: (_u, ticks) => ticks.map((i) => shortMonth(months[i] ?? '')),
        },
        { ...axis, size: 70, values: (_u, ticks) => ticks.map((t) => moneyWhole(t)) },
      ],
      series: [{}, { label, stroke: line, width: 2, fill: line + '22', points: { show: values.length < 24 } }],
    };
    const plot = new uPlot(opts, [months.map((_m, i) => i), values], el);
    const observer = new ResizeObserver(() => plot.setSize({ width: Math.max(200, el.clientWidth), height: 160 }));
    observer.observe(el);
    return () => {
      observer.disconnect();
      plot.destroy();
    };
  }, [label, months.join(','), values.join(','), dark]);

  return (
    <div
      class="chart"
      ref={box}
      role="img"
      aria-label={`${label}, ${monthName(months[0])} to ${monthName(months[months.length - 1])}`}
    />
  );
}
