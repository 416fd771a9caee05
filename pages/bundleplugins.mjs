// How the pages bundle Blockly, shared by the pages' build and the benchmarks' floor pages
// (bench/pages/floors), so that both run the same Blockly.

import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// Blockly's messages come as a module of plain data and as an ES module that re-exports each of
// the 700-odd messages by name (another 40 kB to parse at every start); the page takes the data.
export const blocklyMessagesAsData = {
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
export const eagerBlocklyFactories = {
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
