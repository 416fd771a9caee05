// The floor of a firmware upgrade: the virtual board's own minimal client logs in once and then, per
// run, puts the firmware files one after another under their own names and nothing else (no
// temporary name, no check, no console), in the frames the REPL page sends. With "check" a run also
// gets what the REPL page adds: once, its probe line that stops the board and proves the prompt
// idle; per file, the put to the page's temporary name and the one short raw-REPL line that runs
// the page's check script on the board (stored once, before the runs).
//   node puts.mjs URL PASSWORD DIR RUNS QUIET_MS put|check NAME...
// prints "MS <run> <run> ..." (milliseconds for all the files of a run, from the first request to
// the board's last answer).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { WebreplClient } from '../../virtualboard/src/client.mjs';
import { checkedPut, settle, storeCheckScript } from '../common/pagestore.mjs';

const [url, password, dir, runs, quietMs, mode, ...names] = process.argv.slice(2);
// The texts as the host hands them over: UTF-8 with line feeds.
const files = names.map((name) => ({
  name,
  data: Buffer.from(readFileSync(path.join(dir, name), 'utf8').replace(/\r\n?/g, '\n'), 'utf8'),
}));
const client = await WebreplClient.connect(url, { password, timeout: 600000 });
if (mode === 'check') await storeCheckScript(client);
const times = [];
for (let r = 0; r < Number(runs); r++) {
  await new Promise((resolve) => setTimeout(resolve, Number(quietMs)));
  const t0 = performance.now();
  if (mode === 'check') await settle(client);
  for (const { name, data } of files) {
    if (mode === 'check') {
      await checkedPut(client, name, data);
    } else {
      await client.put(name, data, { frame: 4096 });
    }
  }
  times.push(performance.now() - t0);
}
await client.close();
console.log(`MS ${times.map((t) => t.toFixed(3)).join(' ')}`);
