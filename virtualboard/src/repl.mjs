// The board's REPL: the interpreter's own (replProcessChar), so echo, prompts, raw REPL and paste
// mode are MicroPython's, fed one byte at a time from the input ring and only while no Python
// runs, as the board's REPL reads its input. A byte that may start code makes a run of it
// (run.mjs); raw-paste requests are answered here, in front of the interpreter (rawpaste.mjs).
import { RawPasteGate, rawPasteAnswer, readPaste } from './rawpaste.mjs';

export class Repl {
  // `mode` is the ReplMode, `runs` the Runs, `programs` the Programs, `heap` the BoardHeap;
  // `rawPaste` false answers every raw-paste request R\x00.
  constructor({ mp, out, mode, input, intr, runs, programs, heap, callbacks, rawPaste, post }) {
    Object.assign(this, { mp, out, mode, input, intr, runs, programs, heap, callbacks, rawPaste, post });
    this.gate = new RawPasteGate();
    this.stopped = false; // this worker waits to be ended: a reset, or the main thread took over
    this.pasteRunning = false;
    this.pasteFailed = false;
  }

  #track() {
    this.mode.update(this.out.tail);
  }

  // Takes every byte waiting in the ring, then tells the main thread the REPL waits.
  drain() {
    if (this.stopped) return;
    const { input } = this;
    for (let c = input.take(); c >= 0; c = input.take()) {
      const ok = this.#takeByte(c);
      input.done();
      if (!ok) {
        this.stopped = true;
        return;
      }
    }
    this.heap.updateSplit();
    this.post({ t: 'idle' });
    this.callbacks.scheduleIdle();
  }

  // One byte to the interpreter's REPL; false when this worker must stop (a reset, or taken over).
  #toRepl(c) {
    const { mp } = this;
    const wasRaw = this.mode.current === 'raw';
    // Bytes that may start code: Enter at the friendly prompt, Ctrl-D in raw and paste mode.
    const mayRun = c === 4 || (this.mode.current === 'friendly' && (c === 13 || c === 10));
    if (mayRun) this.runs.begin();
    const r = mp.replProcessChar(c);
    if (mayRun) {
      const end = this.runs.end();
      if (end === 'ended') return false;
      if (end === 'late') mp.replProcessChar(3);
    }
    this.out.flush();
    this.#track();
    if (r) {
      this.post({ t: 'reset', hard: false });
      return false;
    }
    this.gate.passed(c, wasRaw, this.mode.current);
    return true;
  }

  #takeByte(c) {
    const step = this.gate.take(c, this.mode.current);
    if (!step) return true;
    if (step.command !== undefined) return this.#rawPasteCommand(step.command);
    for (const b of step.pass) if (!this.#toRepl(b)) return false;
    return true;
  }

  #rawPasteCommand(x) {
    const { out } = this;
    const answer = rawPasteAnswer(x, this.rawPaste);
    out.raw(answer.bytes);
    out.flush();
    if (!answer.accepted) return true;
    const program = readPaste(
      () => this.input.takeWaiting(),
      out,
      (src, len, lines) => this.programs.certainSyntaxError(src, len, lines),
    );
    if (program.error) return this.#finishPaste(program.error);
    return this.#runPaste(program.src, program.len);
  }

  #finishPaste(error) {
    const { out } = this;
    out.raw([4]);
    out.text(error);
    out.raw([4]);
    out.text('>');
    out.flush();
    this.#track();
    return true;
  }

  #runPaste(src, len) {
    const { out } = this;
    let tooLarge = null;
    try {
      if (this.heap.boardFree) tooLarge = this.programs.compileError(src, len);
    } catch {
      // no figure to hold back by: the run shows what fits
    }
    if (tooLarge) return this.#finishPaste(tooLarge);
    this.runs.begin();
    this.intr.arm();
    this.pasteRunning = true;
    this.pasteFailed = false;
    try {
      this.programs.run(src, len);
    } finally {
      this.pasteRunning = false;
    }
    const end = this.runs.end();
    if (end === 'ended') return false;
    // A failure has sent its \x04 and error already.
    if (!this.pasteFailed) out.raw([4]);
    out.raw([4]);
    out.text('>');
    out.flush();
    this.#track();
    return true;
  }

  // Python calls this when a program run from the board's input failed: its error follows its
  // output after a \x04.
  failed() {
    if (this.pasteRunning && !this.pasteFailed) {
      this.pasteFailed = true;
      this.intr.stop();
      this.out.raw([4]);
    }
  }
}
