// Console output at the board's pace: paced as an ESP8266, what a program prints leaves no faster
// than the board's serial console takes it (consoleout.mjs); unpaced, as fast as it comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BoardProcess } from './helpers.mjs';
import { ESP8266_CONSOLE_RATE, ESP8266_UART_QUEUE } from '../src/consoleout.mjs';

const LINE = 200;
const LINES = 200;
const FLOOD = `for i in range(${LINES}): print('x' * ${LINE})`;
// What the flood sends: each line and its \r\n.
const BYTES = LINES * (LINE + 2);
// Bytes that may leave ahead of the serial line's rate: the command's echo and the prompt after
// it, a print's text written before its wait, the UART's queue, and what the board gathers while
// the queue is full.
const AHEAD = FLOOD.length + 8 + (LINE + 2) + 2 * ESP8266_UART_QUEUE;
// A frame holds what piled up while the board's main thread was busy elsewhere: on a loaded
// machine some hundreds of milliseconds' worth, never the flood in a few pieces.
const FRAME_MAX = BYTES / 5;

// Sends the flood and records each text frame that comes back: [ms since the flood was sent,
// bytes received since then].
async function flood(c) {
  const frames = [];
  let bytes = 0;
  const t0 = performance.now();
  const record = (data, isBinary) => {
    if (isBinary) return;
    bytes += data.length;
    frames.push([performance.now() - t0, bytes]);
  };
  c.ws.on('message', record);
  const from = c.text.length;
  c.send(`${FLOOD}\r\r`);
  await c.waitFor(`${'x'.repeat(LINE)}\r\n>>> `, from);
  c.ws.off('message', record);
  assert.equal(c.text.slice(from).split('x'.repeat(LINE)).length - 1, LINES);
  return frames;
}

test('--pace esp8266 sends console output no faster than the serial console of an ESP8266, and a Ctrl-C still stops a flood at once', async (t) => {
  const paced = await BoardProcess.start(['--pace', 'esp8266']);
  t.after(() => paced.stop());
  const c = await paced.login();
  t.after(() => c.close());

  // The schedule counts from the moment the flood was sent, before the board can have printed
  // anything, so a slow machine only ever puts a frame later than it, never ahead.
  const frames = await flood(c);
  for (const [ms, bytes] of frames) {
    const allowed = (ms * ESP8266_CONSOLE_RATE) / 1000 + AHEAD;
    assert.ok(bytes <= allowed, `${bytes} bytes after ${ms.toFixed(0)} ms: an ESP8266 sends at most ${allowed}`);
  }
  // And the flood leaves in pieces as it is printed, not gathered.
  let before = 0;
  for (const [ms, bytes] of frames) {
    assert.ok(bytes - before <= FRAME_MAX, `a frame of ${bytes - before} bytes after ${ms.toFixed(0)} ms`);
    before = bytes;
  }

  // Unpaced, the same lines come whole (how fast depends on the machine: bench/virtualboard.mjs).
  const free = await BoardProcess.start(['--pace', 'none']);
  t.after(() => free.stop());
  const f = await free.login();
  t.after(() => f.close());
  await flood(f);

  // A Ctrl-C stops a paced flood at once, with everything the program made kept (no restart of
  // the interpreter), and the board's traceback.
  const logFrom = paced.lines.length;
  const from = c.text.length;
  c.send('n = 0\r');
  await c.waitFor('>>> ', from);
  const at = c.text.length;
  c.send("while True: n += 1; print('y' * 200)\r\r");
  await c.waitFor(`${'y'.repeat(LINE)}\r\n`.repeat(20), at);
  c.send('\x03');
  await c.waitFor('KeyboardInterrupt: \r\n>>> ', at);
  assert.match(await c.line('print(n >= 20)'), /^True\r\n$/);
  assert.ok(!paced.lines.slice(logFrom).includes('restart'), paced.lines.slice(logFrom).join(' | '));
});
