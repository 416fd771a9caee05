#!/usr/bin/env node
// The virtual board as a program: prints one READY line when a client can log in, then its log.
import readline from 'node:readline';
import { parseOptions, OptionError, USAGE, wantsHelp } from './options.mjs';
import { Board } from './board.mjs';
import { applyInputCommand } from './inputs.mjs';
import { CarServer } from './carstate.mjs';

function fail(message, code = 2) {
  process.stderr.write(`${message}\n`);
  process.exit(code);
}

process.stdout.on('error', () => {}); // a reader that went away must not take the board down

if (wantsHelp(process.argv.slice(2))) {
  process.stdout.write(USAGE);
  process.exit(0);
}

let opts;
try {
  opts = parseOptions(process.argv.slice(2));
} catch (e) {
  fail(e instanceof OptionError ? e.message : `虚拟板：${e.message}`);
}

const board = new Board(opts);
const car = opts.statePort === null ? null : new CarServer(board);
let ready;
try {
  ready = await board.start();
  if (car) ready.state = await car.start(opts.statePort);
} catch (e) {
  await car?.stop().catch(() => {});
  await board.stop().catch(() => {});
  if (e.code === 'EADDRINUSE') fail(`虚拟板：地址 ${e.address}:${e.port} 已被占用`, 1);
  if (e.code === 'EADDRNOTAVAIL' || e.code === 'ENOTFOUND') fail(`虚拟板：无法在地址 ${opts.host} 上监听`, 1);
  fail(`虚拟板：启动失败：${e.message}`, 1);
}
process.stdout.write(`READY ws=${ready.ws} udp=${ready.udp}${car ? ` state=${ready.state}` : ''}\n`);
board.releaseLog();

let stopping = false;
async function shutdown() {
  if (stopping) return;
  stopping = true;
  await car?.stop();
  await board.stop();
  process.exit(0);
}
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);

// The world around the board, as the commands of inputs.mjs. Answers go to stderr, so the log on
// stdout stays machine-readable.
const rl = readline.createInterface({ input: process.stdin, terminal: false });
rl.on('line', (line) => {
  if (!line.trim()) return;
  if (!applyInputCommand(board, line)) process.stderr.write(`虚拟板：无法理解的命令 "${line.trim()}"\n`);
});
// A test that started the board and then died closes the board's stdin: the board goes too, so it
// never keeps its ports from the next test.
if (opts.exitWithStdin) rl.on('close', shutdown);
