// The protocol's floor for storing a file: the virtual board's own minimal client logs in once and
// then, per run, puts the file under main2.py and nothing else (no temporary name, no check, no
// console), in the frames the REPL page sends. With "check" it also does what the page adds (its
// probe line, the put to its temporary name, the line that runs its check on the board). Each run
// starts on a link that has been quiet.
//   node floor.mjs URL PASSWORD FILE RUNS QUIET_MS put|check
// prints "MS <run> <run> ..." (milliseconds from the request to the board's last answer).
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { WebreplClient } from '../../virtualboard/src/client.mjs';
import { checkedPut, settle, storeCheckScript } from '../common/pagestore.mjs';

const [url, password, file, runs, quietMs, mode = 'put'] = process.argv.slice(2);
const data = readFileSync(file);
const client = await WebreplClient.connect(url, { password, timeout: 600000 });
if (mode === 'check') await storeCheckScript(client);
const times = [];
for (let r = 0; r < Number(runs); r++) {
  await new Promise((resolve) => setTimeout(resolve, Number(quietMs)));
  const t0 = performance.now();
  if (mode === 'check') {
    await settle(client);
    await checkedPut(client, 'main2.py', data);
  } else {
    await client.put('main2.py', data, { frame: 4096 });
  }
  times.push(performance.now() - t0);
}
await client.close();
console.log(`MS ${times.map((t) => t.toFixed(3)).join(' ')}`);
