// Lines over months (one series, or several compared), drawn with uPlot in the theme's colours
// and resized with its container, with one month optionally marked. The table beside it carries
// the same figures for screen readers.
import { useEffect, useRef, useState } from 'preact/hooks';
import uPlot from 'uplot';
import { moneyWhole, monthName } from '../format';

export interface Series {
  label: string;
  values: number[];
}

interface Props {
  label: string;
  months: string[]; // "YYYY-MM", ascending
  values?: number[]; // one series, named by the label
  series?: Series[]; // or several: the first is drawn solid, the others dashed
  mark?: { index: number; label: string }; // a month drawn as a vertical line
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

export function BalanceChart({ label, months, values, series, mark }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const dark = useDarkScheme();
  const lines: Series[] = series ?? [{ label, values: values ?? [] }];

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const ink = cssVar(el, '--muted', '#6b7280');
    const line = cssVar(el, '--accent', '#2563eb');
    const other = cssVar(el, '--text', '#1f2937');
    const markInk = cssVar(el, '--good', '#15803d');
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
      series: [
        {},
        ...lines.map((l, i) =>
          i === 0
            ? { label: l.label, stroke: line, width: 2, fill: line + '22', points: { show: months.length < 24 } }
            : { label: l.label, stroke: other, width: 1.5, dash: [6, 4], points: { show: false } },
        ),
      ],
      hooks: mark
        ? {
            draw: [
              (u: uPlot) => {
                const x = Math.round(u.valToPos(mark.index, 'x', true));
                const ctx = u.ctx;
                ctx.save();
                ctx.strokeStyle = markInk;
                ctx.fillStyle = markInk;
                ctx.lineWidth = 2 * devicePixelRatio;
                ctx.setLineDash([4 * devicePixelRatio, 3 * devicePixelRatio]);
                ctx.beginPath();
                ctx.moveTo(x, u.bbox.top);
                ctx.lineTo(x, u.bbox.top + u.bbox.height);
                ctx.stroke();
                ctx.font = `${12 * devicePixelRatio}px system-ui, sans-serif`;
                const width = ctx.measureText(mark.label).width;
                // The label sits left of the line when it would run off the plot's right edge.
                const left = x + 6 * devicePixelRatio + width > u.bbox.left + u.bbox.width;
                ctx.textAlign = left ? 'right' : 'left';
                ctx.fillText(mark.label, x + (left ? -6 : 6) * devicePixelRatio, u.bbox.top + 14 * devicePixelRatio);
                ctx.restore();
              },
            ],
          }
        : undefined,
    };
    const plot = new uPlot(opts, [months.map((_m, i) => i), ...lines.map((l) => l.values)], el);
    const observer = new ResizeObserver(() => plot.setSize({ width: Math.max(200, el.clientWidth), height: 160 }));
    observer.observe(el);
    return () => {
      observer.disconnect();
      plot.destroy();
    };
  }, [label, months.join(','), JSON.stringify(lines), mark?.index, mark?.label, dark]);

  return (
    <div class="chart-box">
      <div
        class="chart"
        ref={box}
        role="img"
        aria-label={`${label}, ${monthName(months[0])} to ${monthName(months[months.length - 1])}`}
      />
      {lines.length > 1 && (
        <div class="chart-legend" aria-hidden="true">
          {lines.map((l, i) => (
            <span key={l.label} class={i === 0 ? 'chart-key chart-key-main' : 'chart-key chart-key-other'}>
              {l.label}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
