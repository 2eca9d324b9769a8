// A titled region of a view, with its loading and failure states written once. Titles are
// unique within a view, so they name the region's heading.
import type { ComponentChildren } from 'preact';
import type { Loaded } from '../load';

interface PanelProps<T> {
  title: string;
  loaded: Loaded<T>;
  children: (data: T) => ComponentChildren;
  wide?: boolean;
}

export function Panel<T>({ title, loaded, children, wide }: PanelProps<T>) {
  const id = `panel-${title.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
  return (
    <section class={wide ? 'panel panel-wide' : 'panel'} aria-labelledby={id} aria-busy={loaded.state === 'loading'}>
      <h2 id={id}>{title}</h2>
      {loaded.state === 'loading' && <p class="muted">Loading…</p>}
      {loaded.state === 'failed' && <p class="muted">Could not load this: {loaded.message}</p>}
      {loaded.state === 'ready' && children(loaded.data)}
    </section>
  );
}
