// The virtual board: its WebREPL service, its discovery answer, its pins and sensors, and the
// interpreter worker that runs its Python. The main thread is the board's hardware and network
// side; it outlives any one interpreter.
import net from 'node:net';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import { StringDecoder } from 'node:string_decoder';
import { readUpgrade, acceptUpgrade, originAllowed, endSoon, FORBIDDEN, WsLink } from './wslink.mjs';
import { Session } from './session.mjs';
import { openBoardFile } from './diskfs.mjs';
import { InterruptWords } from './interrupt.mjs';
import { freshNet } from './netstate.mjs';
import { ConsoleInput } from './consolein.mjs';
import {
  createSharedState,
  powerOn,
  readLevel,
  pinWord,
  RUN,
  RUN_IDLE,
  RUN_CODE,
  RUN_ENDED,
  INTR,
  IWRITE,
  TERM,
  ASK,
  FIRMWARE_DISCOVERY_PORT,
  STATUS_DATAGRAM,
  INSEQ,
  ADC,
  DIST,
  P_MODE,
  P_LEVEL,
  P_EXT,
  P_PWM,
  MODE_OUT,
  MODE_OPEN_DRAIN,
  GPIOS,
  createRing,
  drainRing,
  REC_CONSOLE,
  createCwd,
  readCwd,
  writeCwd,
  createInputRing,
} from './shared.mjs';
import { DEFAULT_NAME } from './options.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// How long Python gets to take a Ctrl-C before its interpreter is ended: Python takes it between
// two bytecodes (and in sleeps, pin calls and input()), so only a long call into C waits this
// long. Without the shared interrupt, only sleeps, pin calls and input() take it.
const INTERRUPT_GRACE_MS = 250;
const FALLBACK_GRACE_MS = 50;
// How long READY waits for the REPL once WebREPL runs, for a firmware that starts a long program.
const HANDOVER_WAIT_MS = 1000;
const INTERRUPT_TEXT =
  'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\nKeyboardInterrupt: \r\n';
// Status datagrams waiting for the firmware's answer: at most so many, answered if no older than
// this (a host that asked has stopped listening by then).
const MAX_ASKING = 32;
const ASK_MS = 2000;
// The board's own settings file (the firmware's wifimgr), where --name goes.
const SETTINGS_FILE = 'boardcfg.json';
const PWRON_RESET = 0;
const WDT_RESET = 1;
const SOFT_RESET = 4;

// What a WebREPL client is given before it has logged in: so long for the whole handshake, so long
// for the login (from the moment it connected), and so many such clients at once. A link the board
// ends (a refusal, a wrong password) is cut if its client has not closed it soon (wslink.mjs).
export const HANDSHAKE_MS = 5000;
export const LOGIN_MS = 10000;
export const MAX_WAITING = 8;

function peerOf(socket) {
  return { ip: (socket.remoteAddress || '').replace(/^::ffff:/, ''), port: socket.remotePort };
}

export class Board {
  constructor(opts, out = (line) => process.stdout.write(`${line}\n`)) {
    this.opts = opts;
    this.out = out;
    this.password = opts.password;
    this.version = opts.version;
    const { sab, mem } = createSharedState();
    this.sab = sab;
    this.mem = mem;
    this.ringSab = createRing();
    this.inputSab = createInputRing();
    this.input = new ConsoleInput({
      inputSab: this.inputSab,
      lenient: opts.lenientInput,
      codeRunning: () => this.#codeRunning(),
      interrupt: () => this.#interrupt(),
      notify: () => this.worker?.postMessage({ t: 'input' }),
      log: (line) => this.log(line),
    });
    this.cwdSab = createCwd();
    this.session = null;
    this.sockets = new Set(); // every WebREPL link open
    this.waiting = new Map(); // links not logged in yet, with their login timers
    this.worker = null;
    this.words = null; // MicroPython's KeyboardInterrupt words (interrupt.mjs); null: only INTR
    this.booting = false;
    this.replMode = 'friendly';
    this.snapshotBindings = '';
    this.resetCause = PWRON_RESET;
    this.consoleDecoder = new StringDecoder('utf8');
    this.consoleLine = '';
    this.graceTimer = null;
    this.stopped = false;
    this.heldLog = [];
    // What each datagram socket of the firmware answers a scan, by port (socket.py's _announce).
    this.answers = new Map();
    // Who sent the status datagrams that wait for the firmware: { address, port, at }.
    this.asking = [];
  }

