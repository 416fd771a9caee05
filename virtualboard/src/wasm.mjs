// What the board needs from the interpreter's WebAssembly binary before it runs:
//
// - Its memory made shared and of fixed size. Shared, so that the main thread can raise a
//   KeyboardInterrupt inside a pure-Python loop the way the board's interrupt handler does, by
//   storing MicroPython's "pending exception" while the interpreter runs; fixed, so that the
//   Python heap cannot grow past what the board has (MicroPython in this build adds heap areas
//   from the C heap, which would otherwise grow the memory on demand).
// - The addresses that the interrupt touches, read from the code of two small exported C
//   functions: mp_hal_get_interrupt_char (where the interrupt character lives: 3 while code runs,
//   -1 otherwise) and mp_sched_keyboard_interrupt (which words it stores). Should the binary not
//   match what is expected, the layout is null and the board falls back to ending the interpreter.

function reader(bytes, at = 0) {
  const r = {
    i: at,
    u8: () => bytes[r.i++],
    u32() {
      let result = 0;
      let shift = 0;
      let b;
      do {
        b = bytes[r.i++];
        result += (b & 0x7f) * 2 ** shift;
        shift += 7;
      } while (b & 0x80);
      return result;
    },
    s32() {
      let result = 0;
      let shift = 0;
      let b;
      do {
        b = bytes[r.i++];
        result |= (b & 0x7f) << shift;
        shift += 7;
      } while (b & 0x80);
      if (shift < 32 && b & 0x40) result |= -1 << shift;
      return result;
    },
    name() {
      const n = r.u32();
      const s = Buffer.from(bytes.subarray(r.i, r.i + n)).toString('utf8');
      r.i += n;
      return s;
    },
  };
  return r;
}

function leb(n) {
  const out = [];
  do {
    let b = n & 0x7f;
    n = Math.floor(n / 128);
    if (n) b |= 0x80;
    out.push(b);
  } while (n);
  return out;
}

function sections(bytes) {
  const r = reader(bytes, 8);
  const list = [];
  while (r.i < bytes.length) {
    const at = r.i;
    const id = r.u8();
    const len = r.u32();
    list.push({ id, at, start: r.i, end: r.i + len });
    r.i += len;
  }
  return list;
}

// A function that is nothing but an endless loop: MicroPython's nlr_jump_fail, reached when an
// exception escapes every handler (for instance while the JavaScript bridge formats one for a full
// heap). It would hang the interpreter's thread silently; made a trap, it ends the worker with an
// error, and the board starts a fresh interpreter.
const ENDLESS = Buffer.from([0x00, 0x03, 0x40, 0x0c, 0x00, 0x0b, 0x0b]);
const TRAP = Buffer.from([0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x0b]);

function trapEndlessLoops(bytes) {
  const code = sections(bytes).find((s) => s.id === 10);
  if (!code) return;
  const r = reader(bytes, code.start);
  const n = r.u32();
  for (let k = 0; k < n; k++) {
    const size = r.u32();
    const start = r.i;
    if (size === ENDLESS.length && bytes.subarray(start, start + size).equals(ENDLESS)) TRAP.copy(bytes, start);
    r.i = start + size;
  }
}

// MicroPython's gc_get_max_new_split(), a constant 128 MiB in this build: the largest heap area
// the collector may add (it cannot collect while Python runs, so it adds areas instead). Made to
// return a global that JavaScript sets (exported as `vb_split`), so that the board decides how much
// one allocation may add.
const SPLIT_BODY = Buffer.from([0x00, 0x41, 0x80, 0x80, 0x80, 0xc0, 0x00, 0x0b]);

function replaceSection(bytes, id, body) {
  const s = sections(bytes).find((x) => x.id === id);
  const section = Buffer.concat([Buffer.from([id, ...leb(body.length)]), body]);
  return Buffer.concat([bytes.subarray(0, s.at), section, bytes.subarray(s.end)]);
}

