// The board's WebREPL file protocol (binary frames).
//
// Request header, 82 bytes little-endian: "WA", type, flags, offset u64,
// size u32, name length u16, name[64] (NUL-terminated, zero-padded).
// Replies: "WB" + u16 code. A get answers each one-byte request with a u16
// count and that many bytes; count 0 ends the file.

import { utf8Encode } from './utf8.js';

export const PUT_FILE = 1;
export const GET_FILE = 2;
export const GET_VERSION = 3;

export const HEADER_SIZE = 82;
export const NAME_FIELD = 64;
export const MAX_NAME_BYTES = NAME_FIELD - 1;

// Frames of this size are multiples of 512 and far below the 64 KiB limit.
export const DATA_FRAME_MAX = 4096;
const CHUNK = 512;

export class NameError extends Error {}

export class TransferError extends Error {
  // `desync`: the board's file protocol may be left mid-operation, so the
  // link must be closed to bring it back to a known state.
  constructor(message, desync = false) {
    super(message);
    this.desync = desync;
  }
}

// The board's name field holds at most 63 bytes of UTF-8 and a NUL.
export function encodeName(name) {
  if (typeof name !== 'string' || name.length === 0) {
    throw new NameError('文件名为空');
  }
  if (name.includes('\0')) throw new NameError('文件名含有非法字符');
  const bytes = utf8Encode(name);
  if (bytes.length > MAX_NAME_BYTES) {
    throw new NameError(`文件名太长（${bytes.length} 字节，最多 ${MAX_NAME_BYTES} 字节）`);
  }
  return bytes;
}

export function makeHeader(type, size, nameBytes) {
  const buf = new Uint8Array(HEADER_SIZE);
  const dv = new DataView(buf.buffer);
  buf[0] = 0x57; // W
  buf[1] = 0x41; // A
  buf[2] = type;
  buf[3] = 0; // flags
  dv.setUint32(4, 0, true); // offset, low and high words
  dv.setUint32(8, 0, true);
  dv.setUint32(12, size >>> 0, true);
  dv.setUint16(16, nameBytes.length, true);
  buf.set(nameBytes, 18);
  return buf;
}

// Sizes of the binary frames that carry `size` bytes of file data.
//
// The board reads file data in 512-byte steps, each starting with a one-byte
// read; when a frame has just one byte left for a step and more data
// follows, that byte can be lost. So no frame is one more than a multiple of
// 512, except the single frame of a one-byte file. Frames are multiples of
// 512 where the size allows it; a small file goes in one frame.
export function dataFrameSizes(size, max = DATA_FRAME_MAX) {
  if (!(Number.isInteger(size) && size >= 0)) throw new RangeError('bad size');
  if (max % CHUNK !== 0 || max < CHUNK) throw new RangeError('bad frame size');
  if (size === 0) return [];
  if (size === 1) return [1];
  const out = [];
  let rest = size;
  while (rest > max) {
    out.push(max);
    rest -= max;
  }
  if (rest % CHUNK === 1) {
    if (rest === 1) rest += out.pop();
    // rest is 512k+1 with k >= 1: end on two frames that are neither
    // 512k+1 long nor leave a lone byte behind.
    out.push(rest - 257, 257);
  } else {
    out.push(rest);
  }
  return out;
}

// Binary bytes from the board as one stream, whatever the frame borders.
export class ByteQueue {
  constructor() {
    this.chunks = [];
    this.length = 0;
  }

  push(data) {
    const u8 = data instanceof Uint8Array ? data : new Uint8Array(data);
    if (u8.length === 0) return;
    this.chunks.push(u8);
    this.length += u8.length;
  }

  clear() {
    this.chunks = [];
    this.length = 0;
  }

  take(n) {
    if (n > this.length) throw new RangeError('not enough bytes');
    const out = new Uint8Array(n);
    let filled = 0;
    while (filled < n) {
      const head = this.chunks[0];
      const part = Math.min(head.length, n - filled);
      out.set(head.subarray(0, part), filled);
      filled += part;
      if (part === head.length) this.chunks.shift();
      else this.chunks[0] = head.subarray(part);
    }
    this.length -= n;
    return out;
  }
}

// Returns the reply code of a 4-byte "WB" reply, or throws on anything else.
export function parseReply(bytes) {
  if (bytes.length !== 4 || bytes[0] !== 0x57 || bytes[1] !== 0x42) {
    throw new Error('设备的文件传输应答无效');
  }
  return bytes[2] | (bytes[3] << 8);
}

export function readU16(bytes) {
  return bytes[0] | (bytes[1] << 8);
}

export function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// A hidden name beside the target, in the same folder so that a rename
// stays inside one file system; null when no such name fits the field.
export function tempNameFor(name) {
  const slash = name.lastIndexOf('/');
  const dir = name.slice(0, slash + 1);
  const base = name.slice(slash + 1);
  for (const candidate of [`${dir}.${base}.part`, `${dir}.upload.part`]) {
    if (candidate !== name && utf8Encode(candidate).length <= MAX_NAME_BYTES) {
      return candidate;
    }
  }
  return null;
}
