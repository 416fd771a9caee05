// Storing texts on the board: one transfer at a time, in call order, each
// ending in exactly one report.
//
// A store never writes the target in place. It first brings the board to an
// idle prompt (a running program is interrupted, raw or paste mode left) and
// proves the prompt idle by a probe line of its own; a board that cannot be
// brought there is left as it was. Then the file goes by the file protocol to
// a hidden temporary name, and one short raw-REPL run checks it on the board
// (SHA-256 against the page's own) and only then renames it over the target:
// a link that breaks off never leaves a truncated program or firmware file.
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

import {
  PUT_FILE,
  GET_FILE,
  encodeName,
  makeHeader,
  dataFrameSizes,
  parseReply,
  readU16,
  sameBytes,
  tempNameFor,
  NameError,
} from './fileproto.js';
import { LinkDropped } from './link.js';
import { PIECE_BYTES, utf8Bytes } from './console.js';
import { utf8Encode } from './utf8.js';

// Time limits follow progress: a wait fails only after this long without a
// frame from the board. Work the board does silently gets more time by its
// size, at rates far below an ESP8266's.
export const STALL_MS = 5000;
const PUT_BYTES_PER_MS = 4;
const HASH_BYTES_PER_MS = 8;
// Bringing the board to its prompt: each round interrupts and probes again.
export const SETTLE_ROUNDS = 3;
export const SETTLE_ROUND_MS = 1000;
// Hex digits of the SHA-256 compared on the board: 128 bits, and a run line
// that stays short.
export const HASH_DIGITS = 32;

export const CHECK_SCRIPT_NAME = '.check1.py';
const LONG_CHECK_NAME = '.check1l.py';
const RESULT = 'CHECK1:';

export class TransferError extends Error {
  // `desync`: the board's file protocol may be left mid-operation, so the
  // link must be closed to bring it back to a known state.
  constructor(message, desync = false) {
    super(message);
    this.desync = desync;
  }
}

// Python string literal that survives any name: ASCII only.
export function pyString(s) {
  let out = "'";
  for (const ch of s) {
    const cp = ch.codePointAt(0);
    if (ch === '\\' || ch === "'") out += `\\${ch}`;
    else if (cp >= 0x20 && cp < 0x7f) out += ch;
    else if (cp < 0x100) out += `\\x${cp.toString(16).padStart(2, '0')}`;
    else if (cp < 0x10000) out += `\\u${cp.toString(16).padStart(4, '0')}`;
    else out += `\\U${cp.toString(16).padStart(8, '0')}`;
  }
  return `${out}'`;
}

// The check kept on the board. Run with A = (name, temporary name, hash):
// with a hash it hashes the temporary file (hashlib, or uhashlib on older
// firmware) and prints NOHASH on a board without either, or BAD (and removes
// the file) when the hash differs; without a hash (the page has read the file
// back itself) it only renames. The rename replaces the target; on a file
// system whose rename does not overwrite, the target goes first, but only
// once the temporary file is known to be there. It prints the size the target
// then has. A script cut short never prints its result line.
export const CHECK_SCRIPT = `# Kept here by the programming environment: checks a stored file, then puts it in place.
def _c(n,t,h):
 import os
 if h:
  try:from hashlib import sha256
  except ImportError:
   try:from uhashlib import sha256
   except ImportError:return 'NOHASH'
  d=sha256();b=bytearray(512)
  with open(t,'rb') as f:
   while 1:
    k=f.readinto(b)
    if not k:break
    d.update(b if k==512 else b[:k])
  if ''.join('%02x'%x for x in d.digest())[:len(h)]!=h:
   os.remove(t);return 'BAD'
 try:os.rename(t,n)
 except OSError:
  os.stat(t);os.remove(n);os.rename(t,n)
 return os.stat(n)[6]
print('${RESULT}%s'%_c(*A))
`;

// The short line that runs the check; null when the names make it too long
// for one burst.
export function checkLine(name, tmp, hash) {
  const args = `(${pyString(name)},${pyString(tmp)},${hash ? `'${hash}'` : "''"})`;
  const line = `\x01exec(open('${CHECK_SCRIPT_NAME}').read(),{'A':${args}})\x04\x02`;
  return utf8Bytes(line) <= PIECE_BYTES ? line : null;
}

// The probe that proves the friendly prompt idle: its answer is computed, so
// neither its echo nor a program's output can look like it. It also switches
// the board's outputs off (the firmware's end-reset), since a program being
// replaced must not leave motors running; a board without that module just
// answers.
export function probeLine(nonce) {
  return `exec("try:\\n import Velmor\\n Velmor.set('endReset()',34)\\nexcept Exception:pass");print('P'+'${nonce}')\r`;
}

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

