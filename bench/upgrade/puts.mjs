// The floor of a firmware upgrade: the virtual board's own minimal client logs in once and then, per
// run, puts the firmware files one after another under their own names and nothing else (no
// temporary name, no check, no console), in the frames the REPL page sends. With "check" each file
// also gets what the REPL page adds: the put goes to the page's temporary name, then one raw-REPL
// run of the page's own check-and-rename script.
//   node puts.mjs URL PASSWORD DIR RUNS QUIET_MS put|check NAME...
// prints "MS <run> <run> ..." (milliseconds for all the files of a run, from the first request to
// the board's last answer).
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { WebreplClient } from '../../virtualboard/src/client.mjs';
import { checkAndRenameScript } from '../../pages/src/webrepl/transfer.js';
import { tempNameFor } from '../../pages/src/webrepl/fileproto.js';

const [url, password, dir, runs, quietMs, mode, ...names] = process.argv.slice(2);
// The texts as the host hands them over: UTF-8 with line feeds.
const files = names.map((name) => ({
  name,
  data: Buffer.from(readFileSync(path.join(dir, name), 'utf8').replace(/\r\n?/g, '\n'), 'utf8'),
}));
const client = await WebreplClient.connect(url, { password, timeout: 600000 });
const times = [];
for (let r = 0; r < Number(runs); r++) {
  await new Promise((resolve) => setTimeout(resolve, Number(quietMs)));
  const t0 = performance.now();
  for (const { name, data } of files) {
    if (mode === 'check') {
      const tmp = tempNameFor(name);
      await client.put(tmp, data, { frame: 4096 });
      const hash = createHash('sha256').update(data).digest('hex');
      const { out, err } = await client.rawExec(checkAndRenameScript(tmp, name, hash));
      if (err || out.trim() !== String(data.length)) throw new Error(`check of ${name} failed: ${out} ${err}`);
    } else {
      await client.put(name, data, { frame: 4096 });
    }
  }
  times.push(performance.now() - t0);
}
await client.close();
console.log(`MS ${times.map((t) => t.toFixed(3)).join(' ')}`);
