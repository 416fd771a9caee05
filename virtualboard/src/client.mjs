// A small WebREPL client: login, the console as a text stream, the raw REPL, and the file
// protocol (put, get, version). The tests and the benchmark drive the board through it.
//
// The board drops console input beyond its 255-byte ring, so this client never sends more than
// the board takes: line() is for short lines, rawExec() goes through raw-paste mode with at most
// one window unacknowledged (or, on a board without it, the plain raw REPL in paced pieces).
import WebSocket from 'ws';

export const PROMPT = '>>> ';
// The most console input the board is sure to take in one go: its ring holds 255 bytes.
export const RING_BYTES = 255;
// Pieces of input for a board without raw-paste, and the pause after each: nothing tells when the
// board has read a piece, so the ring keeps room for seven more, and the board may be held up for
// a third of a second (a busy machine) before it drops any.
const RAW_PIECE = 32;
const RAW_PIECE_PAUSE_MS = 40;
const RAW_REPL = 'raw REPL; CTRL-B to exit\r\n>';

export class LinkClosed extends Error {
  constructor(message = 'WebREPL link closed') {
    super(message);
    this.name = 'LinkClosed';
  }
}

export function fileHeader(type, name, size = 0) {
  const h = Buffer.alloc(82);
  h.write('WA', 0, 'latin1');
  h[2] = type;
  h[3] = 0;
  h.writeBigUInt64LE(0n, 4);
  h.writeUInt32LE(size, 12);
  const encoded = Buffer.from(name, 'utf8');
  if (encoded.length > 63) throw new RangeError(`file name longer than 63 bytes: ${name}`);
  h.writeUInt16LE(encoded.length, 16);
  encoded.copy(h, 18);
  return h;
}

export class WebreplClient {
  // Opens the link and, with a password, logs in; rejects on a refused login.
  static async connect(url, { password, timeout = 10000 } = {}) {
    const client = new WebreplClient(url, timeout);
    await client.opened;
    await client.waitFor('Password: ');
    if (password !== undefined) await client.login(password);
    return client;
  }

