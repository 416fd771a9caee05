// Benchmark of the virtual board's car endpoint (--state-port): how soon a page hears of what a
// program did, and how soon the board has taken what a page set. Prints medians and maxima against
// the 50 ms the car page allows itself; asserts nothing.
//   node bench/carstate.mjs [rounds]
//
// - output: a REPL line that switches LED 1 (Zentaro.led) is sent; timed until the page's link
//   receives the state with the new level. The REPL's own round trip for the same kind of line
//   (sent until its prompt is back) is printed beside it: the difference is the endpoint's share.
// - input: the page sends a light level; timed until the state it is sent back holds it (the board
//   sends it once the level is where the firmware reads it).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import WebSocket from '../virtualboard/node_modules/ws/index.js';
import { WebreplClient } from '../virtualboard/src/client.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const MAIN = path.join(repo, 'virtualboard/src/main.mjs');
const PASSWORD = 'bench123';
const ROUNDS = Number(process.argv[2] ?? 50);
const env = { ...process.env };
delete env.NODE_EXTRA_CA_CERTS;

function startBoard() {
  const fsDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vb-bench-'));
  const proc = spawn(
    process.execPath,
    [MAIN, '--port', '0', '--udp-port', '0', '--state-port', '0', '--password', PASSWORD, '--fs', fsDir],
    { stdio: ['ignore', 'pipe', 'inherit'], env },
  );
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once('line', (line) => {
      const m = /^READY ws=(\S+) udp=\S+ state=(\S+)$/.exec(line);
      if (!m) reject(new Error(`unexpected first line: ${line}`));
      else resolve({ proc, url: `ws://${m[1]}/`, state: `ws://${m[2]}/` });
      rl.on('line', () => {});
    });
  });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const max = (v) => Math.max(...v);
const fmt = (v) => `median ${median(v).toFixed(1)} ms, max ${max(v).toFixed(1)} ms`;

const board = await startBoard();
const repl = await WebreplClient.connect(board.url, { password: PASSWORD });
await repl.line('import Zentaro');
const page = new WebSocket(board.state);
let latest = null;
let waiter = null;
page.on('message', (data) => {
  latest = JSON.parse(String(data));
  if (waiter && waiter.check(latest)) {
    const w = waiter;
    waiter = null;
    w.resolve(performance.now());
  }
});
await new Promise((r) => page.once('open', r));
const until = (check) =>
  new Promise((resolve) => {
    if (latest && check(latest)) resolve(performance.now());
    else waiter = { check, resolve };
  });

const output = [];
const replOnly = [];
const input = [];
for (let i = 0; i < ROUNDS; i++) {
  const on = i % 2 === 0;
  let t0 = performance.now();
  const seen = until((s) => s.leds[0] > 0 === on);
  repl.line(`Zentaro.led(1, ${on ? 'True' : 'False'})`);
  output.push((await seen) - t0);
  t0 = performance.now();
  await repl.line(`Zentaro.led(2, ${on ? 'True' : 'False'})`);
  replOnly.push(performance.now() - t0);
  const level = 100 + i;
  t0 = performance.now();
  const taken = until((s) => s.inputs.light === level);
  page.send(JSON.stringify({ light: level }));
  input.push((await taken) - t0);
}

console.log(`car endpoint, ${ROUNDS} rounds (goal: the page sees a change within 50 ms)`);
console.log(`  program output to page:  ${fmt(output)}`);
console.log(`  REPL line alone:         ${fmt(replOnly)}`);
console.log(`  page input to board:     ${fmt(input)}`);
page.close();
repl.close();
board.proc.kill('SIGTERM');
