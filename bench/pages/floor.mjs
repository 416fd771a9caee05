// The protocol's floor for storing a file: the virtual board's own minimal client logs in once and
// then, per run, puts the file under main2.py and nothing else (no temporary name, no check, no
// console), in the frames the REPL page sends. With "check" it also does what the page adds: the
// put goes to the page's temporary name, then one raw-REPL run of the page's own check-and-rename
// script. Each run starts on a link that has been quiet.
//   node floor.mjs URL PASSWORD FILE RUNS QUIET_MS put|check
// prints "MS <run> <run> ..." (milliseconds from the request to the board's last answer).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { WebreplClient } from '../../virtualboard/src/client.mjs';
import { checkAndRenameScript } from '../../pages/src/webrepl/transfer.js';
import { tempNameFor } from '../../pages/src/webrepl/fileproto.js';

const [url, password, file, runs, quietMs, mode = 'put'] = process.argv.slice(2);
const data = readFileSync(file);
const client = await WebreplClient.connect(url, { password, timeout: 600000 });
const times = [];
for (let r = 0; r < Number(runs); r++) {
  await new Promise((resolve) => setTimeout(resolve, Number(quietMs)));
  const t0 = performance.now();
  if (mode === 'check') {
    const tmp = tempNameFor('main2.py');
    await client.put(tmp, data, { frame: 4096 });
    const hash = createHash('sha256').update(data).digest('hex');
    const { out, err } = await client.rawExec(checkAndRenameScript(tmp, 'main2.py', hash));
    if (err || out.trim() !== String(data.length)) throw new Error(`check failed: ${out} ${err}`);
  } else {
    await client.put('main2.py', data, { frame: 4096 });
  }
  times.push(performance.now() - t0);
}
await client.close();
console.log(`MS ${times.map((t) => t.toFixed(3)).join(' ')}`);