  constructor(url, timeout = 10000) {
    this.timeout = timeout;
    this.text = '';
    // The console as bytes (one character per byte), for what is not text: raw-paste's window size.
    this.bytes = '';
    this.decoder = new TextDecoder('utf-8');
    this.binary = [];
    this.waiters = new Set();
    this.isClosed = false;
    this.closeInfo = null;
    // The board's raw-paste answer carries bytes that are not UTF-8 in a text frame.
    this.ws = new WebSocket(url, { perMessageDeflate: false, autoPong: false, skipUTF8Validation: true });
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
    this.closed = new Promise((resolve) => {
      this.ws.once('close', (code, reason) => {
        this.isClosed = true;
        this.closeInfo = { code, reason: reason.toString() };
        this.#wake();
        resolve(this.closeInfo);
      });
    });
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) this.binary.push(Buffer.from(data));
      else {
        this.text += this.decoder.decode(data, { stream: true });
        this.bytes += Buffer.from(data).toString('latin1');
      }
      this.#wake();
    });
  }

  #wake() {
    for (const w of [...this.waiters]) w();
  }

  // Resolves when check() returns a value other than undefined; rejects when the link closes or
  // the time runs out.
  until(check, what = 'condition', timeout = this.timeout) {
    return new Promise((resolve, reject) => {
      let timer;
      const w = () => {
        let v;
        try {
          v = check();
        } catch (e) {
          done();
          reject(e);
          return;
        }
        if (v !== undefined) {
          done();
          resolve(v);
        } else if (this.isClosed) {
          done();
          reject(new LinkClosed(`WebREPL link closed while waiting for ${what}`));
        }
      };
      const done = () => {
        clearTimeout(timer);
        this.waiters.delete(w);
      };
      timer = setTimeout(() => {
        done();
        reject(new Error(`timed out waiting for ${what}; console so far: ${JSON.stringify(this.text.slice(-300))}`));
      }, timeout);
      this.waiters.add(w);
      w();
    });
  }

  // Waits until the console text after position `from` contains `pattern`; resolves with the
  // position just after the match.
  waitFor(pattern, from = 0, timeout = this.timeout) {
    return this.until(
      () => {
        if (typeof pattern === 'string') {
          const i = this.text.indexOf(pattern, from);
          return i < 0 ? undefined : i + pattern.length;
        }
        const re = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : `${pattern.flags}g`);
        re.lastIndex = from;
        const m = re.exec(this.text);
        return m ? m.index + m[0].length : undefined;
      },
      JSON.stringify(String(pattern)),
      timeout,
    );
  }

  async login(password) {
    const from = this.text.length;
    this.send(`${password}\r`);
    const result = await this.until(() => {
      const t = this.text.slice(from);
      if (t.includes('\r\nWebREPL connected\r\n>>> ')) return true;
      if (t.includes('\r\nAccess denied\r\n')) return false;
      return undefined;
    }, 'login answer');
    if (!result) throw new Error('Access denied');
  }

  send(text) {
    if (this.isClosed || this.ws.readyState !== WebSocket.OPEN) throw new LinkClosed();
    this.ws.send(Buffer.from(text), { binary: false });
  }

  sendBinary(bytes) {
    if (this.isClosed || this.ws.readyState !== WebSocket.OPEN) throw new LinkClosed();
    this.ws.send(Buffer.from(bytes), { binary: true });
  }

  // Waits until the console bytes after position `from` contain `pattern` (a string of bytes);
  // resolves with the position just after it.
  waitForBytes(pattern, from = 0, timeout = this.timeout) {
    return this.until(
      () => {
        const i = this.bytes.indexOf(pattern, from);
        return i < 0 ? undefined : i + pattern.length;
      },
      JSON.stringify(pattern),
      timeout,
    );
  }

  // Types one short line at the friendly prompt and resolves with what it printed before the next
  // prompt. The line and its Enter must fit the board's ring.
  async line(code) {
    if (Buffer.byteLength(`${code}\r`) > RING_BYTES)
      throw new RangeError(`line longer than the board takes at once: ${code.length} characters`);
    const from = this.text.length;
    this.send(`${code}\r`);
    const echoEnd = await this.waitFor(`${code}\r\n`, from);
    const end = await this.waitFor(PROMPT, echoEnd);
    return this.text.slice(echoEnd, end - PROMPT.length);
  }

  // Runs code through the raw REPL: resolves with { out, err } as the board separates them. Enters
  // the raw REPL and returns to the friendly prompt.
  async rawExec(code) {
    let from = this.text.length;
    this.send('\x01');
    await this.waitFor(RAW_REPL, from);
    from = this.bytes.length;
    this.send('\x05A\x01');
    const answer = await this.until(() => {
      const t = this.bytes.slice(from);
      if (t.startsWith('R\x00')) return t.length >= 3 ? 'none' : undefined; // and the prompt
      if (t.startsWith('R\x01')) return t.length >= 5 ? 'paste' : undefined;
      if (t.includes(RAW_REPL)) return 'none'; // a board that knows nothing of it starts afresh
      return undefined;
    }, 'raw-paste answer');
    const result = answer === 'paste' ? await this.#rawPaste(code, from) : await this.#rawPieces(code);
    this.send('\x02');
    await this.waitFor(PROMPT, this.text.length);
    return result;
  }

  // Raw-paste mode: after R\x01, the window size (u16) and \x01, the board sends \x01 for every
  // window it has read. Its ring holds one byte less than two windows, so at most one window goes
  // unacknowledged. A \x04 from the board while sending means it stopped reading.
  async #rawPaste(code, at) {
    const window = this.bytes.charCodeAt(at + 2) | (this.bytes.charCodeAt(at + 3) << 8);
    const data = Buffer.from(code);
    let acksFrom = at + 5;
    let acked = 0; // bytes the board has confirmed reading
    let sent = 0;
    let early = -1;
    while (sent < data.length && early < 0) {
      if (sent - acked < window) {
        const n = Math.min(window - (sent - acked), data.length - sent);
        this.send(data.subarray(sent, sent + n));
        sent += n;
        continue;
      }
      await this.until(() => (/[\x01\x04]/.test(this.bytes.slice(acksFrom)) ? true : undefined), 'raw-paste window');
      const seen = this.bytes.slice(acksFrom);
      for (let i = 0; i < seen.length; i++) {
        if (seen[i] === '\x01') acked += window;
        else if (seen[i] === '\x04') {
          early = acksFrom + i;
          break;
        } else throw new Error(`unexpected byte during raw-paste: ${seen.charCodeAt(i)}`);
      }
      acksFrom += seen.length;
    }
    this.send('\x04');
    // The board ends the reading with \x04 (at our end, or early); then output, \x04, error, \x04, >.
    const endAt = early >= 0 ? early : (await this.waitForBytes('\x04', acksFrom)) - 1;
    const done = await this.until(() => {
      const m = /^\x04([^\x04]*)\x04([^\x04]*)\x04>/.exec(this.bytes.slice(endAt));
      return m ? m : undefined;
    }, 'end of raw-paste run');
    const utf8 = (s) => Buffer.from(s, 'latin1').toString('utf8');
    return { out: utf8(done[1]), err: utf8(done[2]) };
  }

  // The plain raw REPL for a board without raw-paste: pieces the ring takes, with a pause after each.
  async #rawPieces(code) {
    const data = Buffer.from(code);
    const from = this.bytes.length;
    for (let i = 0; i < data.length; i += RAW_PIECE) {
      this.send(data.subarray(i, i + RAW_PIECE));
      await new Promise((r) => setTimeout(r, RAW_PIECE_PAUSE_MS));
    }
    this.send('\x04');
    const ok = await this.waitForBytes('OK', from);
    const done = await this.until(() => {
      const m = /^([^\x04]*)\x04([^\x04]*)\x04>/.exec(this.bytes.slice(ok));
      return m ? m : undefined;
    }, 'end of raw REPL run');
    const utf8 = (s) => Buffer.from(s, 'latin1').toString('utf8');
    return { out: utf8(done[1]), err: utf8(done[2]) };
  }

  async #binaryReply(what) {
    return this.until(() => (this.binary.length ? this.binary.shift() : undefined), what);
  }

  async #expectOk(what) {
    const r = await this.#binaryReply(what);
    if (r.length !== 4 || r[0] !== 0x57 || r[1] !== 0x42 || r.readUInt16LE(2) !== 0) {
      throw new Error(`unexpected reply to ${what}: ${r.toString('hex')}`);
    }
  }

  // Stores data on the board. Frames are whole multiples of 512 bytes (the board can lose the
  // byte of a frame one longer than that), or one frame for a small file.
  async put(name, data, { frame = 1024, header = null } = {}) {
    const buf = Buffer.from(data);
    this.binary = [];
    const h = fileHeader(1, name, buf.length);
    for (const part of header ?? [h]) this.sendBinary(part);
    await this.#expectOk(`put ${name}`);
    for (let i = 0; i < buf.length; i += frame) this.sendBinary(buf.subarray(i, i + frame));
    await this.#expectOk(`end of put ${name}`);
  }

  async get(name) {
    this.binary = [];
    this.sendBinary(fileHeader(2, name));
    await this.#expectOk(`get ${name}`);
    const parts = [];
    for (;;) {
      this.sendBinary([0]);
      const r = await this.#binaryReply(`chunk of ${name}`);
      const n = r.readUInt16LE(0);
      if (n === 0) break;
      parts.push(r.subarray(2, 2 + n));
    }
    await this.#expectOk(`end of get ${name}`);
    return Buffer.concat(parts);
  }

  async version() {
    this.binary = [];
    this.sendBinary(fileHeader(3, ''));
    const r = await this.#binaryReply('version');
    return [...r];
  }

  // Ends the link with a close frame, as a browser does.
  async close() {
    if (!this.isClosed) this.ws.close();
    return this.closed;
  }

  terminate() {
    this.ws.terminate();
    return this.closed;
  }
}
