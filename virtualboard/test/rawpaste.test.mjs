// Raw-paste alone: which bytes of the raw REPL ask for it, and the window reader's answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RawPasteGate, readPaste, memoryErrorText } from '../src/rawpaste.mjs';

test('raw-paste requests: Ctrl-E X Ctrl-A at the start of a raw line, anything else passes as it came', async (t) => {
  const E = 5;
  const A = 0x41;
  const cases = [
    // [what, mode, bytes read, bytes the interpreter gets, commands]
    ['the request', 'raw', [E, A, 1], [], [A]],
    ['another command is still a request (answered R\\x00)', 'raw', [E, 0x42, 1], [], [0x42]],
    ['Ctrl-E, Ctrl-B', 'raw', [E, 2], [E, 2], []],
    ['Ctrl-E, A, then not Ctrl-A', 'raw', [E, A, A], [E, A, A], []],
    ['inside a line', 'raw', [0x78, E, A, 1], [0x78, E, A, 1], []],
    ['after Ctrl-D ended the line', 'raw', [0x78, 4, E, A, 1], [0x78, 4], [A]],
    ['two requests in a row', 'raw', [E, A, 1, E, A, 1], [], [A, A]],
    ['friendly prompt', 'friendly', [E, A, 1], [E, A, 1], []],
  ];
  for (const [what, mode, read, passed, commands] of cases) {
    await t.test(what, () => {
      const gate = new RawPasteGate();
      const got = { passed: [], commands: [] };
      for (const c of read) {
        const step = gate.take(c, mode);
        if (step?.command !== undefined) got.commands.push(step.command);
        for (const b of step?.pass ?? []) {
          got.passed.push(b);
          gate.passed(b, mode === 'raw', mode);
        }
      }
      assert.deepEqual(got, { passed, commands });
    });
  }
});

// A program of n bytes whose lines are 16 bytes long.
const program = (n) =>
  'x = 1234567890\n'
    .padEnd(16, '#')
    .repeat(Math.ceil(n / 16))
    .slice(0, n);

test('raw-paste reader: \\x01 per 128 bytes read, \\x04 at the end, early errors skip to the end', async (t) => {
  const cases = [
    // [what, input, { max, failAtLines }, what the board sent, result, line counts checked at borders]
    ['a program shorter than a window', `${program(100)}\x04`, {}, '\x04', { program: program(100) }, []],
    ['one \\x01 per whole window', `${program(300)}\x04`, {}, '\x01\x01\x04', { program: program(300) }, [8, 16]],
    ['exactly one window', `${program(128)}\x04`, {}, '\x01\x04', { program: program(128) }, [8]],
    [
      'a border is checked only when lines were completed since the last one',
      `x = 1\n${'#'.repeat(294)}\x04`,
      {},
      '\x01\x01\x04',
      { program: `x = 1\n${'#'.repeat(294)}` },
      [1],
    ],
    ['Ctrl-C ends the reading', `${program(200)}\x03`, {}, '\x01\x04', { error: 'KeyboardInterrupt: \n' }, [8]],
    [
      'an error found at a border: \\x04 at once, the rest up to \\x04 skipped',
      `${program(300)}\x04`,
      { failAtLines: 8 },
      '\x04',
      { error: 'E 8\n' },
      [8],
    ],
    [
      'a program beyond the room',
      `${program(150)}\x04`,
      { max: 140 },
      '\x01\x04',
      { error: memoryErrorText(140) },
      [8],
    ],
    [
      'a program beyond the room ends the reading at the next border',
      `${program(300)}\x04`,
      { max: 140 },
      '\x01\x04',
      { error: memoryErrorText(140) },
      [8],
    ],
  ];
  for (const [what, input, { max, failAtLines = Infinity }, sent, result, checks] of cases) {
    await t.test(what, () => {
      const bytes = Buffer.from(`${input}after`, 'latin1');
      let at = 0;
      const take = () => {
        assert.ok(at < bytes.length, 'read past the input');
        return bytes[at++];
      };
      let out = '';
      const sink = { raw: (b) => (out += Buffer.from(b).toString('latin1')), flush: () => {} };
      const checked = [];
      const check = (src, len, lines) => {
        checked.push(lines);
        return lines >= failAtLines ? `E ${lines}\n` : null;
      };
      const r = readPaste(take, sink, check, max);
      assert.equal(out, sent);
      assert.deepEqual(r.error ? { error: r.error } : { program: r.src.subarray(0, r.len).toString('latin1') }, result);
      assert.deepEqual(checked, checks);
      // The reading stops right after the end, whatever follows.
      assert.equal(bytes.subarray(at).toString('latin1'), 'after');
    });
  }
});
