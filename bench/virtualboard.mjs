// Benchmark of the virtual board: start-up until a login succeeds (median of N runs), put
// throughput with and without the ESP8266's pacing, and the time our client takes to run a 3 KB
// program through raw-paste mode (one window of 128 bytes in flight) or, on a board without it,
// the plain raw REPL in paced pieces. Prints the figures; asserts nothing.
//   node bench/virtualboard.mjs [runs]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { WebreplClient } from '../virtualboard/src/client.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const MAIN = path.join(repo, 'virtualboard/src/main.mjs');
const PASSWORD = 'bench123';
const RUNS = Number(process.argv[2] ?? 7);
const env = { ...process.env };
delete env.NODE_EXTRA_CA_CERTS; // the board makes no TLS connection

function startBoard(args = []) {
  const fsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vb-bench-'));
  const t0 = performance.now();
  const proc = spawn(
    process.execPath,
    [MAIN, '--port', '0', '--udp-port', '0', '--password', PASSWORD, '--fs', fsDir, ...args],
    {
      stdio: ['ignore', 'pipe', 'inherit'],
      env,
    },
  );
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once('line', (line) => {
      const m = /^READY ws=(\S+) /.exec(line);
      if (!m) reject(new Error(`unexpected first line: ${line}`));
      else resolve({ proc, fsDir, t0, url: `ws://${m[1]}/`, readyMs: performance.now() - t0 });
      rl.on('line', () => {});
    });
    proc.once('exit', (code) => reject(new Error(`board exited with ${code}`)));
  });
}

async function stopBoard(b) {
  const exited = new Promise((r) => b.proc.once('exit', r));
  b.proc.kill('SIGTERM');
  await exited;
  fs.rmSync(b.fsDir, { recursive: true, force: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startup() {
  const ready = [];
  const login = [];
  for (let i = 0; i < RUNS; i++) {
    const b = await startBoard();
    const c = await WebreplClient.connect(b.url, { password: PASSWORD });
    login.push(performance.now() - b.t0);
    ready.push(b.readyMs);
    await c.close();
    await stopBoard(b);
  }
  console.log(
    `start-up to READY line:   median ${median(ready).toFixed(0)} ms (min ${Math.min(...ready).toFixed(0)}, max ${Math.max(...ready).toFixed(0)}, ${RUNS} runs)`,
  );
  console.log(
    `start-up to logged in:    median ${median(login).toFixed(0)} ms (min ${Math.min(...login).toFixed(0)}, max ${Math.max(...login).toFixed(0)}, ${RUNS} runs)`,
  );
}

async function throughput(pace) {
  const b = await startBoard(['--pace', pace]);
  const c = await WebreplClient.connect(b.url, { password: PASSWORD, timeout: 120000 });
  for (const size of [32 * 1024, 256 * 1024]) {
    const data = crypto.randomBytes(size);
    const t0 = performance.now();
    await c.put('bench.bin', data);
    const ms = performance.now() - t0;
    const ok = fs.readFileSync(path.join(b.fsDir, 'bench.bin')).equals(data);
    console.log(
      `put ${String(size / 1024).padStart(3)} KiB, --pace ${pace.padEnd(7)}: ${ms.toFixed(0).padStart(6)} ms, ${(size / 1024 / (ms / 1000)).toFixed(1).padStart(8)} KiB/s${ok ? '' : '  (CONTENT MISMATCH)'}`,
    );
  }
  await c.close();
  await stopBoard(b);
}

// A program of about 3 KB with Chinese text, as a pupil's program might be.
const PROGRAM = [
  ...Array.from({ length: 60 }, (_, i) => `v${i} = "第${i}个值：${'测'.repeat(8)}"`),
  'print(len(v59))',
  '',
].join('\n');

async function rawExec(args, label) {
  const b = await startBoard(args);
  const c = await WebreplClient.connect(b.url, { password: PASSWORD, timeout: 60000 });
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const { out, err } = await c.rawExec(PROGRAM);
    times.push(performance.now() - t0);
    if (out !== '14\r\n' || err) console.log(`  unexpected answer: ${JSON.stringify({ out, err })}`);
  }
  const kb = Buffer.byteLength(PROGRAM) / 1024;
  console.log(
    `rawExec ${kb.toFixed(1)} KiB, ${label.padEnd(25)}: median ${median(times).toFixed(0).padStart(4)} ms (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}, ${RUNS} runs)`,
  );
  await c.close();
  await stopBoard(b);
}

console.log(`virtual board benchmark (node ${process.version}, ${os.cpus().length} cores)`);
await startup();
await throughput('none');
await throughput('esp8266');
await rawExec([], 'raw-paste');
await rawExec(['--pace', 'esp8266'], 'raw-paste, --pace esp8266');
await rawExec(['--raw-paste', 'no'], 'raw REPL in pieces');
