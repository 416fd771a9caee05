// A Ctrl-C that meets the board's own Python: the worker runs Python of ours inside a run (a
// snapshot of __main__ in a sleep, the report of a failure), and a Ctrl-C that the main thread
// raises just then must do what it does on the board, whose own code there is C and is never
// interrupted. Across threads such a moment lasts microseconds, so the real interpreter runs here
// in this one thread with the worker's pieces, where the Ctrl-C can be put right into it.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { loadInterpreter, importOurModules } from '../src/interpreter.mjs';
import { boardModule } from '../src/hostwall.mjs';
import { InterruptWords, WorkerInterrupts } from '../src/interrupt.mjs';
import { Snapshots } from '../src/snapshot.mjs';
import { ConsoleOut } from '../src/consoleout.mjs';
import { createSharedState } from '../src/shared.mjs';
import { heapArea, GROW_PAGES } from '../src/heap.mjs';
import { DEFAULT_HEAP } from '../src/options.mjs';

const PY_DIR = '/<vboard>';
let py;
let sys;
let words;
let out = null; // the console of the case that runs
let onReporting = () => {};
before(async () => {
  py = await loadInterpreter({
    heapArea: heapArea(DEFAULT_HEAP),
    growPages: GROW_PAGES,
    split: DEFAULT_HEAP,
    write: (chunk) => {
      for (const b of chunk) out?.push(b);
    },
  });
  // What our modules bind from _vb when they are imported; nothing here calls the rest.
  py.mp.registerJsModule(
    '_vb',
    boardModule({
      split: ['', () => 0],
      read_line: ['', () => null],
      failed: ['', () => 0],
      term: ['', () => 0],
      reporting: [
        'n',
        (on) => {
          out?.report(on);
          onReporting(on);
          return 0;
        },
      ],
    }),
  );
  sys = importOurModules(py.mp, PY_DIR);
  assert.ok(py.layout, "this interpreter's Ctrl-C words were found");
  words = new InterruptWords(py.memory.buffer, py.layout);
  py.mp.runPython('import machine as Velmor');
  py.FS.writeFile('/fails.py', "raise ValueError('bad')\n");
  py.mp.runPython("def failing_cb():\n    raise ValueError('bad')");
});

// Code runs (armed, as in a run) while fn is called; `mem` is for the main thread's side.
function whileCodeRuns(fn) {
  const { mem } = createSharedState();
  const intr = new WorkerInterrupts(mem, words);
  intr.arm();
  try {
    return fn({ mem, intr });
  } finally {
    intr.stop();
  }
}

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
      const sent = [];
      whileCodeRuns(({ mem, intr }) => {
        const snapshots = new Snapshots(
          (msg) => sent.push(msg),
          '',
          () => intr.raiseAgain(),
        );
        snapshots.sys = sys;
        if (ctrlC) assert.ok(words.raiseIfRunning(mem), 'the main thread raised it');
        snapshots.take();
        assert.equal(words.pending(), ctrlC, 'a Ctrl-C waits for the running code');
        assert.equal(userCodeStep(), reaches);
      });
      assert.equal(sent.length, posted);
      for (const msg of sent) {
        assert.equal(msg.t, 'snapshot');
        assert.match(msg.bindings, /(^|;)Velmor=machine(;|$)/);
      }
    });
  }
});

test('a failure reported while a Ctrl-C comes: the console shows what follows at once', async (t) => {
  const runs = [
    [
      'a boot file',
      () => sys.run_file('fails.py'),
      1,
      'Traceback (most recent call last):\r\n  File "fails.py", line 1',
    ],
    ['a timer callback', () => sys.call(py.mp.pyimport('__main__').failing_cb), 2, '\r\n  File "<stdin>", line 2'],
  ];
  for (const [what, run, result, where] of runs) {
    for (const ctrlC of [false, true]) {
      await t.test(`${what}${ctrlC ? ', a Ctrl-C while its traceback is printed' : ''}`, () => {
        const text = [];
        out = new ConsoleOut((data) => text.push(Buffer.from(data).toString('latin1')), PY_DIR);
        try {
          whileCodeRuns(({ mem }) => {
            onReporting = (on) => {
              if (on && ctrlC) assert.ok(words.raiseIfRunning(mem), 'the main thread raised it');
            };
            assert.equal(run(), result);
          });
          // A line not ended yet, as the REPL's prompt is.
          py.mp.runPython("print('>>> ', end='')");
          out.flush();
        } finally {
          onReporting = () => {};
          out = null;
        }
        const shown = text.join('');
        assert.ok(shown.includes(where), shown);
        assert.ok(shown.endsWith('ValueError: bad\r\n>>> '), JSON.stringify(shown));
      });
    }
  }
});
