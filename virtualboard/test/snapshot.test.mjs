// The board's snapshot of __main__ is Python code that the worker runs inside a sleep, while the
// user's code runs; a Ctrl-C that the main thread raises just then must still stop that code, as
// the board stops a sleep loop whenever a Ctrl-C comes. Across threads that moment lasts a few
// microseconds, so the real interpreter runs here in this one thread with the worker's pieces,
// where the Ctrl-C can be put right into it.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { loadInterpreter, importOurModules } from '../src/interpreter.mjs';
import { InterruptWords, WorkerInterrupts } from '../src/interrupt.mjs';
import { Snapshots } from '../src/snapshot.mjs';
import { createSharedState } from '../src/shared.mjs';
import { heapArea, GROW_PAGES } from '../src/heap.mjs';
import { DEFAULT_HEAP } from '../src/options.mjs';

let py;
let sys;
let words;
before(async () => {
  py = await loadInterpreter({
    heapArea: heapArea(DEFAULT_HEAP),
    growPages: GROW_PAGES,
    split: DEFAULT_HEAP,
    write: () => {},
  });
  // What our modules bind from _vb when they are imported; nothing here calls the rest.
  py.mp.registerJsModule('_vb', { split: () => 0, read_line: () => null, failed: () => 0, reporting: () => 0 });
  sys = importOurModules(py.mp, '/<vboard>');
  assert.ok(py.layout, "this interpreter's Ctrl-C words were found");
  words = new InterruptWords(py.memory.buffer, py.layout);
  py.mp.runPython('import machine as Velmor');
});

// Runs a little Python as the user's code: 'KeyboardInterrupt' when it was interrupted, else 'ran'.
function userCodeStep() {
  try {
    py.mp.runPython('for _ in range(2):\n    pass');
    return 'ran';
  } catch (e) {
    return e?.name === 'PythonError' ? e.type : String(e);
  }
}

test('a snapshot inside a run: a Ctrl-C raised just before it still reaches the running code', async (t) => {
  for (const { name, ctrlC, reaches, posted } of [
    { name: 'no Ctrl-C: the snapshot is taken, and nothing interrupts', ctrlC: false, reaches: 'ran', posted: 1 },
    { name: 'a Ctrl-C: the running code is interrupted', ctrlC: true, reaches: 'KeyboardInterrupt', posted: 0 },
  ]) {
    await t.test(name, () => {
      const { mem } = createSharedState();
      const intr = new WorkerInterrupts(mem, words);
      const sent = [];
      const snapshots = new Snapshots(
        (msg) => sent.push(msg),
        '',
        () => intr.raiseAgain(),
      );
      snapshots.sys = sys;
      intr.arm(); // code runs: a sleep of it takes the snapshot
      try {
        if (ctrlC) assert.ok(words.raiseIfRunning(mem), 'the main thread raised it');
        snapshots.take();
        assert.equal(words.pending(), ctrlC, 'a Ctrl-C waits for the running code');
        assert.equal(userCodeStep(), reaches);
        assert.equal(sent.length, posted);
        for (const msg of sent) {
          assert.equal(msg.t, 'snapshot');
          assert.match(msg.bindings, /(^|;)Velmor=machine(;|$)/);
        }
      } finally {
        intr.stop();
      }
    });
  }
});
