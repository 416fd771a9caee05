import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Blockly, pythonGenerator, DOMParser, workspaceFrom } from './helpers/blockly.mjs';
import {
  generateCode,
  exportXml,
  importXml,
  deleteAllBlocks,
  ImportError,
  declaresDocumentType,
} from '../src/blocks/workspace_io.js';
import { toolboxBlocks } from '../src/blocks/toolbox.js';

const load = (ws, text) => importXml(Blockly, ws, text, DOMParser);
const python = (ws) => generateCode(pythonGenerator, ws);

function sampleWorkspace() {
  const blocks = toolboxBlocks()
    .map(({ kind, ...b }) => b)
    .filter((b) => b.type !== 'controls_flow_statements');
  return workspaceFrom([
    ...blocks,
    {
      type: 'procedures_defreturn',
      fields: { NAME: '加倍' },
      extraState: { params: [{ name: '数' }] },
      inputs: { RETURN: { block: { type: 'math_number', fields: { NUM: 2 } } } },
    },
  ]);
}

test('export then import restores the same blocks and the same Python', () => {
  const ws = sampleWorkspace();
  const xml = exportXml(Blockly, ws);
  const code = python(ws);
  const again = new Blockly.Workspace();
  load(again, xml);
  assert.equal(again.getAllBlocks(false).length, ws.getAllBlocks(false).length);
  assert.equal(python(again), code);
  assert.equal(exportXml(Blockly, again), xml);
});

test('the header of a new block file leaves an empty workspace', () => {
  for (const text of [
    '<!--code:blcokly xml2026-01-02 03:04:05 new file-->',
    '\uFEFF<?xml version="1.0"?>\n<!-- a -->\n<!-- b -->\n',
    '',
  ]) {
    const ws = sampleWorkspace();
    load(ws, text);
    assert.equal(ws.getAllBlocks(false).length, 0, JSON.stringify(text));
    assert.equal(python(ws), '');
  }
});

test('a header comment before the blocks is allowed', () => {
  const ws = new Blockly.Workspace();
  load(ws, '<!--code:blcokly xml2026-01-02 03:04:05-->\n<xml><block type="zentaro_stop"/></xml>');
  assert.match(python(ws), /Zentaro\.stop\(\)/);
});

test('text that is not a block file leaves the workspace as it was', () => {
  const cases = [
    ['malformed XML', '<xml><block type="zentaro_stop">'],
    ['cut off inside a tag', '<xml><block'],
    ['two dashes inside a comment', '<!-- a -- b --><xml><block type="zentaro_stop"/></xml>'],
    ['plain text', 'print("hello")'],
    ['wrong root', '<html><block type="zentaro_stop"/></html>'],
    ['unknown block type', '<xml><block type="zentaro_stop"/><block type="flying_car"/></xml>'],
    ['block without type', '<xml><block/></xml>'],
    [
      'a number where a statement belongs',
      '<xml><block type="zentaro_stop"/><block type="controls_if"><statement name="DO0"><block type="math_number"/></statement></block></xml>',
    ],
    [
      'a block in an input its parent lacks',
      '<xml><block type="controls_if"><statement name="ELSE7"><block type="zentaro_stop"/></statement></block></xml>',
    ],
  ];
  for (const [what, text] of cases) {
    const ws = sampleWorkspace();
    const before = exportXml(Blockly, ws);
    assert.throws(() => load(ws, text), ImportError, what);
    assert.equal(exportXml(Blockly, ws), before, `${what}: workspace unchanged`);
  }
});

test("a block over its input's shadow loads, and the shadow stays the default", () => {
  const ws = new Blockly.Workspace();
  load(
    ws,
    `<xml><block type="time_sleep_ms"><value name="MS"><shadow type="math_number"><field name="NUM">5</field></shadow>
      <block type="zentaro_light"/></value></block></xml>`,
  );
  assert.equal(ws.getAllBlocks(false).length, 2);
  assert.match(python(ws), /time\.sleep_ms\(int\(Zentaro\.light\(\)\)\)/);
  ws.getBlocksByType('zentaro_light', false)[0].dispose();
  assert.match(python(ws), /time\.sleep_ms\(5\)/);
});

test('a refused file leaves the undo history as it was', async () => {
  const ws = new Blockly.Workspace();
  const block = ws.newBlock('zentaro_stop'); // as the user adds a block: it goes into the history
  await new Promise((r) => setTimeout(r, 0)); // events reach the history on the next turn
  const history = ws.getUndoStack().map((e) => `${e.type} ${e.blockId}`);
  assert.deepEqual(history, [`create ${block.id}`]);
  assert.throws(
    () =>
      load(
        ws,
        '<xml><block type="controls_if"><statement name="DO0"><block type="math_number"/></statement></block></xml>',
      ),
    ImportError,
  );
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(
    ws.getUndoStack().map((e) => `${e.type} ${e.blockId}`),
    history,
  );
  assert.deepEqual(
    ws.getAllBlocks(false).map((b) => b.id),
    [block.id],
  );
});

