// The board's interpreter: real MicroPython in a worker thread. Its memory is shared with the main
// thread, which raises a Ctrl-C's KeyboardInterrupt in it as the board's input handler does; should
// Python not take it (a long call into C), the main thread can still end this worker and start a
// fresh one. Everything the board keeps across such an end lives in the main thread or on disk.
import { parentPort, workerData } from 'node:worker_threads';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadMicroPython } from '@micropython/micropython-webassembly-pyscript';
import { mountDiskRoot, hidden } from './diskfs.mjs';
import { fixSharedMemory, interruptLayout } from './wasm.mjs';
import { InterruptWords, WorkerInterrupts, interruptWorks } from './interrupt.mjs';
import { DEFAULT_HEAP } from './options.mjs';
import { ConsoleOut } from './consoleout.mjs';
import { ReplMode } from './replmode.mjs';
import { RawPasteGate, rawPasteAnswer, readPaste } from './rawpaste.mjs';
import { Pins } from './pins.mjs';
import { netGet, netSet } from './netstate.mjs';
import { Callbacks } from './timers.mjs';
import {
  RUN, RUN_IDLE, RUN_CODE, INTR, INSEQ, RingWriter, REC_CONSOLE, REC_LOG, writeCwd, InputRing,
} from './shared.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PY_DIR = '/<vboard>';
const INTERRUPTED = -99;
const {
  sab, ringSab, inputSab, cwdSab, fsRoot, boot, replMode, restoreBindings, cwd, net, resetCause, heapFree, rawPaste,
} = workerData;
const mem = new Int32Array(sab);
const post = (msg) => parentPort.postMessage(msg);
const ring = new RingWriter(ringSab, () => post({ t: 'out' }));
const input = new InputRing(inputSab);

// The Python heap: MicroPython starts with this much and never gets more (the memory cannot grow
// and the C heap around it is taken, see setupHeap); our stand-ins for the board's modules, which
// the board has in ROM, are compiled into it first, and a hidden ballast then leaves Python exactly
// what an ESP8266 has free when its firmware starts.
// (The collector's tables take about 2.5 % of the area.)
const HEAP_AREA = Math.ceil(heapFree * 1.03) + 64 * 1024;
// What the board's gc reports as its heap: the ESP8266's 37952 bytes for its default free heap.
const BOARD_HEAP_USED_AT_START = 37952 - DEFAULT_HEAP;
// The C heap left for the interpreter's own small allocations (text handed between JavaScript and
// Python). It must stay smaller than the Python heap, so that MicroPython's attempt to add a heap
// area of that size fails.
const C_RESERVE = 32 * 1024;
// How far the interpreter's memory may grow while code runs (pages of 64 KiB: 256 MiB).
const GROW_PAGES = 4096;
// The least one allocation may add while code runs, however full the board's heap is: garbage of
// a run must still find room.
const MIN_SPLIT = 8192;

// ---- console output: the board's line ends, and our own modules kept out of tracebacks ----
const out = new ConsoleOut((data) => ring.record(REC_CONSOLE, data), PY_DIR);

// The REPL's mode, told from its output: which byte may start code, where a raw line begins.
const repl = new ReplMode(replMode, (mode) => post({ t: 'mode', mode }));
const trackMode = () => repl.update(out.tail);

// ---- the interpreter, in shared memory of fixed size ----
// The heap: this build cannot collect garbage while Python runs (only when control returns to
// JavaScript), so while code runs MicroPython may add heap areas, as it is built to; garbage then
// never fails a run, as it would not on a board whose collector frees it. One allocation may add
// no more than the board's free heap (vb_split), so what cannot fit the board fails as there.
// While no code runs (the REPL reading its line, a raw-paste program being read and compiled) the
// heap cannot grow at all.
let wasmMemory = null;
let layout = null;
let splitGlobal = null;
let growthAllowed = false;
const instantiate = WebAssembly.instantiate;
WebAssembly.instantiate = async (binary, imports) => {
  layout = interruptLayout(binary);
  const resize = imports.env.emscripten_resize_heap;
  imports.env.emscripten_resize_heap = (size) => (growthAllowed ? resize(size) : 0);
  const result = await instantiate.call(WebAssembly, fixSharedMemory(binary, GROW_PAGES, heapFree).bytes, imports);
  wasmMemory = result.instance.exports.memory;
  splitGlobal = result.instance.exports.vb_split ?? null;
  return result;
};
// The C heap refusing to grow is how the Python heap is kept to the board's size: not news.
const consoleError = console.error;
console.error = (...args) => {
  if (typeof args[0] === 'string' && /^(growMemory: |Failed to grow the heap )/.test(args[0])) return;
  consoleError(...args);
};

