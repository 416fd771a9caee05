// Console input alone: bursts into the board's 255-byte ring, Ctrl-C taken out while code runs,
// a Ctrl-C burst held while the REPL catches up. The REPL's side is a real InputRing reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ConsoleInput } from '../src/consolein.mjs';
import { createInputRing, InputRing } from '../src/shared.mjs';

// What the REPL reads: every byte in the ring now.
function readAll(repl) {
  const bytes = [];
  for (let c = repl.take(); c >= 0; c = repl.take()) {
    bytes.push(c);
    repl.done();
  }
  return Buffer.from(bytes).toString('latin1');
}

async function until(done) {
  const deadline = Date.now() + 5000;
  while (!done() && Date.now() < deadline) await new Promise((r) => setImmediate(r));
}

// Waits until the REPL has read `want` from the ring (input let in by the poll timer).
async function readUntil(repl, want) {
  let got = '';
  await until(() => {
    got += readAll(repl);
    return got.length >= want.length;
  });
  return got;
}

const a = (n) => 'a'.repeat(n);

test('console input into the ring', async (t) => {
  const cases = [
    // [what, steps, what the REPL read at each read step, log, interrupts raised, { lenient, takes }]
    [
      'a burst beyond the ring keeps its first 255 bytes',
      [['push', a(300)], ['read']],
      [a(255)],
      ['input dropped 45'],
      0,
    ],
    [
      'a burst gets the room the ring has when it arrives',
      [['push', a(200)], ['push', `${a(54)}bc`], ['read']],
      [`${a(254)}b`],
      ['input dropped 1'],
      0,
    ],
    [
      'Ctrl-C while code runs interrupts and stays out of the ring',
      [['code', true], ['push', 'ab\x03cd'], ['read']],
      ['abcd'],
      [],
      1,
    ],
    [
      'the Ctrl-Cs of one burst are one interrupt, and none enters the ring',
      [['code', true], ['push', '\x03\x03a\x03'], ['read']],
      ['a'],
      [],
      1,
    ],
    [
      'Ctrl-C interrupts even with a full ring',
      [['push', a(255)], ['code', true], ['push', '\x03'], ['read']],
      [a(255)],
      [],
      1,
    ],
    ['Ctrl-C while no code runs is an ordinary byte', [['push', 'ab\x03'], ['read']], ['ab\x03'], [], 0],
    [
      'a Ctrl-C that the code ended before taking is an ordinary byte',
      [['code', true], ['push', '\x03'], ['read']],
      ['\x03'],
      [],
      0,
      { takes: false },
    ],
    [
      'a Ctrl-C burst waits while the REPL is behind, then enters the ring',
      [['push', 'x'], ['push', '\x03'], ['read'], ['read until', '\x03']],
      ['x', '\x03'],
      [],
      0,
    ],
    [
      'a Ctrl-C burst waits while the REPL is behind, and interrupts once code runs',
      [['push', 'x\r'], ['push', '\x03y'], ['code', true], ['interrupted'], ['read']],
      ['x\ry'],
      [],
      1,
    ],
    [
      '--lenient-input keeps what does not fit and lets it follow as the REPL reads',
      [['push', a(300)], ['read'], ['read until', a(45)]],
      [a(255), a(45)],
      [],
      0,
      { lenient: true },
    ],
  ];
  for (const [what, steps, reads, log, interrupts, { lenient = false, takes = true } = {}] of cases) {
    await t.test(what, async () => {
      const inputSab = createInputRing();
      const repl = new InputRing(inputSab);
      let running = false;
      const seen = { reads: [], log: [], interrupts: 0 };
      const input = new ConsoleInput({
        inputSab,
        lenient,
        codeRunning: () => running,
        interrupt: () => {
          if (takes) seen.interrupts++;
          return takes;
        },
        notify: () => {},
        log: (line) => seen.log.push(line),
      });
      try {
        for (const [step, arg] of steps) {
          if (step === 'push') input.push(Buffer.from(arg, 'latin1'));
          else if (step === 'code') running = arg;
          else if (step === 'read') seen.reads.push(readAll(repl));
          else if (step === 'read until') seen.reads.push(await readUntil(repl, arg));
          else await until(() => seen.interrupts > 0);
        }
      } finally {
        input.stop();
      }
      assert.deepEqual(seen, { reads, log, interrupts });
    });
  }
});
