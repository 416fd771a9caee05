// What the terminal shows of the board's console text. The lines the host
// sends for Run and Stop are the program's own plumbing: they and the board's
// echo of them stay out of the terminal, and a program stopped by the host's
// interrupt shows one line in place of its KeyboardInterrupt traceback.
// Everything else the board says (the pupil's output and errors, the echo of
// what the pupil types) goes through unchanged and in order.
//
// It also tells when a program started by a host line has ended. The page sends that line wrapped
// so that, however the program ends (by itself, by an error or by a stop), the board prints an
// end marker holding a nonce of the run's own, which no program's output can hold, and the
// number of the program's timers and pin interrupts still active (the firmware's
// Zentaro.alive(); 0 on firmware without it). While that number is not 0 the program goes on
// running on the board: the page asks the board again (a probe line with the same marker) each
// time the REPL waits idle at its prompt, until it is 0 or the host stops the program. The
// markers, the probe lines and their echo stay out of the terminal. A prompt in the output
// proves nothing.

import { INTERRUPT, encodeRunLine } from './console.js';

export const STOPPED_LINE = '程序已停止';
export const PROMPT = '>>> ';
const TRACEBACK_HEAD = 'Traceback (most recent call last):\r\n';
const INTERRUPTED = 'KeyboardInterrupt';
const TRACEBACK_MAX = 4096;
// The board sends an echo and a traceback in one go; text held back as a
// possible start of one is shown anyway when nothing follows for this long.
export const HOLD_MS = 300;
// How often the board is asked whether a program's timers and pin interrupts still run.
export const ALIVE_POLL_MS = 1000;
// The end marker's start; the nonce and ':' follow, then the count and a line end.
const MARKER = 'ZE';
// A marker's count is a few digits: held text longer than this after the start is no marker.
const MARKER_TAIL_MAX = 12;
// Markers of earlier runs that may still arrive (a stopped run's comes after its stop).
const MARKERS_KEPT = 3;
// A line the board has not echoed by then (it was dropped by an interrupt,
// or a program still holds the REPL) no longer holds anything back.
export const ECHO_EXPIRY_MS = 5000;
// A stop whose traceback has not come by then is over.
const STOP_EXPIRY_MS = 5000;

function randomNonce() {
  const bytes = new Uint8Array(5);
  if (globalThis.crypto && globalThis.crypto.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (x) => x.toString(16).padStart(2, '0')).join('');
}

// Python statements (one per line) that print the marker of `nonce` with the number of the
// program's timers and pin interrupts still active. Its text never holds the marker itself: the
// board computes it.
function markerStatements(nonce) {
  return [
    "try:_zn=__import__('Zentaro').alive()",
    'except Exception:_zn=0',
    `print('${MARKER}'+'${nonce}:%d'%_zn);del _zn`,
  ];
}

// Text for inside a double-quoted Python string literal.
function pyDoubleQuoted(text) {
  return text.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
}

// The REPL line that runs `line` (printable ASCII, as encodeRunLine makes it) and prints the
// end marker after it, whatever way it ends. One line of printable ASCII itself.
export function runLineWithEnd(line, nonce) {
  const source = ['try:', ` ${line}`, 'finally:', ...markerStatements(nonce).map((s) => ` ${s}`)].join('\n');
  return `exec("${pyDoubleQuoted(source).replace(/\n/g, '\\n')}")`;
}

// The REPL line that asks for the marker again.
export function aliveProbeLine(nonce) {
  return `exec("${pyDoubleQuoted(markerStatements(nonce).join('\n')).replace(/\n/g, '\\n')}")`;
}

// Length of the longest end of `text` that begins `pattern` (and is shorter than it). Only the
// places that hold the pattern's first character are tried, so text unlike the pattern (a
// program's output, mostly) costs one pass over the pattern's length.
export function heldLength(text, pattern) {
  const first = pattern[0];
  let at = text.indexOf(first, Math.max(0, text.length - pattern.length + 1));
  while (at >= 0) {
    if (pattern.startsWith(text.slice(at))) return text.length - at;
    at = text.indexOf(first, at + 1);
  }
  return 0;
}

export class ConsoleView {
  // probe(line): sends the page's own line to the board if the REPL waits idle at its prompt
  // with nothing typed, and says whether it did.
  constructor({
    show,
    onRunEnded = () => {},
    probe = () => false,
    timers = {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
    },
    now = () => Date.now(),
    makeNonce = randomNonce,
  }) {
    this.clock = now;
    this.show = show;
    this.onRunEnded = onRunEnded;
    this.probe = probe;
    this.timers = timers;
    this.makeNonce = makeNonce;
    this.reset();
  }

  // The link closed: what was held back is shown, and nothing awaited will come.
  closed() {
    this.release();
    this.reset();
  }

  reset() {
    if (this.timer !== undefined) this.cancelTimers();
    this.markBuf = ''; // text the marker stage holds back
    this.markers = []; // the end markers that may still come, newest last
    this.stopBuf = ''; // text the traceback stage holds back
    this.stopping = false; // the host's interrupt went out; its traceback may follow
    this.stopUntil = 0;
    this.echoBuf = ''; // text the echo stage holds back
    this.echoes = []; // { text, run, until }: echoes of host lines still to come, oldest first
    this.running = false; // a host line that starts a program was sent and not yet seen to end
    this.nonce = null; // the running program's marker nonce
    this.alive = false; // its main part has ended, its timers or interrupts have not
    this.tail = '\n'; // the end of what the terminal shows
    this.timer = null;
    this.pollTimer = null;
  }

