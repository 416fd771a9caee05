// The REPL mode tracker alone: the mode told from the end of the console output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { modeAfter, ReplMode } from '../src/replmode.mjs';

test('the REPL mode from the end of the console output', async (t) => {
  const cases = [
    // [what, output tail, mode before, mode after]
    ['Ctrl-A enters the raw REPL', 'raw REPL; CTRL-B to exit\r\n>', 'friendly', 'raw'],
    ['the end of a raw run', 'OK42\r\n\x04\x04>', 'friendly', 'raw'],
    ['Ctrl-B leaves it', 'MicroPython v1.27.0\r\nType "help()" for more information.\r\n>>> ', 'raw', 'friendly'],
    ['a continuation line', 'while True: pass\r\n... ', 'friendly', 'friendly'],
    ['Ctrl-E enters paste mode', 'paste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ', 'friendly', 'paste'],
    ['a prompt-like text inside a line tells nothing', 'print(">>> ")', 'raw', 'raw'],
    ['a lone > is not the raw prompt', 'x = 1 >', 'friendly', 'friendly'],
    ['program output tells nothing', 'hello\r\n', 'paste', 'paste'],
  ];
  for (const [what, tail, before, after] of cases) {
    await t.test(what, () => assert.equal(modeAfter(tail, before), after));
  }
});

test('the tracker reports a change once', () => {
  const seen = [];
  const repl = new ReplMode('friendly', (m) => seen.push(m));
  for (const tail of ['>>> ', 'raw REPL; CTRL-B to exit\r\n>', 'OK\x04\x04>', '=== ', '=== ', '>>> '])
    repl.update(tail);
  assert.deepEqual(seen, ['raw', 'paste', 'friendly']);
  assert.equal(repl.current, 'friendly');
});
