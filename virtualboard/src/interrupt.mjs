// Ctrl-C as the board's input handler raises it: while code runs (MicroPython's interrupt
// character is then Ctrl-C), it stores MicroPython's pending KeyboardInterrupt, which Python takes
// between two bytecodes. The interpreter's memory is shared, so the main thread stores it from
// outside while Python runs, and the worker takes one that our stand-ins meet (a sleep, a pin
// call, input()). The words and their addresses come from the interpreter's code (wasm.mjs); when
// they could not be found, the board falls back to the INTR word, which only our stand-ins see.
import { INTR, IWRITE } from './shared.mjs';

const CTRL_C = 3;
const NO_CHAR = -1; // the interrupt character while no code runs

// MicroPython's own words for a KeyboardInterrupt in the interpreter's memory.
export class InterruptWords {
  constructor(buffer, layout) {
    this.i32 = new Int32Array(buffer);
    this.i16 = new Int16Array(buffer);
    this.layout = layout;
  }

  // True while code runs: the REPL sets the interrupt character only then.
  codeRunning() {
    return Atomics.load(this.i32, this.layout.interruptChar >> 2) === CTRL_C;
  }

  setChar(c) {
    Atomics.store(this.i32, this.layout.interruptChar >> 2, c);
  }

  // What mp_sched_keyboard_interrupt stores.
  raise() {
    const L = this.layout;
    Atomics.store(this.i32, L.kbdTraceback >> 2, 0);
    Atomics.store(this.i32, L.pendingException >> 2, L.kbdException);
    if (L.schedState !== null) Atomics.compareExchange(this.i16, L.schedState >> 1, L.schedIdle, L.schedPending);
  }

  // The main thread's side: raises it if code runs, telling the worker through IWRITE meanwhile
  // (see WorkerInterrupts.stop). True when code ran.
  raiseIfRunning(mem) {
    Atomics.store(mem, IWRITE, 1);
    const running = this.codeRunning();
    if (running) this.raise();
    Atomics.store(mem, IWRITE, 0);
    return running;
  }

  pending() {
    return Atomics.load(this.i32, this.layout.pendingException >> 2) === this.layout.kbdException;
  }

  clear() {
    const L = this.layout;
    Atomics.store(this.i32, L.pendingException >> 2, 0);
    if (L.schedState !== null) Atomics.compareExchange(this.i16, L.schedState >> 1, L.schedPending, L.schedIdle);
  }
}

// Whether the words found are the right ones: what the main thread does to interrupt, done once
// here, must make Python raise KeyboardInterrupt. `runPython` runs a line in the interpreter.
export function interruptWorks(words, runPython) {
  if (Atomics.load(words.i32, words.layout.interruptChar >> 2) !== NO_CHAR) return false;
  words.raise();
  let taken = false;
  try {
    runPython('for _ in range(2):\n    pass');
  } catch (e) {
    taken = e?.name === 'PythonError' && e.type === 'KeyboardInterrupt';
  }
  if (words.pending()) words.clear();
  return taken;
}

// The worker's side. `words` is null when the board falls back to the INTR word.
export class WorkerInterrupts {
  constructor(mem, words) {
    this.mem = mem;
    this.words = words;
  }

  // From here on a Ctrl-C interrupts (for code the REPL does not run itself).
  arm() {
    this.words?.setChar(CTRL_C);
  }

  // True when a Ctrl-C waits for Python: a stand-in that Python called raises it then.
  take() {
    if (!this.words) return Atomics.compareExchange(this.mem, INTR, 1, 0) === 1;
    if (!this.words.pending()) return false;
    this.words.clear();
    return true;
  }

  // Waits up to `ms`, less when a Ctrl-C for Python comes meanwhile (or waits already): Python
  // must take it at once. The INTR word only wakes the wait, as in a sleep (timers.mjs).
  pause(ms) {
    if (this.words) Atomics.store(this.mem, INTR, 0);
    if (this.words ? this.words.pending() : Atomics.load(this.mem, INTR) === 1) return;
    Atomics.wait(this.mem, INTR, 0, ms);
  }

  // A Ctrl-C that our own Python took while code ran (a snapshot, snapshot.mjs) waits again for
  // that code, as if it had just come. Only the shared words reach our Python: the INTR word waits
  // for a stand-in as it is.
  raiseAgain() {
    this.words?.raise();
  }

  // No Ctrl-C interrupts from here on; true when one came too late for the code that ran.
  stop() {
    if (!this.words) return false;
    this.words.setChar(NO_CHAR);
    while (Atomics.load(this.mem, IWRITE) === 1); // the main thread is storing an interrupt
    const late = this.words.pending();
    if (late) this.words.clear();
    Atomics.store(this.mem, INTR, 0);
    return late;
  }
}
