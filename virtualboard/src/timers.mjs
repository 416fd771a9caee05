// Timer callbacks (machine.Timer) and pin interrupts (Pin.irq). Python runs in this worker's one
// thread and JavaScript cannot break into it, so callbacks run where Python hands control to us:
// in a sleep, while input() waits, and while the REPL waits for input; not inside a busy loop.
import { INTR, INSEQ } from './shared.mjs';

export class Callbacks {
  // `call(cb)` runs a Python callback (true when it took a Ctrl-C); `intr` is the worker's
  // WorkerInterrupts; `flush()` sends console output; `idleRun(fn)` runs fn as code while the REPL
  // waits (false when the main thread took the interpreter over meanwhile); `answer()` answers the
  // datagrams waiting for the firmware.
  constructor({ mem, readLevel, call, intr, flush, idleRun, answer = () => {} }) {
    Object.assign(this, { mem, readLevel, call, intr, flush, idleRun, answer });
    this.timers = new Map();
    this.nextTimerId = 1;
    this.irqs = new Map();
    this.seenInSeq = Atomics.load(mem, INSEQ);
    this.idleTimer = null;
  }

  get active() {
    return this.timers.size > 0 || this.irqs.size > 0;
  }

  // trigger: 1 rising, 2 falling; none (or no callback) removes the pin's interrupt.
  setIrq(gpio, trigger, cb) {
    if (!trigger || !cb) this.irqs.delete(gpio);
    else this.irqs.set(gpio, { trigger, cb, level: this.readLevel(gpio) });
  }

  newTimerId() {
    return this.nextTimerId++;
  }

  // A period of 0 (or no callback) stops the timer.
  setTimer(id, period, periodic, cb) {
    if (!cb || !(period > 0)) this.timers.delete(id);
    else this.timers.set(id, { period, periodic: !!periodic, cb, due: performance.now() + period });
    this.scheduleIdle();
  }

  // Runs due timer callbacks and pin interrupts; returns true when one of them took a Ctrl-C.
  runDue() {
    let interrupted = false;
    const seq = Atomics.load(this.mem, INSEQ);
    if (seq !== this.seenInSeq) {
      this.seenInSeq = seq;
      for (const [gpio, irq] of this.irqs) {
        const level = this.readLevel(gpio);
        if (level !== irq.level) {
          irq.level = level;
          if (irq.trigger & (level ? 1 : 2)) interrupted = this.call(irq.cb) || interrupted;
        }
      }
    }
    const now = performance.now();
    for (const [id, tm] of this.timers) {
      if (tm.due <= now) {
        if (tm.periodic) tm.due += Math.max(tm.period, 1);
        else this.timers.delete(id);
        interrupted = this.call(tm.cb) || interrupted;
      }
    }
    return interrupted;
  }

  nextDue() {
    let due = Infinity;
    for (const tm of this.timers.values()) due = Math.min(due, tm.due);
    return due;
  }

  // Python's sleep: callbacks run meanwhile, a Ctrl-C ends it (1), else 0. Pin interrupts are
  // looked for every 5 ms.
  sleep(ms) {
    const mem = this.mem;
    const end = performance.now() + (ms > 0 ? ms : 0);
    for (;;) {
      // INTR only wakes this wait; the interrupt itself is what intr.take() finds after clearing it.
      if (this.intr.words) Atomics.store(mem, INTR, 0);
      this.answer();
      if (this.intr.take()) return 1;
      if (this.active && this.runDue()) return 1;
      this.flush();
      const now = performance.now();
      const left = end - now;
      if (left <= 0) return 0;
      const wait = Math.min(left, this.nextDue() - now, this.irqs.size ? 5 : Infinity);
      if (wait >= 1) Atomics.wait(mem, INTR, 0, wait);
      else if (wait > 0) while (performance.now() < now + wait && !Atomics.load(mem, INTR));
    }
  }

  // While the REPL waits for input: callbacks when due, pin interrupts looked for every 10 ms.
  scheduleIdle() {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (!this.active) return;
    const wait = Math.max(0, Math.min(this.nextDue() - performance.now(), this.irqs.size ? 10 : Infinity));
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      if (!this.idleRun(() => this.runDue())) return;
      this.flush();
      this.scheduleIdle();
    }, wait);
  }
}
