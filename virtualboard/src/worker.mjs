// The board's interpreter: real MicroPython in a worker thread, so that the main thread can end it
// when a Ctrl-C finds Python in a loop that never calls back (the interpreter cannot be interrupted
// from inside). Everything the board keeps across such an end lives in the main thread or on disk.
import { parentPort, workerData } from 'node:worker_threads';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadMicroPython } from '@micropython/micropython-webassembly-pyscript';
import { mountDiskRoot } from './diskfs.mjs';
import {
  RUN, INTR, POS, INSEQ, ADC, DIST, P_MODE, P_LEVEL, P_PULL, P_PWM, P_FREQ, P_DUTY,
  pinWord, readLevel, RingWriter, REC_CONSOLE, REC_LOG, writeCwd,
} from './shared.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PY_DIR = '/<vboard>';
const INTERRUPTED = -99;
const { sab, ringSab, cwdSab, fsRoot, boot, replMode, restoreBindings, cwd, net, resetCause } = workerData;
const mem = new Int32Array(sab);
const post = (msg) => parentPort.postMessage(msg);
const ring = new RingWriter(ringSab, () => post({ t: 'out' }));

// ---- console output: the board's line ends, and our own modules kept out of tracebacks ----
const HIDDEN = Buffer.from(`  File "${PY_DIR}/`);
const out = {
  bytes: [],
  held: [],
  state: 'start', // start of line, mid line, holding a possible hidden line, dropping one
  prev: 0,
  tail: '',
  muted: false,
  emit(b) {
    if (b === 10 && this.prev !== 13) this.bytes.push(13);
    this.bytes.push(b);
    this.prev = b;
  },
  push(b) {
    if (this.muted) return;
    if (this.state === 'drop') {
      if (b === 10) this.state = 'start';
      return;
    }
    if (this.state === 'hold') {
      this.held.push(b);
      const n = this.held.length;
      if (this.held[n - 1] !== HIDDEN[n - 1]) {
        for (const h of this.held) this.emit(h);
        this.held = [];
        this.state = b === 10 ? 'start' : 'mid';
      } else if (n === HIDDEN.length) {
        this.held = [];
        this.state = 'drop';
      }
      return;
    }
    if (this.state === 'start' && b === HIDDEN[0]) {
      this.held = [b];
      this.state = 'hold';
      return;
    }
    this.emit(b);
    this.state = b === 10 ? 'start' : 'mid';
  },
  flush() {
    if (this.state === 'hold' && !this.held.length) this.state = 'mid';
    if (!this.bytes.length) return;
    const data = Uint8Array.from(this.bytes);
    this.bytes = [];
    this.tail = (this.tail + Buffer.from(data).toString('latin1')).slice(-40);
    ring.record(REC_CONSOLE, data);
  },
  text(s) {
    for (const b of Buffer.from(s)) this.push(b);
  },
};

let mode = replMode;
function trackMode() {
  const t = out.tail;
  let m = mode;
  if (t.endsWith('raw REPL; CTRL-B to exit\r\n>') || t.endsWith('\x04>')) m = 'raw';
  else if (t.endsWith('>>> ') || t.endsWith('... ')) m = 'friendly';
  else if (t.endsWith('=== ')) m = 'paste';
  if (m !== mode) {
    mode = m;
    post({ t: 'mode', mode });
  }
}

// ---- the interpreter ----
const mp = await loadMicroPython({
  stdout: (chunk) => {
    for (const b of chunk) out.push(b);
    if (out.bytes.length >= 512 || Atomics.load(mem, RUN) === 1) out.flush();
  },
  linebuffer: false,
});
const FS = mp.FS;

// A program that reads the console (input()) must not read the board process's own stdin.
const stdin = FS.getStream(0);
if (stdin?.tty) stdin.tty.ops = { ...stdin.tty.ops, get_char: () => null };

// ---- what Python calls: the _vb module ----
function takeIntr() {
  return Atomics.compareExchange(mem, INTR, 1, 0) === 1;
}

