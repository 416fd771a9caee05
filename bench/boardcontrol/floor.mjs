// The floors for board control, from the virtual board's own minimal client, on one session:
//  - a bare put of each file as main2.py in the REPL page's 4096-byte frames, nothing else;
//  - a stop: with the loop program as main2.py, run it as the host does, let it run, send Ctrl-C;
//    the stamp printed is when the Ctrl-C left (the benchmark takes the end from the board's log),
//    then the end-reset line, so each run starts as the host's does.
//   node floor.mjs URL PASSWORD RUNS QUIET_MS LOOP_FILE FILE...
// prints "PUT <bytes> <ms> <ms> ..." per file, then "STOP <ns> <ns> ..." (process.hrtime, which is
// the system's monotonic clock).
import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { WebreplClient } from '../../virtualboard/src/client.mjs';

const [url, password, runs, quietMs, loopFile, ...files] = process.argv.slice(2);
const quiet = () => new Promise((resolve) => setTimeout(resolve, Number(quietMs)));
const client = await WebreplClient.connect(url, { password, timeout: 600000 });

for (const file of files) {
  const data = readFileSync(file);
  const times = [];
  for (let r = 0; r < Number(runs); r++) {
    await quiet();
    const t0 = performance.now();
    await client.put('main2.py', data, { frame: 4096 });
    times.push(performance.now() - t0);
  }
  console.log(`PUT ${data.length} ${times.map((t) => t.toFixed(3)).join(' ')}`);
}

await client.put('main2.py', readFileSync(loopFile), { frame: 4096 });
const stamps = [];
for (let r = 0; r < Number(runs); r++) {
  await quiet();
  let from = client.text.length;
  client.send("exec(open('./main2.py').read(),globals())\r");
  from = await client.waitFor('tick', from);
  await quiet();
  stamps.push(process.hrtime.bigint());
  client.send('\x03');
  from = await client.waitFor('KeyboardInterrupt', from);
  from = await client.waitFor('>>> ', from);
  client.send("Velmor.set('endReset()\\n',34)\r");
  await client.waitFor('>>> ', from);
}
console.log(`STOP ${stamps.join(' ')}`);
await client.close();
