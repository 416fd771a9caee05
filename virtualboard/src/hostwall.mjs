// What Python on the virtual board reaches of the JavaScript it runs in: the board's own calls and
// nothing else, as an ESP8266 has no way to the computer it is plugged into. Whoever logs in over
// WebREPL, and every program a pupil downloads, runs Python here, so Python is treated as hostile,
// up to a program that writes anywhere in the interpreter's memory (`uctypes` can).
//
// - The interpreter build's own way out, the modules `js` and `jsffi`, is taken out of its table of
//   built-in modules: importing them fails as on the board.
// - Every JavaScript object that Python gets hold of passes through one place of the runtime (its
//   table of references, `proxy_js_ref`, with the map `proxy_js_ref_map`). Only the objects made
//   here get in: the board's module of calls and those calls. Any other object, the global object
//   in the table's first slot included, becomes a stand-in that has nothing (no properties, no
//   prototype, no constructor). A forged reference therefore finds nothing either.
// - The board's module (`boardModule`) is a Proxy that shows nothing but its calls' names. A call
//   is a Proxy too, with no properties, prototype or constructor; it takes only the kinds of value
//   it declares (numbers, texts, a Python callable), never throws, and gives back only a number, a
//   text, a truth value or None.
// The interpreter runs in a worker whose global object is Node's: so any gap here would hand out
// the computer's files and processes. `closeInterpreter` checks the result and refuses to go on.

// The stand-in for every object Python may not have.
const inertHandler = {
  apply: () => undefined,
  construct: () => INERT,
  get: (t, key) => {
    if (key === Symbol.iterator) return () => INERT;
    if (key === 'next') return () => ({ done: true });
    if (key === 'call') return callThrough;
    return undefined;
  },
  has: () => false,
  set: () => true,
  deleteProperty: () => true,
  defineProperty: () => false,
  getOwnPropertyDescriptor: () => undefined,
  ownKeys: () => [],
  getPrototypeOf: () => null,
  setPrototypeOf: () => false,
};
// A bound function: callable and constructible, and with no property of its own that a Proxy would
// have to report.
const INERT = new Proxy(function () {}.bind(null), inertHandler);

// What the runtime calls as `f.call(self, ...args)` for a method: the call without its `self`.
function callThrough(self, ...args) {
  return Reflect.apply(this, undefined, args);
}

const exposed = new WeakSet([INERT]);

// A value Python gave, as a call declared it: 'n' a number (a truth value counts as 0 or 1), 's' a
// text, 'c' a Python callable or None. Anything else arrives as NaN, '' or null.
function argument(kind, v) {
  if (kind === 'n') return typeof v === 'number' ? v : typeof v === 'boolean' ? Number(v) : NaN;
  if (kind === 's') return typeof v === 'string' ? v : '';
  if (kind === 'c') {
    // A Python callable arrives as the runtime's own JavaScript function carrying `_ref`.
    return typeof v === 'function' &&
      !exposed.has(v) &&
      Number.isInteger(Object.getOwnPropertyDescriptor(v, '_ref')?.value)
      ? v
      : null;
  }
  return undefined;
}

function result(v) {
  const type = typeof v;
  return type === 'number' || type === 'string' || type === 'boolean' || v === undefined ? v : null;
}

function closedCall(signature, impl) {
  const kinds = [...signature];
  const call = (args) => {
    try {
      const given = new Array(kinds.length);
      for (let i = 0; i < kinds.length; i++) given[i] = argument(kinds[i], args[i]);
      return result(impl(...given));
    } catch {
      return null;
    }
  };
  const handler = { ...inertHandler, apply: (t, self, args) => call(args) };
  const f = new Proxy(function () {}.bind(null), handler);
  exposed.add(f);
  return f;
}

// The board's module of calls for Python. `calls` maps a name to [signature, function], the
// signature one letter per argument (see `argument`).
export function boardModule(calls) {
  const names = new Map();
  for (const [name, [signature, impl]] of Object.entries(calls)) names.set(name, closedCall(signature, impl));
  const { apply, construct, ...objectHandler } = inertHandler;
  const mod = new Proxy(Object.create(null), {
    ...objectHandler,
    get: (t, key) => (typeof key === 'string' ? names.get(key) : inertHandler.get(t, key)),
    has: (t, key) => typeof key === 'string' && names.has(key),
  });
  exposed.add(mod);
  return mod;
}