function log(line) {
  out.flush();
  ring.record(REC_LOG, Buffer.from(line));
}

function setPinWord(gpio, field, value) {
  mem[pinWord(gpio, field)] = value;
}

function pinMode(gpio, m, pull) {
  const before = readDriven(gpio);
  if (m >= 0) setPinWord(gpio, P_MODE, m);
  if (pull >= 0) setPinWord(gpio, P_PULL, pull);
  logDriven(gpio, before);
}

// What a pin drives, as the log shows it: 0, 1, or 'in' when it drives nothing.
function readDriven(gpio) {
  if (mem[pinWord(gpio, P_PWM)]) return 'pwm';
  const m = mem[pinWord(gpio, P_MODE)];
  if (m === 1) return String(mem[pinWord(gpio, P_LEVEL)]);
  if (m === 2) return mem[pinWord(gpio, P_LEVEL)] ? 'in' : '0';
  return 'in';
}

function logDriven(gpio, before) {
  const now = readDriven(gpio);
  if (now !== before && now !== 'pwm') log(`pin ${gpio} ${now}`);
}

const timers = new Map();
let nextTimerId = 1;
const irqs = new Map();
let seenInSeq = Atomics.load(mem, INSEQ);
let lastSnapshot = 0;
let snapshotBindings = restoreBindings || '';
let sys = null;

function snapshot() {
  if (!sys) return;
  try {
    const bindings = sys.snapshot();
    if (bindings !== snapshotBindings) {
      snapshotBindings = bindings;
      post({ t: 'snapshot', bindings });
    }
  } catch {
    // a broken __main__ must not break the board
  }
  lastSnapshot = performance.now();
}

function printPythonError(e) {
  if (e?.name === 'PythonError') out.text(e.message);
  else out.text(`${e}\n`);
}

// Runs due timer callbacks and pin interrupts; returns true when one of them took a Ctrl-C.
function runCallbacks() {
  let interrupted = false;
  const seq = Atomics.load(mem, INSEQ);
  if (seq !== seenInSeq) {
    seenInSeq = seq;
    for (const [gpio, irq] of irqs) {
      const level = readLevel(mem, gpio);
      if (level !== irq.level) {
        irq.level = level;
        if (irq.trigger & (level ? 1 : 2)) interrupted = call(irq.cb) || interrupted;
      }
    }
  }
  const now = performance.now();
  for (const [id, tm] of timers) {
    if (tm.due <= now) {
      if (tm.periodic) tm.due += Math.max(tm.period, 1);
      else timers.delete(id);
      interrupted = call(tm.cb) || interrupted;
    }
  }
  return interrupted;
}

function call(cb) {
  try {
    cb();
  } catch (e) {
    if (e?.name === 'PythonError' && e.type === 'KeyboardInterrupt') return true;
    printPythonError(e);
  }
  return false;
}

function nextDue() {
  let due = Infinity;
  for (const tm of timers.values()) due = Math.min(due, tm.due);
  return due;
}

function sleep(ms) {
  out.flush();
  if (performance.now() - lastSnapshot > 100) snapshot();
  const end = performance.now() + (ms > 0 ? ms : 0);
  for (;;) {
    if (takeIntr()) return 1;
    if ((timers.size || irqs.size) && runCallbacks()) return 1;
    out.flush();
    const now = performance.now();
    const left = end - now;
    if (left <= 0) return 0;
    const wait = Math.min(left, nextDue() - now, irqs.size ? 5 : Infinity);
    if (wait >= 1) Atomics.wait(mem, INTR, 0, wait);
    else if (wait > 0) while (performance.now() < now + wait && !Atomics.load(mem, INTR));
  }
}

function pulse(gpio, level, timeoutUs) {
  // The ultrasonic sensor answers a trigger with an echo as long as the sound's round trip.
  const dist = Atomics.load(mem, DIST);
  if (gpio !== 12 || dist < 0) return level ? -1 : -2;
  const us = Math.round((dist / 10) * 58.3);
  if (us > timeoutUs) return -1;
  return us;
}

