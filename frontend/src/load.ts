// Loading one piece of a view: its data, its failure, and a way to ask again.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { reportError } from './components/Toasts';

export type Loaded<T> = { state: 'loading' } | { state: 'ready'; data: T } | { state: 'failed'; message: string };

export function useLoad<T>(load: () => Promise<T>, deps: unknown[] = []): [Loaded<T>, () => void] {
  const [value, setValue] = useState<Loaded<T>>({ state: 'loading' });
  const [round, setRound] = useState(0);
  useEffect(() => {
    let current = true;
    load().then(
      (data) => current && setValue({ state: 'ready', data }),
      (error: unknown) => {
        if (!current) return;
        setValue({ state: 'failed', message: error instanceof Error ? error.message : String(error) });
        reportError(error);
      },
    );
    return () => {
      current = false;
    };
  }, [round, ...deps]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  return [value, reload];
}
