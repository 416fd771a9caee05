// The board's interpreter: real MicroPython in a worker thread. Its memory is shared with the main
// thread, which raises a Ctrl-C's KeyboardInterrupt in it as the board's input handler does; should
// Python not take it (a long call into C), the main thread can still end this worker and start a
// fresh one. Everything the board keeps across such an end lives in the main thread or on disk.
// This file puts the pieces together and starts the interpreter: from the boot files, or taking
// over after the main thread ended the last one.
import { parentPort, workerData } from 'node:worker_threads';
import { loadInterpreter, importOurModules, mountBoardFolder } from './interpreter.mjs';
import { boardModule } from './hostwall.mjs';
import { BoardHeap, heapArea, GROW_PAGES } from './heap.mjs';
import { InterruptWords, WorkerInterrupts, interruptWorks } from './interrupt.mjs';
import { ConsoleOut, OutputPace } from './consoleout.mjs';
import { ReplMode } from './replmode.mjs';
import { Repl } from './repl.mjs';
import { Runs } from './run.mjs';
import { Programs } from './program.mjs';
import { Snapshots } from './snapshot.mjs';
import { Pins } from './pins.mjs';
import { netGet, netSet } from './netstate.mjs';
import { Callbacks } from './timers.mjs';
import { LineInput } from './lineinput.mjs';
import {
  RUN,
  RUN_CODE,
  INTR,
  INSEQ,
  TERM,
  ASK,
  FIRMWARE_DISCOVERY_PORT,
  GPIOS,
  RingWriter,
  REC_CONSOLE,
  REC_LOG,
  InputRing,
} from './shared.mjs';

// Our modules' folder in the interpreter's file system (hidden from tracebacks by ConsoleOut).
const PY_DIR = '/<vboard>';
// What a stand-in returns when it took a Ctrl-C: our Python modules raise KeyboardInterrupt.
const INTERRUPTED = -99;
const {
  sab,
  ringSab,
  inputSab,
  cwdSab,
  fsRoot,
  boot,
  replMode,
  restoreBindings,
  cwd,
  net,
  resetCause,
  heapFree,
  rawPaste,
} = workerData;
const mem = new Int32Array(sab);
const post = (msg) => parentPort.postMessage(msg);
const ring = new RingWriter(ringSab, () => post({ t: 'out' }));
const input = new InputRing(inputSab);

// Paced as an ESP8266, console output leaves no faster than the board's serial console takes it.
const pace = workerData.pace === 'esp8266' ? new OutputPace() : null;
const out = new ConsoleOut((data) => ring.record(REC_CONSOLE, data), PY_DIR, pace);
const mode = new ReplMode(replMode, (m) => post({ t: 'mode', mode: m }));

function log(line) {
  out.flush();
  ring.record(REC_LOG, Buffer.from(line));
}

const py = await loadInterpreter({
  heapArea: heapArea(heapFree),
  growPages: GROW_PAGES,
  split: heapFree,
  write: (chunk) => {
    for (const b of chunk) out.push(b);
    out.written(Atomics.load(mem, RUN) === RUN_CODE);
  },
});
const { mp } = py;

const words = py.layout ? new InterruptWords(py.memory.buffer, py.layout) : null;
const intr = new WorkerInterrupts(mem, words && interruptWorks(words, (code) => mp.runPython(code)) ? words : null);
if (pace) pace.sleep = (ms) => intr.pause(ms);
post({ t: 'wasm', memory: py.memory.buffer, layout: intr.words ? py.layout : null });

let sys = null; // our _vbsys module, once imported
const pins = new Pins(mem, log);
const snapshots = new Snapshots(post, restoreBindings || '', () => intr.raiseAgain());
const runs = new Runs({ mem, intr, py, snapshots });
// Status datagrams that the main thread announced in ASK: the firmware's responder answers them
// from Python where Python hands control to us (a sleep, a pin call, the REPL waiting), as an
// ESP8266 runs the handler between two bytecodes. A Ctrl-C that the handler took waits again for
// the code, which takes it right after (intr.take()).
function answerStatus() {
  if (!sys || Atomics.compareExchange(mem, ASK, 1, 0) !== 1) return;
  const reply = sys.datagram(FIRMWARE_DISCOVERY_PORT);
  post({ t: 'answer', reply: typeof reply === 'string' ? reply : null });
  if (reply === 1) intr.raiseAgain();
}
const callbacks = new Callbacks({
  mem,
  readLevel: (gpio) => pins.level(gpio),
  call: (cb) => sys.call(cb) === 1,
  intr,
  flush: () => out.flush(),
  idleRun: (fn) => runs.idle(fn),
  answer: answerStatus,
});
const lineInput = new LineInput({ input, out, intr, callbacks });
const heap = new BoardHeap(py, heapFree);
let repl = null;

