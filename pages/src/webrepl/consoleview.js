// What the terminal shows of the board's console text. The lines the host
// sends for Run and Stop are the program's own plumbing: they and the board's
// echo of them stay out of the terminal, and a program stopped by the host's
// interrupt shows one line in place of its KeyboardInterrupt traceback.
// Everything else the board says (the pupil's output and errors, the echo of
// what the pupil types) goes through unchanged and in order.
//
// It also tells when a program started by a host line has ended: its echo
// has come back, and then the REPL's prompt is the last thing the board said
// and stays so for a moment (a program may print a prompt of its own, but
// one that goes on printing soon says something after it).

import { INTERRUPT, encodeRunLine } from './console.js';

export const STOPPED_LINE = '程序已停止';
export const PROMPT = '>>> ';
const TRACEBACK_HEAD = 'Traceback (most recent call last):\r\n';
const INTERRUPTED = 'KeyboardInterrupt';
// The board sends an echo and a traceback in one go; text held back as a
// possible start of one is shown anyway when nothing follows for this long.
export const HOLD_MS = 300;
// How long the prompt must stay the last word before a run counts as ended.
export const RUN_END_QUIET_MS = 200;
// A line the board has not echoed by then (it was dropped by an interrupt,
// or a program still holds the REPL) no longer holds anything back.
export const ECHO_EXPIRY_MS = 5000;
// A stop whose traceback has not come by then is over.
const STOP_EXPIRY_MS = 5000;

// Length of the longest end of `text` that begins `pattern` (and is shorter than it).
function heldLength(text, pattern) {
  for (let n = Math.min(text.length, pattern.length - 1); n > 0; n--) {
    if (pattern.startsWith(text.slice(text.length - n))) return n;
  }
  return 0;
}

export class ConsoleView {
  constructor({
    show,
    onRunEnded = () => {},
    timers = {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
    },
    now = () => Date.now(),
  }) {
    this.clock = now;
    this.show = show;
    this.onRunEnded = onRunEnded;
    this.timers = timers;
    this.reset();
  }

  // The link closed: what was held back is shown, and nothing awaited will come.
  closed() {
    this.release();
    this.reset();
  }

  reset() {
    if (this.timer !== undefined) this.cancelTimers();
    this.stopBuf = ''; // text the traceback stage holds back
    this.stopping = false; // the host's interrupt went out; its traceback may follow
    this.stopUntil = 0;
    this.echoBuf = ''; // text the echo stage holds back
    this.echoes = []; // { text, run, until }: echoes of host lines still to come, oldest first
    this.running = false; // a host line that starts a program was sent and not yet seen to end
    this.echoed = false; // ... and its echo has come back
    this.tail = '\n'; // the end of what the terminal shows
    this.timer = null;
    this.quietTimer = null;
  }