  cancelTimers() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    if (this.pollTimer !== null) this.timers.clearTimeout(this.pollTimer);
    this.timer = null;
    this.pollTimer = null;
  }

  // A line of the host's (its runcode text) is about to go to the board; returns the text to
  // send in its place (a run line gets its end marker).
  hostLine(text) {
    const at = this.clock();
    if (text === INTERRUPT) {
      this.stopping = true;
      this.stopUntil = at + STOP_EXPIRY_MS;
      this.endRun();
      return text;
    }
    let line = encodeRunLine(text).slice(0, -1);
    // The end-reset after a stop switches the outputs off; every other line of
    // the host's starts the pupil's program.
    const run = !line.startsWith('Velmor.set(');
    if (run) {
      this.endRun();
      this.nonce = this.makeNonce();
      this.markers = [...this.markers, `${MARKER}${this.nonce}:`].slice(-MARKERS_KEPT);
      this.running = true;
      line = runLineWithEnd(line, this.nonce);
    }
    this.echoes.push({ text: `${line}\r\n`, run, until: at + ECHO_EXPIRY_MS });
    return line;
  }

  // Console text from the board.
  received(text) {
    this.expire(this.clock());
    this.echoStage(this.stopStage(this.markerStage(text)));
    this.armTimers();
  }

  expire(now) {
    while (this.echoes.length && this.echoes[0].until <= now) this.echoes.shift();
    if (this.stopping && this.stopUntil <= now) this.stopping = false;
  }

  // ---- stage zero: the end markers, which the terminal never shows ----

  markerStage(text) {
    if (!this.markers.length) return text;
    this.markBuf += text;
    let out = '';
    for (;;) {
      let at = -1;
      let marker = null;
      for (const m of this.markers) {
        const i = this.markBuf.indexOf(m);
        if (i >= 0 && (at < 0 || i < at)) [at, marker] = [i, m];
      }
      if (at < 0) {
        let keep = 0;
        for (const m of this.markers) keep = Math.max(keep, heldLength(this.markBuf, m));
        out += this.markBuf.slice(0, this.markBuf.length - keep);
        this.markBuf = this.markBuf.slice(this.markBuf.length - keep);
        return out;
      }
      const from = at + marker.length;
      const end = this.markBuf.indexOf('\r\n', from);
      const count = end < 0 ? this.markBuf.slice(from) : this.markBuf.slice(from, end);
      const wellFormed = end < 0 ? /^\d*\r?$/.test(count) : /^\d+$/.test(count);
      if (!wellFormed || count.length > MARKER_TAIL_MAX) {
        // Not the board's marker after all: shown as it came.
        out += this.markBuf.slice(0, from);
        this.markBuf = this.markBuf.slice(from);
        continue;
      }
      if (end < 0) {
        out += this.markBuf.slice(0, at);
        this.markBuf = this.markBuf.slice(at);
        return out;
      }
      out += this.markBuf.slice(0, at);
      this.markBuf = this.markBuf.slice(end + 2);
      this.markerCame(marker, Number(count));
    }
  }

  markerCame(marker, alive) {
    if (!this.running || marker !== `${MARKER}${this.nonce}:`) return;
    if (alive > 0) {
      this.alive = true;
      return;
    }
    this.endRun();
    this.onRunEnded();
  }

  // Asks the board again once the REPL has waited idle at its prompt for a while.
  poll() {
    this.pollTimer = null;
    if (!this.running || !this.alive) return;
    const line = aliveProbeLine(this.nonce);
    if (this.probe(`${line}\r`)) {
      this.echoes.push({ text: `${line}\r\n`, run: false, until: this.clock() + ECHO_EXPIRY_MS });
    }
    this.pollTimer = this.timers.setTimeout(() => this.poll(), ALIVE_POLL_MS);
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
      // A stop's traceback is a few short lines: text that goes on like one for longer is the
      // program's own, and is not held (nor searched again) with every frame.
      if (verdict === null && this.stopBuf.length - at > TRACEBACK_MAX) verdict = 'other';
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
    if (this.markBuf || this.stopBuf || this.echoBuf)
      this.timer = this.timers.setTimeout(() => this.release(), HOLD_MS);
    if (this.alive && this.pollTimer === null) {
      this.pollTimer = this.timers.setTimeout(() => this.poll(), ALIVE_POLL_MS);
    }
  }

  // Nothing followed what was held back: it was the board's own text after all.
  release() {
    this.timer = null;
    const held = this.markBuf + this.stopBuf + this.echoBuf;
    this.markBuf = '';
    this.stopBuf = '';
    this.echoBuf = '';
    this.put(held);
    this.armTimers();
  }

  // The program counts as over: stopped by the host, ended, or replaced.
  endRun() {
    this.running = false;
    this.alive = false;
    if (this.pollTimer !== null) this.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }
}