function exportSplitGlobal(bytes, initial) {
  const code = sections(bytes).find((s) => s.id === 10);
  const globals = sections(bytes).find((s) => s.id === 6);
  const exps = sections(bytes).find((s) => s.id === 7);
  if (!code || !globals || !exps) return bytes;
  const r = reader(bytes, code.start);
  const n = r.u32();
  let at = -1;
  for (let k = 0; k < n; k++) {
    const size = r.u32();
    if (size === SPLIT_BODY.length && bytes.subarray(r.i, r.i + size).equals(SPLIT_BODY)) {
      if (at >= 0) return bytes; // not the one function expected
      at = r.i;
    }
    r.i += size;
  }
  const g = reader(bytes, globals.start);
  const count = g.u32();
  if (at < 0 || count >= 127) return bytes;
  // global.get <new global>, then nops to keep the body's size
  Buffer.from([0x00, 0x23, count, 0x01, 0x01, 0x01, 0x01, 0x0b]).copy(bytes, at);
  const global = Buffer.from([0x7f, 0x01, 0x41, ...sleb(initial), 0x0b]);
  let out = replaceSection(
    bytes,
    6,
    Buffer.concat([Buffer.from(leb(count + 1)), bytes.subarray(g.i, globals.end), global]),
  );
  const e = reader(out, sections(out).find((s) => s.id === 7).start);
  const exportCount = e.u32();
  const name = Buffer.from('vb_split');
  const entry = Buffer.from([name.length, ...name, 0x03, count]);
  const expSection = sections(out).find((s) => s.id === 7);
  out = replaceSection(
    out,
    7,
    Buffer.concat([Buffer.from(leb(exportCount + 1)), out.subarray(e.i, expSection.end), entry]),
  );
  return out;
}

function sleb(n) {
  const out = [];
  for (;;) {
    const b = n & 0x7f;
    n >>= 7;
    if ((n === 0 && !(b & 0x40)) || (n === -1 && b & 0x40)) {
      out.push(b);
      return out;
    }
    out.push(b | 0x80);
  }
}

// The binary with its one memory declared shared (it may grow up to `growPages` pages beyond its
// initial size), endless loops made traps, and the heap-area limit exported as a global.
export function fixSharedMemory(input, growPages = 0, split = 128 * 1024 * 1024) {
  const bytes = Buffer.from(input);
  const mem = sections(bytes).find((s) => s.id === 5);
  if (!mem) throw new Error('no memory section');
  const r = reader(bytes, mem.start);
  if (r.u32() !== 1) throw new Error('expected one memory');
  const flags = r.u32();
  const initial = r.u32();
  if (flags & 1) r.u32();
  const body = [1, 3, ...leb(initial), ...leb(initial + growPages)];
  const section = Buffer.from([5, ...leb(body.length), ...body]);
  let out = Buffer.concat([bytes.subarray(0, mem.at), section, bytes.subarray(mem.end)]);
  trapEndlessLoops(out);
  out = exportSplitGlobal(out, split);
  return { bytes: out, pages: initial };
}

function functionBodies(bytes) {
  let imported = 0;
  const exported = new Map();
  let code = null;
  for (const s of sections(bytes)) {
    const r = reader(bytes, s.start);
    if (s.id === 2) {
      const n = r.u32();
      for (let k = 0; k < n; k++) {
        r.name();
        r.name();
        const kind = r.u8();
        if (kind === 0) {
          r.u32();
          imported++;
        } else if (kind === 1) {
          r.u8();
          const f = r.u32();
          r.u32();
          if (f & 1) r.u32();
        } else if (kind === 2) {
          const f = r.u32();
          r.u32();
          if (f & 1) r.u32();
        } else {
          r.u8();
          r.u8();
        }
      }
    } else if (s.id === 7) {
      const n = r.u32();
      for (let k = 0; k < n; k++) {
        const name = r.name();
        const kind = r.u8();
        const index = r.u32();
        if (kind === 0) exported.set(name, index);
      }
    } else if (s.id === 10) {
      code = s;
    }
  }
  return (name) => {
    const index = exported.get(name);
    if (index === undefined || !code) return null;
    const r = reader(bytes, code.start);
    const n = r.u32();
    for (let k = 0; k < n; k++) {
      const size = r.u32();
      const start = r.i;
      if (k === index - imported) return bytes.subarray(start, start + size);
      r.i = start + size;
    }
    return null;
  };
}