  cancelTimers() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    if (this.quietTimer !== null) this.timers.clearTimeout(this.quietTimer);
    this.timer = null;
    this.quietTimer = null;
  }

  // A line of the host's (its runcode text) has just gone to the board.
  hostLine(text) {
    const at = this.clock();
    if (text === INTERRUPT) {
      this.stopping = true;
      this.stopUntil = at + STOP_EXPIRY_MS;
      this.endRun();
      return;
    }
    const line = encodeRunLine(text).slice(0, -1);
    // The end-reset after a stop switches the outputs off; every other line of
    // the host's starts the pupil's program.
    const run = !line.startsWith('Velmor.set(');
    this.echoes.push({ text: `${line}\r\n`, run, until: at + ECHO_EXPIRY_MS });
    if (run) {
      this.running = true;
      this.echoed = false;
    }
  }

  // Console text from the board.
  received(text) {
    this.expire(this.clock());
    this.echoStage(this.stopStage(text));
    this.armTimers();
  }

  expire(now) {
    while (this.echoes.length && this.echoes[0].until <= now) this.echoes.shift();
    if (this.stopping && this.stopUntil <= now) this.stopping = false;
  }

  // ---- stage one: the traceback of a program the host stopped ----

  stopStage(text) {
    if (!this.stopping && !this.stopBuf) return text;
    this.stopBuf += text;
    let out = '';
    for (;;) {
      if (!this.stopping) {
        out += this.stopBuf;
        this.stopBuf = '';
        return out;
      }
      const at = this.stopBuf.indexOf(TRACEBACK_HEAD);
      if (at < 0) {
        const keep = heldLength(this.stopBuf, TRACEBACK_HEAD);
        out += this.stopBuf.slice(0, this.stopBuf.length - keep);
        this.stopBuf = this.stopBuf.slice(this.stopBuf.length - keep);
        return out;
      }
      // The traceback's lines: "  File ..." lines, then the exception's line.
      let pos = at + TRACEBACK_HEAD.length;
      let verdict = null; // 'stopped', 'other', or null while lines are still to come
      for (;;) {
        const end = this.stopBuf.indexOf('\r\n', pos);
        const line = end < 0 ? this.stopBuf.slice(pos) : this.stopBuf.slice(pos, end);
        if (end < 0) {
          const indent = line.length < 2 ? ' '.repeat(line.length) : '  ';
          const possible = line.startsWith(indent) || INTERRUPTED.startsWith(line) || line.startsWith(INTERRUPTED);
          if (!possible) verdict = 'other';
          break;
        }
        if (line.startsWith('  ')) {
          pos = end + 2;
          continue;
        }
        verdict = line.startsWith(INTERRUPTED) ? 'stopped' : 'other';
        pos = end + 2;
        break;
      }
      if (verdict === null) {
        out += this.stopBuf.slice(0, at);
        this.stopBuf = this.stopBuf.slice(at);
        return out;
      }
      this.stopping = false;
      if (verdict === 'stopped') {
        const before = out + this.stopBuf.slice(0, at);
        const lineStart = before ? before.endsWith('\n') : this.echoBuf === '' && this.tail.endsWith('\n');
        out = `${before}${lineStart ? '' : '\r\n'}${STOPPED_LINE}\r\n`;
        this.stopBuf = this.stopBuf.slice(pos);
      }
      // Any other error is the program's own and shows as it came.
    }
  }

  // ---- stage two: the echo of the host's lines ----

  echoStage(text) {
    this.echoBuf += text;
    let out = '';
    while (this.echoBuf) {
      const expected = this.echoes[0];
      if (!expected) {
        out += this.echoBuf;
        this.echoBuf = '';
        break;
      }
      const at = this.echoBuf.indexOf(expected.text);
      if (at < 0) {
        const keep = heldLength(this.echoBuf, expected.text);
        out += this.echoBuf.slice(0, this.echoBuf.length - keep);
        this.echoBuf = this.echoBuf.slice(this.echoBuf.length - keep);
        break;
      }
      this.put(out + this.echoBuf.slice(0, at));
      out = '';
      this.echoBuf = this.echoBuf.slice(at + expected.text.length);
      this.echoes.shift();
      // The REPL reads input again, so a stop is over whatever it printed.
      this.stopping = false;
      if (expected.run && this.running) this.echoed = true;
      // The line the echo stood on is the prompt's: it goes too, so what follows
      // starts where the prompt stood.
      if (this.tail.endsWith(PROMPT)) this.show('\r\x1b[2K');
      else if (!this.tail.endsWith('\n')) this.show('\r\n');
      this.tail = '\n';
    }
    this.put(out);
  }

  put(text) {
    if (!text) return;
    this.tail = (this.tail + text).slice(-PROMPT.length);
    this.show(text);
  }

  // ---- when held text goes out anyway, and when a run has ended ----

  armTimers() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    if (this.stopBuf || this.echoBuf) this.timer = this.timers.setTimeout(() => this.release(), HOLD_MS);
    if (this.quietTimer !== null) this.timers.clearTimeout(this.quietTimer);
    this.quietTimer = null;
    if (this.running && this.echoed && !this.echoBuf && this.tail.endsWith(PROMPT)) {
      this.quietTimer = this.timers.setTimeout(() => {
        this.quietTimer = null;
        this.endRun();
        this.onRunEnded();
      }, RUN_END_QUIET_MS);
    }
  }

  // Nothing followed what was held back: it was the board's own text after all.
  release() {
    this.timer = null;
    const held = this.stopBuf + this.echoBuf;
    this.stopBuf = '';
    this.echoBuf = '';
    this.put(held);
    this.armTimers();
  }

  endRun() {
    this.running = false;
    this.echoed = false;
    if (this.quietTimer !== null) this.timers.clearTimeout(this.quietTimer);
    this.quietTimer = null;
  }
}
