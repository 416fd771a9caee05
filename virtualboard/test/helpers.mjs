// Starts the real virtual board program on loopback and reads its READY line and log.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import crypto from 'node:crypto';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { WebreplClient } from '../src/client.mjs';

export const PKG = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const MAIN = path.join(PKG, 'src/main.mjs');
export const PASSWORD = 'test1234';
// The board makes no TLS connection; loading extra CA certificates only slows every start.
export const ENV = { ...process.env };
delete ENV.NODE_EXTRA_CA_CERTS;

export function tempDir(prefix = 'vb-test-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export class BoardProcess {
  static async start(args = [], { password = PASSWORD } = {}) {
    const b = new BoardProcess(args, password);
    await b.ready;
    return b;
  }

  constructor(args, password) {
    this.password = password;
    this.fsDir = args.includes('--fs') ? args[args.indexOf('--fs') + 1] : tempDir();
    const full = ['--port', '0', '--udp-port', '0', '--password', password, ...args];
    if (!args.includes('--fs')) full.push('--fs', this.fsDir);
    this.proc = spawn(process.execPath, [MAIN, ...full], { stdio: ['pipe', 'pipe', 'pipe'], env: ENV });
    this.lines = [];
    this.stderr = '';
    this.waiters = new Set();
    this.proc.stderr.on('data', (d) => {
      this.stderr += d;
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.ready = new Promise((resolve, reject) => {
      readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
        this.lines.push(line);
        if (this.lines.length === 1) {
          const m = /^READY ws=(\S+):(\d+) udp=(\S+):(\d+)(?: state=\S+)?$/.exec(line);
          if (!m) reject(new Error(`first line is not READY: ${line}`));
          else {
            this.host = m[1];
            this.wsPort = Number(m[2]);
            this.udpPort = Number(m[4]);
            this.url = `ws://${m[1]}:${m[2]}/`;
            resolve(this);
          }
        }
        for (const w of [...this.waiters]) w();
      });
      this.exited.then(({ code }) => reject(new Error(`board exited (${code}) before READY: ${this.stderr}`)));
    });
  }

  // Resolves with the index of the first log line at or after `from` that matches.
  waitLog(match, from = 0, timeout = 10000) {
    const test = typeof match === 'string' ? (l) => l === match : (l) => match.test(l);
    return new Promise((resolve, reject) => {
      const check = () => {
        for (let i = from; i < this.lines.length; i++) {
          if (test(this.lines[i])) {
            done();
            resolve(i);
            return;
          }
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`log line ${match} not seen; log: ${this.lines.slice(from).join(' | ')}`));
      }, timeout);
      const done = () => {
        clearTimeout(timer);
        this.waiters.delete(check);
      };
      this.waiters.add(check);
      check();
    });
  }

  // The outputs as the pin log leaves them: gpio -> '0' | '1' | 'in' | { pwm duty }.
  outputs() {
    const state = new Map();
    for (const line of this.lines) {
      let m = /^pin (\d+) (0|1|in)$/.exec(line);
      if (m) state.set(Number(m[1]), m[2]);
      m = /^pwm (\d+) (freq|duty|off)(?: (\d+))?$/.exec(line);
      if (m) {
        const g = Number(m[1]);
        const cur = typeof state.get(g) === 'object' ? state.get(g) : { freq: 0, duty: 0 };
        if (m[2] === 'off') state.delete(g);
        else state.set(g, { ...cur, [m[2]]: Number(m[3]) });
      }
    }
    return state;
  }

  // Makes sure the log holds every line the board wrote for what the client did so far.
  async sync(client) {
    this.syncs = (this.syncs ?? 0) + 1;
    const token = `sync-${this.syncs}`;
    const from = this.lines.length;
    await client.line(`print('${token}')`);
    await this.waitLog(`console "${token}"`, from);
  }

  send(line) {
    this.proc.stdin.write(`${line}\n`);
  }

  login() {
    return WebreplClient.connect(this.url, { password: this.password });
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    return this.exited;
  }
}

