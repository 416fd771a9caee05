// The Python heap of an ESP8266, as far as this MicroPython build allows. MicroPython starts with
// a heap area of fixed size; our stand-ins for the board's modules (in ROM on the board) are
// compiled into it first, and a hidden ballast then leaves Python exactly what an ESP8266 has free
// when its firmware starts, in one piece.
//
// This build cannot collect garbage while Python runs (only when control returns to JavaScript),
// so while code runs MicroPython may add heap areas from the C heap, as it is built to: garbage
// then never fails a run, as it would not on a board whose collector frees it. One allocation may
// add no more than the board's free heap (the `vb_split` global, wasm.mjs), so what cannot fit the
// board fails as there. While no code runs (the REPL reading its line, a raw-paste program being
// read and compiled) the heap cannot grow at all: the C heap is taken but for a small reserve.
import { DEFAULT_HEAP } from './options.mjs';

// The heap area for `heapFree` bytes free at start, with room for our modules and the collector's
// tables (about 2.5 % of the area).
export const heapArea = (heapFree) => Math.ceil(heapFree * 1.03) + 64 * 1024;
// How far the interpreter's memory may grow while code runs (pages of 64 KiB: 256 MiB).
export const GROW_PAGES = 4096;
// What the board's gc reports as its heap: the ESP8266's 37952 bytes for its default free heap.
const BOARD_HEAP_USED_AT_START = 37952 - DEFAULT_HEAP;
// The C heap left for the interpreter's own small allocations (text handed between JavaScript and
// Python). It must stay smaller than the Python heap, so that MicroPython's attempt to add a heap
// area of that size fails.
const C_RESERVE = 32 * 1024;
// The least one allocation may add while code runs, however full the board's heap is: garbage of
// a run must still find room.
const MIN_SPLIT = 8192;
// What this build's limit is without our global.
const NO_SPLIT = 128 * 1024 * 1024;

export class BoardHeap {
  // `py` is the loaded interpreter (interpreter.mjs).
  constructor(py, heapFree) {
    this.py = py;
    this.sys = null;
    this.heapFree = heapFree;
    this.boardFree = null; // what the board's gc.mem_free() says, once the heap is set up
  }

  // The largest heap area one allocation may add now.
  split() {
    return this.py.splitGlobal ? this.py.splitGlobal.value : NO_SPLIT;
  }

  // How much one allocation may add from now on: what the board has free (at least MIN_SPLIT).
  #setSplit(free) {
    if (this.py.splitGlobal) this.py.splitGlobal.value = Math.max(MIN_SPLIT, free);
  }

  // After code ran: what the board has free is the limit of the next run's additions.
  updateSplit() {
    try {
      if (this.boardFree) this.#setSplit(this.boardFree());
    } catch {
      // a full heap: keep the last figure
    }
  }

  #memInfo() {
    const { printed } = this.py.capture(() => this.py.mp.runPython('import micropython\nmicropython.mem_info()'));
    const m = /GC: total: (\d+), used: (\d+), free: (\d+)(?:, max new split: (\d+))?/.exec(printed);
    return m ? { total: +m[1], used: +m[2], free: +m[3], split: +(m[4] ?? 0) } : null;
  }

  #takeCHeap() {
    const M = this.py.module;
    const reserve = M._malloc(C_RESERVE);
    const largest = () => {
      let lo = 0;
      let hi = this.py.memory.buffer.byteLength;
      while (hi - lo > 1024) {
        const mid = Math.floor((lo + hi) / 2);
        const p = M._malloc(mid);
        if (p) {
          M._free(p);
          lo = mid;
        } else {
          hi = mid;
        }
      }
      return lo;
    };
    for (let n = largest(); n >= C_RESERVE; n = largest()) M._malloc(n);
    M._free(reserve);
  }

  // The free heap after a collection. The collector may still find stale copies of a released
  // piece for a call or two (it scans the C stack conservatively): the figure counts once it holds.
  collectedFree() {
    let free = -1;
    for (let k = 0; k < 8; k++) {
      const now = this.sys.collected_free();
      if (now === free) break;
      free = now;
    }
    return free;
  }

  // With the stand-ins in the heap (`sys` is our _vbsys module): the ballast takes all of it but
  // `heapFree` bytes in one piece, and the C heap is taken.
  setup(sys) {
    this.sys = sys;
    const info = this.#memInfo();
    if (!info) return;
    this.#takeCHeap();
    const { heapFree } = this;
    try {
      sys.trim_heap(heapFree, heapFree + BOARD_HEAP_USED_AT_START);
      sys.trim_release();
      const over = this.collectedFree() - heapFree;
      if (over >= 32) sys.trim_take(over - (over % 16));
      sys.trim_done();
      this.boardFree = sys.board_free;
      this.#setSplit(this.boardFree());
    } catch (e) {
      // The board still starts, with whatever heap there is.
      process.stderr.write(`虚拟板：无法按 --heap 设定堆：${String(e?.message ?? e).trim()}\n`);
    }
  }

  // Runs fn with the heap held to what the board has free: what MicroPython added earlier is taken
  // meanwhile (the heap cannot grow while no code runs).
  withBoardHeap(fn) {
    try {
      const extra = this.collectedFree() - this.boardFree();
      if (extra >= 64) this.sys.hold(extra);
      return fn();
    } finally {
      this.sys.release_held();
    }
  }
}