// Splits the raw REPL's answer `OK<output>\x04<error>\x04>`.
export function parseRawAnswer(text) {
  const start = text.indexOf('OK');
  if (start < 0) return undefined;
  const m = /^OK([\s\S]*?)\x04([\s\S]*?)\x04>/.exec(text.slice(start));
  if (!m) return undefined;
  return { output: m[1], error: m[2], end: start + m[0].length };
}

function asTransferError(err) {
  if (err instanceof LinkDropped || err instanceof TransferError) throw err;
  throw new TransferError(err.message, true);
}

function waitProgress(link, check, what, extraMs = 0) {
  return link.waitFor(check, STALL_MS + extraMs, what, { stall: true }).catch(asTransferError);
}

async function expectBytes(link, n, what, extraMs = 0) {
  return waitProgress(link, () => (link.binary.length >= n ? link.binary.take(n) : undefined), what, extraMs);
}

async function expectOk(link, what, extraMs = 0) {
  const reply = await expectBytes(link, 4, what, extraMs);
  let code;
  try {
    code = parseReply(reply);
  } catch (err) {
    throw new TransferError(err.message, true);
  }
  if (code !== 0) throw new TransferError(`设备报告文件错误（${code}）`, true);
}

export async function putFile(link, name, data, { progress = () => {} } = {}) {
  link.binary.clear();
  link.sendBinary(makeHeader(PUT_FILE, data.length, encodeName(name)));
  await expectOk(link, '设备打开文件');
  let sent = 0;
  for (const n of dataFrameSizes(data.length)) {
    link.sendBinary(data.subarray(sent, sent + n));
    sent += n;
  }
  // The frames are queued at once; what has left the page shows progress.
  const ticker = setInterval(() => {
    progress(Math.max(0, data.length - link.bufferedAmount) / Math.max(1, data.length));
  }, 100);
  try {
    // The board writes silently; the data still in the network's buffers
    // needs its time.
    await expectOk(link, '设备写入文件', data.length / PUT_BYTES_PER_MS);
  } finally {
    clearInterval(ticker);
  }
  progress(1);
}

export async function getFile(link, name, { expectedSize = 0, progress = () => {} } = {}) {
  link.binary.clear();
  link.sendBinary(makeHeader(GET_FILE, 0, encodeName(name)));
  await expectOk(link, '设备打开文件');
  const parts = [];
  let total = 0;
  for (;;) {
    link.sendBinary(Uint8Array.of(0));
    const count = readU16(await expectBytes(link, 2, '设备读出文件'));
    if (count === 0) break;
    const part = await expectBytes(link, count, '设备读出文件');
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

// Console text of the page's own exchanges stays out of the terminal.
function capture(link) {
  const box = { text: '' };
  link.capture = (t) => {
    box.text += t;
  };
  return box;
}

// Brings the board to its friendly prompt and proves it waits there: Ctrl-C
// twice (a running program, paste mode, a half-typed line), Ctrl-B (raw
// mode), then the probe line, all in one short burst. A program that is
// stopped lets the REPL read the probe; one that swallows the interrupt gets
// more rounds, each probed anew, and then the store gives up: the file
// protocol has not been touched, so nothing on the board has changed.
export async function settle(link) {
  if (link.idleProven && link.atPrompt) return;
  const box = capture(link);
  try {
    for (let round = 0; round < SETTLE_ROUNDS; round++) {
      const nonce = makeNonce();
      const marker = `P${nonce}\r\n`;
      link.sendRaw(`\x03\x03\x02${probeLine(nonce)}`);
      const found = await link
        .waitFor(
          () => {
            const at = box.text.indexOf(marker);
            return at >= 0 && box.text.endsWith('>>> ') && box.text.length > at + marker.length ? true : undefined;
          },
          SETTLE_ROUND_MS,
          '提示符',
        )
        .catch((err) => {
          if (err instanceof LinkDropped) throw err;
          return false;
        });
      if (found) {
        link.markAtPrompt();
        return;
      }
    }
    throw new TransferError('设备上的程序没有停下来（不响应 Ctrl-C），未写入任何文件');
  } finally {
    link.capture = null;
  }
}

// One raw-REPL run of `line` (Ctrl-A, code, Ctrl-D, Ctrl-B in one burst) from
// the idle friendly prompt, back to it; returns { output, error }.
async function rawLine(link, line, extraMs) {
  const box = capture(link);
  try {
    link.sendRaw(line);
    const answer = await waitProgress(link, () => parseRawAnswer(box.text), '设备的回答', extraMs);
    await waitProgress(link, () => (box.text.slice(answer.end).endsWith('>>> ') ? true : undefined), '回到提示符');
    link.markAtPrompt();
    return answer;
  } catch (err) {
    // Whatever was cut short, leave the raw REPL: the next Run or Download
    // must find the friendly prompt.
    if (link.state === 'open') link.sendRaw('\x03\x02');
    throw err;
  } finally {
    link.capture = null;
  }
}

// Runs the check on the board; stores the check script first where it is
// missing, out of date or damaged (its result line never comes then).
async function runCheck(link, name, tmp, hash, size) {
  const extraMs = hash ? size / HASH_BYTES_PER_MS : 0;
  const line = checkLine(name, tmp, hash);
  if (!line) {
    // Names too long for one burst: the arguments travel in a script of
    // their own, which removes itself.
    const script = `A=(${pyString(name)},${pyString(tmp)},'${hash}')\n${CHECK_SCRIPT}import os\nos.remove('${LONG_CHECK_NAME}')\n`;
    await putFile(link, LONG_CHECK_NAME, utf8Encode(script));
    return checkResult(await rawLine(link, `\x01exec(open('${LONG_CHECK_NAME}').read(),{})\x04\x02`, extraMs));
  }
  const first = await rawLine(link, line, extraMs);
  if (resultOf(first) !== null) return resultOf(first);
  await putFile(link, CHECK_SCRIPT_NAME, utf8Encode(CHECK_SCRIPT));
  return checkResult(await rawLine(link, line, extraMs));
}

function resultOf({ output }) {
  const at = output.lastIndexOf(RESULT);
  return at < 0 ? null : output.slice(at + RESULT.length).trim();
}

function checkResult(answer) {
  const result = resultOf(answer);
  if (result === null) {
    throw new TransferError(`校验或替换文件失败：${lastLine(answer.error) || lastLine(answer.output) || '设备没有回答'}`);
  }
  return result;
}

// Runs one job; resolves to nothing on success, throws on failure.
export async function storeFile(link, job, { progress = () => {} } = {}) {
  if (!link.loggedIn) throw new TransferError('设备未连接或未登录');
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
      await readBack(link, tmp, data, progress);
      progress('替换', 0);
      answer = await runCheck(link, job.name, tmp, '', data.length);
    }
    checkSize(answer, data.length);
    progress('替换', 1);
  } finally {
    link.releaseInput();
  }
}