// ---- what Python calls: the _vb module ----
// Each call with the kinds of its arguments (hostwall.mjs): n a number, s a text, c a Python callable
// or None. Nothing else of JavaScript is within Python's reach.
const interrupted = () => {
  answerStatus();
  return intr.take() ? INTERRUPTED : 0;
};
// Only the board's own GPIOs: a pin call reaches no other word of the shared memory.
const onPin = (gpio, fn) => (GPIOS.includes(gpio) ? fn() : null);
mp.registerJsModule(
  '_vb',
  boardModule({
    pin_mode: [
      'nnn',
      (gpio, m, pull) =>
        onPin(gpio, () => {
          pins.mode(gpio, m, pull);
          return interrupted();
        }),
    ],
    pin_out: [
      'nn',
      (gpio, level) =>
        onPin(gpio, () => {
          pins.out(gpio, level);
          return interrupted();
        }),
    ],
    pin_in: ['n', (gpio) => onPin(gpio, () => interrupted() || pins.level(gpio))],
    pwm: [
      'nnn',
      (gpio, freq, duty) =>
        onPin(gpio, () => {
          pins.pwm(gpio, freq, duty);
          return interrupted();
        }),
    ],
    pwm_get: ['nn', (gpio, which) => onPin(gpio, () => pins.pwmGet(gpio, which))],
    pwm_off: [
      'n',
      (gpio) =>
        onPin(gpio, () => {
          pins.pwmOff(gpio);
          return interrupted();
        }),
    ],
    adc: ['', () => interrupted() || pins.adc()],
    pulse: ['nnn', (gpio, level, timeoutUs) => interrupted() || pins.pulse(gpio, level, timeoutUs)],
    sleep: [
      'n',
      (ms) => {
        out.flush();
        snapshots.takeEvery(100);
        return callbacks.sleep(ms);
      },
    ],
    irq: [
      'nnc',
      (gpio, trigger, cb) =>
        onPin(gpio, () => {
          callbacks.setIrq(gpio, trigger, cb);
          return 0;
        }),
    ],
    timer_id: ['', () => callbacks.newTimerId()],
    timer: [
      'nnnc',
      (id, period, periodic, cb) => {
        callbacks.setTimer(id, period, periodic, cb);
        return 0;
      },
    ],
    net_get: ['ns', (iface, key) => netGet(net, iface, key)],
    net_set: [
      'nss',
      (iface, key, value) => {
        netSet(net, iface, key, value, log);
        post({ t: 'net', net });
        return 0;
      },
    ],
    // A datagram socket's answer to the host's scan (socket.py); on 0 the socket answers no more.
    udp_answer: [
      'nns',
      (port, on, hex) => {
        post({ t: 'udp', port, reply: on ? hex : null });
        return 0;
      },
    ],
    webrepl: [
      's',
      (password) => {
        snapshots.take();
        post({ t: 'webrepl', password });
        return workerData.wsUrl;
      },
    ],
    reset: [
      'n',
      (hard) => {
        out.flush();
        post({ t: 'reset', hard: !!hard });
        // The main thread ends this worker; nothing of this interpreter may run on meanwhile.
        for (;;) Atomics.wait(mem, INSEQ, Atomics.load(mem, INSEQ), 1000);
      },
    ],
    reset_cause: ['', () => resetCause],
    term: ['', () => Atomics.load(mem, TERM)],
    read_line: ['', () => lineInput.read()],
    split: ['', () => heap.split()],
    // A traceback our own modules print goes through the console filter's report mode.
    reporting: [
      'n',
      (on) => {
        out.report(on);
        return 0;
      },
    ],
    failed: [
      '',
      () => {
        repl?.failed();
        return 0;
      },
    ],
  }),
);

sys = importOurModules(mp, PY_DIR);
snapshots.sys = sys;
mountBoardFolder(py.FS, fsRoot, cwdSab, cwd);
heap.setup(sys);
repl = new Repl({
  mp,
  out,
  mode,
  input,
  intr,
  runs,
  programs: new Programs(py, sys, heap),
  heap,
  callbacks,
  rawPaste,
  post,
});

// ---- start-up: boot files, or taking over after a Ctrl-C ended the last interpreter ----
function runFile(name) {
  try {
    sys.run_file(name);
  } catch (e) {
    out.text(e?.name === 'PythonError' ? e.message : `${e}\n`);
  }
}

if (boot) {
  runs.begin();
  intr.arm();
  runFile('boot.py');
  runFile('main.py');
  if (runs.end() === 'ended') await new Promise(() => {});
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
if (boot) mode.update(out.tail);
snapshots.take();

parentPort.on('message', (msg) => {
  if (msg.t === 'input') repl.drain();
  else if (msg.t === 'ask' && !repl.stopped && Atomics.load(mem, ASK)) runs.idle(answerStatus);
});
post({ t: 'ready', mode: mode.current });
repl.drain();
