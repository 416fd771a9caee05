// The modules bound in __main__ (such as `Velmor` after `import Velmor`), sent to the main thread
// whenever they change. Should the main thread have to replace this interpreter (a Ctrl-C that
// Python did not take), the fresh one imports them again, so that a program's names for the
// board's modules still work.

export class Snapshots {
  // `post(msg)` sends to the main thread; `bindings` are the ones the main thread has already.
  constructor(post, bindings) {
    this.post = post;
    this.bindings = bindings;
    this.sys = null; // our _vbsys module, once imported
    this.last = 0;
  }

  take() {
    if (!this.sys) return;
    try {
      const bindings = this.sys.snapshot();
      if (bindings !== null && bindings !== this.bindings) {
        this.bindings = bindings;
        this.post({ t: 'snapshot', bindings });
      }
    } catch {
      // a broken __main__ must not break the board
    }
    this.last = performance.now();
  }

  // Inside long runs (Python's sleeps), at most every `ms`.
  takeEvery(ms) {
    if (performance.now() - this.last > ms) this.take();
  }
}