function lastLine(text) {
  return text.trim().split('\n').pop().trim();
}

function checkSize(printed, size) {
  if (printed !== String(size)) throw new TransferError(`替换后文件大小不符（${printed}/${size}）`);
}

async function readBack(link, name, data, progress) {
  const back = await getFile(link, name, { expectedSize: data.length, progress: (f) => progress('校验', f) });
  if (!sameBytes(back, data)) {
    throw new TransferError(`校验失败：设备上的文件与发送的内容不一致（${back.length}/${data.length} 字节）`);
  }
}

// Call order in, one report per call out.
export class TransferQueue {
  constructor(link, { report, onChange = () => {}, log = () => {} }) {
    this.link = link;
    this.report = report;
    this.onChange = onChange;
    this.log = log;
    this.jobs = [];
    this.current = null;
    this.phase = '';
    this.fraction = 0;
    this.done = 0;
    this.failed = 0;
  }

  enqueue(name, data) {
    this.jobs.push({ name: String(name), data });
    this.onChange();
    if (!this.current) this.next();
  }

  get queued() {
    return this.jobs.length;
  }

  async next() {
    const job = this.jobs.shift();
    if (!job) {
      this.current = null;
      this.onChange();
      return;
    }
    this.current = job;
    this.phase = '准备';
    this.fraction = 0;
    this.onChange();
    let ok = false;
    try {
      await storeFile(this.link, job, {
        progress: (phase, f) => {
          this.phase = phase;
          this.fraction = f;
          this.onChange();
        },
      });
      ok = true;
    } catch (err) {
      this.failed += 1;
      const known = err instanceof NameError || err instanceof TransferError || err instanceof LinkDropped;
      const reason = known ? err.message : `内部错误：${err && err.message}`;
      try {
        this.log(`下载 ${job.name} 失败：${reason}`, true);
        if (!known || err.desync) this.link.close(`文件传输出错（${reason}），已断开以复位设备`);
      } catch (e) {
        // the report below must go out whatever happens here
      }
    }
    if (ok) {
      this.done += 1;
      try {
        this.log(`下载 ${job.name} 成功（${job.data.length} 字节）`);
      } catch (e) {
        // as above
      }
    }
    this.report(ok ? '下载成功' : '下载失败');
    this.next();
  }
}
