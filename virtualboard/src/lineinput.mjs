// input(): a line read from the console ring as the board's readline reads it (printable ASCII
// echoed, backspace, Enter as CR, LF or CR LF, ESC sequences skipped), never from the board
// process's own stdin. Timer callbacks and pin interrupts run while it waits.

export class LineInput {
  // `input` is the worker's InputRing, `out` the ConsoleOut, `intr` the WorkerInterrupts,
  // `callbacks` the timers and pin interrupts.
  constructor({ input, out, intr, callbacks }) {
    Object.assign(this, { input, out, intr, callbacks });
    this.skipLf = false; // a CR ended the last line: an LF right after it belongs to it
  }

  // The line; null for a Ctrl-C that interrupts, -1 for Ctrl-D on an empty line (EOFError).
  read() {
    const { input, out } = this;
    out.flush();
    const line = [];
    let esc = 0;
    for (;;) {
      if (this.intr.take()) return null;
      const c = input.take();
      if (c < 0) {
        if (this.callbacks.active && this.callbacks.runDue()) return null;
        out.flush();
        input.wait(5);
        continue;
      }
      const lf = this.skipLf && c === 10;
      this.skipLf = false;
      if (lf) continue;
      if (esc === 1) {
        esc = c === 0x5b || c === 0x4f ? 2 : 0;
      } else if (esc === 2) {
        if (c >= 0x40 && c <= 0x7e) esc = 0;
      } else if (c === 27) {
        esc = 1;
      } else if (c === 13 || c === 10) {
        this.skipLf = c === 13;
        out.text('\r\n');
        out.flush();
        return Buffer.from(line).toString('latin1');
      } else if (c === 8 || c === 127) {
        if (line.length) {
          line.pop();
          out.text('\b \b');
        }
      } else if (c === 4) {
        if (!line.length) return -1;
      } else if (c >= 32 && c <= 126) {
        line.push(c);
        out.push(c);
      }
      out.flush();
    }
  }
}