// Runs a straight-line function body on symbolic values: constants, loads and comparisons.
// Returns its loads and stores, or null at any instruction it does not know.
function trace(body) {
  const r = reader(body);
  const groups = r.u32();
  for (let k = 0; k < groups; k++) {
    r.u32();
    r.u8();
  }
  const stack = [];
  const loads = [];
  const stores = [];
  let guard = null;
  while (r.i < body.length) {
    const op = r.u8();
    if (op === 0x41) stack.push({ c: r.s32() });
    else if (op === 0x6a) {
      const b = stack.pop();
      const a = stack.pop();
      if (a?.c === undefined || b?.c === undefined) return null;
      stack.push({ c: a.c + b.c });
    } else if (op === 0x28 || op === 0x2f || op === 0x2e) {
      r.u32();
      const offset = r.u32();
      const a = stack.pop();
      if (a?.c === undefined) return null;
      const load = { addr: a.c + offset, width: op === 0x28 ? 4 : 2 };
      loads.push(load);
      stack.push({ load });
    } else if (op === 0x36 || op === 0x3b) {
      r.u32();
      const offset = r.u32();
      const v = stack.pop();
      const a = stack.pop();
      if (a?.c === undefined || v?.c === undefined) return null;
      stores.push({ addr: a.c + offset, width: op === 0x36 ? 4 : 2, value: v.c, guard });
    } else if (op === 0x46 || op === 0x47) {
      const b = stack.pop();
      const a = stack.pop();
      stack.push({ cmp: op === 0x46 ? 'eq' : 'ne', a, b });
    } else if (op === 0x02) {
      r.u8();
    } else if (op === 0x0d) {
      r.u32();
      guard = stack.pop(); // the stores after it run when this is false
    } else if (op === 0x0b || op === 0x0f) {
      // end of block or function
    } else {
      return null;
    }
  }
  return { loads, stores, stack };
}

export function interruptLayout(input) {
  try {
    const bytes = Buffer.from(input);
    const body = functionBodies(bytes);
    const get = trace(body('mp_hal_get_interrupt_char') ?? new Uint8Array());
    const sched = trace(body('mp_sched_keyboard_interrupt') ?? new Uint8Array());
    if (!get || get.loads.length !== 1 || get.loads[0].width !== 4 || !sched) return null;
    const words = sched.stores.filter((s) => s.width === 4 && !s.guard);
    const pending = words.find((s) => s.value !== 0);
    const traceback = words.find((s) => s.value === 0);
    const state = sched.stores.find((s) => s.width === 2);
    if (!pending || !traceback || words.length !== 2 || traceback.addr !== pending.value + 8) return null;
    const layout = {
      interruptChar: get.loads[0].addr,
      pendingException: pending.addr,
      kbdException: pending.value,
      kbdTraceback: traceback.addr,
      schedState: null,
      schedIdle: null,
      schedPending: null,
    };
    if (state) {
      // "if (sched_state == IDLE) sched_state = PENDING", compiled as a branch over the store
      const g = state.guard;
      if (g?.cmp !== 'ne' || g.a?.load?.addr !== state.addr || g.b?.c === undefined) return null;
      layout.schedState = state.addr;
      layout.schedIdle = g.b.c;
      layout.schedPending = state.value;
    }
    const aligned = [layout.interruptChar, layout.pendingException, layout.kbdTraceback].every((a) => a % 4 === 0);
    return aligned && (layout.schedState === null || layout.schedState % 2 === 0) ? layout : null;
  } catch {
    return null;
  }
}

// Where the binary's initialised data lies in memory ({ start, end }, byte addresses): its constant
// tables, the map of built-in modules among them. Null when a data segment is not at a constant.
export function dataExtent(input) {
  try {
    const bytes = Buffer.from(input);
    const data = sections(bytes).find((s) => s.id === 11);
    if (!data) return null;
    const r = reader(bytes, data.start);
    let start = Infinity;
    let end = 0;
    for (let n = r.u32(); n > 0; n--) {
      const flags = r.u32();
      if (flags === 1) {
        r.i += r.u32(); // passive: placed by code, not here
        continue;
      }
      if (flags === 2) r.u32();
      if (r.u8() !== 0x41) return null;
      const offset = r.s32();
      if (r.u8() !== 0x0b) return null;
      const size = r.u32();
      r.i += size;
      start = Math.min(start, offset);
      end = Math.max(end, offset + size);
    }
    return end > 0 ? { start, end } : null;
  } catch {
    return null;
  }
}
