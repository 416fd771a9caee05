// MicroPython (WebAssembly) loaded for the board: its memory made shared (so the main thread can
// raise a Ctrl-C inside it) and of the size heap.mjs decides, its growth allowed only when the
// board says so, its console output handed to the board, never reading the board process's own
// stdin, with no way to the host (hostwall.mjs); then our modules compiled in, and its root mounted on
// the board folder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadMicroPython } from '@micropython/micropython-webassembly-pyscript';
import { fixSharedMemory, interruptLayout, dataExtent } from './wasm.mjs';
import { mountDiskRoot } from './diskfs.mjs';
import { closeInterpreter } from './hostwall.mjs';
import { writeCwd } from './shared.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// `heapArea` is the Python heap's size; `growPages` how far the memory may grow while growth is
// allowed; `split` the first limit of one heap area added (heap.mjs); `write(chunk)` gets stdout.
export async function loadInterpreter({ heapArea, growPages, split, write }) {
  let memory = null;
  let layout = null;
  let data = null;
  let splitGlobal = null;
  let growthAllowed = false;
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (binary, imports) => {
    layout = interruptLayout(binary);
    data = dataExtent(binary);
    const resize = imports.env.emscripten_resize_heap;
    imports.env.emscripten_resize_heap = (size) => (growthAllowed ? resize(size) : 0);
    const result = await instantiate.call(WebAssembly, fixSharedMemory(binary, growPages, split).bytes, imports);
    memory = result.instance.exports.memory;
    splitGlobal = result.instance.exports.vb_split ?? null;
    return result;
  };
  // The C heap refusing to grow is how the Python heap is kept to the board's size: not news.
  const consoleError = console.error;
  console.error = (...args) => {
    if (typeof args[0] === 'string' && /^(growMemory: |Failed to grow the heap )/.test(args[0])) return;
    consoleError(...args);
  };

  let captured = null;
  const mp = await loadMicroPython({
    stdout: (chunk) => {
      if (captured !== null) captured += Buffer.from(chunk).toString('latin1');
      else write(chunk);
    },
    linebuffer: false,
    heapsize: heapArea,
  });

  // A program that reads the console (input()) must not read the board process's own stdin.
  const stdin = mp.FS.getStream(0);
  if (stdin?.tty) stdin.tty.ops = { ...stdin.tty.ops, get_char: () => null };

  const py = {
    mp,
    FS: mp.FS,
    module: mp._module,
    memory,
    layout, // the Ctrl-C words' addresses (wasm.mjs), or null
    splitGlobal, // the limit of one heap area added (a WebAssembly.Global), or null
    allowGrowth(on) {
      growthAllowed = on;
    },
    // Runs fn with Python's output kept from the console: { value, printed }.
    capture(fn) {
      captured = '';
      let value;
      let printed;
      try {
        value = fn();
      } finally {
        printed = captured;
        captured = null;
      }
      return { value, printed };
    },
  };
  closeInterpreter(py, data);
  return py;
}

// Our modules are compiled from a folder of the in-memory file system that disappears from view
// once the disk folder becomes the root; they are imported before that. The board's module of calls
// (`_vb`, registered before) is bound in them and then leaves sys.modules: a program cannot import it,
// as on the board. Returns _vbsys, through which the board runs Python.
export function importOurModules(mp, dir) {
  mp.FS.mkdir(dir);
  for (const name of fs.readdirSync(path.join(here, 'py'))) {
    if (name.endsWith('.py')) mp.FS.writeFile(`${dir}/${name}`, fs.readFileSync(path.join(here, 'py', name)));
  }
  mp.runPython(
    `import sys\nsys.path.insert(0, '${dir}')\nimport _vbsys\nsys.path.remove('${dir}')\ndel sys.modules['_vb']\ndel sys`,
  );
  return mp.pyimport('_vbsys');
}

// The interpreter's root becomes the board folder; its current folder is kept where the file
// transfer reads it (shared.mjs), starting at `cwd`.
export function mountBoardFolder(FS, fsRoot, cwdSab, cwd) {
  mountDiskRoot(FS, fsRoot);
  const chdir = FS.chdir.bind(FS);
  FS.chdir = (p) => {
    chdir(p);
    writeCwd(cwdSab, FS.cwd());
  };
  try {
    FS.chdir(cwd || '/');
  } catch {
    FS.chdir('/'); // the folder went away meanwhile
  }
}
