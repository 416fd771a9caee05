#!/usr/bin/env node
// The virtual board as a program: prints one READY line when a client can log in, then its log.
import readline from 'node:readline';
import { parseOptions, OptionError } from './options.mjs';
import { Board } from './board.mjs';
import { GPIOS } from './shared.mjs';

function fail(message, code = 2) {
  process.stderr.write(`${message}\n`);
  process.exit(code);
}

process.stdout.on('error', () => {}); // a reader that went away must not take the board down

let opts;
try {
  opts = parseOptions(process.argv.slice(2));
} catch (e) {
  fail(e instanceof OptionError ? e.message : `虚拟板：${e.message}`);
}

const board = new Board(opts);
let ready;
try {
  ready = await board.start();
} catch (e) {
  await board.stop().catch(() => {});
  if (e.code === 'EADDRINUSE') fail(`虚拟板：地址 ${e.address}:${e.port} 已被占用`, 1);
  if (e.code === 'EADDRNOTAVAIL' || e.code === 'ENOTFOUND') fail(`虚拟板：无法在地址 ${opts.host} 上监听`, 1);
  fail(`虚拟板：启动失败：${e.message}`, 1);
}
process.stdout.write(`READY ws=${ready.ws} udp=${ready.udp}\n`);
board.releaseLog();

let stopping = false;
async function shutdown() {
  if (stopping) return;
  stopping = true;
  await board.stop();
  process.exit(0);
}
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);

// The world around the board: "set pin 13 0", "set pin 13 none", "set adc 700", "set distance 25.5",
// "set distance none". Answers go to stderr, so the log on stdout stays machine-readable.
const rl = readline.createInterface({ input: process.stdin, terminal: false });
rl.on('line', (line) => {
  const words = line.trim().split(/\s+/);
  if (!words[0]) return;
  const [cmd, what, a, b] = words;
  const num = (t) => (/^-?\d+(\.\d+)?$/.test(t ?? '') ? Number(t) : NaN);
  if (cmd === 'set' && what === 'pin' && GPIOS.includes(num(a)) && ['0', '1', 'none'].includes(b)) {
    board.setInput('pin', num(a), b === 'none' ? -1 : Number(b));
  } else if (cmd === 'set' && what === 'adc' && num(a) >= 0 && num(a) <= 1024) {
    board.setInput('adc', Math.round(num(a)));
  } else if (cmd === 'set' && what === 'distance' && (a === 'none' || num(a) >= 0)) {
    board.setInput('distance', a === 'none' ? -1 : Math.round(num(a) * 10));
  } else {
    process.stderr.write(`虚拟板：无法理解的命令 "${line.trim()}"\n`);
    return;
  }
  board.log(`input ${words.slice(1).join(' ')}`);
});
// A test that started the board and then died closes the board's stdin: the board goes too, so it
// never keeps its ports from the next test.
if (opts.exitWithStdin) rl.on('close', shutdown);
