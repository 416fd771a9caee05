// A small WebREPL client: login, the console as a text stream, the raw REPL, and the file
// protocol (put, get, version). The tests and the benchmark drive the board through it.
import WebSocket from 'ws';

export const PROMPT = '>>> ';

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
    this.decoder = new TextDecoder('utf-8');
    this.binary = [];
    this.waiters = new Set();
    this.isClosed = false;
    this.closeInfo = null;
    this.ws = new WebSocket(url, { perMessageDeflate: false, autoPong: false });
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
      else this.text += this.decoder.decode(data, { stream: true });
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
    return this.until(() => {
      if (typeof pattern === 'string') {
        const i = this.text.indexOf(pattern, from);
        return i < 0 ? undefined : i + pattern.length;
      }
      const re = new RegExp(pattern.source, pattern.flags.includes('g') ? pattern.flags : `${pattern.flags}g`);
      re.lastIndex = from;
      const m = re.exec(this.text);
      return m ? m.index + m[0].length : undefined;
    }, JSON.stringify(String(pattern)), timeout);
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

  // Types one line at the friendly prompt and resolves with what it printed before the next prompt.
  async line(code) {
    const from = this.text.length;
    this.send(`${code}\r`);
    const echoEnd = await this.waitFor(`${code}\r\n`, from);
    const end = await this.waitFor(PROMPT, echoEnd);
    return this.text.slice(echoEnd, end - PROMPT.length);
  }

  // Runs code through the raw REPL: resolves with { out, err } as the board separates them.
  async rawExec(code) {
    let from = this.text.length;
    this.send('\x01');
    from = await this.waitFor('raw REPL; CTRL-B to exit\r\n>', from);
    this.send(`${code}\x04`);
    const ok = await this.waitFor('OK', from);
    const end = await this.waitFor(/\x04[^\x04]*\x04>/, ok);
    const body = this.text.slice(ok, end - 1);
    const [out, err] = body.split('\x04');
    this.send('\x02');
    await this.waitFor(PROMPT, end);
    return { out, err };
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
