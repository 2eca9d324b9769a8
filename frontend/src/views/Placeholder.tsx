// A view that is not built yet: its heading, so that navigation and focus already work.
export function Placeholder({ title }: { title: string }) {
  return (
    <section aria-labelledby="view-title">
      <h1 id="view-title" tabIndex={-1}>
        {title}
      </h1>
      <p class="muted">This view is coming in a later version.</p>
    </section>
  );
}
