// The modules bound in __main__ (such as `Velmor` after `import Velmor`), sent to the main thread
// whenever they change. Should the main thread have to replace this interpreter (a Ctrl-C that
// Python did not take), the fresh one imports them again, so that a program's names for the
// board's modules still work.
// A snapshot taken inside a run (a sleep) is Python code, so a Ctrl-C that the main thread raises
// meanwhile is taken by the snapshot; it belongs to the running code, which must still see it.

// What _vbsys.snapshot() returns when it took a Ctrl-C.
const TOOK_INTERRUPT = 1;

export class Snapshots {
  // `post(msg)` sends to the main thread; `bindings` are the ones the main thread has already;
  // `raiseAgain()` hands a Ctrl-C that a snapshot took back to the running code.
  constructor(post, bindings, raiseAgain) {
    this.post = post;
    this.bindings = bindings;
    this.raiseAgain = raiseAgain;
    this.sys = null; // our _vbsys module, once imported
    this.last = 0;
  }

  take() {
    if (!this.sys) return;
    let bindings = null;
    try {
      bindings = this.sys.snapshot();
    } catch (e) {
      // A second Ctrl-C can end the snapshot on its way out; anything else: a broken __main__,
      // which must not break the board.
      if (e?.name === 'PythonError' && e.type === 'KeyboardInterrupt') bindings = TOOK_INTERRUPT;
    }
    if (bindings === TOOK_INTERRUPT) this.raiseAgain();
    else if (typeof bindings === 'string' && bindings !== this.bindings) {
      this.bindings = bindings;
      this.post({ t: 'snapshot', bindings });
    }
    this.last = performance.now();
  }

  // Inside long runs (Python's sleeps), at most every `ms`.
  takeEvery(ms) {
    if (performance.now() - this.last > ms) this.take();
  }
}
