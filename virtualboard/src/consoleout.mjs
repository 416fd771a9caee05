// The interpreter's console output as the board prints it. MicroPython here ends lines with \n
// where the board's console sends \r\n; and our stand-ins for the board's modules are Python files
// of ours, whose frames would show in tracebacks where the board's (in ROM) never do. Protocol
// bytes (raw-paste answers) pass untouched. The last few bytes sent stay readable as `tail`, from
// which the REPL's mode is told.

const TAIL = 40;

// How fast an ESP8266 prints (see "Console output" in README.md): each console write goes to every
// terminal MicroPython's ESP8266 port has attached, the WebREPL first and then UART0, whose write
// waits while 126 bytes are queued for the wire at 115200 baud, 10 bits a byte.
export const ESP8266_CONSOLE_RATE = 11520; // bytes per second
export const ESP8266_UART_QUEUE = 126; // bytes

function plainSleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// The serial console's queue, drained at `rate` bytes per second: after a write has gone out, the
// writer waits until no more than `queue` bytes are left. `sleep(ms)` may wake early (for a Ctrl-C,
// which Python must take at once); the next write then waits for the rest, as the board's would.
export class OutputPace {
  constructor({
    rate = ESP8266_CONSOLE_RATE,
    queue = ESP8266_UART_QUEUE,
    sleep = plainSleep,
    now = () => performance.now(),
  } = {}) {
    Object.assign(this, { rate, queue, sleep, now });
    this.left = 0; // bytes queued at `at`
    this.at = now();
  }

  #drain() {
    const t = this.now();
    this.left = Math.max(0, this.left - ((t - this.at) * this.rate) / 1000);
    this.at = t;
  }

  // Whether `n` more bytes fit the queue now.
  fits(n) {
    this.#drain();
    return this.left + n <= this.queue;
  }

  // `n` bytes have just been written: returns once the queue is back to its size (or the sleep
  // woke early).
  wrote(n) {
    this.#drain();
    this.left += n;
    const over = this.left - this.queue;
    if (over > 0) {
      this.sleep((over * 1000) / this.rate);
      this.#drain();
    }
  }
}

export class ConsoleOut {
  // `write(bytes)` sends what is ready; `hiddenDir` is the folder of our own modules; `pace` an
  // OutputPace when the console is as slow as a board's.
  constructor(write, hiddenDir, pace = null) {
    this.write = write;
    this.pace = pace;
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

  // After the interpreter wrote (it hands over one byte at a time); `running`: code runs, and what
  // it prints goes out at once. Paced, what does not fit the serial console's queue is gathered
  // until a queue's worth has piled up (or the next flush), so that a flood leaves in pieces, as
  // the board sends each print whole, not byte by byte.
  written(running) {
    const n = this.bytes.length;
    if (!running && n < 512) return;
    if (this.pace && n < this.pace.queue && !this.pace.fits(n)) return;
    this.flush();
  }

  flush() {
    if (!this.bytes.length) return;
    const data = Uint8Array.from(this.bytes);
    this.bytes = [];
    this.tail = (this.tail + Buffer.from(data).toString('latin1')).slice(-TAIL);
    this.write(data);
    this.pace?.wrote(data.length);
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
