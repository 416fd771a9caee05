// The texts the page has the board run for a store, as plain functions: the
// probe line that proves the prompt idle, the check script kept on the board,
// and the short raw-REPL line that runs it. Every burst stays within what the
// board's 255-byte input ring takes.

import { PIECE_BYTES, utf8Bytes } from './console.js';

// Hex digits of the SHA-256 compared on the board: 128 bits, and a run line
// that stays short.
export const HASH_DIGITS = 32;

export const CHECK_SCRIPT_NAME = '.check1.py';
export const LONG_CHECK_NAME = '.check1l.py';
// The hash argument that has the check remove the temporary file (the page's
// read-back found it damaged).
export const DISCARD = '-';
const RESULT = 'CHECK1:';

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
// back itself) it only renames; with DISCARD it removes the temporary file
// and prints BAD. The rename replaces the target; on a file
// system whose rename does not overwrite, the target goes first, but only
// once the temporary file is known to be there. It prints the size the target
// then has. A script cut short never prints its result line.
export const CHECK_SCRIPT = `# Kept here by the programming environment: checks a stored file, then puts it in place.
def _c(n,t,h):
 import os
 if h=='${DISCARD}':os.remove(t);return 'BAD'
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
  return `exec("try:import Velmor;Velmor.set('endReset()',34)\\nexcept:pass");print('P'+'${nonce}')\r`;
}

// The arguments for names too long for one burst, in a script of their own
// that removes itself.
export function longCheckScript(name, tmp, hash) {
  return `A=(${pyString(name)},${pyString(tmp)},'${hash}')\n${CHECK_SCRIPT}import os\nos.remove('${LONG_CHECK_NAME}')\n`;
}

export const LONG_CHECK_LINE = `\x01exec(open('${LONG_CHECK_NAME}').read(),{})\x04\x02`;

// The check's result printed in a raw-REPL answer, or null when it never came.
export function checkResult({ output }) {
  const at = output.lastIndexOf(RESULT);
  return at < 0 ? null : output.slice(at + RESULT.length).trim();
}

// Splits the raw REPL's answer `OK<output>\x04<error>\x04>`.
export function parseRawAnswer(text) {
  const start = text.indexOf('OK');
  if (start < 0) return undefined;
  const m = /^OK([\s\S]*?)\x04([\s\S]*?)\x04>/.exec(text.slice(start));
  if (!m) return undefined;
  return { output: m[1], error: m[2], end: start + m[0].length };
}

// One short burst that brings the board to its idle friendly prompt: Ctrl-C
// twice (a running program, paste mode, a half-typed line), Ctrl-B (raw
// mode), then the probe. Without a nonce, the Ctrl-C alone: while code runs
// it never enters the board's input ring, where an earlier probe may still
// wait behind a program that does not read.
export function settleInput(nonce) {
  return nonce ? `\x03\x03\x02${probeLine(nonce)}` : '\x03';
}

// True once the probe's computed answer and the prompt after it are in.
export function probeAnswered(text, nonce) {
  const marker = `P${nonce}\r\n`;
  const at = text.indexOf(marker);
  return at >= 0 && text.length > at + marker.length && text.endsWith('>>> ');
}
