// Storing one text on the board so that it is never written in place.
//
// A store first brings the board to an idle prompt (a running program is
// interrupted, raw or paste mode left) and proves the prompt idle by a probe
// line of its own; a board that cannot be brought there is left as it was.
// Then the file goes by the file protocol to a hidden temporary name, and one
// short raw-REPL line checks it on the board (SHA-256 against the page's own)
// and only then renames it over the target: a link that breaks off never
// leaves a truncated program or firmware file.
//
// The board takes console input through a ring of 255 bytes and drops what
// does not fit, so every burst the page sends is a short line of at most 128
// bytes, sent while the REPL is known to wait for input. The check itself is
// too long for that: it is kept on the board as a small script of its own
// (stored by the file protocol, which bypasses the ring) and run with one
// short line. Raw-paste mode, the board's flow-controlled way in, is not an
// option for a browser: the board announces its window size (128) as a raw
// byte 0x80 in a text frame, which is not UTF-8, and a browser ends the
// WebSocket link on such a frame.

import { encodeName, sameBytes, tempNameFor, NameError, TransferError } from './fileproto.js';
import { PIECE_BYTES, utf8Bytes } from './console.js';
import { LinkDropped } from './link.js';
import { putFile, getFile, STALL_MS } from './fileops.js';
import {
  CHECK_SCRIPT,
  CHECK_SCRIPT_NAME,
  DISCARD,
  HASH_DIGITS,
  LONG_CHECK_LINE,
  LONG_CHECK_NAME,
  checkLine,
  checkResult,
  longCheckScript,
  parseRawAnswer,
  probeAnswered,
  pyString,
  settleInput,
} from './boardscripts.js';
import { utf8Encode } from './utf8.js';

// Hashing, which the board does silently, gets time by size at a rate far
// below an ESP8266's.
const HASH_BYTES_PER_MS = 8;
// Bringing the board to its prompt: each round interrupts and probes again.
export const SETTLE_ROUNDS = 3;
export const SETTLE_ROUND_MS = 1500;
// What a round looks at of the console: the probe's answer and the prompt after it are the last
// thing the board says, and a program that printed until stopped may have said much before.
const SETTLE_KEEP = 1024;