// A document type declaration brings entities (a few hundred bytes that expand to gigabytes, or a
// file of the computer read in): such a text is refused before any parser sees it, however the
// declaration is dressed, and ordinary block files still load.
const NS = 'https://developers.google.com/blockly/xml';
const printing = (text) =>
  `<xml xmlns="${NS}"><block type="text_print"><value name="TEXT"><shadow type="text"><field name="TEXT">${text}</field></shadow></value></block></xml>`;
const bomb = readFileSync(new URL('../../tests/pages/fixtures/entity-bomb.xml', import.meta.url), 'utf8');

const documentTypes = [
  ['the entity bomb', bomb],
  ['an internal entity', `<!DOCTYPE xml [<!ENTITY a "x">]>${printing('&a;')}`],
  ['after a comment', `<!-- header -->\n<!DOCTYPE xml>${printing('a')}`],
  ['after a processing instruction', `<?pi data?><!DOCTYPE xml>${printing('a')}`],
  ['after a declaration naming UTF-16', `<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE xml>${printing('a')}`],
  [
    'after a declaration naming UTF-7',
    `<?xml version="1.0" encoding="UTF-7"?>+ADw-!DOCTYPE xml+AD4-<!DOCTYPE xml>${printing('a')}`,
  ],
  ['lower case', `<!doctype xml>${printing('a')}`],
  ['mixed case', `<!DocType xml>${printing('a')}`],
  ['blank space before it', ` \t\r\n<!DOCTYPE xml>${printing('a')}`],
  ['blank space inside it', `<!DOCTYPE\n\txml\n[\n<!ENTITY a "x" >\n]\n>${printing('&a;')}`],
  ['a byte order mark before it', `\uFEFF<!DOCTYPE xml>${printing('a')}`],
  ['parameter entities', `<!DOCTYPE xml [<!ENTITY % p "<!ENTITY a 'x'>"> %p;]>${printing('&a;')}`],
  ['an external entity', `<!DOCTYPE xml [<!ENTITY e SYSTEM "file:///etc/passwd">]>${printing('&e;')}`],
  ['an external subset', `<!DOCTYPE xml SYSTEM "http://127.0.0.1:1/x.dtd">${printing('a')}`],
  ['a public identifier', `<!DOCTYPE xml PUBLIC "-//X//DTD X//EN" "x.dtd">${printing('a')}`],
  ['an entity declared without a document type', `<!ENTITY a "x">${printing('&a;')}`],
  ['a document type after the root', `${printing('a')}<!DOCTYPE xml>`],
  ['a document type inside the root', `<xml xmlns="${NS}"><!DOCTYPE xml></xml>`],
  ['a conditional section', `<![INCLUDE[<!ENTITY a "x">]]>${printing('a')}`],
];

const blockFiles = [
  ['a file the page wrote', printing('hello'), "print('hello')"],
  ['a declaration naming UTF-8', `<?xml version="1.0" encoding="UTF-8"?>\n${printing('a')}`, "print('a')"],
  [
    'a mark, a declaration and the header of New',
    `\uFEFF<?xml version="1.0"?>\n<!--code:blcokly xml2026-01-02 03:04:05 new file-->\n${printing('a')}`,
    "print('a')",
  ],
  ['the text of a declaration, escaped', printing('&lt;!DOCTYPE html&gt;'), "print('<!DOCTYPE html>')"],
  ['the five predefined entities', printing('&lt;&gt;&amp;&quot;&apos;'), `print('<>&"\\'')`],
  ['character references', printing('&#x4F60;&#22909;'), "print('你好')"],
  [
    'a CDATA section',
    `<xml xmlns="${NS}"><block type="text_print"><value name="TEXT"><shadow type="text"><field name="TEXT"><![CDATA[a < b]]></field></shadow></value></block></xml>`,
    "print('a < b')",
  ],
];

test('a text that may declare a document type is refused before it is parsed', () => {
  let parsed = 0;
  class CountingParser extends DOMParser {
    parseFromString(...args) {
      parsed += 1;
      return super.parseFromString(...args);
    }
  }
  for (const [what, text] of documentTypes) {
    assert.equal(declaresDocumentType(text), true, what);
    const ws = sampleWorkspace();
    const before = exportXml(Blockly, ws);
    assert.throws(
      () => importXml(Blockly, ws, text, CountingParser),
      (err) => err instanceof ImportError && /DOCTYPE/.test(err.message),
      what,
    );
    assert.equal(parsed, 0, `${what}: parsed`);
    assert.equal(exportXml(Blockly, ws), before, `${what}: workspace unchanged`);
  }
});

test('ordinary block files still load', () => {
  for (const [what, text, code] of blockFiles) {
    assert.equal(declaresDocumentType(text), false, what);
    const ws = new Blockly.Workspace();
    load(ws, text);
    assert.equal(python(ws).trim(), code, what);
  }
});

test('delete all blocks empties the workspace', () => {
  const ws = sampleWorkspace();
  deleteAllBlocks(ws);
  assert.equal(ws.getAllBlocks(false).length, 0);
  assert.equal(python(ws), '');
});
