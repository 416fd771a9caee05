// One WebREPL session: the password, the console as text frames, and the file protocol on binary
// frames (put, get, version). Frames are handled strictly in the order they arrived, because the
// board reads its socket as one stream. The console text frames that are waiting together form one
// burst into the board's input ring, as the board reads all its socket has at once. With --pace
// esp8266 a put pauses as long as the board does, and so does every console burst, during which
// later frames pile up into the next burst.
import fs from 'node:fs';

const HEADER = 82;
const WB_OK = Buffer.from([0x57, 0x42, 0, 0]);
const CHUNK = 512;
const GET_CHUNK = 256;
const PACE_MS = 20;
const CONSOLE_PACE_MS = 5;

export const CONNECTED = '\r\nWebREPL connected\r\n>>> ';
export const DENIED = '\r\nAccess denied\r\n';

export class Session {
  constructor(link, peer, board) {
    this.link = link;
    this.peer = peer;
    this.board = board;
    this.loggedIn = false;
    this.pw = [];
    this.hdr = Buffer.alloc(HEADER);
    this.hdrGot = 0;
    this.op = null;
    this.queue = [];
    this.busy = false;
    this.scheduled = false;
    this.ended = false;
    this.utf8Tail = Buffer.alloc(0);
    // The frames of one read of the socket arrive one after another in one go: the pump starts
    // after the last of them.
    link.on('data', (binary, data) => this.#queue({ binary, data }));
    // A close frame takes its turn too: what came before it in the same read is still read.
    link.on('closeframe', () => this.#queue({ close: true }));
    link.on('gone', () => this.#end());
    link.sendText('Password: ');
  }

  #queue(entry) {
    this.queue.push(entry);
    if (!this.scheduled) {
      this.scheduled = true;
      queueMicrotask(() => {
        this.scheduled = false;
        this.#pump();
      });
    }
  }

  #end() {
    if (this.ended) return;
    this.ended = true;
    this.#closeFile();
    this.queue = [];
    this.board.sessionEnded(this);
  }

  // Console output of the board: only a logged-in client sees it. A text frame is one message to a
  // browser and must be whole UTF-8, so a character cut at the end of a chunk waits for the rest.
  console(data) {
    if (!this.loggedIn || this.ended) return;
    let buf = this.utf8Tail.length ? Buffer.concat([this.utf8Tail, Buffer.from(data)]) : Buffer.from(data);
    let cut = buf.length;
    for (let i = buf.length - 1, n = 1; i >= 0 && n <= 3; i--, n++) {
      const b = buf[i];
      if ((b & 0xc0) === 0x80) continue;
      const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      if (need > n) cut = i;
      break;
    }
    this.utf8Tail = Buffer.from(buf.subarray(cut));
    buf = buf.subarray(0, cut);
    if (buf.length) this.link.sendText(buf);
  }

  async #pump() {
    if (this.busy) return;
    this.busy = true;
    try {
      while (this.queue.length && !this.ended) {
        if (this.queue[0].close) {
          this.link.sendRaw([0x88, 0x00]);
          this.link.close();
          return;
        }
        if (!this.loggedIn || this.queue[0].binary) {
          const { binary, data } = this.queue.shift();
          await this.#frame(binary, data);
          continue;
        }
        const burst = [];
        while (this.queue.length && !this.queue[0].binary && !this.queue[0].close) {
          burst.push(this.queue.shift().data);
        }
        this.board.consoleInput(Buffer.concat(burst));
        if (this.board.opts.pace === 'esp8266') await delay(CONSOLE_PACE_MS);
      }
    } finally {
      this.busy = false;
    }
  }

