// Layout of the memory shared between the board's main thread and the interpreter's worker.
// The main thread owns the "hardware" (pins, sensors); the worker reads and writes it directly so
// that Python never waits for a message round trip, and a fresh worker finds the pins as they were.

// Messages between the threads have one shape, { t: kind, ...fields }; what they carry in bulk
// goes through the shared memory below. The main thread posts { t: 'input' } after it wrote a
// burst into the input ring. The worker posts:
//   out                     a record waits in the output ring (RingWriter)
//   wasm { memory, layout } the interpreter's memory and its Ctrl-C words (interrupt.mjs); a null
//                           layout: only the INTR word interrupts
//   ready { mode }          the REPL is up, in this mode ('friendly', 'raw' or 'paste')
//   mode { mode }           the REPL's mode changed
//   idle                    the REPL read all its input and waits for more
//   snapshot { bindings }   the modules bound in __main__ changed (snapshot.mjs)
//   net { net }             the network state, whole (netstate.mjs)
//   webrepl { password }    the firmware started WebREPL with this password
//   reset { hard }          the interpreter asks for a reset: soft (Ctrl-D, machine.soft_reset())
//                           or hard (machine.reset()); the main thread then ends this worker
//   answer { reply }        the firmware's answer (hex, or null for none) to the status datagrams
//                           that ASK announced
// The main thread also posts { t: 'ask' } after it set ASK, for a worker whose REPL waits.

export const RUN = 0; // what the interpreter does, one of RUN_IDLE, RUN_CODE, RUN_ENDED
export const INTR = 1; // set with every Ctrl-C that interrupts, so that a sleeping stand-in wakes
export const IWRITE = 2; // 1 while the main thread stores an interrupt into the interpreter
export const INSEQ = 3; // bumped whenever a simulated input changes
export const ADC = 4; // light sensor reading, 0..1024
export const DIST = 5; // ultrasonic distance in millimetres, -1 for no echo
export const TERM = 6; // 1 while a WebREPL client holds the board's console (its terminal slot 0)
export const ASK = 7; // 1 while status datagrams wait for the firmware's answer
export const PIN_BASE = 8;
export const PIN_STRIDE = 8;
// Per pin: mode, output latch, level driven from outside (-1 none), pull-up, PWM on, freq, duty.
export const P_MODE = 0; // MODE_IN, MODE_OUT or MODE_OPEN_DRAIN (machine.Pin's numbers)
export const P_LEVEL = 1;
export const P_EXT = 2;
export const P_PULL = 3;
export const P_PWM = 4;
export const P_FREQ = 5;
export const P_DUTY = 6;

// The port the firmware's discovery responder binds on a board (wifimgr.py).
export const FIRMWARE_DISCOVERY_PORT = 10086;
// What the host sends to learn a board's state; the firmware answers it from Python.
export const STATUS_DATAGRAM = 'statusesp8266';

// Values of the RUN word. The worker moves it between idle and code; the main thread may move it
// from code to ended (a Ctrl-C that Python did not take), and then the worker must not go on.
export const RUN_IDLE = 0; // the REPL reads its input: a Ctrl-C is an ordinary byte
export const RUN_CODE = 1; // Python runs (a line, a program, boot files, callbacks)
export const RUN_ENDED = 2; // the main thread has taken this interpreter over

// Values of P_MODE: machine.Pin's own numbers, as Python passes them.
export const MODE_IN = 0;
export const MODE_OUT = 1;
export const MODE_OPEN_DRAIN = 2;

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
    mem[pinWord(g, P_MODE)] = MODE_IN;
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
  if (mode === MODE_OUT) return latch;
  if (mode === MODE_OPEN_DRAIN && latch === 0) return 0;
  if (ext >= 0) return ext;
  return mem[pinWord(gpio, P_PULL)] || mode === MODE_OPEN_DRAIN ? 1 : 0;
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

// Console input: the board's ring of 256 bytes (it holds 255) between the WebREPL and the REPL.
// The main thread writes every burst the link delivers at once and publishes the write index
// once; what does not fit is dropped. The worker takes one byte at a time, and only while no
// Python runs, as the board's REPL does; BUSY is 1 from taking a byte until the REPL is done with
// it, so that the main thread can tell when the REPL has caught up with everything written.
export const INPUT_SIZE = 256;
const IN_W = 0;
const IN_R = 1;
const IN_BUSY = 2;

export function createInputRing() {
  return new SharedArrayBuffer(16 + INPUT_SIZE);
}

export class InputRing {
  constructor(sab) {
    this.ctl = new Int32Array(sab, 0, 4);
    this.data = new Uint8Array(sab, 16, INPUT_SIZE);
    this.wp = Atomics.load(this.ctl, IN_W);
  }

  // ---- the main thread's side ----
  // A burst takes the room there is when it begins: the REPL reads none of it before publish().
  begin() {
    this.wp = Atomics.load(this.ctl, IN_W);
    this.room = INPUT_SIZE - 1 - ((this.wp - Atomics.load(this.ctl, IN_R) + INPUT_SIZE) % INPUT_SIZE);
  }

  // Writes a byte after the ones written so far in this burst; false when the ring is full.
  put(b) {
    if (this.room === 0) return false;
    this.room--;
    this.data[this.wp] = b;
    this.wp = (this.wp + 1) % INPUT_SIZE;
    return true;
  }

  publish() {
    Atomics.store(this.ctl, IN_W, this.wp);
    Atomics.notify(this.ctl, IN_W);
  }

  // True while bytes written are still unread or the REPL still works on the last one taken.
  behind() {
    const r = Atomics.load(this.ctl, IN_R);
    return r !== Atomics.load(this.ctl, IN_W) || Atomics.load(this.ctl, IN_BUSY) === 1;
  }

  // Forgets what is unread (a reset, or a worker that died while working on a byte).
  clear() {
    Atomics.store(this.ctl, IN_R, Atomics.load(this.ctl, IN_W));
    Atomics.store(this.ctl, IN_BUSY, 0);
  }

  idle() {
    Atomics.store(this.ctl, IN_BUSY, 0);
  }

  // ---- the worker's side ----
  // The next byte, or -1 when there is none; a byte taken counts as being worked on until done().
  take() {
    const r = Atomics.load(this.ctl, IN_R);
    if (r === Atomics.load(this.ctl, IN_W)) return -1;
    const b = this.data[r];
    Atomics.store(this.ctl, IN_BUSY, 1);
    Atomics.store(this.ctl, IN_R, (r + 1) % INPUT_SIZE);
    return b;
  }

  done() {
    Atomics.store(this.ctl, IN_BUSY, 0);
  }

  // Waits up to `ms` for a byte to arrive while the ring is empty.
  wait(ms) {
    Atomics.wait(this.ctl, IN_W, Atomics.load(this.ctl, IN_R), ms);
  }

  // Waits for the next byte as a REPL that reads its input does (not counted as working).
  takeWaiting() {
    for (;;) {
      const b = this.take();
      if (b >= 0) return b;
      Atomics.store(this.ctl, IN_BUSY, 0);
      Atomics.wait(this.ctl, IN_W, Atomics.load(this.ctl, IN_R), 1000);
    }
  }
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
