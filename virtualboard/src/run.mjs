// A run of Python code, as the board's REPL makes one (a line, a program, the boot files): only
// inside it does a Ctrl-C interrupt and may the heap grow (heap.mjs). The RUN word tells the main
// thread; it may end a run that does not take its Ctrl-C, and then this interpreter must stop.
import { RUN, RUN_IDLE, RUN_CODE, INTR } from './shared.mjs';

export class Runs {
  // `intr` is the WorkerInterrupts, `py` the loaded interpreter, `snapshots` the Snapshots.
  constructor({ mem, intr, py, snapshots }) {
    Object.assign(this, { mem, intr, py, snapshots });
  }

  begin() {
    this.snapshots.take();
    if (!this.intr.words) Atomics.store(this.mem, INTR, 0);
    Atomics.store(this.mem, RUN, RUN_CODE);
    this.py.allowGrowth(true);
  }

  // 'ended' when the main thread has taken this interpreter over, 'late' when a Ctrl-C came after
  // the code had finished (the board would have read it as an ordinary byte), else 'done'.
  end() {
    this.py.allowGrowth(false);
    const late = this.intr.stop();
    if (Atomics.compareExchange(this.mem, RUN, RUN_CODE, RUN_IDLE) !== RUN_CODE) return 'ended';
    return late ? 'late' : 'done';
  }

  // Timer callbacks and pin interrupts while the REPL waits: code, but no Ctrl-C interrupts them.
  // False when the main thread has taken this interpreter over.
  idle(fn) {
    Atomics.store(this.mem, RUN, RUN_CODE);
    this.py.allowGrowth(true);
    fn();
    this.py.allowGrowth(false);
    if (Atomics.compareExchange(this.mem, RUN, RUN_CODE, RUN_IDLE) !== RUN_CODE) return false;
    Atomics.store(this.mem, INTR, 0);
    return true;
  }
}
