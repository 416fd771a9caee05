// Block page, headless: Python generation, XML export and XML import of a
// workspace of 500 blocks. Prints the median of several runs in ms.
//   node bench/pages-blocks.mjs [runs]
import { performance } from 'node:perf_hooks';
import { Blockly, pythonGenerator, DOMParser } from '../pages/test/helpers/blockly.mjs';
import { generateCode, exportXml, importXml } from '../pages/src/blocks/workspace_io.js';

const runs = Number(process.argv[2] || 15);

// A program as pupils build it: loops and ifs around board calls, with
// values plugged into the calls. 100 groups of 5 blocks.
function buildWorkspace() {
  const ws = new Blockly.Workspace();
  for (let g = 0; g < 100; g++) {
    const state = {
      type: 'controls_if',
      x: 0,
      y: g * 200,
      inputs: {
        IF0: { block: { type: 'zentaro_line', fields: { N: String((g % 2) + 1) } } },
        DO0: {
          block: {
            type: 'zentaro_motor',
            fields: { WHICH: '1' },
            inputs: { SPEED: { block: { type: 'zentaro_light' } } },
            next: { block: { type: 'zentaro_stop' } },
          },
        },
      },
    };
    Blockly.serialization.blocks.append(state, ws);
  }
  return ws;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function time(fn) {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

const ws = buildWorkspace();
const blocks = ws.getAllBlocks(false).length;
const xml = exportXml(Blockly, ws);
const results = { generate: [], export: [], import: [] };
for (let i = 0; i < runs; i++) {
  results.generate.push(time(() => generateCode(pythonGenerator, ws)));
  results.export.push(time(() => exportXml(Blockly, ws)));
  const target = new Blockly.Workspace();
  results.import.push(time(() => importXml(Blockly, target, xml, DOMParser)));
  target.dispose();
}
console.log(`blocks: ${blocks}, XML ${xml.length} chars, ${runs} runs (headless Blockly in Node)`);
for (const [k, v] of Object.entries(results)) console.log(`${k}: median ${median(v).toFixed(1)} ms`);
