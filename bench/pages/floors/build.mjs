// Builds the page benchmark's floor pages (not part of the program) into a folder:
//   node bench/pages/floors/build.mjs --outdir DIR
// writes DIR/blockly/blockly.html with Blockly's media beside it and DIR/xterm/xterm.html, bundled
// by the pages package's esbuild for the same engine, with the same Blockly plugins as the pages.

import { createRequire } from 'node:module';
import { cp, mkdir, copyFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const pagesDir = resolve(here, '../../../pages');
const modules = join(pagesDir, 'node_modules');
const { build } = createRequire(join(pagesDir, 'package.json'))('esbuild');
const { blocklyMessagesAsData, eagerBlocklyFactories } = await import(join(pagesDir, 'bundleplugins.mjs'));

const at = process.argv.indexOf('--outdir');
if (at < 0 || !process.argv[at + 1]) {
  console.error('usage: node build.mjs --outdir DIR');
  process.exit(2);
}
const out = resolve(process.argv[at + 1]);
const floors = ['blockly', 'xterm'];

try {
  await build({
    absWorkingDir: here,
    entryPoints: floors.map((f) => ({ in: `${f}.mjs`, out: join(f, f) })),
    outdir: out,
    nodePaths: [modules],
    bundle: true,
    format: 'iife',
    target: 'chrome87',
    platform: 'browser',
    minify: true,
    legalComments: 'linked',
    logLevel: 'warning',
    plugins: [blocklyMessagesAsData, eagerBlocklyFactories],
  });
  for (const f of floors) {
    await mkdir(join(out, f), { recursive: true });
    await copyFile(join(here, `${f}.html`), join(out, f, `${f}.html`));
  }
  await cp(join(modules, 'blockly', 'media'), join(out, 'blockly', 'media'), { recursive: true });
} catch (err) {
  console.error(err.message || err);
  process.exit(1);
}
