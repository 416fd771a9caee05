// The board's side of a WebSocket link, written out byte by byte because the board differs from a
// general server in ways that clients meet: it checks the upgrade headers case-sensitively, answers
// no ping, answers a close frame with 88 00, and closes the link without a close frame otherwise.
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MAX_REQUEST = 4096;

// The Origin that QtWebEngine 5.15 sends for the program's own pages, which it loads from file URLs
// (measured by tests/pages/tst_pageorigins.cpp). Not "null": a sandboxed frame of any web site
// sends that.
export const PAGE_ORIGIN = 'file://';

// Whether a handshake with these Origin header values comes from a client of ours: a tool or test
// (which sends none) or one of the program's pages. A web site's page in a browser on the same
// computer is refused: it would otherwise reach a board that runs Python for whoever logs in.
export function originAllowed(origins) {
  return origins.every((o) => o === PAGE_ORIGIN);
}

// How long a link the board has ended may stay half open before it is cut.
export const END_GRACE_MS = 2000;

// Ends a link after what was written has gone out, and cuts it if the client keeps its side open.
export function endSoon(socket, text) {
  if (socket.destroyed) return;
  socket.end(text);
  setTimeout(() => socket.destroy(), END_GRACE_MS).unref();
}

export const FORBIDDEN = 'HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n';

// Reads the upgrade request; resolves with { key, rest, origins }, or null when the request is not
// one the board takes or is not complete within `timeoutMs` (then the caller closes the socket).
export function readUpgrade(socket, timeoutMs) {
  return new Promise((resolve) => {
    let buf = Buffer.alloc(0);
    const timer = setTimeout(() => finish(null), timeoutMs);
    const onData = (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) {
        if (buf.length > MAX_REQUEST) finish(null);
        return;
      }
      const rest = buf.subarray(end + 4);
      const lines = buf.subarray(0, end).toString('latin1').split('\r\n');
      let key = null;
      let upgrade = false;
      let websocket = false;
      const origins = [];
      for (const line of lines.slice(1)) {
        const colon = line.indexOf(':');
        if (colon < 0) continue;
        const h = line.slice(0, colon).trim();
        const v = line.slice(colon + 1).trim();
        // The board's own checks are case-sensitive; whoever names the Origin is heard in any case.
        if (h.toLowerCase() === 'origin') origins.push(v);
        if (h === 'Sec-WebSocket-Key') key = v;
        else if (h === 'Connection' && v.includes('Upgrade')) upgrade = true;
        else if (h === 'Upgrade' && v === 'websocket') websocket = true;
      }
      finish(key && upgrade && websocket && lines[0].startsWith('GET ') ? { key, rest, origins } : null);
    };
    const onEnd = () => finish(null);
    const finish = (result) => {
      clearTimeout(timer);
      socket.off('data', onData);
      socket.off('end', onEnd);
      socket.off('error', onEnd);
      resolve(result);
    };
    socket.on('data', onData);
    socket.on('end', onEnd);
    socket.on('error', onEnd);
  });
}

export function acceptUpgrade(socket, key) {
  const accept = crypto
    .createHash('sha1')
    .update(key + GUID)
    .digest('base64');
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
}

export function frame(opcode, payload) {
  const len = payload.length;
  let head;
  if (len < 126) head = Buffer.from([0x80 | opcode, len]);
  else if (len < 0x10000) head = Buffer.from([0x80 | opcode, 126, len >> 8, len & 0xff]);
  else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, payload]);
}

// Events: 'data' (isBinary, Buffer) once per data frame, 'closeframe', 'gone' (the TCP link ended).
export class WsLink extends EventEmitter {
  constructor(socket, initial) {
    super();
    this.socket = socket;
    this.buf = Buffer.alloc(0);
    this.msgBinary = false;
    this.open = true;
    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.#receive(chunk));
    socket.on('error', () => this.#gone());
    socket.on('close', () => this.#gone());
    if (initial?.length) queueMicrotask(() => this.#receive(initial));
  }

  #gone() {
    if (!this.open) return;
    this.open = false;
    this.emit('gone');
  }

  #receive(chunk) {
    if (!this.open) return;
    this.buf = this.buf.length ? Buffer.concat([this.buf, chunk]) : chunk;
    while (this.open) {
      const b = this.buf;
      if (b.length < 2) return;
      const opcode = b[0] & 0x0f;
      const masked = b[1] & 0x80;
      let len = b[1] & 0x7f;
      let off = 2;
      if (len === 127) {
        // The board cannot take a 64-bit length and drops the link.
        this.drop();
        return;
      }
      if (len === 126) {
        if (b.length < 4) return;
        len = b.readUInt16BE(2);
        off = 4;
      }
      const maskOff = off;
      if (masked) off += 4;
      if (b.length < off + len) return;
      const payload = Buffer.from(b.subarray(off, off + len));
      if (masked) for (let i = 0; i < len; i++) payload[i] ^= b[maskOff + (i & 3)];
      this.buf = b.subarray(off + len);
      if (opcode === 0x8) {
        this.emit('closeframe');
        return;
      }
      if (opcode >= 0x8) continue; // pings and pongs go unanswered, as on the board
      if (opcode === 0x1 || opcode === 0x2) this.msgBinary = opcode === 0x2;
      this.emit('data', this.msgBinary, payload);
    }
  }

  sendText(data) {
    this.#write(frame(0x1, Buffer.from(data)));
  }

  sendBinary(data) {
    this.#write(frame(0x2, Buffer.from(data)));
  }

  sendRaw(bytes) {
    this.#write(Buffer.from(bytes));
  }

  #write(buf) {
    if (this.open && !this.socket.destroyed) this.socket.write(buf);
  }

  // Closes the TCP link after what was written has gone out, with no close frame (and cuts it should
  // the client not close its side).
  close() {
    if (!this.socket.destroyed) {
      this.socket.end();
      setTimeout(() => this.socket.destroy(), END_GRACE_MS).unref();
    }
    this.#gone();
  }

  // Drops the link at once, as the board does on a failed file operation.
  drop() {
    this.socket.destroy();
    this.#gone();
  }
}
