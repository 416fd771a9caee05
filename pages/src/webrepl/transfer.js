// Storing texts on the board: one transfer at a time, in call order, each
// ending in exactly one report.
//
// When the REPL is idle at its prompt, the file goes to a hidden temporary
// name and then, in one run of the raw REPL, the board hashes it, compares
// the hash with the page's own, and only then replaces the target by a
// rename: a link that breaks off never leaves a truncated program or
// firmware file. Hashing on the board costs one exchange; reading the file
// back (two frames per 256 bytes, paced like the put) would take longer than
// the put itself, so that is kept for a board without hashlib. While a
// program runs the raw REPL is out of reach, so the file is written in place
// and read back.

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

// Limits. A put runs at up to about 25 KB/s and a get needs one round trip
// per 256 bytes; one millisecond per byte on top of a fixed allowance still
// leaves room for a slow wireless link.
export const IDLE_SETTLE_MS = 1500;
export const IDLE_QUIET_MS = 250;
export function timeLimitMs(size) {
  return 10000 + size;
}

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

// Replaces `name` by `tmp` and prints the size that `name` then has. On a
// file system whose rename does not overwrite, the target goes first, but
// only once the temporary file is known to be there.
function renameLines(t, n, indent) {
  return [
    'try:',
    ` os.rename(${t},${n})`,
    'except OSError:',
    ` os.stat(${t})`,
    ` os.remove(${n})`,
    ` os.rename(${t},${n})`,
    `print(os.stat(${n})[6])`,
  ].map((line) => indent + line);
}

export function renameScript(tmp, name) {
  return ['import os', ...renameLines(pyString(tmp), pyString(name), '')].join('\n');
}

// Hashes `tmp` on the board (hashlib, or uhashlib on older firmware);
// prints "NOHASH" on a board without either, "BAD" (and removes `tmp`) when
// the hash differs from `sha256Hex`, and else renames it as renameScript
// does.
export function checkAndRenameScript(tmp, name, sha256Hex) {
  const t = pyString(tmp);
  const n = pyString(name);
  return [
    'import os',
    'def _sha(p):',
    ' try:',
    '  import hashlib',
    ' except ImportError:',
    '  try:',
    '   import uhashlib as hashlib',
    '  except ImportError:',
    '   return None',
    ' d=hashlib.sha256()',
    ' b=bytearray(512)',
    " with open(p,'rb') as f:",
    '  while True:',
    '   k=f.readinto(b)',
    '   if not k:break',
    '   d.update(b if k==512 else b[:k])',
    " return ''.join('%02x'%x for x in d.digest())",
    `_h=_sha(${t})`,
    "if _h is None:print('NOHASH')",
    `elif _h!='${sha256Hex}':`,
    ` os.remove(${t})`,
    " print('BAD')",
    'else:',
    ...renameLines(t, n, ' '),
    'del _sha,_h',
  ].join('\n');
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
  return { output: m[1], error: m[2] };
}

function deadlineLeft(deadline, now) {
  return deadline - now();
}

async function expectBytes(link, n, deadline, now, what) {
  try {
    return await link.waitFor(
      () => (link.binary.length >= n ? link.binary.take(n) : undefined),
      deadlineLeft(deadline, now),
      what,
    );
  } catch (err) {
    if (err instanceof LinkDropped) throw err;
    throw new TransferError(err.message, true);
  }
}

async function expectOk(link, deadline, now, what) {
  const reply = await expectBytes(link, 4, deadline, now, what);
  let code;
  try {
    code = parseReply(reply);
  } catch (err) {
    throw new TransferError(err.message, true);
  }
  if (code !== 0) throw new TransferError(`设备报告文件错误（${code}）`, true);
}

export async function putFile(link, name, data, { deadline, now, progress }) {
  link.binary.clear();
  link.sendBinary(makeHeader(PUT_FILE, data.length, encodeName(name)));
  await expectOk(link, deadline, now, '设备打开文件');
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
    await expectOk(link, deadline, now, '设备写入文件');
  } finally {
    clearInterval(ticker);
  }
  progress(1);
}

export async function getFile(link, name, { deadline, now, expectedSize, progress }) {
  link.binary.clear();
  link.sendBinary(makeHeader(GET_FILE, 0, encodeName(name)));
  await expectOk(link, deadline, now, '设备打开文件');
  const parts = [];
  let total = 0;
  for (;;) {
    link.sendBinary(Uint8Array.of(0));
    const count = readU16(await expectBytes(link, 2, deadline, now, '设备读出文件'));
    if (count === 0) break;
    const part = await expectBytes(link, count, deadline, now, '设备读出文件');
    parts.push(part);
    total += count;
    progress(Math.min(1, total / Math.max(1, expectedSize)));
  }
  await expectOk(link, deadline, now, '设备结束读出');
  const out = new Uint8Array(total);
  let off = 0;
  for (const p of parts) {
    out.set(p, off);
    off += p.length;
  }
  return out;
}

