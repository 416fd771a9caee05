// Builds the pages into a run folder:
//   node pages/build.mjs --outdir DIR
// writes DIR/blockly_index/blockly2python.html, DIR/editor/editor.html,
// DIR/webrepl/webrepl.html (with the plotter's chart bundle, loaded on first
// use), DIR/virtualcar/virtualcar.html and DIR/class/class.html (the hidden page of the class window), each with its bundle and style sheet beside it,
// and Blockly's media under DIR/blockly_index/media.

import { build } from 'esbuild';
import { cp, mkdir, copyFile, access, readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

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

// Blockly's messages come as a module of plain data and as an ES module that re-exports each of
// the 700-odd messages by name (another 40 kB to parse at every start); the page takes the data.
const blocklyMessagesAsData = {
  name: 'blockly-messages-as-data',
  setup(b) {
    b.onResolve({ filter: /^blockly\/msg\/[\w-]+$/ }, (args) => ({
      path: join(here, 'node_modules', `${args.path}.js`),
    }));
  },
};

// Blockly's own bundles are one function each, called once at start. Passed as a plain argument,
// the engine first skims such a function and parses it in full again when it is called; in
// brackets it is compiled in one go, which saves about a tenth of the program's processor time
// at start.
const UMD_FACTORY = '}(this, function(';
const UMD_END = '}));';
const eagerBlocklyFactories = {
  name: 'eager-blockly-factories',
  setup(b) {
    b.onLoad({ filter: /[\\/]blockly[\\/](blockly|blocks|python)_compressed\.js$/ }, async (args) => {
      const text = await readFile(args.path, 'utf8');
      const start = text.indexOf(UMD_FACTORY);
      const end = text.lastIndexOf(UMD_END);
      if (start < 0 || end < start) return null; // another layout: bundled as it is
      return {
        contents: `${text.slice(0, start)}}(this, (function(${text.slice(start + UMD_FACTORY.length, end)}})));${text.slice(end + UMD_END.length)}`,
        loader: 'js',
      };
    });
  },
};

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
