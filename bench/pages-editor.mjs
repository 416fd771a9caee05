// Python editor, without the view: a 10,000-line file made into an editor
// state, parsed whole and checked for syntax errors. Prints medians in ms.
// The view's own share is measured in the web engine (see the pages report).
//   node bench/pages-editor.mjs [runs]
import { performance } from 'node:perf_hooks';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../pages/package.json', import.meta.url));
const { EditorState } = require('@codemirror/state');
const { ensureSyntaxTree } = require('@codemirror/language');
const { python } = require('@codemirror/lang-python');
const { findSyntaxProblems } = await import('../pages/src/editor/syntax_hints.js');

const runs = Number(process.argv[2] || 9);
const lines = [];
for (let i = 0; i < 2500; i++) {
  lines.push(`def f${i}(a, b):`, `    # 注释 ${i}`, `    return (a + b) * ${i}`, '');
}
lines[5000] = 'if x > 1';
const text = `${lines.join('\n')}\n`;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const res = { create: [], parse: [], check: [] };
let problems = 0;
for (let r = 0; r < runs; r++) {
  let t = performance.now();
  const state = EditorState.create({ doc: text, extensions: [python()] });
  res.create.push(performance.now() - t);
  t = performance.now();
  const tree = ensureSyntaxTree(state, state.doc.length, 60000);
  res.parse.push(performance.now() - t);
  t = performance.now();
  problems = findSyntaxProblems(tree, state.doc).length;
  res.check.push(performance.now() - t);
}
console.log(`lines: ${lines.length}, ${text.length} chars, problems found: ${problems}, ${runs} runs`);
for (const [k, v] of Object.entries(res)) console.log(`${k}: median ${median(v).toFixed(1)} ms`);