// A bare TCP link that speaks WebSocket by hand, for what a WebSocket library would hide.
export class RawLink {
  static async open(port, headers = null) {
    const sock = net.connect(port, '127.0.0.1');
    await new Promise((r, j) => sock.once('connect', r).once('error', j));
    const link = new RawLink(sock);
    const key = crypto.randomBytes(16).toString('base64');
    const h = headers ?? [
      'Upgrade: websocket',
      'Connection: Upgrade',
      `Sec-WebSocket-Key: ${key}`,
      'Sec-WebSocket-Version: 13',
    ];
    sock.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n${h.join('\r\n')}\r\n\r\n`);
    return link;
  }

  constructor(sock) {
    this.sock = sock;
    this.buf = Buffer.alloc(0);
    this.ended = false;
    this.waiters = new Set();
    sock.on('data', (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      this.#wake();
    });
    sock.on('close', () => {
      this.ended = true;
      this.#wake();
    });
    sock.on('error', () => {});
  }

  #wake() {
    for (const w of [...this.waiters]) w();
  }

  until(check, what) {
    return new Promise((resolve, reject) => {
      const w = () => {
        const v = check();
        if (v !== undefined) {
          done();
          resolve(v);
        } else if (this.ended) {
          done();
          reject(new Error(`link ended while waiting for ${what}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`timed out waiting for ${what}`));
      }, 10000);
      const done = () => {
        clearTimeout(timer);
        this.waiters.delete(w);
      };
      this.waiters.add(w);
      w();
    });
  }

  async readHttp() {
    return this.until(() => {
      const i = this.buf.indexOf('\r\n\r\n');
      if (i < 0) return undefined;
      const head = this.buf.subarray(0, i).toString('latin1');
      this.buf = this.buf.subarray(i + 4);
      return head;
    }, 'HTTP answer');
  }

  // Next server frame: { opcode, payload }.
  async readFrame() {
    return this.until(() => {
      const b = this.buf;
      if (b.length < 2) return undefined;
      let len = b[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (b.length < 4) return undefined;
        len = b.readUInt16BE(2);
        off = 4;
      }
      if (b.length < off + len) return undefined;
      this.buf = b.subarray(off + len);
      return { opcode: b[0] & 0x0f, fin: !!(b[0] & 0x80), payload: Buffer.from(b.subarray(off, off + len)) };
    }, 'frame');
  }

  // Reads text frames until their text contains `text`; returns every frame read.
  async readUntilText(text) {
    const frames = [];
    let all = '';
    while (!all.includes(text)) {
      const f = await this.readFrame();
      frames.push(f);
      if (f.opcode === 1) all += f.payload.toString('utf8');
    }
    return frames;
  }

  sendFrame(opcode, payload = Buffer.alloc(0), { lengthBytes = null } = {}) {
    this.sock.write(RawLink.frame(opcode, payload, { lengthBytes }));
  }

  // Frames written at once, so that the board reads them together: [opcode, payload] each.
  sendFrames(...frames) {
    this.sock.write(Buffer.concat(frames.map(([opcode, payload]) => RawLink.frame(opcode, payload))));
  }

  // A client frame (masked).
  static frame(opcode, payload = Buffer.alloc(0), { lengthBytes = null } = {}) {
    const mask = crypto.randomBytes(4);
    const data = Buffer.from(payload);
    let head;
    if (lengthBytes === 8) {
      head = Buffer.alloc(10);
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(data.length), 2);
    } else if (data.length < 126) {
      head = Buffer.from([0, 0x80 | data.length]);
    } else {
      head = Buffer.from([0, 0x80 | 126, data.length >> 8, data.length & 0xff]);
    }
    head[0] = 0x80 | opcode;
    const masked = Buffer.from(data.map((b, i) => b ^ mask[i & 3]));
    return Buffer.concat([head, mask, masked]);
  }

  waitEnd() {
    return this.until(() => (this.ended ? true : undefined), 'end of link');
  }
}

export const RAW_REPL = 'raw REPL; CTRL-B to exit\r\n>';

export async function enterRaw(client) {
  const from = client.text.length;
  client.send('\x01');
  await client.waitFor(RAW_REPL, from);
}

// Sends Ctrl-E, `command`, Ctrl-A in the raw REPL; resolves with the position of the answer in
// client.bytes once the answer is complete: "R\x00>" or "R\x01", the window (u16) and "\x01".
export async function askRawPaste(client, command = 'A') {
  const at = client.bytes.length;
  client.send(`\x05${command}\x01`);
  await client.until(() => {
    const t = client.bytes.slice(at);
    return (t.startsWith('R\x00') && t.length >= 3) || (t.startsWith('R\x01') && t.length >= 5) ? true : undefined;
  }, 'raw-paste answer');
  return at;
}

// Sends a program in raw-paste mode as a careful host does, one window at a time, each only once
// the board has acknowledged the one before; stops at a \x04 from the board (and then sends
// `afterEarly` before its own \x04). Resolves with what the board sent back, split up:
// { acks, early, sent, out, err }.
export async function rawPasteWindows(client, code, { window = 128, afterEarly = '' } = {}) {
  const data = Buffer.from(code);
  let sent = 0;
  let acks = 0;
  let early = false;
  let seen = client.bytes.length;
  while (sent < data.length) {
    const n = Math.min(window, data.length - sent);
    client.send(data.subarray(sent, sent + n));
    sent += n;
    if (sent === data.length && n < window) break; // the last piece needs no acknowledgement
    await client.until(() => (/[\x01\x04]/.test(client.bytes.slice(seen)) ? true : undefined), 'raw-paste window');
    const reply = client.bytes.slice(seen);
    seen += reply.length;
    const stop = reply.indexOf('\x04');
    const ackBytes = stop < 0 ? reply : reply.slice(0, stop);
    if (!/^\x01*$/.test(ackBytes)) throw new Error(`unexpected bytes in raw-paste: ${JSON.stringify(reply)}`);
    acks += ackBytes.length;
    if (stop >= 0) {
      early = true;
      seen -= reply.length - stop;
      break;
    }
  }
  if (early && afterEarly) client.send(afterEarly);
  client.send('\x04');
  const end = await client.until(() => {
    const m = /^([\x01]*)\x04([^\x04]*)\x04([^\x04]*)\x04>/.exec(client.bytes.slice(seen));
    return m ?? undefined;
  }, 'end of raw-paste');
  const utf8 = (s) => Buffer.from(s, 'latin1').toString('utf8');
  return { acks: acks + end[1].length, early, sent, out: utf8(end[2]), err: utf8(end[3]) };
}
