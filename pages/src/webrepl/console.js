// What the page reads from the board's console text, and how it turns the
// host's texts into REPL input.

export const INTERRUPT = '\x03';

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
    this.fresh = false;
  }

  received(text) {
    if (!text) return;
    this.tail = (this.tail + text).slice(-TAIL);
    if (!this.loggedIn && !this.denied) {
      if (this.tail.endsWith('Password: ')) this.passwordPrompted = true;
      // The server greets a login with a prompt even while a program runs (one the board
      // started at power-on, say): until something has been sent, that prompt proves nothing.
      if (this.tail.includes('WebREPL connected')) this.loggedIn = this.fresh = true;
      if (this.tail.includes('Access denied')) this.denied = true;
    }
    this.atPrompt = this.loggedIn && this.tail.endsWith('>>> ');
  }

  // Input may start something, so the REPL counts as busy until it shows
  // its prompt again.
  sent() {
    this.atPrompt = false;
    this.fresh = false;
  }

  // After the page's own raw-REPL exchange the REPL is back at its prompt,
  // whose text the page kept out of the terminal.
  backAtPrompt() {
    this.tail = '>>> ';
    this.atPrompt = true;
    this.fresh = false;
  }
}
