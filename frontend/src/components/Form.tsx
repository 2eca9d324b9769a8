// Pieces every form of the page shares: reading a typed number, and the server's refusal shown
// beside the form that caused it.

/** A typed amount or percent: "$1,200.50" and "1200.5" alike; an error when empty or not a number. */
export function numberOf(text: string, what: string): number {
  const t = text.trim().replace(/[$,%]/g, '');
  const n = t === '' ? NaN : Number(t);
  if (!Number.isFinite(n)) throw new Error(`${what}: "${text}" is not a number`);
  if (n < 0) throw new Error(`${what} cannot be negative`);
  return n;
}

export function Problem({ text }: { text: string }) {
  return text ? (
    <p class="bad" role="alert">
      {text}
    </p>
  ) : null;
}