let capture = null;
const mp = await loadMicroPython({
  stdout: (chunk) => {
    if (capture !== null) {
      capture += Buffer.from(chunk).toString('latin1');
      return;
    }
    for (const b of chunk) out.push(b);
    if (out.pending >= 512 || Atomics.load(mem, RUN) === RUN_CODE) out.flush();
  },
  linebuffer: false,
  heapsize: HEAP_AREA,
});
const FS = mp.FS;
const M = mp._module;

// ---- Ctrl-C: the interrupt character and MicroPython's pending KeyboardInterrupt ----
const words = layout ? new InterruptWords(wasmMemory.buffer, layout) : null;
const intr = new WorkerInterrupts(mem, words && interruptWorks(words, (code) => mp.runPython(code)) ? words : null);
post({ t: 'wasm', memory: wasmMemory.buffer, layout: intr.words ? layout : null });

// A program that reads the console (input()) must not read the board process's own stdin.
const stdin = FS.getStream(0);
if (stdin?.tty) stdin.tty.ops = { ...stdin.tty.ops, get_char: () => null };

// ---- what Python calls: the _vb module ----
const takeIntr = () => intr.take();

function log(line) {
  out.flush();
  ring.record(REC_LOG, Buffer.from(line));
}

const pins = new Pins(mem, log);

let lastSnapshot = 0;
let snapshotBindings = restoreBindings || '';
let sys = null;

