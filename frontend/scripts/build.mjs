// Builds the page into a static folder: index.html plus assets/app.js and assets/app.css.
//
//   node scripts/build.mjs [OUT_DIR] [--dev]
//
// OUT_DIR defaults to $TILLHAVEN_FRONTEND_OUT, else frontend/dist. Only index.html and assets/ are
// replaced, so a folder that also holds other files (the teaching scripts under js/teaching) keeps
// them.
import { build } from 'esbuild';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const dev = args.includes('--dev');
const positional = args.filter((a) => !a.startsWith('--'));
const outDir = path.resolve(positional[0] || process.env.TILLHAVEN_FRONTEND_OUT || path.join(root, 'dist'));

// The server injects the session token after the first "<head>" and the teaching scripts before the
// first "</body>": a template without both exact texts would silently lose them.
const template = await readFile(path.join(root, 'src', 'index.html'), 'utf8');
for (const needed of ['<head>', '</body>']) {
  if (!template.includes(needed)) {
    console.error(`src/index.html must contain the exact text ${needed}`);
    process.exit(1);
  }
}

const assets = path.join(outDir, 'assets');
await rm(assets, { recursive: true, force: true });
await mkdir(assets, { recursive: true });

await build({
  entryPoints: { app: path.join(root, 'src', 'main.tsx') },
  outdir: assets,
  bundle: true,
  format: 'esm',
  // WebKitGTK 2.40 (Debian 12) and current Chromium both run ES2020.
  target: ['es2020', 'safari15'],
  minify: !dev,
  sourcemap: dev ? 'inline' : false,
  jsx: 'automatic',
  jsxImportSource: 'preact',
  legalComments: 'none',
  logLevel: 'warning',
  define: { 'process.env.NODE_ENV': dev ? '"development"' : '"production"' },
});
await writeFile(path.join(outDir, 'index.html'), template);

const js = await readFile(path.join(assets, 'app.js'));
const css = await readFile(path.join(assets, 'app.css'));
const kb = (n) => (n / 1024).toFixed(1) + ' KiB';
console.log(
  `built ${path.relative(process.cwd(), outDir) || '.'}: app.js ${kb(js.length)} (gzip ${kb(gzipSync(js).length)}), ` +
    `app.css ${kb(css.length)} (gzip ${kb(gzipSync(css).length)})`,
);
