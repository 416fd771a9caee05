import test from 'node:test';
import assert from 'node:assert/strict';
import {
  encodeRunLine,
  encodePaste,
  looksLikePaste,
  ConsoleTracker,
  splitPieces,
  echoBytes,
  PASTE_BANNER,
  utf8Bytes,
} from '../src/webrepl/console.js';

test('host texts become one REPL line', () => {
  const cases = [
    ['interrupt alone is the byte 0x03', '\x03', '\x03'],
    [
      'end-reset keeps its line feed as backslash-n',
      "Velmor.set('endReset()\n',34)",
      "Velmor.set('endReset()\\n',34)\r",
    ],
    ['run command', "exec(open('./main2.py').read(),globals())", "exec(open('./main2.py').read(),globals())\r"],
    ['carriage return and tab', 'a="\r\t"', 'a="\\r\\t"\r'],
    ['Chinese text', "print('你好')", "print('\\u4f60\\u597d')\r"],
    ['astral character', "s='😀'", "s='\\U0001f600'\r"],
    ['interrupt inside a text', 'a\x03', 'a\\x03\r'],
  ];
  for (const [what, text, line] of cases) {
    assert.equal(encodeRunLine(text), line, what);
    const body = line === '\x03' ? line : line.slice(0, -1);
    if (line !== '\x03') assert.match(body, /^[\x20-\x7e]*$/, `${what}: printable ASCII only`);
  }
});

test('multi-line pastes use paste mode', () => {
  assert.equal(encodePaste('if x:\r\n    y()\n'), '\x05if x:\r    y()\r\x04');
  assert.equal(looksLikePaste('print(1)\r'), false, 'a single line with Enter is typed');
  assert.equal(looksLikePaste('a\rb'), true);
  assert.equal(looksLikePaste('\x1b[A'), false);
  assert.equal(looksLikePaste('x'), false);
});

test('input is cut into pieces the board can take, between characters', () => {
  const text = `${'a'.repeat(127)}小${'b'.repeat(300)}😀\r`;
  const pieces = splitPieces(text, 128);
  assert.equal(pieces.join(''), text);
  for (const p of pieces) assert.ok(utf8Bytes(p) <= 128, `${utf8Bytes(p)} bytes`);
  assert.equal(pieces[0], 'a'.repeat(127), 'a character is not cut in two');
  assert.deepEqual(splitPieces(''), []);
  // The echo that proves a piece read: typed, printable ASCII and a line end's \r\n; in paste mode
  // every byte, the banner for Ctrl-E, and a new `=== ` line for each line end.
  assert.equal(echoBytes('ab\r小\x05'), 4);
  assert.equal(echoBytes('\x05a小\r\x04', true), PASTE_BANNER.length + 1 + 3 + 6 + 2);
});

test('console tracker: login and prompt', async (t) => {
  await t.test('right password', () => {
    const c = new ConsoleTracker();
    c.received('Pass');
    assert.equal(c.passwordPrompted, false);
    c.received('word: ');
    assert.equal(c.passwordPrompted, true);
    c.received('\r\nWebREPL connected\r\n>');
    assert.equal(c.loggedIn, true);
    assert.equal(c.atPrompt, false, 'prompt not complete');
    c.received('>> ');
    assert.equal(c.atPrompt, true);
    c.sent();
    assert.equal(c.atPrompt, false, 'busy after input until the next prompt');
    c.received("print('>>> ')\r\n");
    assert.equal(c.atPrompt, false);
    c.received('>>> \r\n>>> ');
    assert.equal(c.atPrompt, true);
  });
  await t.test('wrong password', () => {
    const c = new ConsoleTracker();
    c.received('Password: ');
    c.received('\r\nAccess denied\r\n');
    assert.equal(c.denied, true);
    assert.equal(c.loggedIn, false);
    assert.equal(c.atPrompt, false);
  });
  await t.test('a prompt before login is not the REPL prompt', () => {
    const c = new ConsoleTracker();
    c.received('>>> ');
    assert.equal(c.atPrompt, false);
  });
});