function snapshot() {
  if (!sys) return;
  try {
    const bindings = sys.snapshot();
    if (bindings !== null && bindings !== snapshotBindings) {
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

const callbacks = new Callbacks({
  mem,
  readLevel: (gpio) => pins.level(gpio),
  call: (cb) => sys.call(cb) === 1,
  intr,
  flush: () => out.flush(),
  idleRun,
});

function sleep(ms) {
  out.flush();
  if (performance.now() - lastSnapshot > 100) snapshot();
  return callbacks.sleep(ms);
}

// input(): a line read from the console ring as the board's readline reads it (printable ASCII
// echoed, backspace, Enter as CR, LF or CR LF, ESC sequences skipped); null for a Ctrl-C that
// interrupts, -1 for Ctrl-D on an empty line (EOFError).
let skipLf = false;
function readLine() {
  out.flush();
  const line = [];
  let esc = 0;
  for (;;) {
    if (takeIntr()) return null;
    const c = input.take();
    if (c < 0) {
      if (callbacks.active && callbacks.runDue()) return null;
      out.flush();
      input.wait(5);
      continue;
    }
    const lf = skipLf && c === 10;
    skipLf = false;
    if (lf) continue;
    if (esc === 1) {
      esc = c === 0x5b || c === 0x4f ? 2 : 0;
    } else if (esc === 2) {
      if (c >= 0x40 && c <= 0x7e) esc = 0;
    } else if (c === 27) {
      esc = 1;
    } else if (c === 13 || c === 10) {
      skipLf = c === 13;
      out.text('\r\n');
      out.flush();
      return Buffer.from(line).toString('latin1');
    } else if (c === 8 || c === 127) {
      if (line.length) {
        line.pop();
        out.text('\b \b');
      }
    } else if (c === 4) {
      if (!line.length) return -1;
    } else if (c >= 32 && c <= 126) {
      line.push(c);
      out.push(c);
    }
    out.flush();
  }
}

const vb = {
  pin_mode: (gpio, m, pull) => {
    pins.mode(gpio, m, pull);
    return takeIntr() ? INTERRUPTED : 0;
  },
  pin_out: (gpio, level) => {
    pins.out(gpio, level);
    return takeIntr() ? INTERRUPTED : 0;
  },
  pin_in: (gpio) => (takeIntr() ? INTERRUPTED : pins.level(gpio)),
  pwm: (gpio, freq, duty) => {
    pins.pwm(gpio, freq, duty);
    return takeIntr() ? INTERRUPTED : 0;
  },
  pwm_get: (gpio, which) => pins.pwmGet(gpio, which),
  pwm_off: (gpio) => {
    pins.pwmOff(gpio);
    return takeIntr() ? INTERRUPTED : 0;
  },
  adc: () => (takeIntr() ? INTERRUPTED : pins.adc()),
  pulse: (gpio, level, timeoutUs) => (takeIntr() ? INTERRUPTED : pins.pulse(gpio, level, timeoutUs)),
  sleep: (ms) => sleep(ms),
  irq: (gpio, trigger, cb) => {
    callbacks.setIrq(gpio, trigger, cb);
    return 0;
  },
  timer_id: () => callbacks.newTimerId(),
  timer: (id, period, periodic, cb) => {
    callbacks.setTimer(id, period, periodic, cb);
    return 0;
  },
  net_get: (iface, key) => netGet(net, iface, key),
  net_set: (iface, key, value) => {
    netSet(net, iface, key, value, log);
    post({ t: 'net', net });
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
    for (;;) Atomics.wait(mem, INSEQ, Atomics.load(mem, INSEQ), 1000);
  },
  reset_cause: () => resetCause,
  read_line: () => readLine(),
  split: () => (splitGlobal ? splitGlobal.value : 128 * 1024 * 1024),
  // A program run from the board's input failed: its error follows its output after a \x04.
  reporting: (on) => {
    out.report(on);
    return 0;
  },
  failed: () => {
    if (pasteRunning && !pasteFailed) {
      pasteFailed = true;
      intr.stop();
      out.raw([4]);
    }
    return 0;
  },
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

// ---- the heap of an ESP8266 ----
// The stand-ins are in the heap now. A hidden ballast takes all of it but `heapFree` bytes in one
// piece (as the board's free heap is one piece at start), and the C heap that MicroPython would
// add heap areas from is taken, but for a small reserve, so that it cannot grow.
function memInfo() {
  let text;
  capture = '';
  try {
    mp.runPython('import micropython\nmicropython.mem_info()');
  } finally {
    text = capture;
    capture = null;
  }
  const m = /GC: total: (\d+), used: (\d+), free: (\d+)(?:, max new split: (\d+))?/.exec(text);
  return m ? { total: +m[1], used: +m[2], free: +m[3], split: +(m[4] ?? 0) } : null;
}

function takeCHeap() {
  const reserve = M._malloc(C_RESERVE);
  const largest = () => {
    let lo = 0;
    let hi = wasmMemory.buffer.byteLength;
    while (hi - lo > 1024) {
      const mid = Math.floor((lo + hi) / 2);
      const p = M._malloc(mid);
      if (p) {
        M._free(p);
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  for (let n = largest(); n >= C_RESERVE; n = largest()) M._malloc(n);
  M._free(reserve);
}

// The free heap after a collection. The collector may still find stale copies of a released
// piece for a call or two (it scans the C stack conservatively): the figure counts once it holds.
function collectedFree() {
  let free = -1;
  for (let k = 0; k < 8; k++) {
    const now = sys.collected_free();
    if (now === free) break;
    free = now;
  }
  return free;
}

let boardFree = null;
// How much one allocation may add from now on: what the board has free (at least MIN_SPLIT).
function setSplit(free) {
  if (splitGlobal) splitGlobal.value = Math.max(MIN_SPLIT, free);
}

function setupHeap() {
  const info = memInfo();
  if (!info) return;
  takeCHeap();
  try {
    sys.trim_heap(heapFree, heapFree + BOARD_HEAP_USED_AT_START);
    sys.trim_release();
    const over = collectedFree() - heapFree;
    if (over >= 32) sys.trim_take(over - (over % 16));
    sys.trim_done();
    boardFree = sys.board_free;
    setSplit(boardFree());
  } catch (e) {
    // The board still starts, with whatever heap there is.
    process.stderr.write(`虚拟板：无法按 --heap 设定堆：${String(e?.message ?? e).trim()}\n`);
  }
}
setupHeap();

// ---- start-up: boot files, or taking over after a Ctrl-C ended the last interpreter ----
function runFile(name) {
  try {
    sys.run_file(name);
  } catch (e) {
    printPythonError(e);
  }
}

// A run of Python code, as the board's REPL makes one: Ctrl-C interrupts only inside it.
function beginRun() {
  snapshot();
  if (!intr.words) Atomics.store(mem, INTR, 0);
  Atomics.store(mem, RUN, RUN_CODE);
  growthAllowed = true;
}

// Ends a run; 'ended' when the main thread has taken this interpreter over, 'late' when a Ctrl-C
// came after the code had finished (the board would have read it as an ordinary byte).
function endRun() {
  growthAllowed = false;
  const late = intr.stop();
  if (Atomics.compareExchange(mem, RUN, RUN_CODE, RUN_IDLE) !== RUN_CODE) return 'ended';
  return late ? 'late' : 'done';
}

if (boot) {
  beginRun();
  intr.arm();
  runFile('boot.py');
  runFile('main.py');
  if (endRun() === 'ended') await new Promise(() => {});
  if (!intr.words) Atomics.store(mem, INTR, 0);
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

// ---- the REPL: one byte at a time from the input ring, only while no Python runs ----
const gate = new RawPasteGate();

// One byte to the interpreter's REPL; false when this worker must stop (a reset, or taken over).
function toRepl(c) {
  const wasRaw = repl.mode === 'raw';
  // Bytes that may start code: Enter at the friendly prompt, Ctrl-D in raw and paste mode.
  const mayRun = c === 4 || (repl.mode === 'friendly' && (c === 13 || c === 10));
  if (mayRun) beginRun();
  const r = mp.replProcessChar(c);
  if (mayRun) {
    const end = endRun();
    if (end === 'ended') return false;
    if (end === 'late') mp.replProcessChar(3);
  }
  out.flush();
  trackMode();
  if (r) {
    post({ t: 'reset', hard: false, soft: true });
    return false;
  }
  gate.passed(c, wasRaw, repl.mode);
  return true;
}

// Raw-paste requests never reach the interpreter (see rawpaste.mjs).
function takeByte(c) {
  const step = gate.take(c, repl.mode);
  if (!step) return true;
  if (step.command !== undefined) return rawPasteCommand(step.command);
  for (const b of step.pass) if (!toRepl(b)) return false;
  return true;
}

function rawPasteCommand(x) {
  const answer = rawPasteAnswer(x, rawPaste);
  out.raw(answer.bytes);
  out.flush();
  if (!answer.accepted) return true;
  const program = readPaste(() => input.takeWaiting(), out, certainSyntaxError);
  if (program.error) return finishPaste(program.error);
  return runPaste(program.src, program.len);
}

function finishPaste(error) {
  out.raw([4]);
  out.text(error);
  out.raw([4]);
  out.text('>');
  out.flush();
  trackMode();
  return true;
}

// Runs a program that came from the board's input, read by MicroPython's lexer from the hidden
// file (not from a copy in the Python heap): 0 done, 1 failed (error printed), 2 SystemExit.
let pasteRunning = false;
let pasteFailed = false;
function runHidden(data, check) {
  hidden.data = data;
  try {
    return sys.run_source(hidden.name, check ? 1 : 0);
  } finally {
    hidden.data = null;
  }
}

// A parse error in the complete lines read so far that no later input can mend: the same error on
// the same line whether or not a triple quote closes a string left open, on a line before the last
// one read (an error at the end of what was read may be the program not having arrived yet). Only
// errors of the parser count: the board finds those while it reads, others after the end.
const GUARD = Buffer.from('raise SystemExit\n');
const PARSE_ERROR = /\n(SyntaxError: (invalid syntax|.*f-string.*)|IndentationError: .*)\n$/;
function certainSyntaxError(src, len, lines) {
  const text = src.subarray(0, src.lastIndexOf(10, len - 1) + 1);
  const tryWith = (suffix) => {
    capture = '';
    let result;
    let printed;
    try {
      result = runHidden(Buffer.concat([GUARD, text, Buffer.from(suffix)]), true);
    } finally {
      printed = capture;
      capture = null;
    }
    const m = /\n {2}File "<stdin>", line (\d+)\n/.exec(printed);
    const error = PARSE_ERROR.exec(printed);
    if (result !== 1 || !m || !error) return null;
    return { line: Number(m[1]) - 1, error: error[1] };
  };
  const plain = tryWith('');
  if (!plain || plain.line >= lines) return null;
  for (const quote of ['"""', "'''"]) {
    const other = tryWith(quote);
    if (!other || other.line !== plain.line || other.error !== plain.error) return null;
  }
  return `Traceback (most recent call last):\n  File "<stdin>", line ${plain.line}\n${plain.error}\n`;
}

// A program compiled as the board compiles it, in the board's free heap (the heap cannot grow,
// and what MicroPython added earlier is held back meanwhile): the MemoryError of a program too
// large for the board, or null.
function compileError(src, len) {
  let printed = '';
  try {
    const extra = collectedFree() - boardFree();
    if (extra >= 64) sys.hold(extra);
    capture = '';
    try {
      if (runHidden(Buffer.concat([GUARD, src.subarray(0, len)]), true) !== 1) return null;
    } finally {
      printed = capture;
      capture = null;
    }
  } finally {
    sys.release_held();
  }
  const m = /(?:^|\n)(MemoryError:.*\n)$/.exec(printed);
  return m ? m[1] : null;
}

function runPaste(src, len) {
  let tooLarge = null;
  try {
    if (boardFree) tooLarge = compileError(src, len);
  } catch {
    // no figure to hold back by: the run shows what fits
  }
  if (tooLarge) return finishPaste(tooLarge);
  beginRun();
  intr.arm();
  pasteRunning = true;
  pasteFailed = false;
  try {
    runHidden(src.subarray(0, len), false);
  } finally {
    pasteRunning = false;
  }
  const end = endRun();
  if (end === 'ended') return false;
  // A failure has sent its \x04 and error already.
  if (!pasteFailed) out.raw([4]);
  out.raw([4]);
  out.text('>');
  out.flush();
  trackMode();
  return true;
}

let stopped = false;
function drain() {
  if (stopped) return;
  for (let c = input.take(); c >= 0; c = input.take()) {
    const ok = takeByte(c);
    input.done();
    if (!ok) {
      stopped = true;
      return;
    }
  }
  // What the board has free after this: the limit of the next run's additions to the heap.
  try {
    if (boardFree) setSplit(boardFree());
  } catch {
    // a full heap: keep the last figure
  }
  post({ t: 'idle' });
  callbacks.scheduleIdle();
}

// Timer callbacks and pin interrupts while the REPL waits: code, but no Ctrl-C interrupts them.
function idleRun(fn) {
  Atomics.store(mem, RUN, RUN_CODE);
  growthAllowed = true;
  fn();
  growthAllowed = false;
  if (Atomics.compareExchange(mem, RUN, RUN_CODE, RUN_IDLE) !== RUN_CODE) return false;
  Atomics.store(mem, INTR, 0);
  return true;
}

parentPort.on('message', (msg) => {
  if (msg.t === 'input') drain();
});
post({ t: 'ready', mode: repl.mode });
drain();