const netState = net;
function netGet(iface, key) {
  const s = netState[iface];
  if (key === 'active') return s.active ? '1' : '0';
  if (key === 'connected') return s.connected ? '1' : '0';
  return String(s[key] ?? '');
}

function netSet(iface, key, value) {
  const s = netState[iface];
  const name = iface === 0 ? 'sta' : 'ap';
  if (key === 'active') {
    const on = value === '1';
    if (s.active !== on) log(`wifi ${name} ${on ? 'up' : 'down'}`);
    s.active = on;
    if (!on) s.connected = false;
  } else if (key === 'connected') {
    const on = value === '1';
    if (on && !s.connected) log(`wifi ${name} join ${JSON.stringify(s.ssid ?? '')}`);
    s.connected = on;
  } else {
    s[key] = value;
  }
  post({ t: 'net', net: netState });
}

const vb = {
  pin_mode: (gpio, m, pull) => {
    pinMode(gpio, m, pull);
    return takeIntr() ? INTERRUPTED : 0;
  },
  pin_out: (gpio, level) => {
    const before = readDriven(gpio);
    setPinWord(gpio, P_LEVEL, level ? 1 : 0);
    logDriven(gpio, before);
    return takeIntr() ? INTERRUPTED : 0;
  },
  pin_in: (gpio) => (takeIntr() ? INTERRUPTED : readLevel(mem, gpio)),
  pwm: (gpio, freq, duty) => {
    const was = mem[pinWord(gpio, P_PWM)];
    if (!was) {
      setPinWord(gpio, P_PWM, 1);
      log(`pwm ${gpio} freq ${freq}`);
      log(`pwm ${gpio} duty ${duty}`);
    } else {
      if (mem[pinWord(gpio, P_FREQ)] !== freq) log(`pwm ${gpio} freq ${freq}`);
      if (mem[pinWord(gpio, P_DUTY)] !== duty) log(`pwm ${gpio} duty ${duty}`);
    }
    setPinWord(gpio, P_FREQ, freq);
    setPinWord(gpio, P_DUTY, duty);
    return takeIntr() ? INTERRUPTED : 0;
  },
  pwm_get: (gpio, which) => {
    if (!mem[pinWord(gpio, P_PWM)]) return which ? 0 : mem[pinWord(gpio, P_FREQ)] || 1000;
    return mem[pinWord(gpio, which ? P_DUTY : P_FREQ)];
  },
  pwm_off: (gpio) => {
    if (mem[pinWord(gpio, P_PWM)]) {
      setPinWord(gpio, P_PWM, 0);
      log(`pwm ${gpio} off`);
      const now = readDriven(gpio);
      if (now !== 'in') log(`pin ${gpio} ${now}`);
    }
    return takeIntr() ? INTERRUPTED : 0;
  },
  adc: () => (takeIntr() ? INTERRUPTED : Atomics.load(mem, ADC)),
  pulse: (gpio, level, timeoutUs) => (takeIntr() ? INTERRUPTED : pulse(gpio, level, timeoutUs)),
  sleep: (ms) => sleep(ms),
  irq: (gpio, trigger, cb) => {
    if (!trigger || !cb) irqs.delete(gpio);
    else irqs.set(gpio, { trigger, cb, level: readLevel(mem, gpio) });
    return 0;
  },
  timer_id: () => nextTimerId++,
  timer: (id, period, periodic, cb) => {
    if (!cb || !(period > 0)) timers.delete(id);
    else timers.set(id, { period, periodic: !!periodic, cb, due: performance.now() + period });
    scheduleIdleCallbacks();
    return 0;
  },
  net_get: (iface, key) => netGet(iface, key),
  net_set: (iface, key, value) => {
    netSet(iface, key, value);
    return 0;
  },
  webrepl: (password) => {
    snapshot();
    post({ t: 'webrepl', password });
    return workerData.wsUrl;
  },
  reset: (hard) => {
    out.flush();
    post({ t: 'reset', hard: !!hard });
    // The main thread ends this worker; nothing of this interpreter may run on meanwhile.
    for (;;) Atomics.wait(mem, POS, Atomics.load(mem, POS), 1000);
  },
  reset_cause: () => resetCause,
};
mp.registerJsModule('_vb', vb);

