// Console input as an ESP8266 takes it: one ring of 255 bytes between the WebREPL and the REPL
// (shared.mjs, InputRing). Every burst of console bytes (all that one read of the link delivered)
// goes into the ring at once; what does not fit is dropped. A Ctrl-C is taken out of the burst and
// interrupts when code runs, as the board's input handler does; otherwise it is an ordinary byte.
// The board's handler reads the whole burst before Python goes on, so all the Ctrl-Cs of one burst
// are one interrupt: here Python runs on meanwhile, and a second one would be raised in the code
// that handles the first (an except clause, the board's own traceback printing).
// A burst with a Ctrl-C that comes while the REPL has not yet caught up with earlier bursts waits
// until it has, or until those bytes start code: the board would have been there, had it not been
// for the virtual board's hop between threads.
import { InputRing } from './shared.mjs';

export class ConsoleInput {
  // `codeRunning()` tells whether Python runs code now; `interrupt()` raises a Ctrl-C in it (false
  // when the code ended meanwhile); `notify()` tells the REPL that input waits; with `lenient`
  // nothing is dropped (diagnosis only: --lenient-input).
  constructor({ inputSab, lenient, codeRunning, interrupt, notify, log }) {
    this.ring = new InputRing(inputSab);
    Object.assign(this, { lenient, codeRunning, interrupt, notify, log });
    this.bursts = [];
    this.backlog = [];
    this.pollTimer = null;
  }

  push(data) {
    if (!data.length) return;
    this.bursts.push(Buffer.from(data));
    this.admit();
  }

  // Lets in what waits, as far as it may go in now.
  admit() {
    while (this.bursts.length) {
      if (this.bursts[0].includes(3) && this.#replBehind()) {
        this.#startPoll();
        return;
      }
      this.#admitBurst(this.bursts.shift());
    }
    if (!this.backlog.length) this.stop();
  }

  #replBehind() {
    return !this.codeRunning() && (this.ring.behind() || this.backlog.length > 0);
  }

  #admitBurst(burst) {
    const { ring } = this;
    ring.begin();
    let dropped = 0;
    let interrupted = false;
    for (const c of burst) {
      if (c === 3 && (interrupted || (this.codeRunning() && this.interrupt()))) {
        interrupted = true;
        continue;
      }
      if (this.backlog.length || !ring.put(c)) {
        if (this.lenient) this.backlog.push(c);
        else dropped++;
      }
    }
    ring.publish();
    if (dropped) this.log(`input dropped ${dropped}`);
    if (this.backlog.length) this.#startPoll();
    this.notify();
  }

  // --lenient-input: what the ring cannot take waits here, and follows as the REPL reads.
  #moveBacklog() {
    if (!this.backlog.length) return;
    const { ring } = this;
    ring.begin();
    let n = 0;
    while (n < this.backlog.length && ring.put(this.backlog[n])) n++;
    if (!n) return;
    this.backlog.splice(0, n);
    ring.publish();
    this.notify();
  }

  #startPoll() {
    if (this.pollTimer) return;
    this.pollTimer = setInterval(() => {
      this.#moveBacklog();
      this.admit();
    }, 1);
  }

  stop() {
    clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  // The REPL's interpreter was ended while it worked on a byte: that byte is done with.
  idle() {
    this.ring.idle();
  }

  // Forgets all input (a reset).
  clear() {
    this.bursts = [];
    this.backlog = [];
    this.ring.clear();
  }
}
