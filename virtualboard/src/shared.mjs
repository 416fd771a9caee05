// Layout of the memory shared between the board's main thread and the interpreter's worker.
// The main thread owns the "hardware" (pins, sensors); the worker reads and writes it directly so
// that Python never waits for a message round trip, and a fresh worker finds the pins as they were.

export const RUN = 0; // 0 idle, 1 running Python, 2 ended by the main thread
export const INTR = 1; // 1 while a Ctrl-C waits for Python to take it
export const POS = 2; // index of the input byte being processed
export const INSEQ = 3; // bumped whenever a simulated input changes
export const ADC = 4; // light sensor reading, 0..1024
export const DIST = 5; // ultrasonic distance in millimetres, -1 for no echo
export const PIN_BASE = 8;
export const PIN_STRIDE = 8;
// Per pin: mode, output latch, level driven from outside (-1 none), pull-up, PWM on, freq, duty.
export const P_MODE = 0; // 0 input, 1 output, 2 open drain
export const P_LEVEL = 1;
export const P_EXT = 2;
export const P_PULL = 3;
export const P_PWM = 4;
export const P_FREQ = 5;
export const P_DUTY = 6;

// The ESP8266's usable GPIO numbers.
export const GPIOS = [0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16];
export const PIN_COUNT = 17;
export const WORDS = PIN_BASE + PIN_COUNT * PIN_STRIDE;

export const pinWord = (gpio, field) => PIN_BASE + gpio * PIN_STRIDE + field;

export function createSharedState() {
  const sab = new SharedArrayBuffer(WORDS * 4);
  const mem = new Int32Array(sab);
  powerOn(mem);
  initExternal(mem);
  mem[ADC] = 512;
  mem[DIST] = 1000;
  return { sab, mem };
}

// Power-on state of the pins: every pin an input without pull and without PWM.
export function powerOn(mem) {
  for (let g = 0; g < PIN_COUNT; g++) {
    mem[pinWord(g, P_MODE)] = 0;
    mem[pinWord(g, P_LEVEL)] = 0;
    mem[pinWord(g, P_PULL)] = 0;
    mem[pinWord(g, P_PWM)] = 0;
    mem[pinWord(g, P_FREQ)] = 0;
    mem[pinWord(g, P_DUTY)] = 0;
  }
}

// The world around the board at start: nothing drives the pins except the line sensors on GPIO 1
// and 3, which read low over a light floor.
export function initExternal(mem) {
  for (let g = 0; g < PIN_COUNT; g++) mem[pinWord(g, P_EXT)] = -1;
  mem[pinWord(1, P_EXT)] = 0;
  mem[pinWord(3, P_EXT)] = 0;
}

// What a pin reads: its own latch when it drives, else what the outside world or the pull-up gives.
export function readLevel(mem, gpio) {
  const mode = mem[pinWord(gpio, P_MODE)];
  const ext = mem[pinWord(gpio, P_EXT)];
  const latch = mem[pinWord(gpio, P_LEVEL)];
  if (mode === 1) return latch;
  if (mode === 2 && latch === 0) return 0;
  if (ext >= 0) return ext;
  return mem[pinWord(gpio, P_PULL)] || mode === 2 ? 1 : 0;
}

// Console output and log lines of the interpreter go through a ring in shared memory rather than
// one message per write: Python may print a few bytes and then compute for a long time, and the
// main thread must see those bytes at once, in order with the pin changes around them. Records
// are a kind byte, a 16-bit length and the bytes. The worker posts a message only when the main
// thread had read everything before this record; the main thread reads until the ring stays
// empty. With both checks done after the own store, one of the two always sees the new record.
export const RING_SIZE = 65536;
const RING_MOD = RING_SIZE * 1024;
export const REC_CONSOLE = 0;
export const REC_LOG = 1;
const REC_MAX = 4096;

export function createRing() {
  return new SharedArrayBuffer(8 + RING_SIZE);
}

export class RingWriter {
  constructor(sab, notify) {
    this.ctl = new Int32Array(sab, 0, 2);
    this.data = new Uint8Array(sab, 8);
    this.notify = notify;
  }

  record(kind, bytes) {
    for (let off = 0; off < bytes.length || off === 0; off += REC_MAX) {
      const part = bytes.subarray(off, off + REC_MAX);
      this.#put(Uint8Array.of(kind, part.length & 0xff, part.length >> 8), part);
      if (!bytes.length) break;
    }
  }

  #put(head, body) {
    const need = head.length + body.length;
    for (;;) {
      const wp = Atomics.load(this.ctl, 0);
      const rp = Atomics.load(this.ctl, 1);
      const free = RING_SIZE - ((wp - rp + RING_MOD) % RING_MOD);
      if (free < need) {
        Atomics.wait(this.ctl, 1, rp, 50);
        continue;
      }
      let i = 0;
      for (const b of head) this.data[(wp + i++) % RING_SIZE] = b;
      for (const b of body) this.data[(wp + i++) % RING_SIZE] = b;
      Atomics.store(this.ctl, 0, (wp + need) % RING_MOD);
      if (Atomics.load(this.ctl, 1) === wp) this.notify();
      return;
    }
  }
}

// Every whole record in the ring, oldest first: [{ kind, data }].
export function drainRing(sab) {
  const ctl = new Int32Array(sab, 0, 2);
  const data = new Uint8Array(sab, 8);
  const records = [];
  for (;;) {
    const wp = Atomics.load(ctl, 0);
    let rp = Atomics.load(ctl, 1);
    if (wp === rp) break;
    while (rp !== wp) {
      const kind = data[rp % RING_SIZE];
      const len = data[(rp + 1) % RING_SIZE] | (data[(rp + 2) % RING_SIZE] << 8);
      const out = new Uint8Array(len);
      for (let i = 0; i < len; i++) out[i] = data[(rp + 3 + i) % RING_SIZE];
      records.push({ kind, data: out });
      rp = (rp + 3 + len) % RING_MOD;
    }
    Atomics.store(ctl, 1, wp);
    Atomics.notify(ctl, 1);
  }
  return records;
}

// The REPL's current folder, kept where the file transfer reads it at the moment of a request:
// a client may send a request right after the prompt that follows an os.chdir().
const CWD_MAX = 1024;

export function createCwd() {
  const sab = new SharedArrayBuffer(4 + CWD_MAX);
  writeCwd(sab, '/');
  return sab;
}

export function writeCwd(sab, cwd) {
  const bytes = Buffer.from(cwd);
  if (bytes.length > CWD_MAX) return;
  new Uint8Array(sab, 4).set(bytes);
  Atomics.store(new Int32Array(sab, 0, 1), 0, bytes.length);
}

export function readCwd(sab) {
  const n = Atomics.load(new Int32Array(sab, 0, 1), 0);
  return Buffer.from(new Uint8Array(sab, 4, n)).toString('utf8');
}
