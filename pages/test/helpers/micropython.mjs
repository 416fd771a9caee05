// Real MicroPython (WebAssembly) for checking generated programs.
import { readFileSync } from 'node:fs';
import { loadMicroPython } from '@micropython/micropython-webassembly-pyscript';

export async function startMicroPython(files = {}) {
  let out = [];
  const mp = await loadMicroPython({ stdout: (b) => out.push(b), linebuffer: false });
  for (const [name, path] of Object.entries(files)) mp.FS.writeFile(`/${name}`, readFileSync(path));
  return {
    // Runs `src` from a file, as the board runs main2.py; returns what it printed.
    run(src) {
      out = [];
      mp.FS.writeFile('/prog.py', src);
      mp.runPython("exec(open('/prog.py').read(), {'__name__': '__main__'})");
      return Buffer.from(out).toString('utf8');
    },
    compile(src) {
      mp.FS.writeFile('/prog.py', src);
      mp.runPython("compile(open('/prog.py').read(), 'prog.py', 'exec')");
    },
    eval(expr) {
      out = [];
      mp.runPython(`print(${expr})`);
      return Buffer.from(out).toString('utf8').trim();
    },
  };
}
