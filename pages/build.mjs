// Builds the pages into a run folder:
//   node pages/build.mjs --outdir DIR
// writes DIR/blockly_index/blockly2python.html, DIR/editor/editor.html,
// DIR/webrepl/webrepl.html (with the plotter's chart bundle, loaded on first
// use), DIR/virtualcar/virtualcar.html and DIR/class/class.html (the hidden page of the class window), each with its bundle and style sheet beside it,
// and Blockly's media under DIR/blockly_index/media.

import { build } from 'esbuild';
import { cp, mkdir, copyFile, access } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { blocklyMessagesAsData, eagerBlocklyFactories } from './bundleplugins.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const args = { outdir: null, minify: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--outdir') args.outdir = argv[++i];
    else if (a.startsWith('--outdir=')) args.outdir = a.slice('--outdir='.length);
    else if (a === '--no-minify') args.minify = false;
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!args.outdir) throw new Error('usage: node build.mjs --outdir DIR [--no-minify]');
  return args;
}

const pages = [
  { folder: 'blockly_index', name: 'blockly2python', src: 'src/blocks' },
  { folder: 'editor', name: 'editor', src: 'src/editor' },
  { folder: 'webrepl', name: 'webrepl', src: 'src/webrepl' },
  { folder: 'virtualcar', name: 'virtualcar', src: 'src/virtualcar' },
  { folder: 'class', name: 'class', src: 'src/class' },
];

// Scripts that a page fetches itself once it needs them, kept out of its first script.
const lazyScripts = [{ in: 'src/blocks/python_view_entry.js', out: 'blockly_index/python_view' }];

async function main() {
  const { outdir, minify } = parseArgs(process.argv.slice(2));
  const out = resolve(outdir);
  try {
    await access(join(here, 'node_modules', 'esbuild'));
  } catch {
    throw new Error(`the page packages are not installed: run "npm ci" in ${here}`);
  }
  await build({
    absWorkingDir: here,
    entryPoints: [
      ...pages.map((p) => ({ in: join(p.src, 'main.js'), out: join(p.folder, p.name) })),
      ...lazyScripts,
      // The REPL page's chart, loaded when the plotter is first turned on.
      { in: 'src/webrepl/plotchart.js', out: 'webrepl/plotchart' },
    ],
    outdir: out,
    bundle: true,
    format: 'iife',
    target: 'chrome87',
    platform: 'browser',
    minify,
    legalComments: 'linked',
    logLevel: 'warning',
    plugins: [blocklyMessagesAsData, eagerBlocklyFactories],
  });
  for (const p of pages) {
    await mkdir(join(out, p.folder), { recursive: true });
    await copyFile(join(here, p.src, `${p.name}.html`), join(out, p.folder, `${p.name}.html`));
  }
  await cp(join(here, 'node_modules', 'blockly', 'media'), join(out, 'blockly_index', 'media'), {
    recursive: true,
  });
}

main().catch((err) => {
  console.error(err.message || err);
  process.exit(1);
});