// Our modules are compiled from a folder of the in-memory file system that disappears from view
// once the disk folder becomes the root; they are imported before that.
FS.mkdir(PY_DIR);
for (const name of fs.readdirSync(path.join(here, 'py'))) {
  if (name.endsWith('.py')) FS.writeFile(`${PY_DIR}/${name}`, fs.readFileSync(path.join(here, 'py', name)));
}
mp.runPython(`import sys\nsys.path.insert(0, '${PY_DIR}')\nimport _vbsys\nsys.path.remove('${PY_DIR}')\ndel sys`);
sys = mp.pyimport('_vbsys');
mountDiskRoot(FS, fsRoot);
const chdir = FS.chdir.bind(FS);
FS.chdir = (p) => {
  chdir(p);
  writeCwd(cwdSab, FS.cwd());
};
try {
  FS.chdir(cwd || '/');
} catch {
  FS.chdir('/'); // the folder went away meanwhile
}

// ---- start-up: boot files, or taking over after a Ctrl-C ended the last interpreter ----
function runFile(name) {
  try {
    sys.run_file(name);
  } catch (e) {
    if (e?.name === 'PythonError' && e.type === 'SystemExit') return;
    printPythonError(e);
  }
}

if (boot) {
  Atomics.store(mem, RUN, 1);
  runFile('boot.py');
  runFile('main.py');
  if (Atomics.compareExchange(mem, RUN, 1, 0) !== 1) await new Promise(() => {});
  Atomics.store(mem, INTR, 0);
} else if (restoreBindings) {
  out.muted = true;
  try {
    sys.restore(restoreBindings);
  } catch {
    // whatever a module does on import, the REPL must come up
  }
}
out.muted = !(boot || workerData.banner);
mp.replInit();
if (replMode === 'raw') mp.replProcessChar(1);
out.muted = false;
out.flush();
if (boot) trackMode();
snapshot();

// ---- the REPL: input arrives in chunks; the main thread sends the next when this one is done ----
function feed(data) {
  for (let i = 0; i < data.length; i++) {
    const c = data[i];
    const mayRun = c === 13 || c === 10 || c === 4;
    if (mayRun) {
      snapshot();
      Atomics.store(mem, INTR, 0);
      Atomics.store(mem, POS, i);
      Atomics.store(mem, RUN, 1);
    }
    const r = mp.replProcessChar(c);
    if (mayRun && Atomics.compareExchange(mem, RUN, 1, 0) !== 1) return false;
    out.flush();
    trackMode();
    if (r) {
      post({ t: 'reset', hard: false, soft: true });
      return false;
    }
  }
  return true;
}

let idleTimer = null;
function scheduleIdleCallbacks() {
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  if (!timers.size && !irqs.size) return;
  const wait = Math.max(0, Math.min(nextDue() - performance.now(), irqs.size ? 10 : Infinity));
  idleTimer = setTimeout(() => {
    idleTimer = null;
    Atomics.store(mem, RUN, 1);
    runCallbacks();
    if (Atomics.compareExchange(mem, RUN, 1, 0) !== 1) return;
    Atomics.store(mem, INTR, 0);
    out.flush();
    scheduleIdleCallbacks();
  }, wait);
}

parentPort.on('message', (msg) => {
  if (msg.t === 'input') {
    const ok = feed(msg.data);
    if (ok) post({ t: 'done' });
    scheduleIdleCallbacks();
  }
});
post({ t: 'ready', mode });
