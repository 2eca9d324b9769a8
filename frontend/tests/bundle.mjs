// Bundles a TypeScript module of the page into a temporary ES module that Node can import, so
// tests exercise the code the page runs (esbuild, as for the page itself).
import { build } from 'esbuild';
import { mkdtemp } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export async function importTs(relative) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tillhaven-fe-test-'));
  const outfile = path.join(dir, path.basename(relative).replace(/\.tsx?$/, '.mjs'));
  await build({
    entryPoints: [path.join(frontendDir, relative)],
    outfile,
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    logLevel: 'error',
  });
  return import(pathToFileURL(outfile).href);
}
