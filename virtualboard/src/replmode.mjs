// Which mode the interpreter's REPL is in (friendly, raw or paste), told from the end of what it
// printed: MicroPython keeps that to itself. The worker needs it to know which byte may start code
// and where a raw-REPL line begins; the main thread keeps it, because a fresh interpreter (soft
// reset, or one started after a Ctrl-C it did not take) comes up in the same mode as a board does.

// The mode after console output that ends with `tail`; `mode` when the output tells nothing.
export function modeAfter(tail, mode) {
  if (tail.endsWith('raw REPL; CTRL-B to exit\r\n>') || tail.endsWith('\x04>')) return 'raw';
  if (tail.endsWith('>>> ') || tail.endsWith('... ')) return 'friendly';
  if (tail.endsWith('=== ')) return 'paste';
  return mode;
}

export class ReplMode {
  constructor(mode, onChange) {
    this.current = mode;
    this.onChange = onChange;
  }

  update(tail) {
    const m = modeAfter(tail, this.current);
    if (m === this.current) return;
    this.current = m;
    this.onChange(m);
  }
}
