// What the page reads from the board's console text, and how it turns the
// host's texts into REPL input.

export const INTERRUPT = '\x03';
// The host's Run: the line that starts the pupil's program, stored as main2.py.
export const RUN_COMMAND = "exec(open('./main2.py').read(),globals())";

// One REPL line from the host's text. The board's REPL line takes only
// printable ASCII, and a line break would end it early; every other
// character is written as the escape that Python reads back as the same
// character inside a string literal (where such characters belong).
export function encodeRunLine(text) {
  if (text === INTERRUPT) return INTERRUPT;
  let line = '';
  for (const ch of String(text)) {
    const cp = ch.codePointAt(0);
    if (cp >= 0x20 && cp < 0x7f) line += ch;
    else if (ch === '\n') line += '\\n';
    else if (ch === '\r') line += '\\r';
    else if (ch === '\t') line += '\\t';
    else if (cp < 0x100) line += `\\x${cp.toString(16).padStart(2, '0')}`;
    else if (cp < 0x10000) line += `\\u${cp.toString(16).padStart(4, '0')}`;
    else line += `\\U${cp.toString(16).padStart(8, '0')}`;
  }
  return `${line}\r`;
}

// A paste of several lines goes through the REPL's paste mode: typed line by
// line, the REPL would auto-indent and end blocks at the wrong places.
export function encodePaste(text) {
  return `\x05${text.replace(/\r\n?/g, '\n').replace(/\n/g, '\r')}\x04`;
}

export function looksLikePaste(data) {
  return data.length > 1 && /[\r\n]/.test(data.replace(/[\r\n]+$/, '')) && !data.startsWith('\x1b');
}

// The board takes console input through a ring of 255 bytes and drops what
// does not fit; a piece of at most this many bytes, sent once the board has
// read the one before, always fits, even beside a few bytes still unread.
export const PIECE_BYTES = 128;

function utf8Length(ch) {
  const cp = ch.codePointAt(0);
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Splits text into pieces of at most `max` UTF-8 bytes, between characters
// (a text frame must hold whole characters).
export function splitPieces(text, max = PIECE_BYTES) {
  const pieces = [];
  let piece = '';
  let bytes = 0;
  for (const ch of String(text)) {
    const n = utf8Length(ch);
    if (bytes + n > max && piece) {
      pieces.push(piece);
      piece = '';
      bytes = 0;
    }
    piece += ch;
    bytes += n;
  }
  if (piece) pieces.push(piece);
  return pieces;
}

export function utf8Bytes(text) {
  let n = 0;
  for (const ch of String(text)) n += utf8Length(ch);
  return n;
}

export const PASTE_BANNER = '\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ';

// How many bytes of echo the board has sent once it has read `piece`. In
// paste mode every byte comes back, a line end as a new `=== ` line; typed at
// the friendly prompt only printable ASCII does, a line end as `\r\n`. Other
// output may come between, so this can only ever tell too early by what a
// program prints meanwhile.
export function echoBytes(piece, paste = false) {
  let n = 0;
  for (const ch of String(piece)) {
    const cp = ch.codePointAt(0);
    if (paste) {
      if (ch === '\x05') n += utf8Bytes(PASTE_BANNER);
      else if (ch === '\r') n += 6;
      else if (ch === '\x04') n += 2;
      else if (ch !== '\x03') n += utf8Length(ch);
    } else if (cp >= 0x20 && cp < 0x7f) {
      n += 1;
    } else if (ch === '\r') {
      n += 2;
    }
  }
  return n;
}

const TAIL = 80;

// Follows the end of the console text: the login prompt and its answer, and
// whether the REPL sits at its prompt with nothing sent since.
export class ConsoleTracker {
  constructor() {
    this.reset();
  }

  reset() {
    this.tail = '';
    this.passwordPrompted = false;
    this.loggedIn = false;
    this.denied = false;
    this.atPrompt = false;
  }

  received(text) {
    if (!text) return;
    this.tail = (this.tail + text).slice(-TAIL);
    if (!this.loggedIn && !this.denied) {
      if (this.tail.endsWith('Password: ')) this.passwordPrompted = true;
      // The server greets a login with a prompt even while a program runs (one the board
      // started at power-on, say), so that prompt proves nothing: a store proves the REPL idle
      // by a probe of its own before it relies on it.
      if (this.tail.includes('WebREPL connected')) this.loggedIn = true;
      if (this.tail.includes('Access denied')) this.denied = true;
    }
    this.atPrompt = this.loggedIn && this.tail.endsWith('>>> ');
  }

  // Input may start something, so the REPL counts as busy until it shows
  // its prompt again.
  sent() {
    this.atPrompt = false;
  }

  // After the page's own raw-REPL exchange the REPL is back at its prompt,
  // whose text the page kept out of the terminal.
  backAtPrompt() {
    this.tail = '>>> ';
    this.atPrompt = true;
  }
}
