// Raw-paste mode, spoken in front of the interpreter: this build's own raw-paste reader would read
// NUL bytes forever, so the request (Ctrl-E, a byte, Ctrl-A at the start of a raw-REPL line) never
// reaches it, and the program is read here with the board's window acknowledgements. Running the
// program is the REPL's business; this file knows the bytes of the protocol.

const WINDOW = 128;
// Raw-paste programs are kept outside the Python heap, as the board reads them from its input.
const PASTE_MAX = 1024 * 1024;

export const memoryErrorText = (n) => `MemoryError: memory allocation failed, allocating ${n} bytes\n`;

// What the board answers to Ctrl-E X Ctrl-A: for X = A, R\x01, the window as u16 little-endian and
// \x01; otherwise (or without raw-paste) R\x00 and the raw prompt again.
export function rawPasteAnswer(x, enabled) {
  if (x !== 0x41 || !enabled) return { accepted: false, bytes: [0x52, 0x00, 0x3e] };
  return { accepted: true, bytes: [0x52, 0x01, WINDOW & 0xff, WINDOW >> 8, 0x01] };
}

// In the raw REPL, Ctrl-E, a byte and Ctrl-A at the start of a line ask for raw-paste mode. The
// interpreter must never see them, so the three bytes are held here, and passed on as they came
// when they turn out to be something else.
export class RawPasteGate {
  constructor() {
    this.rawLine = 0; // bytes in the raw REPL's line since its last prompt
    this.held = []; // Ctrl-E (and the byte after it) at the start of a raw line: maybe raw-paste
  }

  // A byte the REPL read in `mode`: { pass: bytes } for the interpreter, { command: x } for a
  // raw-paste request, or null while it is held.
  take(c, mode) {
    if (mode !== 'raw' || (!this.held.length && (this.rawLine !== 0 || c !== 5))) return { pass: [c] };
    if (!this.held.length || (this.held.length === 1 && !(c >= 1 && c <= 4))) {
      this.held.push(c);
      return null;
    }
    const bytes = [...this.held, c];
    this.held = [];
    if (bytes.length === 3 && c === 1) {
      this.rawLine = 0;
      return { command: bytes[1] };
    }
    return { pass: bytes };
  }

  // The interpreter took byte `c`; `wasRaw` tells the mode before it, `mode` the mode after it.
  passed(c, wasRaw, mode) {
    if (mode !== 'raw' || !wasRaw || c === 1 || c === 3 || c === 4) this.rawLine = 0;
    else this.rawLine++;
  }
}

// Reads the program as the board's raw-paste reader does: a window acknowledged with \x01 each
// time another WINDOW bytes have been read, the end at Ctrl-D, Ctrl-C as KeyboardInterrupt.
// `take()` waits for the next input byte; `out` sends protocol bytes (raw, flush); `check(src, len,
// lines)` may find, at a window border, an error that ends the reading early. Returns the program
// ({ src, len }), or { error } for the board to report instead of running anything.
export function readPaste(take, out, check, max = PASTE_MAX) {
  const src = Buffer.alloc(max);
  let len = 0;
  let remain = WINDOW;
  let lines = 0;
  let checkedLines = 0;
  let tooLong = false;
  for (;;) {
    const c = take();
    if (c === 3 || c === 4) {
      out.raw([4]);
      if (c === 3) return { error: 'KeyboardInterrupt: \n' };
      if (tooLong) return { error: memoryErrorText(max) };
      break;
    }
    if (len < max) src[len++] = c;
    else tooLong = true;
    if (c === 10) lines++;
    if (--remain === 0) {
      remain = WINDOW;
      let early = null;
      if (tooLong) early = memoryErrorText(max);
      else if (lines > checkedLines) {
        checkedLines = lines;
        early = check(src, len, lines);
      }
      if (early) {
        // The board stops reading, then skips what the host still sends until it ends.
        out.raw([4]);
        out.flush();
        for (let d = take(); d !== 3 && d !== 4; d = take());
        return { error: early };
      }
      out.raw([1]);
    }
    out.flush();
  }
  out.flush();
  return { src, len };
}
