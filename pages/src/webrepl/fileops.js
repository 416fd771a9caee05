// Putting and getting files by the board's file protocol over the link.

import {
  PUT_FILE,
  GET_FILE,
  encodeName,
  makeHeader,
  dataFrameSizes,
  parseReply,
  readU16,
  TransferError,
} from './fileproto.js';
import { LinkDropped } from './link.js';

// Time limits follow progress: a wait fails only after this long without a
// frame from the board. Writing, which the board does silently, gets more
// time by its size, at a rate far below an ESP8266's.
export const STALL_MS = 5000;
const PUT_BYTES_PER_MS = 4;
// The most a put shows before the board has confirmed the file.
export const UNCONFIRMED_MAX = 0.99;

async function take(link, n, what, extraMs = 0) {
  try {
    return await link.takeBytes(n, STALL_MS + extraMs, what);
  } catch (err) {
    if (err instanceof LinkDropped) throw err;
    throw new TransferError(err.message, true);
  }
}

async function expectOk(link, what, extraMs = 0) {
  const reply = await take(link, 4, what, extraMs);
  let code;
  try {
    code = parseReply(reply);
  } catch (err) {
    throw new TransferError(err.message, true);
  }
  if (code !== 0) throw new TransferError(`设备报告文件错误（${code}）`, true);
}

export async function putFile(link, name, data, { progress = () => {} } = {}) {
  link.clearBinary();
  link.sendBinary(makeHeader(PUT_FILE, data.length, encodeName(name)));
  await expectOk(link, '设备打开文件');
  let sent = 0;
  for (const n of dataFrameSizes(data.length)) {
    link.sendBinary(data.subarray(sent, sent + n));
    sent += n;
  }
  // The frames are queued at once; what has left the page shows progress. The board confirms
  // only the whole file: what has left may still sit in the network's buffers (most of a program,
  // on a slow board), so the bar stops short of the end until the board's answer.
  const ticker = setInterval(() => {
    const left = Math.max(0, data.length - link.bufferedAmount) / Math.max(1, data.length);
    progress(Math.min(UNCONFIRMED_MAX, left));
  }, 100);
  try {
    // The data still in the network's buffers needs its time.
    await expectOk(link, '设备写入文件', data.length / PUT_BYTES_PER_MS);
  } finally {
    clearInterval(ticker);
  }
  progress(1);
}

export async function getFile(link, name, { expectedSize = 0, progress = () => {} } = {}) {
  link.clearBinary();
  link.sendBinary(makeHeader(GET_FILE, 0, encodeName(name)));
  await expectOk(link, '设备打开文件');
  const parts = [];
  let total = 0;
  for (;;) {
    link.sendBinary(Uint8Array.of(0));
    const count = readU16(await take(link, 2, '设备读出文件'));
    if (count === 0) break;
    const part = await take(link, count, '设备读出文件');
    parts.push(part);
    total += count;
    progress(Math.min(1, total / Math.max(1, expectedSize)));
  }
  await expectOk(link, '设备结束读出');
  const out = new Uint8Array(total);
  let off = 0;
  for (const p of parts) {
    out.set(p, off);
    off += p.length;
  }
  return out;
}