  // Log lines wait until the READY line is out, so that it is always the first line.
  log(line) {
    if (this.stopped) return;
    if (this.heldLog) this.heldLog.push(line);
    else this.out(line);
  }

  releaseLog() {
    const held = this.heldLog ?? [];
    this.heldLog = null;
    for (const line of held) this.out(line);
  }

  // Binds both sockets and boots; resolves once a client can log in with the password in force.
  async start() {
    this.prepareFolder();
    this.tcp = net.createServer((socket) => this.#accept(socket));
    await listen(this.tcp, this.opts.port, this.opts.host);
    this.udp = dgram.createSocket(this.opts.host.includes(':') ? 'udp6' : 'udp4');
    this.udp.on('message', (msg, rinfo) => this.#discovery(msg, rinfo));
    await bindUdp(this.udp, this.opts.udpPort, this.opts.host);
    const ws = this.tcp.address();
    const udp = this.udp.address();
    this.wsAddress = `${fmtHost(ws.address)}:${ws.port}`;
    this.udpAddress = `${fmtHost(udp.address)}:${udp.port}`;
    this.ip = this.opts.host === '0.0.0.0' || this.opts.host === '::' ? '127.0.0.1' : this.opts.host;
    this.net = freshNet(this.ip);
    const handedOver = new Promise((resolve) => {
      this.onHandover = resolve;
    });
    this.#boot();
    await handedOver;
    return { ws: this.wsAddress, udp: this.udpAddress };
  }

  // An empty board folder gets this project's firmware and a name of its own, as a board leaves the
  // factory; --name names a board whatever its folder holds.
  prepareFolder() {
    const { fs: dir, firmware, password, name } = this.opts;
    if (fs.readdirSync(dir).length) {
      if (name !== null) this.#nameBoard(name);
      return;
    }
    for (const ent of fs.readdirSync(firmware, { withFileTypes: true })) {
      if (ent.isFile()) fs.copyFileSync(path.join(firmware, ent.name), path.join(dir, ent.name));
    }
    const cfg = path.join(dir, 'webrepl_cfg.py');
    if (!fs.existsSync(cfg)) fs.writeFileSync(cfg, `PASS = ${pyString(password)}\n`);
    this.#nameBoard(name ?? DEFAULT_NAME);
  }

  // The name goes into the board's own settings, beside what they hold; a file that is no settings
  // object is replaced.
  #nameBoard(name) {
    const file = path.join(this.opts.fs, SETTINGS_FILE);
    let own = {};
    try {
      const read = JSON.parse(fs.readFileSync(file, 'utf8'));
      if (read && typeof read === 'object' && !Array.isArray(read)) own = read;
    } catch {
      // none yet, or not usable: a fresh one
    }
    own.name = name;
    fs.writeFileSync(file, `${JSON.stringify(own)}\n`);
  }

  // A file of the board for the file transfer, relative to the REPL's current folder (diskfs.mjs).
  openFile(name, write) {
    return openBoardFile(this.opts.fs, readCwd(this.cwdSab), name, write);
  }

  // ---- WebREPL ----
  async #accept(socket) {
    // A client may reset or vanish at any point; the board carries on whatever it does.
    socket.on('error', () => {});
    const peer = peerOf(socket);
    const peerText = `${peer.ip}:${peer.port}`;
    if (this.stopped || this.waiting.size >= MAX_WAITING) {
      this.log(`webrepl busy ${peerText}`);
      socket.destroy();
      return;
    }
    this.sockets.add(socket);
    const timer = setTimeout(() => {
      this.log(`webrepl timeout ${peerText}`);
      socket.destroy();
    }, LOGIN_MS);
    this.waiting.set(socket, timer);
    socket.once('close', () => {
      this.sockets.delete(socket);
      this.#loggedIn(socket);
    });
    const req = await readUpgrade(socket, HANDSHAKE_MS);
    if (!req) {
      if (socket.writable) endSoon(socket, 'HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n');
      else socket.destroy();
      return;
    }
    if (!socket.writable) {
      socket.destroy();
      return;
    }
    if (!originAllowed(req.origins)) {
      this.log(`webrepl forbidden ${peerText} ${JSON.stringify(req.origins.join(', '))}`);
      endSoon(socket, FORBIDDEN);
      return;
    }
    acceptUpgrade(socket, req.key);
    if (this.session || this.stopped) {
      // The board prints this on the console of the session it keeps.
      this.consoleText(`\r\nConcurrent WebREPL connection from ('${peer.ip}', ${peer.port}) rejected\r\n`);
      this.log(`webrepl rejected ${peerText}`);
      endSoon(socket);
      return;
    }
    this.log(`webrepl connect ${peerText}`);
    const link = new WsLink(socket, req.rest);
    this.session = new Session(link, peerText, this);
    // WebREPL puts its client's terminal into the board's terminal slot as it takes the client.
    Atomics.store(this.mem, TERM, 1);
  }

