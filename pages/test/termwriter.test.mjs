import test from 'node:test';
import assert from 'node:assert/strict';
import { TerminalWriter, SLICE, MAX_PENDING, KEEP, skippedLine } from '../src/webrepl/termwriter.js';

// A terminal that takes its writes when the test says so, and frames run by hand.
function rig() {
  const r = { writes: [], done: [], frames: [], timeouts: [] };
  r.writer = new TerminalWriter({
    write: (text, done) => {
      r.writes.push(text);
      r.done.push(done);
    },
    frame: (fn) => r.frames.push(fn),
    timers: { setTimeout: (fn) => r.timeouts.push(fn) - 1, clearTimeout: () => {} },
  });
  r.frame = () => r.frames.splice(0).forEach((fn) => fn());
  r.take = () => r.done.splice(0).forEach((fn) => fn());
  return r;
}

test('text goes to the terminal once a frame, in order, one write at a time', () => {
  const r = rig();
  for (let i = 0; i < 1000; i++) r.writer.push(`${i}\r\n`);
  assert.equal(r.writes.length, 0, 'nothing before the frame');
  r.frame();
  assert.equal(r.writes.length, 1, 'all of it in one write');
  r.writer.push('a');
  r.writer.push('b');
  r.frame();
  assert.equal(r.writes.length, 1, 'no second write before the terminal took the first');
  r.take();
  r.frame();
  assert.deepEqual(r.writes.slice(1), ['ab']);
  assert.equal(r.writes.join(''), Array.from({ length: 1000 }, (_, i) => `${i}\r\n`).join('') + 'ab');
  r.take();
  assert.ok(r.writer.idle);
});

test('a hidden page still writes, by the timer', () => {
  const r = rig();
  r.writer.push('x');
  r.timeouts.splice(0).forEach((fn) => fn());
  assert.deepEqual(r.writes, ['x']);
  r.frame();
  assert.equal(r.writes.length, 1, 'once only');
});

test('a write holds at most one slice, never half a character pair', () => {
  const r = rig();
  r.writer.push('a'.repeat(SLICE - 1) + '😀' + 'b'.repeat(10));
  r.frame();
  assert.equal(r.writes[0].length, SLICE - 1);
  r.take();
  r.frame();
  assert.equal(r.writes[1], '😀' + 'b'.repeat(10));
});

test('text beyond what the terminal can take is cut to its last part, at a line start, and said so', () => {
  const r = rig();
  r.writer.push('first\r\n');
  r.frame(); // the terminal is busy with this meanwhile
  const line = `${'x'.repeat(198)}\r\n`;
  const lines = Math.ceil(MAX_PENDING / line.length) + 10;
  for (let i = 0; i < lines; i++) r.writer.push(line);
  r.writer.push('>>> ');
  assert.ok(r.writer.size <= MAX_PENDING, 'the pending text stays bounded');
  let shown = '';
  for (let i = 0; i < 100 && !r.writer.idle; i++) {
    r.take();
    r.frame();
  }
  r.take();
  shown = r.writes.slice(1).join('');
  assert.ok(shown.endsWith(`${line}>>> `), 'the last text is there');
  assert.ok(shown.length <= KEEP + 200 + SLICE);
  const cut = r.writer.skipped;
  assert.ok(cut > 0);
  assert.equal(cut % line.length, 0, 'whole lines left out');
  assert.ok(shown.startsWith(skippedLine(cut)));
  assert.equal(
    shown.length - skippedLine(cut).length + cut,
    lines * line.length + 4,
    'every character shown or counted',
  );
});
