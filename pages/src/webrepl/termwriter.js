// What the page writes to its terminal, gathered and handed over at most once a frame, never
// faster than the terminal takes it in. A program that prints without pause can send far more
// than any terminal shows: text still waiting beyond MAX_PENDING characters is cut down to its
// last KEEP characters (the terminal keeps only its last few thousand lines anyway), with one
// line saying how much was left out. So the page's work and memory stay bounded whatever the
// board sends, and what the board says last (a prompt after a stop) is shown at once.

// At most this much goes to the terminal in one frame: parsing it must leave the frame time to
// the page's other work.
export const SLICE = 64 * 1024;
export const MAX_PENDING = 1024 * 1024;
export const KEEP = 256 * 1024;
// A page whose frames are not drawn (hidden) still writes, this often.
export const FALLBACK_MS = 50;

export function skippedLine(count) {
  return `\x1b[0m\r\n\x1b[33m[输出太快，略去 ${count} 个字符]\x1b[0m\r\n`;
}

export class TerminalWriter {
  // write(text, done): the terminal's write, calling done once it has taken the text in.
  constructor({
    write,
    frame = (fn) => requestAnimationFrame(fn),
    timers = { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (id) => clearTimeout(id) },
  }) {
    this.write = write;
    this.frame = frame;
    this.timers = timers;
    this.pending = [];
    this.size = 0;
    this.busy = false; // the terminal has not taken in the last write yet
    this.scheduled = false;
    this.fallback = null;
    this.written = 0; // characters handed to the terminal
    this.skipped = 0; // characters left out
    this.unsaid = 0; // ... of which the terminal has not been told yet
  }

  push(text) {
    if (!text) return;
    this.pending.push(text);
    this.size += text.length;
    if (this.size > MAX_PENDING) this.trim();
    this.schedule();
  }

  get idle() {
    return !this.busy && this.size === 0;
  }

  trim() {
    const all = this.pending.join('');
    let from = all.length - KEEP;
    // Cut at a line's start, where no escape sequence or character pair is split.
    const line = all.indexOf('\n', from);
    if (line >= 0 && line < all.length - 1) from = line + 1;
    this.skipped += from;
    this.unsaid += from;
    const rest = all.slice(from);
    this.pending = [rest];
    this.size = rest.length;
  }

  schedule() {
    if (this.scheduled || this.busy || !this.size) return;
    this.scheduled = true;
    const run = () => {
      if (!this.scheduled) return;
      this.scheduled = false;
      if (this.fallback !== null) this.timers.clearTimeout(this.fallback);
      this.fallback = null;
      this.flush();
    };
    this.frame(run);
    this.fallback = this.timers.setTimeout(run, FALLBACK_MS);
  }

  flush() {
    if (this.busy || !this.size) return;
    let text = this.pending.length === 1 ? this.pending[0] : this.pending.join('');
    let rest = '';
    if (text.length > SLICE) {
      let cut = SLICE;
      // Never between the two halves of a character.
      const code = text.charCodeAt(cut - 1);
      if (code >= 0xd800 && code <= 0xdbff) cut--;
      rest = text.slice(cut);
      text = text.slice(0, cut);
    }
    this.pending = rest ? [rest] : [];
    this.size = rest.length;
    this.written += text.length;
    if (this.unsaid) {
      text = skippedLine(this.unsaid) + text;
      this.unsaid = 0;
    }
    this.busy = true;
    this.write(text, () => {
      this.busy = false;
      this.schedule();
    });
  }
}