// The runtime's table of references and its map, kept to the objects made here.
function guardReferences() {
  const table = globalThis.proxy_js_ref;
  if (!Array.isArray(table) || !(globalThis.proxy_js_ref_map instanceof Map)) {
    throw new Error('the interpreter runtime does not keep its references where expected');
  }
  const slots = new Map([[INERT, 0]]);
  table[0] = INERT;
  for (let i = 1; i < table.length; i++)
    if (typeof table[i] === 'object' || typeof table[i] === 'function') table[i] = INERT;
  globalThis.proxy_js_ref = new Proxy(table, {
    set: (t, key, value) => {
      t[key] =
        (typeof value === 'object' && value !== null) || typeof value === 'function'
          ? exposed.has(value)
            ? value
            : INERT
          : value;
      return true;
    },
  });
  // Slot 0 for an object of anyone else's: the runtime then hands Python the stand-in.
  globalThis.proxy_js_ref_map = {
    get: (obj) => (exposed.has(obj) ? slots.get(obj) : 0),
    set(obj, slot) {
      if (exposed.has(obj) && obj !== INERT) slots.set(obj, slot);
      return this;
    },
    delete: (obj) => obj !== INERT && slots.delete(obj),
    has: (obj) => slots.has(obj),
  };
}

// The built-in module table holding every address of `modules` as a value: MicroPython's map of
// built-in modules is a fixed, ordered map of (name, module) word pairs, described by three words:
// flags 0b111 with its length, its size, and the address of its pairs. `words` is a copy of the
// memory from address `base`.
function findModuleTable(words, base, modules) {
  const pairs = modules.map((address) => {
    const found = [];
    for (let i = 1; i < words.length; i++) {
      if (words[i] === address && (words[i - 1] & 7) === 2) found.push(base + (i - 1) * 4);
    }
    return found;
  });
  const maps = [];
  for (let i = 0; i + 2 < words.length; i++) {
    const used = words[i] >>> 3;
    const table = words[i + 2];
    if ((words[i] & 7) !== 7 || words[i + 1] !== used || used === 0 || used > 512 || table % 4) continue;
    if (pairs.every((list) => list.some((at) => at >= table && at < table + 8 * used && (at - table) % 8 === 0))) {
      maps.push({ at: base + i * 4, used, table });
    }
  }
  return maps;
}

// Takes js and jsffi out of the built-in module table and guards the references. `py` is the
// loaded interpreter (interpreter.mjs), `data` where its binary's data lies (wasm.mjs dataExtent).
// Throws when the interpreter is not closed afterwards.
export function closeInterpreter(py, data) {
  const { mp } = py;
  const probe = (code) => py.capture(() => mp.runPython(code)).printed.trim();
  const ids = probe(
    'import js, jsffi, sys\nprint(id(js), id(jsffi))\ndel js, jsffi\nsys.modules.pop("js", None)\nsys.modules.pop("jsffi", None)\ndel sys',
  )
    .split(' ')
    .map(Number);
  if (!data) throw new Error("the interpreter's data was not found");
  // Copied out first: words of shared memory are slow to read one by one.
  const base = data.start & ~3;
  const words = new Uint32Array(py.memory.buffer.slice(base, (data.end + 3) & ~3));
  const maps = findModuleTable(words, base, ids);
  const u32 = new Uint32Array(py.memory.buffer);
  if (ids.length !== 2 || maps.length !== 1)
    throw new Error('the built-in module table of the interpreter was not found');
  const { at, used, table } = maps[0];
  const kept = [];
  for (let k = 0; k < used; k++) {
    const key = u32[table / 4 + 2 * k];
    const value = u32[table / 4 + 2 * k + 1];
    if (!ids.includes(value)) kept.push([key, value]);
  }
  kept.forEach(([key, value], k) => {
    u32[table / 4 + 2 * k] = key;
    u32[table / 4 + 2 * k + 1] = value;
  });
  u32[at / 4] = (kept.length << 3) | 7;
  u32[at / 4 + 1] = kept.length;
  guardReferences();

  const check = probe(
    [
      'import sys',
      'for n in ("js", "jsffi"):',
      '    try:',
      '        __import__(n)',
      '        print("open", n)',
      '    except ImportError:',
      '        pass',
      'print("modules", len([n for n in sys.modules if n in ("js", "jsffi")]))',
      'import time, os',
      'del sys, n, time, os',
    ].join('\n'),
  );
  if (check !== 'modules 0') throw new Error(`the interpreter still reaches JavaScript: ${check}`);
}