  // The link has logged in (or is gone): it no longer counts against the links that wait.
  #loggedIn(socket) {
    clearTimeout(this.waiting.get(socket));
    this.waiting.delete(socket);
  }

  sessionLoggedIn(session) {
    this.#loggedIn(session.link.socket);
  }

  sessionEnded(session) {
    if (this.session === session) {
      this.session = null;
      Atomics.store(this.mem, TERM, 0);
      this.log(`webrepl close ${session.peer}`);
    }
  }

  consoleText(text) {
    this.#consoleOut(Buffer.from(text));
  }

  #consoleOut(data) {
    this.session?.console(data);
    const text = this.consoleDecoder.write(Buffer.from(data));
    const lines = (this.consoleLine + text).split('\n');
    this.consoleLine = lines.pop();
    for (const line of lines) this.log(`console ${JSON.stringify(line.replace(/\r/g, ''))}`);
  }

  // ---- console input: the board's ring of 255 bytes (consolein.mjs) ----
  consoleInput(data) {
    this.input.push(data);
  }

  #codeRunning() {
    if (!this.worker) return false;
    if (this.words) return this.words.codeRunning();
    return Atomics.load(this.mem, RUN) === RUN_CODE;
  }

  // Raises KeyboardInterrupt in the running code: what mp_sched_keyboard_interrupt stores, stored
  // from here. False when the code ended meanwhile (the Ctrl-C is then an ordinary byte).
  #interrupt() {
    // A Ctrl-C that Python has not taken yet keeps its time; a new one gets its own.
    const waiting = this.#interruptWaits();
    if (this.words && !this.words.raiseIfRunning(this.mem)) return false;
    this.log('interrupt');
    Atomics.store(this.mem, INTR, 1);
    Atomics.notify(this.mem, INTR);
    if (this.graceTimer && waiting) return true;
    clearTimeout(this.graceTimer);
    this.graceTimer = setTimeout(
      () => {
        this.graceTimer = null;
        if (!this.#interruptWaits()) return;
        if (Atomics.compareExchange(this.mem, RUN, RUN_CODE, RUN_ENDED) === RUN_CODE) this.#restartAfterInterrupt();
        else if (!this.words) Atomics.store(this.mem, INTR, 0);
      },
      this.words ? INTERRUPT_GRACE_MS : FALLBACK_GRACE_MS,
    );
    return true;
  }

  #interruptWaits() {
    if (!this.words) return Atomics.load(this.mem, INTR) === 1;
    return this.words.pending() && this.words.codeRunning();
  }

  // Python did not take the Ctrl-C (a long call into C): end its interpreter and start a fresh one
  // on the same files, with the modules __main__ had, and print what the board prints.
  #restartAfterInterrupt() {
    const booting = this.booting;
    this.#dropWorker();
    Atomics.store(this.mem, INTR, 0);
    Atomics.store(this.mem, RUN, RUN_IDLE);
    this.input.idle();
    const raw = this.replMode === 'raw';
    if (raw && !booting) this.consoleText(`\x04${INTERRUPT_TEXT}\x04>`);
    else this.consoleText(booting ? INTERRUPT_TEXT : `${INTERRUPT_TEXT}>>> `);
    if (this.replMode === 'paste') this.replMode = 'friendly';
    this.log('restart');
    this.#startWorker({ boot: false, banner: booting });
  }

  // ---- the interpreter worker ----
  #boot() {
    this.log('boot');
    this.#startWorker({ boot: true });
  }

  #startWorker({ boot, banner = false }) {
    Atomics.store(this.mem, RUN, RUN_IDLE);
    Atomics.store(this.mem, INTR, 0);
    Atomics.store(this.mem, IWRITE, 0);
    const worker = new Worker(path.join(here, 'worker.mjs'), {
      workerData: {
        sab: this.sab,
        ringSab: this.ringSab,
        inputSab: this.inputSab,
        cwdSab: this.cwdSab,
        heapFree: this.opts.heap,
        rawPaste: this.opts.rawPaste,
        pace: this.opts.pace,
        fsRoot: this.opts.fs,
        boot,
        banner,
        replMode: this.replMode === 'raw' ? 'raw' : 'friendly',
        restoreBindings: boot ? '' : this.snapshotBindings,
        cwd: boot ? '/' : readCwd(this.cwdSab),
        net: this.net,
        resetCause: this.resetCause,
        wsUrl: this.wsAddress,
      },
      stdout: false,
      stderr: false,
    });
    this.worker = worker;
    this.words = null;
    this.booting = boot;
    if (boot) {
      writeCwd(this.cwdSab, '/');
      this.snapshotBindings = '';
    }
    worker.on('message', (msg) => {
      if (this.worker === worker) this.#fromWorker(msg);
    });
    worker.on('error', (err) => {
      if (this.worker !== worker) return;
      // The interpreter itself failed (not a Python error; for instance the REPL's line outgrew
      // the heap, which MicroPython cannot handle): an ESP8266 stops until its watchdog resets it.
      this.log(`crash ${JSON.stringify(String(err?.message ?? err))}`);
      this.#reset({ hard: true, cause: WDT_RESET });
    });
  }

  #dropWorker() {
    const w = this.worker;
    this.worker = null;
    this.words = null;
    if (w) w.terminate();
    this.#drainConsole();
  }

  // What the worker wrote since the last drain goes out as one frame (a log line between two
  // writes keeps its place): an ESP8266 sends a write such as a print's text as one frame, never
  // a frame a character, which the worker's output would otherwise become.
  #drainConsole() {
    let text = [];
    const send = () => {
      if (text.length) this.#consoleOut(text.length === 1 ? text[0] : Buffer.concat(text));
      text = [];
    };
    for (const { kind, data } of drainRing(this.ringSab)) {
      if (kind === REC_CONSOLE) {
        text.push(Buffer.from(data));
        continue;
      }
      send();
      this.log(Buffer.from(data).toString('utf8'));
    }
    send();
  }

  #fromWorker(msg) {
    this.#drainConsole();
    switch (msg.t) {
      case 'out':
        break;
      case 'mode':
        this.replMode = msg.mode;
        break;
      case 'snapshot':
        this.snapshotBindings = msg.bindings;
        break;
      case 'net':
        this.net = msg.net;
        break;
      case 'udp':
        if (msg.reply === null) this.answers.delete(msg.port);
        else this.answers.set(msg.port, Buffer.from(msg.reply, 'hex'));
        break;
      case 'webrepl':
        this.password = msg.password;
        // A client can log in now; READY waits for the REPL (a client that logged in meanwhile
        // would see the banner after its prompt), unless start-up goes on running a program.
        if (!this.handoverTimer) this.handoverTimer = setTimeout(() => this.onHandover?.(), HANDOVER_WAIT_MS);
        break;
      case 'wasm':
        this.words = msg.layout ? new InterruptWords(msg.memory, msg.layout) : null;
        break;
      case 'ready':
        this.replMode = msg.mode;
        this.booting = false;
        clearTimeout(this.handoverTimer);
        this.onHandover?.();
        this.input.admit();
        this.#askAgain();
        break;
      case 'idle':
        this.input.admit();
        this.#askAgain();
        break;
      case 'answer':
        this.#answerStatus(msg.reply);
        break;
      case 'reset':
        this.#reset(msg);
        break;
      default:
        break;
    }
  }

  // A soft reset ends the WebREPL link and runs boot.py again; machine.reset() (and a crash, as the
  // watchdog would) also puts the pins back to their power-on state.
  #reset({ hard, cause = SOFT_RESET }) {
    this.#dropWorker();
    this.input.clear();
    this.session?.close();
    // A reset closes every socket the firmware made; boot.py makes its own again.
    this.answers.clear();
    this.asking = [];
    Atomics.store(this.mem, ASK, 0);
    if (hard) {
      this.log('reset hard');
      for (const g of GPIOS) {
        if (this.mem[pinWord(g, P_PWM)]) this.log(`pwm ${g} off`);
        const m = this.mem[pinWord(g, P_MODE)];
        if (m === MODE_OUT || (m === MODE_OPEN_DRAIN && !this.mem[pinWord(g, P_LEVEL)])) this.log(`pin ${g} in`);
      }
      powerOn(this.mem);
      this.net = freshNet(this.ip);
      this.password = this.opts.password;
      this.resetCause = cause;
      this.replMode = 'friendly';
    } else {
      this.log('reset soft');
    }
    this.#boot();
  }

  // ---- the world around the board, set from the board's stdin ----
  setInput(kind, a, b) {
    if (kind === 'pin') {
      this.mem[pinWord(a, P_EXT)] = b;
    } else if (kind === 'adc') {
      this.mem[ADC] = a;
    } else if (kind === 'distance') {
      this.mem[DIST] = a;
    }
    Atomics.add(this.mem, INSEQ, 1);
  }

  readPin(gpio) {
    return readLevel(this.mem, gpio);
  }

  // ---- discovery ----
  #discovery(msg, rinfo) {
    const text = msg.toString('latin1');
    if (text === 'scanesp8266') {
      this.log(`discovery scan ${rinfo.address}:${rinfo.port}`);
      // As on a board, the firmware's responder answers, and nothing does while it is not running.
      const reply = this.opts.discoveryReply ?? this.answers.get(FIRMWARE_DISCOVERY_PORT);
      if (reply) this.udp.send(reply, rinfo.port, rinfo.address);
    } else if (text === STATUS_DATAGRAM) {
      this.log(`discovery status ${rinfo.address}:${rinfo.port}`);
      this.#askStatus(rinfo);
    } else if (text === 'connect') {
      this.log(`discovery connect ${rinfo.address}:${rinfo.port}`);
    }
  }

  // The board's state changes while it runs, so the firmware's responder is asked when the datagram
  // comes (worker.mjs); nothing answers while it is not running.
  #askStatus(rinfo) {
    if (!this.worker || !this.answers.has(FIRMWARE_DISCOVERY_PORT)) return;
    if (this.asking.length >= MAX_ASKING) return;
    this.asking.push({ address: rinfo.address, port: rinfo.port, at: performance.now() });
    if (Atomics.exchange(this.mem, ASK, 1) === 1) return;
    Atomics.notify(this.mem, INTR); // a sleeping program wakes to answer
    this.worker.postMessage({ t: 'ask' });
  }

  // A fresh interpreter (after a Ctrl-C it did not take) finds the question still waiting.
  #askAgain() {
    if (Atomics.load(this.mem, ASK)) this.worker?.postMessage({ t: 'ask' });
  }

  #answerStatus(hex) {
    const now = performance.now();
    const asking = this.asking.filter((a) => now - a.at <= ASK_MS);
    this.asking = [];
    if (hex === null || this.stopped || !this.answers.has(FIRMWARE_DISCOVERY_PORT)) return;
    const reply = Buffer.from(hex, 'hex');
    for (const a of asking) this.udp.send(reply, a.port, a.address);
  }

  async stop() {
    this.stopped = true;
    clearTimeout(this.graceTimer);
    clearTimeout(this.handoverTimer);
    this.input.stop();
    this.session?.link.drop();
    for (const socket of this.sockets) socket.destroy();
    const w = this.worker;
    this.worker = null;
    await Promise.all([
      w ? w.terminate() : null,
      new Promise((r) => (this.tcp ? this.tcp.close(() => r()) : r())),
      new Promise((r) => (this.udp ? this.udp.close(() => r()) : r())),
    ]);
  }
}

export function pyString(s) {
  return `'${s.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n')}'`;
}

function fmtHost(h) {
  return h.includes(':') ? `[${h}]` : h;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port, host, exclusive: true }, () => {
      server.off('error', reject);
      resolve();
    });
  });
}

function bindUdp(sock, port, host) {
  return new Promise((resolve, reject) => {
    sock.once('error', reject);
    sock.bind({ port, address: host, exclusive: true }, () => {
      sock.off('error', reject);
      resolve();
    });
  });
}