  async #frame(binary, data) {
    let i = 0;
    while (i < data.length && !this.ended) {
      if (!this.loggedIn) {
        i = this.#password(data, i);
      } else if (!binary) {
        // the rest of the frame that carried the password: the first burst of console input
        this.queue.unshift({ binary, data: data.subarray(i) });
        return;
      } else {
        i = await this.#file(data, i);
      }
    }
  }

  #password(data, i) {
    const c = data[i++];
    if (c === 13 || c === 10) {
      const typed = Buffer.from(this.pw).toString('latin1');
      this.pw = [];
      if (typed !== this.board.password) {
        this.board.log(`webrepl denied ${this.peer}`);
        this.link.sendText(DENIED);
        this.link.close();
        return data.length;
      }
      this.loggedIn = true;
      this.board.log(`webrepl login ${this.peer}`);
      this.board.sessionLoggedIn(this);
      this.link.sendText(CONNECTED);
      if (this.board.opts.closeAfterLogin) {
        this.link.close();
        return data.length;
      }
    } else if (this.pw.length < 10) {
      this.pw.push(c);
    }
    return i;
  }

  async #file(data, i) {
    if (!this.op) {
      const n = Math.min(HEADER - this.hdrGot, data.length - i);
      data.copy(this.hdr, this.hdrGot, i, i + n);
      this.hdrGot += n;
      if (this.hdrGot === HEADER) {
        this.hdrGot = 0;
        this.#request();
      }
      return i + n;
    }
    if (this.op.type === 'put') return this.#putData(data, i);
    // get: every byte the client sends asks for the next chunk
    this.#getChunk();
    if (this.board.opts.pace === 'esp8266') await delay(PACE_MS);
    return i + 1;
  }

  #request() {
    const h = this.hdr;
    const type = h[2];
    if (h[0] !== 0x57 || h[1] !== 0x41 || type < 1 || type > 3) {
      this.board.log(`file bad-request ${this.peer}`);
      this.link.drop();
      return;
    }
    if (type === 3) {
      this.link.sendBinary(Buffer.from(this.board.version));
      return;
    }
    const size = h.readUInt32LE(12);
    const raw = h.subarray(18, 82);
    const nul = raw.indexOf(0);
    const name = raw.subarray(0, nul < 0 ? raw.length : nul).toString('utf8');
    let fd;
    try {
      fd = this.board.openFile(name, type === 1);
    } catch {
      if (fd !== undefined) fs.closeSync(fd);
      // The board does not answer a failed open: it drops the link.
      this.board.log(`file fail ${JSON.stringify(name)}`);
      this.link.drop();
      return;
    }
    // --corrupt-put: the byte in the middle of a large enough put is stored with its bits flipped.
    const corruptAt =
      type === 1 && this.board.opts.corruptPut !== null && size >= this.board.opts.corruptPut ? size >> 1 : -1;
    this.op = { type: type === 1 ? 'put' : 'get', fd, name, left: size, done: 0, corruptAt };
    this.board.log(type === 1 ? `file put ${JSON.stringify(name)} ${size}` : `file get ${JSON.stringify(name)}`);
    this.link.sendBinary(WB_OK);
    if (type === 1 && size === 0) this.#finish();
  }

  async #putData(data, i) {
    const op = this.op;
    let n = Math.min(CHUNK, op.left, data.length - i);
    const dropAt = this.board.opts.dropPutAfter;
    const cutting = dropAt !== null && op.done + n >= dropAt;
    if (cutting) n = dropAt - op.done;
    if (op.corruptAt >= op.done && op.corruptAt < op.done + n) {
      const chunk = Buffer.from(data.subarray(i, i + n));
      chunk[op.corruptAt - op.done] ^= 0xff;
      fs.writeSync(op.fd, chunk);
      this.board.log(`file corrupt ${JSON.stringify(op.name)} ${op.corruptAt}`);
    } else if (n > 0) fs.writeSync(op.fd, data, i, n);
    op.done += n;
    op.left -= n;
    if (cutting) {
      this.board.log(`file dropped ${JSON.stringify(op.name)} ${op.done}`);
      this.link.drop();
      return data.length;
    }
    // The board pauses after every chunk it wrote, the last one too, and answers after that.
    if (this.board.opts.pace === 'esp8266') await delay(PACE_MS);
    if (op.left === 0 && !this.ended) this.#finish();
    return i + n;
  }

  #getChunk() {
    const op = this.op;
    const buf = Buffer.alloc(2 + GET_CHUNK);
    const n = fs.readSync(op.fd, buf, 2, GET_CHUNK, null);
    buf.writeUInt16LE(n, 0);
    this.link.sendBinary(buf.subarray(0, 2 + n));
    if (n === 0) this.#finish();
  }

  #finish() {
    this.#closeFile();
    this.link.sendBinary(WB_OK);
  }

  #closeFile() {
    if (this.op) {
      try {
        fs.closeSync(this.op.fd);
      } catch {
        // already gone
      }
      this.op = null;
    }
  }

  close() {
    this.link.close();
  }
}

const delay = (ms) => new Promise((r) => setTimeout(r, ms));
