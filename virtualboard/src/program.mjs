// A program the board read from its input in raw-paste mode, handed to MicroPython as the hidden
// file `<stdin>` (diskfs.mjs): its lexer reads it from there rather than from a copy in the Python
// heap, and tracebacks name `<stdin>` as the board's do. Besides running it: the checks the board's
// streaming compiler makes while it reads (a parse error no later input can mend), and whether it
// compiles in the board's free heap at all.
import { hidden } from './diskfs.mjs';

// A check only parses: the program raises SystemExit before anything of it runs.
const GUARD = Buffer.from('raise SystemExit\n');
const PARSE_ERROR = /\n(SyntaxError: (invalid syntax|.*f-string.*)|IndentationError: .*)\n$/;

export class Programs {
  // `py` is the loaded interpreter (interpreter.mjs), `sys` our _vbsys module, `heap` a BoardHeap.
  constructor(py, sys, heap) {
    this.py = py;
    this.sys = sys;
    this.heap = heap;
  }

  // 0 done, 1 failed (error printed), 2 SystemExit.
  #runHidden(data, check) {
    hidden.data = data;
    try {
      return this.sys.run_source(hidden.name, check ? 1 : 0);
    } finally {
      hidden.data = null;
    }
  }

  run(src, len) {
    return this.#runHidden(src.subarray(0, len), false);
  }

  // What a parse of `text` printed when it failed, else null.
  #parse(text) {
    const { value, printed } = this.py.capture(() => this.#runHidden(Buffer.concat([GUARD, text]), true));
    return value === 1 ? printed : null;
  }

  // A parse error in the complete lines read so far that no later input can mend: the same error
  // on the same line whether or not a triple quote closes a string left open, on a line before the
  // last one read (an error at the end of what was read may be the program not having arrived
  // yet). Only errors of the parser count: the board finds those while it reads, others after the
  // end. The error as the board prints it, or null.
  certainSyntaxError(src, len, lines) {
    const text = src.subarray(0, src.lastIndexOf(10, len - 1) + 1);
    const tryWith = (suffix) => {
      const printed = this.#parse(Buffer.concat([text, Buffer.from(suffix)]));
      if (printed === null) return null;
      const m = /\n {2}File "<stdin>", line (\d+)\n/.exec(printed);
      const error = PARSE_ERROR.exec(printed);
      if (!m || !error) return null;
      return { line: Number(m[1]) - 1, error: error[1] }; // the guard is line 1
    };
    const plain = tryWith('');
    if (!plain || plain.line >= lines) return null;
    for (const quote of ['"""', "'''"]) {
      const other = tryWith(quote);
      if (!other || other.line !== plain.line || other.error !== plain.error) return null;
    }
    return `Traceback (most recent call last):\n  File "<stdin>", line ${plain.line}\n${plain.error}\n`;
  }

  // The program compiled as the board compiles it, in the board's free heap: the MemoryError of a
  // program too large for the board, or null.
  compileError(src, len) {
    const printed = this.heap.withBoardHeap(() => this.#parse(src.subarray(0, len)));
    if (printed === null) return null;
    const m = /(?:^|\n)(MemoryError:.*\n)$/.exec(printed);
    return m ? m[1] : null;
  }
}
