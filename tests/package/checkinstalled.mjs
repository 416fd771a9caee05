// Checks an installed copy of the program from the outside, as a user meets it.
//   pages PORT DATA_DIR    the running program (started with QTWEBENGINE_REMOTE_DEBUGGING on
//                          127.0.0.1:PORT) shows the block page and the REPL page from DATA_DIR,
//                          both loaded and ready for the host's calls
//   board COMMAND DATA_DIR PASSWORD
//                          the installed virtual board command starts a board that logs in with
//                          PASSWORD and runs Python, driven by the client installed in DATA_DIR
// Exits non-zero with a line on stderr when a check fails.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import readline from 'node:readline';

// The DevTools link is a WebSocket: the source tree's virtual board has the module.
const here = path.dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(path.join(here, '../../virtualboard/package.json'))('ws');

const TIMEOUT_MS = 90000;

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(1);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function until(what, check, timeout = TIMEOUT_MS) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) fail(`timed out: ${what}${last ? ` (${last.message})` : ''}`);
    await sleep(100);
  }
}

// One Runtime.evaluate over the page's DevTools link.
function evaluate(target, expression) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    const timer = setTimeout(() => {
      ws.terminate();
      reject(new Error('no answer from the page'));
    }, 10000);
    ws.on('open', () =>
      ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } })),
    );
    ws.on('message', (data) => {
      const reply = JSON.parse(data.toString());
      if (reply.id !== 1) return;
      clearTimeout(timer);
      ws.close();
      resolve(reply.result?.result?.value);
    });
    ws.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

// What "loaded" means for each page: the functions the host calls are there.
const PAGES = [
  {
    file: 'blockly_index/blockly2python.html',
    ready: "typeof Code === 'object' && typeof Code.importxml === 'function'",
  },
  { file: 'webrepl/webrepl.html', ready: "typeof qbutton === 'function' && typeof window.__replState === 'object'" },
];

async function checkPages(port, dataDir) {
  for (const page of PAGES) {
    const url = pathToFileURL(path.join(path.resolve(dataDir), page.file)).href;
    const target = await until(`a view showing ${url}`, async () => {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`);
      const targets = await res.json();
      return targets.find((t) => t.type === 'page' && t.url === url);
    });
    await until(`${page.file} ready`, async () => {
      const state = await evaluate(target, `document.readyState === 'complete' && (${page.ready})`);
      return state === true;
    });
    const title = await evaluate(target, 'document.title');
    process.stdout.write(`loaded: ${url} (${title})\n`);
  }
}

async function checkBoard(command, dataDir, password) {
  // The command serves the car for the window 虚拟小车; a free port here, as for the others.
  const board = spawn(command, ['--port', '0', '--udp-port', '0', '--state-port', '0', '--exit-with-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => board.on('exit', resolve));
  board.on('error', (e) => fail(`cannot start ${command}: ${e.message}`));
  const lines = readline.createInterface({ input: board.stdout });
  let ready = null;
  lines.on('line', (line) => {
    if (!ready && line.startsWith('READY ')) ready = line;
  });
  exited.then((code) => ready || fail(`${command} ended (${code}) before it was ready`));
  await until(`${command} ready`, () => ready);
  const address = /ws=(\S+)/.exec(ready)[1];
  if (!/ state=127\.0\.0\.1:\d+$/.test(ready)) fail(`${command} serves no car state: ${ready}`);
  // The installed board's own client, with the installed ws module.
  const client = await import(pathToFileURL(path.join(dataDir, 'virtualboard/src/client.mjs')).href);
  const link = await client.WebreplClient.connect(`ws://${address}/`, { password });
  await link.line('print(6 * 7)');
  await link.waitFor('42\r\n');
  await link.close();
  board.stdin.end();
  await exited;
  process.stdout.write(`virtual board: ${ready}\n`);
}

const [what, ...args] = process.argv.slice(2);
if (what === 'pages' && args.length === 2) await checkPages(Number(args[0]), args[1]);
else if (what === 'board' && args.length === 3) await checkBoard(args[0], args[1], args[2]);
else fail('usage: checkinstalled.mjs pages PORT DATA_DIR | board COMMAND DATA_DIR PASSWORD');
process.exit(0);
