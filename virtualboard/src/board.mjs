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
import { readUpgrade, acceptUpgrade, WsLink } from './wslink.mjs';
import { Session, boardPath } from './session.mjs';
import {
  createSharedState, powerOn, readLevel, pinWord, RUN, INTR, POS, INSEQ, ADC, DIST,
  P_MODE, P_LEVEL, P_EXT, P_PWM, GPIOS, createRing, drainRing, REC_CONSOLE, createCwd, readCwd, writeCwd,
} from './shared.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const CTRL_C = Symbol('ctrl-c');
// How long Python gets to take a Ctrl-C (in a sleep or a pin call) before its interpreter is ended.
const INTERRUPT_GRACE_MS = 50;
const INTERRUPT_TEXT =
  'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\nKeyboardInterrupt: \r\n';
const PWRON_RESET = 0;
const SOFT_RESET = 4;

const freshNet = (ip) => [
  { active: false, connected: false, ssid: '', key: '', ifconfig: [ip, '255.255.255.0', gateway(ip), gateway(ip)].join(',') },
  { active: false, connected: false, ssid: 'ESP_5A7E1B', key: '', ifconfig: '192.168.4.1,255.255.255.0,192.168.4.1,208.67.222.222' },
];

function gateway(ip) {
  return ip.includes('.') ? ip.replace(/\.\d+$/, '.1') : ip;
}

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
    this.cwdSab = createCwd();
    this.session = null;
    this.worker = null;
    this.queue = [];
    this.inflight = null;
    this.replMode = 'friendly';
    this.snapshotBindings = '';
    this.resetCause = PWRON_RESET;
    this.consoleDecoder = new StringDecoder('utf8');
    this.consoleLine = '';
    this.graceTimer = null;
    this.pollTimer = null;
    this.stopped = false;
    this.heldLog = [];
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

  // An empty board folder gets this project's firmware, as a board leaves the factory.
  prepareFolder() {
    const { fs: dir, firmware, password } = this.opts;
    if (fs.readdirSync(dir).length) return;
    for (const ent of fs.readdirSync(firmware, { withFileTypes: true })) {
      if (ent.isFile()) fs.copyFileSync(path.join(firmware, ent.name), path.join(dir, ent.name));
    }
    const cfg = path.join(dir, 'webrepl_cfg.py');
    if (!fs.existsSync(cfg)) fs.writeFileSync(cfg, `PASS = ${pyString(password)}\n`);
  }

  resolvePath(name) {
    return boardPath(this.opts.fs, readCwd(this.cwdSab), name);
  }

  // ---- WebREPL ----
  async #accept(socket) {
    const peer = peerOf(socket);
    const peerText = `${peer.ip}:${peer.port}`;
    const req = await readUpgrade(socket);
    if (!req) {
      socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    acceptUpgrade(socket, req.key);
    if (this.session || this.stopped) {
      // The board prints this on the console of the session it keeps.
      this.consoleText(`\r\nConcurrent WebREPL connection from ('${peer.ip}', ${peer.port}) rejected\r\n`);
      this.log(`webrepl rejected ${peerText}`);
      socket.end();
      return;
    }
    this.log(`webrepl connect ${peerText}`);
    const link = new WsLink(socket, req.rest);
    this.session = new Session(link, peerText, this);
  }

  sessionEnded(session) {
    if (this.session === session) {
      this.session = null;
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

  // ---- console input: keys wait while Python runs, except Ctrl-C ----
  // A Ctrl-C interrupts the code that runs when it arrives, like the board's input handler, and
  // leaves the keys typed meanwhile waiting. When nothing runs yet but keys before it are still on
  // their way to the interpreter, it waits behind them: they may be what starts the code.
  consoleInput(data) {
    let start = 0;
    for (let i = 0; i <= data.length; i++) {
      if (i === data.length || data[i] === 3) {
        if (i > start) this.queue.push(Uint8Array.from(data.subarray(start, i)));
        if (i < data.length) {
          if (this.worker && Atomics.load(this.mem, RUN) === 1) this.#interrupt();
          else this.queue.push(CTRL_C);
        }
        start = i + 1;
      }
    }
    this.#pump();
  }

  #pump() {
    while (this.queue.length && this.worker) {
      const head = this.queue[0];
      if (head === CTRL_C) {
        if (!this.inflight) {
          this.queue.shift();
          this.#send(Uint8Array.of(3));
          continue;
        }
        if (Atomics.load(this.mem, RUN) === 1) {
          this.queue.shift();
          this.#interrupt();
          continue;
        }
        this.#pollForRun();
        return;
      }
      if (this.inflight) return;
      const parts = [];
      while (this.queue.length && this.queue[0] !== CTRL_C) parts.push(this.queue.shift());
      this.#send(Buffer.concat(parts));
    }
  }

  #send(data) {
    this.inflight = data;
    this.worker.postMessage({ t: 'input', data });
  }

  #pollForRun() {
    if (this.pollTimer) return;
    this.pollTimer = setInterval(() => {
      if (this.queue[0] !== CTRL_C || !this.inflight) {
        clearInterval(this.pollTimer);
        this.pollTimer = null;
      }
      this.#pump();
    }, 2);
  }

  #interrupt() {
    this.log('interrupt');
    Atomics.store(this.mem, INTR, 1);
    Atomics.notify(this.mem, INTR);
    if (this.graceTimer) return;
    this.graceTimer = setTimeout(() => {
      this.graceTimer = null;
      if (Atomics.load(this.mem, INTR) !== 1) return;
      if (Atomics.compareExchange(this.mem, RUN, 1, 2) === 1) this.#restartAfterInterrupt();
      else Atomics.store(this.mem, INTR, 0);
    }, INTERRUPT_GRACE_MS);
  }

  // Python did not take the Ctrl-C (a loop that never calls back): end its interpreter and start
  // a fresh one on the same files, with the modules __main__ had, and print what the board prints.
  #restartAfterInterrupt() {
    const booting = this.inflight === 'boot';
    const rest = this.inflight instanceof Uint8Array ? this.inflight.subarray(Atomics.load(this.mem, POS) + 1) : null;
    this.#dropWorker();
    Atomics.store(this.mem, INTR, 0);
    Atomics.store(this.mem, RUN, 0);
    const raw = this.replMode === 'raw';
    if (raw && !booting) this.consoleText(`\x04${INTERRUPT_TEXT}\x04>`);
    else this.consoleText(booting ? INTERRUPT_TEXT : `${INTERRUPT_TEXT}>>> `);
    if (this.replMode === 'paste') this.replMode = 'friendly';
    if (rest?.length) this.queue.unshift(Uint8Array.from(rest));
    this.log('restart');
    this.#startWorker({ boot: false, banner: booting });
  }

  // ---- the interpreter worker ----
  #boot() {
    this.log('boot');
    this.#startWorker({ boot: true });
  }

  #startWorker({ boot, banner = false }) {
    Atomics.store(this.mem, RUN, 0);
    Atomics.store(this.mem, INTR, 0);
    const worker = new Worker(path.join(here, 'worker.mjs'), {
      workerData: {
        sab: this.sab,
        ringSab: this.ringSab,
        cwdSab: this.cwdSab,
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
    this.inflight = boot ? 'boot' : 'start';
    if (boot) {
      writeCwd(this.cwdSab, '/');
      this.snapshotBindings = '';
    }
    worker.on('message', (msg) => {
      if (this.worker === worker) this.#fromWorker(msg);
    });
    worker.on('error', (err) => {
      if (this.worker !== worker) return;
      // The interpreter itself failed (not a Python error): the board carries on with a fresh one.
      this.log(`crash ${JSON.stringify(String(err?.message ?? err))}`);
      this.#dropWorker();
      this.consoleText('\r\n>>> ');
      this.#startWorker({ boot: false });
    });
  }

  #dropWorker() {
    const w = this.worker;
    this.worker = null;
    this.inflight = null;
    if (w) w.terminate();
    this.#drainConsole();
  }

  #drainConsole() {
    for (const { kind, data } of drainRing(this.ringSab)) {
      if (kind === REC_CONSOLE) this.#consoleOut(data);
      else this.log(Buffer.from(data).toString('utf8'));
    }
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
      case 'webrepl':
        this.password = msg.password;
        this.onHandover?.();
        break;
      case 'ready':
        this.replMode = msg.mode;
        this.inflight = null;
        this.onHandover?.();
        this.#pump();
        break;
      case 'done':
        this.inflight = null;
        this.#pump();
        break;
      case 'reset':
        this.#reset(msg);
        break;
      default:
        break;
    }
  }

  // A soft reset ends the WebREPL link and runs boot.py again; machine.reset() also puts the pins
  // back to their power-on state.
  #reset({ hard }) {
    this.#dropWorker();
    this.queue = [];
    this.session?.close();
    if (hard) {
      this.log('reset hard');
      for (const g of GPIOS) {
        if (this.mem[pinWord(g, P_PWM)]) this.log(`pwm ${g} off`);
        const m = this.mem[pinWord(g, P_MODE)];
        if (m === 1 || (m === 2 && !this.mem[pinWord(g, P_LEVEL)])) this.log(`pin ${g} in`);
      }
      powerOn(this.mem);
      this.net = freshNet(this.ip);
      this.password = this.opts.password;
      this.resetCause = SOFT_RESET;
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
      const reply = this.opts.discoveryReply ?? Buffer.from(this.opts.name, 'utf8');
      this.udp.send(reply, rinfo.port, rinfo.address);
    } else if (text === 'connect') {
      this.log(`discovery connect ${rinfo.address}:${rinfo.port}`);
    }
  }

  async stop() {
    this.stopped = true;
    clearTimeout(this.graceTimer);
    clearInterval(this.pollTimer);
    this.session?.link.drop();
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