function makeNonce() {
  const bytes = new Uint8Array(5);
  if (globalThis.crypto && globalThis.crypto.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return Array.from(bytes, (x) => x.toString(16).padStart(2, '0')).join('');
}

// The page's own SHA-256 of `data` in hex, or null where the engine offers
// no digest (the board's file is then read back instead).
export async function sha256Hex(data) {
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (!subtle) return null;
  try {
    const digest = new Uint8Array(await subtle.digest('SHA-256', data));
    return Array.from(digest, (x) => x.toString(16).padStart(2, '0')).join('');
  } catch (err) {
    return null;
  }
}

// Brings the board to its friendly prompt and proves it waits there. A
// program that is stopped lets the REPL read the probe. One that swallows the
// interrupt gets a second Ctrl-C, then a third with a fresh probe (a program
// may have read the first as its input); at most two probes ever wait in the
// board's input, which holds 255 bytes. Then the store gives up: the file
// protocol has not been touched, so nothing on the board has changed.
export async function settle(link) {
  if (link.idleProven && link.atPrompt) return;
  let nonce = null;
  let before = ''; // what earlier rounds saw: an answer may straddle two
  for (let round = 0; round < SETTLE_ROUNDS; round++) {
    const fresh = round === 0 || round === SETTLE_ROUNDS - 1;
    if (fresh) nonce = makeNonce();
    const awaited = nonce;
    let seen = '';
    const answered = (text) => {
      seen = text;
      return probeAnswered(before + text, awaited) ? true : undefined;
    };
    const found = await link
      .exchange(settleInput(fresh ? nonce : null), answered, SETTLE_ROUND_MS, '提示符', {
        stall: false,
        keep: SETTLE_KEEP,
      })
      .catch((err) => {
        if (err instanceof LinkDropped) throw err;
        return false;
      });
    before = (before + seen).slice(-SETTLE_KEEP);
    if (found) {
      link.markAtPrompt();
      return;
    }
  }
  throw new TransferError('设备上的程序没有停下来（不响应 Ctrl-C），未写入任何文件');
}

// One raw-REPL run of `line` (Ctrl-A, code, Ctrl-D, Ctrl-B in one burst) from
// the idle friendly prompt, back to it; returns { output, error }.
async function rawLine(link, line, extraMs) {
  try {
    const answer = await link.exchange(
      line,
      (text) => {
        const a = parseRawAnswer(text);
        return a && text.slice(a.end).endsWith('>>> ') ? a : undefined;
      },
      STALL_MS + extraMs,
      '设备的回答',
    );
    link.markAtPrompt();
    return answer;
  } catch (err) {
    // Whatever was cut short, leave the raw REPL: the next Run or Download
    // must find the friendly prompt.
    if (link.state === 'open') link.sendRaw('\x03\x02');
    if (err instanceof LinkDropped) throw err;
    throw new TransferError(err.message, true);
  }
}

function expectResult(answer) {
  const result = checkResult(answer);
  if (result === null) {
    throw new TransferError(
      `校验或替换文件失败：${lastLine(answer.error) || lastLine(answer.output) || '设备没有回答'}`,
    );
  }
  return result;
}

// Runs the check on the board; stores the check script first where it is
// missing, out of date or damaged (its result line never comes then).
async function runCheck(link, name, tmp, hash, size) {
  const extraMs = hash ? size / HASH_BYTES_PER_MS : 0;
  const line = checkLine(name, tmp, hash);
  if (!line) {
    await putFile(link, LONG_CHECK_NAME, utf8Encode(longCheckScript(name, tmp, hash)));
    return expectResult(await rawLine(link, LONG_CHECK_LINE, extraMs));
  }
  const first = await rawLine(link, line, extraMs);
  if (checkResult(first) !== null) return checkResult(first);
  await putFile(link, CHECK_SCRIPT_NAME, utf8Encode(CHECK_SCRIPT));
  return expectResult(await rawLine(link, line, extraMs));
}

// Runs one job; resolves to nothing on success, throws on failure.
export async function storeFile(link, job, { progress = () => {} } = {}) {
  await loggedIn(link);
  encodeName(job.name);
  const tmp = tempNameFor(job.name);
  if (!tmp) throw new NameError('文件名太长，放不下临时文件名');
  const data = job.data;
  link.holdInput();
  try {
    // The page's hash is ready long before the board has the file.
    const hashing = sha256Hex(data);
    progress('准备', 0);
    await settle(link);
    await putFile(link, tmp, data, { progress: (f) => progress('写入', f) });
    progress('校验', 0);
    const hash = await hashing;
    let answer = hash ? await runCheck(link, job.name, tmp, hash.slice(0, HASH_DIGITS), data.length) : 'NOHASH';
    if (answer === 'BAD') throw new TransferError('校验失败：设备上的文件与发送的内容不一致');
    if (answer === 'NOHASH') {
      await readBack(link, job.name, tmp, data, progress);
      progress('替换', 0);
      answer = await runCheck(link, job.name, tmp, '', data.length);
    }
    checkSize(answer, data.length);
    progress('替换', 1);
  } finally {
    link.releaseInput();
  }
}

// The host may ask for a store as soon as the link is open, while the login is
// still under way: the store waits for it.
async function loggedIn(link) {
  if (link.loggedIn) return;
  if (link.state !== 'open') throw new TransferError('设备未连接或未登录');
  await link
    .waitFor(() => (link.loggedIn ? true : undefined), STALL_MS, '登录')
    .catch((err) => {
      if (err instanceof LinkDropped) throw err;
      throw new TransferError('设备未登录');
    });
}

// Reads small files from the board: each name to its bytes, or null where the
// board has no such file. The board drops the link on a get of a missing
// file, so each file is looked for first. Like a store, it brings the board
// to its idle prompt first (a running program is stopped).
export async function readFiles(link, names, { maxBytes = READ_MAX_BYTES, progress = () => {} } = {}) {
  await loggedIn(link);
  for (const name of names) encodeName(name);
  link.holdInput();
  try {
    progress('准备', 0);
    await settle(link);
    const files = {};
    for (const name of names) {
      const size = await boardFileSize(link, name);
      if (size > maxBytes) throw new TransferError(`设备上的 ${name} 太大（${size} 字节）`);
      files[name] =
        size < 0 ? null : await getFile(link, name, { expectedSize: size, progress: (f) => progress('读取', f) });
    }
    return files;
  } finally {
    link.releaseInput();
  }
}

// A file the page reads is a small one of its own kind (settings): anything
// larger is not what it looks for, and would only cost the board's heap.
export const READ_MAX_BYTES = 8192;
const SIZE = 'SIZE:';

async function boardFileSize(link, name) {
  const line = `\x01import os\ntry:print('${SIZE}%d'%os.stat(${pyString(name)})[6])\nexcept OSError:print('${SIZE}-1')\x04\x02`;
  if (utf8Bytes(line) > PIECE_BYTES) throw new NameError(`文件名太长：${name}`);
  const answer = await rawLine(link, line, 0);
  const at = answer.output.lastIndexOf(SIZE);
  const size = at < 0 ? NaN : Number.parseInt(answer.output.slice(at + SIZE.length), 10);
  if (!Number.isFinite(size)) {
    throw new TransferError(`查看 ${name} 失败：${lastLine(answer.error) || '设备没有回答'}`);
  }
  return size;
}

function lastLine(text) {
  return text.trim().split('\n').pop().trim();
}

function checkSize(printed, size) {
  if (printed !== String(size)) throw new TransferError(`替换后文件大小不符（${printed}/${size}）`);
}

async function readBack(link, name, tmp, data, progress) {
  const back = await getFile(link, tmp, { expectedSize: data.length, progress: (f) => progress('校验', f) });
  if (!sameBytes(back, data)) {
    const failed = `校验失败：设备上的文件与发送的内容不一致（${back.length}/${data.length} 字节）`;
    try {
      await discard(link, name, tmp);
    } catch (err) {
      if (!(err instanceof TransferError) || err.desync) throw err;
      throw new TransferError(`${failed}；临时文件未能删除（${err.message}）`);
    }
    throw new TransferError(failed);
  }
}

// Removes the damaged copy, as the board's own hash check does. A check script
// from before DISCARD takes it for a hash and, on a board without hashlib,
// answers NOHASH: it is replaced and asked again.
async function discard(link, name, tmp) {
  if ((await runCheck(link, name, tmp, DISCARD, 0)) === 'NOHASH') {
    await putFile(link, CHECK_SCRIPT_NAME, utf8Encode(CHECK_SCRIPT));
    await runCheck(link, name, tmp, DISCARD, 0);
  }
}