// Runs `script` in the raw REPL and returns its output and error text. The
// exchange stays out of the terminal.
export async function rawRun(link, script, { deadline, now }) {
  let text = '';
  link.capture = (t) => {
    text += t;
  };
  const wait = (check, what) =>
    link.waitFor(check, deadlineLeft(deadline, now), what).catch((err) => {
      if (err instanceof LinkDropped) throw err;
      throw new TransferError(err.message, true);
    });
  try {
    link.sendRaw('\x01');
    await wait(() => (text.includes('raw REPL; CTRL-B to exit\r\n>') ? true : undefined), '原始 REPL');
    text = '';
    link.sendRaw(script);
    link.sendRaw('\x04');
    const answer = await wait(() => parseRawAnswer(text), '设备的回答');
    text = '';
    link.sendRaw('\x02');
    await wait(() => (text.endsWith('>>> ') ? true : undefined), '回到提示符');
    return answer;
  } finally {
    if (link.capture) link.capture = null;
  }
}

// Runs one job; resolves to nothing on success, throws on failure.
export async function storeFile(link, job, { now = () => Date.now(), progress = () => {} } = {}) {
  if (!link.loggedIn) throw new TransferError('设备未连接或未登录');
  encodeName(job.name);
  const data = job.data;
  const deadline = now() + timeLimitMs(data.length);

  link.probePrompt();
  const ticker = setInterval(() => link.wake(), 50);
  let idle;
  try {
    idle = await link
      .waitFor(() => (link.settledAtPrompt(IDLE_QUIET_MS) ? true : undefined), IDLE_SETTLE_MS, '')
      .catch((err) => {
        if (err instanceof LinkDropped) throw err;
        return false;
      });
  } finally {
    clearInterval(ticker);
  }
  const tmp = idle ? tempNameFor(job.name) : null;
  const target = tmp || job.name;

  if (tmp) link.holdInput();
  try {
    // The page's hash is ready long before the board has the file.
    const hashing = tmp ? sha256Hex(data) : null;
    await putFile(link, target, data, { deadline, now, progress: (f) => progress('写入', f) });
    if (tmp) {
      progress('校验', 0);
      const hash = await hashing;
      let renamed = false;
      if (hash) {
        const { output, error } = await rawRun(link, checkAndRenameScript(tmp, job.name, hash), { deadline, now });
        if (error.trim() !== '') throw new TransferError(`校验或替换文件失败：${lastLine(error)}`);
        const answer = lastLine(output);
        if (answer === 'BAD') throw new TransferError('校验失败：设备上的文件与发送的内容不一致');
        if (answer !== 'NOHASH') {
          checkSize(answer, data.length);
          renamed = true;
        }
      }
      if (!renamed) {
        await readBack(link, tmp, data, { deadline, now, progress });
        progress('替换', 0);
        const { output, error } = await rawRun(link, renameScript(tmp, job.name), { deadline, now });
        if (error.trim() !== '') throw new TransferError(`替换文件失败：${lastLine(error)}`);
        checkSize(lastLine(output), data.length);
      }
      link.markAtPrompt();
      progress('替换', 1);
    } else {
      await readBack(link, target, data, { deadline, now, progress });
    }
  } finally {
    if (tmp) link.releaseInput();
  }
}

function lastLine(text) {
  return text.trim().split('\n').pop().trim();
}

function checkSize(printed, size) {
  if (printed !== String(size)) throw new TransferError(`替换后文件大小不符（${printed}/${size}）`);
}

async function readBack(link, name, data, { deadline, now, progress }) {
  const back = await getFile(link, name, {
    deadline,
    now,
    expectedSize: data.length,
    progress: (f) => progress('校验', f),
  });
  if (!sameBytes(back, data)) {
    throw new TransferError(`校验失败：设备上的文件与发送的内容不一致（${back.length}/${data.length} 字节）`);
  }
}

// Call order in, one report per call out.
export class TransferQueue {
  constructor(link, { report, onChange = () => {}, log = () => {}, now = () => Date.now() }) {
    this.link = link;
    this.report = report;
    this.onChange = onChange;
    this.log = log;
    this.now = now;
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
        now: this.now,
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
