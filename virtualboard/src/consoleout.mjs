// The interpreter's console output as the board prints it. MicroPython here ends lines with \n
// where the board's console sends \r\n; and our stand-ins for the board's modules are Python files
// of ours, whose frames would show in tracebacks where the board's (in ROM) never do. Protocol
// bytes (raw-paste answers) pass untouched. The last few bytes sent stay readable as `tail`, from
// which the REPL's mode is told.

const TAIL = 40;

export class ConsoleOut {
  // `write(bytes)` sends what is ready; `hiddenDir` is the folder of our own modules.
  constructor(write, hiddenDir) {
    this.write = write;
    this.hidden = Buffer.from(`  File "${hiddenDir}/`);
    this.bytes = [];
    this.held = [];
    this.state = 'start'; // start of line, mid line, holding a possible hidden line, dropping one
    this.prev = 0;
    this.tail = '';
    this.muted = false;
    // A traceback that our own modules print (see report).
    this.reporting = false;
    this.line = [];
    this.header = null;
  }

  // Bytes waiting for flush().
  get pending() {
    return this.bytes.length;
  }

  emit(b) {
    if (b === 10 && this.prev !== 13) this.bytes.push(13);
    this.bytes.push(b);
    this.prev = b;
  }

  push(b) {
    if (this.muted) return;
    if (this.reporting) {
      this.line.push(b);
      if (b === 10) this.#reportLine();
      return;
    }
    if (this.state === 'drop') {
      if (b === 10) this.state = 'start';
      return;
    }
    const hidden = this.hidden;
    if (this.state === 'hold') {
      this.held.push(b);
      const n = this.held.length;
      if (this.held[n - 1] !== hidden[n - 1]) {
        for (const h of this.held) this.emit(h);
        this.held = [];
        this.state = b === 10 ? 'start' : 'mid';
      } else if (n === hidden.length) {
        this.held = [];
        this.state = 'drop';
      }
      return;
    }
    if (this.state === 'start' && b === hidden[0]) {
      this.held = [b];
      this.state = 'hold';
      return;
    }
    this.emit(b);
    this.state = b === 10 ? 'start' : 'mid';
  }

  text(s) {
    for (const b of Buffer.from(s)) this.push(b);
  }

  flush() {
    if (!this.bytes.length) return;
    const data = Uint8Array.from(this.bytes);
    this.bytes = [];
    this.tail = (this.tail + Buffer.from(data).toString('latin1')).slice(-TAIL);
    this.write(data);
  }

  // While on, output is a traceback that our own modules print: their frames are left out, and so
  // is the first line when no frame is left, as the board prints an exception raised outside any
  // code that way.
  report(on) {
    if (!on && this.line.length) {
      for (const c of this.line) this.emit(c);
      this.line = [];
      this.state = 'mid';
    }
    this.header = null;
    this.reporting = !!on;
  }

  #reportLine() {
    const text = Buffer.from(this.line).toString('latin1');
    const line = this.line;
    this.line = [];
    if (text === 'Traceback (most recent call last):\n') {
      this.header = line;
      return;
    }
    if (text.startsWith(this.hidden.toString('latin1'))) return;
    if (this.header && text.startsWith('  File "')) for (const h of this.header) this.emit(h);
    this.header = null;
    for (const c of line) this.emit(c);
    this.state = 'start';
  }

  // Protocol bytes, sent as they are.
  raw(bytes) {
    if (this.state === 'hold') {
      for (const h of this.held) this.emit(h);
      this.held = [];
    }
    for (const b of bytes) this.bytes.push(b);
    this.prev = bytes[bytes.length - 1];
    this.state = 'mid';
  }
}
