// Who may open a link to the virtual board, and for how long one may wait: WebREPL and the car
// endpoint refuse a web site's page (by its Origin) with 403 and no upgrade, take tools (no Origin)
// and the program's own pages; a WebREPL client that has not logged in within 10 s is cut, and no
// number of idle, half-sent or refused connections keeps the board's descriptors growing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import crypto from 'node:crypto';
import { BoardProcess, RawLink } from './helpers.mjs';
import { PAGE_ORIGIN } from '../src/wslink.mjs';
import { LOGIN_MS } from '../src/board.mjs';

let board;
let carPort;
before(async () => {
  board = await BoardProcess.start(['--state-port', '0']);
  carPort = Number(/state=127\.0\.0\.1:(\d+)$/.exec(board.lines[0])[1]);
});
after(() => board.stop());

const upgradeHeaders = (origins) => [
  'Upgrade: websocket',
  'Connection: Upgrade',
  `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}`,
  'Sec-WebSocket-Version: 13',
  ...origins.map((o) => `Origin: ${o}`),
];

// Descriptors the board process holds open.
const descriptors = () => fs.readdirSync(`/proc/${board.proc.pid}/fd`).length;

async function until(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a handshake is refused with 403 and no upgrade when its Origin is not one of the program pages', async (t) => {
  for (const [what, origins, taken] of [
    ['a web site', ['http://evil.example'], false],
    ['a web site over https', ['https://evil.example'], false],
    ['a page served from the board address itself', ['http://127.0.0.1:8266'], false],
    ['a sandboxed frame of any site', ['null'], false],
    ['a browser extension', ['chrome-extension://abcdef'], false],
    ['the program page and a web site', [PAGE_ORIGIN, 'http://evil.example'], false],
    ['the program pages, loaded from files', [PAGE_ORIGIN], true],
    ['a tool that sends no Origin', [], true],
  ]) {
    for (const [endpoint, port, kind] of [
      ['WebREPL', () => board.wsPort, 'webrepl'],
      ['car', () => carPort, 'car'],
    ]) {
      await t.test(`${endpoint}: ${what}`, async () => {
        const logFrom = board.lines.length;
        const raw = await RawLink.open(port(), upgradeHeaders(origins));
        const head = await raw.readHttp();
        if (taken) {
          assert.match(head, /^HTTP\/1\.1 101 /);
          if (kind === 'webrepl') assert.equal((await raw.readFrame()).payload.toString(), 'Password: ');
          raw.sock.destroy();
          if (kind === 'webrepl') await board.waitLog(/^webrepl close /, logFrom);
          return;
        }
        assert.match(head, /^HTTP\/1\.1 403 Forbidden/);
        await raw.waitEnd();
        assert.equal(raw.buf.length, 0, 'nothing after the refusal');
        const line = board.lines[await board.waitLog(new RegExp(`^${kind} forbidden 127\\.0\\.0\\.1:\\d+ `), logFrom)];
        assert.equal(line.slice(line.lastIndexOf(' "')), ` ${JSON.stringify(origins.join(', '))}`);
        assert.equal(board.lines.slice(logFrom).filter((l) => l.includes(' forbidden ')).length, 1, 'one log line');
      });
    }
  }
  // The board is still there for its user.
  const c = await board.login();
  assert.equal(await c.line('print(6*7)'), '42\r\n');
  await c.close();
});

test('a WebREPL client that has not logged in within 10 s is cut; the next one logs in', async () => {
  const logFrom = board.lines.length;
  const started = Date.now();
  const raw = await RawLink.open(board.wsPort);
  assert.match(await raw.readHttp(), /^HTTP\/1\.1 101 /);
  await raw.readFrame(); // Password:
  raw.sendFrame(1, Buffer.from('58')); // starts typing, never ends the line
  await until(() => raw.ended, 'the cut', LOGIN_MS + 5000);
  const took = Date.now() - started;
  assert.ok(took >= LOGIN_MS - 500 && took < LOGIN_MS + 3000, `cut after ${took} ms`);
  await board.waitLog(/^webrepl timeout 127\.0\.0\.1:\d+$/, logFrom);
  const c = await board.login();
  assert.equal(await c.line('print("after")'), 'after\r\n');
  await c.close();
});

test('idle, half-sent and refused connections are bounded and go away; the board takes its user after', async () => {
  const before = descriptors();
  const socks = [];
  const open = (port, write, { halfOpen = false } = {}) => {
    const s = net.connect({ port, host: '127.0.0.1', allowHalfOpen: halfOpen });
    s.on('error', () => {});
    s.on('connect', () => write && s.write(write));
    s.on('data', () => {});
    s.gone = false;
    s.on('close', () => (s.gone = true));
    socks.push(s);
    return s;
  };
  const logFrom = board.lines.length;
  for (let i = 0; i < 20; i++) {
    for (const port of [board.wsPort, carPort]) {
      open(port, null); // connects and says nothing
      open(port, 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n'); // a request that never ends
      // a web site's handshake whose client keeps its side open after the refusal
      const key = crypto.randomBytes(16).toString('base64');
      open(
        port,
        `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n\r\n`,
        { halfOpen: true },
      );
    }
  }
  await until(() => socks.every((s) => s.connecting === false), 'the connections');
  // Never more than a few wait for WebREPL at once: the rest are turned away at once.
  await board.waitLog(/^webrepl busy 127\.0\.0\.1:\d+$/, logFrom);
  await until(() => descriptors() <= before + 2, `the board's descriptors back near ${before}`, 15000);
  await until(() => socks.every((s) => s.gone || s.allowHalfOpen), 'the board closing every idle or half-sent one');
  for (const s of socks) s.destroy();
  const c = await board.login();
  assert.equal(await c.line('print("still here")'), 'still here\r\n');
  await c.close();
});
