import 'uplot/dist/uPlot.min.css';
import './styles.css';
import { render } from 'preact';
import { App } from './app';

// A file dropped anywhere but the Import view's drop zone would make the browser (or the window)
// open it in place of Tillhaven: outside the zone a drop is refused, and the cursor says so.
addEventListener('dragover', (e) => {
  if (e.defaultPrevented) return;
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
});
addEventListener('drop', (e) => {
  if (!e.defaultPrevented) e.preventDefault();
});

const root = document.getElementById('app');
if (root) {
  root.textContent = '';
  render(<App />, root);
}
