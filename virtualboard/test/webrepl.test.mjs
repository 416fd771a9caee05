// The board's WebREPL as a client meets it: login, one session at a time, the console, Ctrl-C,
// raw and paste mode, soft reset, and the WebSocket details that differ from a general server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import crypto from 'node:crypto';
import { WebreplClient } from '../src/client.mjs';
import { BoardProcess, RawLink, PASSWORD } from './helpers.mjs';

let board;
before(async () => {
  board = await BoardProcess.start();
});
after(() => board.stop());

const KBI = 'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\nKeyboardInterrupt: \r\n';

test('login: the right password gets the prompt, a wrong one is denied and the link closed', async (t) => {
  const cases = [
    { typed: PASSWORD, ok: true },
    { typed: 'test1235', ok: false },
    { typed: `${PASSWORD}x`, ok: false }, // the board keeps ten bytes, so an extra character counts
    { typed: '', ok: false },
  ];
  for (const { typed, ok } of cases) {
    await t.test(JSON.stringify(typed), async () => {
      const c = await WebreplClient.connect(board.url);
      assert.equal(c.text, 'Password: ');
      const from = c.text.length;
      c.send(`${typed}\r`);
      if (ok) {
        await c.waitFor('>>> ', from);
        assert.equal(c.text.slice(from), '\r\nWebREPL connected\r\n>>> ');
        await c.close();
      } else {
        const info = await c.closed;
        assert.equal(c.text.slice(from), '\r\nAccess denied\r\n');
        assert.equal(info.code, 1006, 'no close frame after a denied login');
      }
    });
  }
});

test('a second client gets the upgrade and is closed; the first is told who was rejected', async (t) => {
  const first = await board.login();
  t.after(() => first.close());
  const second = new WebreplClient(board.url);
  await second.opened; // the 101 answer arrived
  const port = second.ws._socket.localPort;
  const info = await second.closed;
  assert.equal(info.code, 1006);
  await first.waitFor(`\r\nConcurrent WebREPL connection from ('127.0.0.1', ${port}) rejected\r\n`);
  assert.equal(await first.line('print("still here")'), 'still here\r\n');
  await first.close();
});

test('console: a line runs with the board echo and line ends; UTF-8 output arrives whole', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  let from = c.text.length;
  c.send('print(1+1)\r');
  await c.waitFor('>>> ', from);
  assert.equal(c.text.slice(from), 'print(1+1)\r\n2\r\n>>> ');
  assert.equal(await c.line("print('\\u4f60\\u597d'); print('a\\nb')"), '你好\r\na\r\nb\r\n');
  // Only printable ASCII goes into a REPL line, as on the board.
  from = c.text.length;
  c.send("print('小车', len('小车'))\r");
  await c.waitFor('>>> ', from);
  assert.equal(c.text.slice(from), "print('', len(''))\r\n 0\r\n>>> ");
  from = c.text.length;
  c.send('\x03');
  await c.waitFor('>>> ', from);
  assert.equal(c.text.slice(from), '\r\n>>> ');
  await c.close();
});

test('Ctrl-C stops a busy loop and a sleep with the board traceback; keys typed meanwhile wait', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('kept = 42');
  for (const [name, code, running] of [
    ['busy loop', 'while True: pass\r\r', '... \r\n'],
    ['sleep', 'import time; time.sleep(30)\r', 'time.sleep(30)\r\n'],
    ['loop of sleeps', 'while True: time.sleep_ms(5)\r\r', '... \r\n'],
  ]) {
    await t.test(name, async () => {
      await c.line('import time');
      const from = c.text.length;
      c.send(code);
      c.send('print("typed while running")\r');
      await c.waitFor(running, from);
      c.send('\x03');
      const end = await c.waitFor('typed while running\r\n>>> ', from);
      const seen = c.text.slice(from, end);
      assert.ok(seen.includes(`${KBI}>>> print("typed while running")\r\n`), JSON.stringify(seen));
      // As on the board, the interpreter keeps its modules and variables.
      assert.equal(await c.line('print(type(Velmor).__name__, kept)'), 'module 42\r\n');
      await c.line('kept = 42');
    });
  }
  await c.close();
});

test('a Ctrl-C during a long call into C: after 250 ms a fresh interpreter, which imports the modules of __main__ again', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('lost = 1');
  const from = c.text.length;
  const logFrom = board.lines.length;
  c.send('max(range(10 ** 9))\r');
  await c.waitFor('max(range(10 ** 9))\r\n', from);
  const t0 = performance.now();
  c.send('\x03');
  await c.waitFor('>>> ', from);
  assert.ok(performance.now() - t0 >= 250);
  assert.equal(c.text.slice(from), `max(range(10 ** 9))\r\n${KBI}>>> `);
  await board.waitLog('restart', logFrom);
  assert.equal(await c.line("print(type(Velmor).__name__, 'lost' in globals())"), 'module False\r\n');
});

test('raw REPL: output and error apart, Ctrl-C keeps raw mode; paste mode runs a block', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  assert.deepEqual(await c.rawExec("print('out')\nraise ValueError('bad')"), {
    out: 'out\r\n',
    err: 'Traceback (most recent call last):\r\n  File "<stdin>", line 2, in <module>\r\nValueError: bad\r\n',
  });
  let from = c.text.length;
  c.send('\x01');
  from = await c.waitFor('raw REPL; CTRL-B to exit\r\n>', from);
  c.send('while 1:\n  pass\n\x04');
  await c.waitFor('OK', from);
  c.send('\x03');
  await c.waitFor('\x04>', from + 2);
  // The interpreter takes the Ctrl-C inside the loop, on its second line, as the board's does.
  assert.equal(c.text.slice(from), `OK\x04${KBI.replace('line 1', 'line 2')}\x04>`);
  from = c.text.length;
  c.send("print('raw again')\x04");
  await c.waitFor('\x04>', from);
  assert.equal(c.text.slice(from), 'OKraw again\r\n\x04\x04>');
  c.send('\x02');
  await c.waitFor('>>> ', from);

  from = c.text.length;
  c.send('\x05');
  await c.waitFor('=== ', from);
  c.send('x = 2\nif x:\n    print("pasted", x)\n\x04');
  await c.waitFor('pasted 2\r\n>>> ', from);
  await c.close();
});

test('a close frame is answered with 88 00 after what came before it; the REPL keeps its state for the next client', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('remembered = "yes"');
  await c.close();
  const raw = await RawLink.open(board.wsPort);
  assert.match(await raw.readHttp(), /^HTTP\/1\.1 101 /);
  await raw.readUntilText('Password: ');
  raw.sendFrame(1, `${PASSWORD}\r`);
  await raw.readUntilText('>>> ');
  // A line and the close frame in one read: the board reads the line into its REPL, then closes.
  raw.sendFrames([1, 'also = "read"\r'], [8]);
  await raw.waitEnd();
  assert.deepEqual([...raw.buf], [0x88, 0x00]);
  const again = await board.login();
  t.after(() => again.close());
  assert.equal(await again.line('print(remembered, also)'), 'yes read\r\n');
  await again.close();
});

test('pings go unanswered; a 64-bit frame length drops the link', async () => {
  const raw = await RawLink.open(board.wsPort);
  await raw.readHttp();
  await raw.readUntilText('Password: ');
  raw.sendFrame(1, `${PASSWORD}\r`);
  await raw.readUntilText('>>> ');
  raw.sendFrame(9);
  raw.sendFrame(1, 'print(6*7)\r');
  const frames = await raw.readUntilText('42\r\n>>> ');
  assert.ok(
    frames.every((f) => f.opcode === 1),
    'only console text, no pong',
  );
  raw.sendFrame(1, 'x', { lengthBytes: 8 });
  await raw.waitEnd();
});

test('the upgrade headers are checked case-sensitively, as the board does', async () => {
  const raw = await RawLink.open(board.wsPort, [
    'upgrade: websocket',
    'connection: Upgrade',
    'sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==',
    'Sec-WebSocket-Version: 13',
  ]);
  assert.match(await raw.readHttp(), /^HTTP\/1\.1 400 /);
  await raw.waitEnd();
});

test('Python writes, renames and removes files in the board folder on disk', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line("f = open('notes.txt', 'w'); f.write('\\u7b2c\\u4e00\\u884c\\n'); f.close()");
  assert.equal(fs.readFileSync(path.join(board.fsDir, 'notes.txt'), 'utf8'), '第一行\n');
  await c.line("import os; os.rename('notes.txt', 'renamed.txt')");
  assert.ok(!fs.existsSync(path.join(board.fsDir, 'notes.txt')));
  assert.ok(fs.existsSync(path.join(board.fsDir, 'renamed.txt')));
  fs.writeFileSync(path.join(board.fsDir, 'from-host.txt'), 'made outside');
  assert.equal(await c.line("print(open('from-host.txt').read())"), 'made outside\r\n');
  await c.line("os.remove('renamed.txt'); os.remove('from-host.txt')");
  assert.ok(!fs.existsSync(path.join(board.fsDir, 'renamed.txt')));
  assert.equal(await c.line("print(os.getcwd(), 'boot.py' in os.listdir('/'))"), '/ True\r\n');
  await c.close();
});

test('Ctrl-D at an empty prompt soft-resets: the link closes, boot.py runs again, login works', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('before_reset = 1');
  const logFrom = board.lines.length;
  const from = c.text.length;
  c.send('\x04');
  const info = await c.closed;
  assert.equal(c.text.slice(from), '\r\n');
  assert.equal(info.code, 1006);
  await board.waitLog('reset soft', logFrom);
  await board.waitLog('boot', logFrom);
  const again = await board.login();
  t.after(() => again.close());
  assert.equal(await again.line("print('before_reset' in globals(), type(Velmor).__name__)"), 'False module\r\n');
  await again.close();
});

// A TCP client that connects to the board's port, optionally writes, and then ends its link.
async function tcp(port, { write = null, reset = false, waitFor = null } = {}) {
  const sock = net.connect(port, '127.0.0.1');
  await new Promise((resolve, reject) => sock.once('connect', resolve).once('error', reject));
  sock.on('error', () => {});
  let got = Buffer.alloc(0);
  sock.on('data', (d) => {
    got = Buffer.concat([got, d]);
  });
  if (write) sock.write(write);
  if (waitFor) {
    await new Promise((resolve) => {
      const check = () => got.includes(waitFor) && resolve();
      sock.on('data', check);
      check();
    });
  }
  if (reset) sock.resetAndDestroy();
  else sock.end();
  await new Promise((r) => sock.once('close', r));
}

const UPGRADE = `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`;

test('the board survives any TCP client', async (t) => {
  for (const [what, act] of [
    ['a port check that connects and closes at once', () => tcp(board.wsPort)],
    [
      'a reset in the middle of the HTTP request',
      () => tcp(board.wsPort, { write: 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n', reset: true }),
    ],
    ['a reset right after the HTTP request', () => tcp(board.wsPort, { write: UPGRADE, reset: true })],
    [
      'a reset right after the upgrade',
      () => tcp(board.wsPort, { write: UPGRADE, waitFor: 'Password: ', reset: true }),
    ],
    ['bytes that are not HTTP', () => tcp(board.wsPort, { write: crypto.randomBytes(8192) })],
    [
      'bytes that are not WebSocket frames after the upgrade',
      () => tcp(board.wsPort, { write: Buffer.concat([Buffer.from(UPGRADE), crypto.randomBytes(8192)]) }),
    ],
    [
      'a second client that resets after being rejected',
      async () => {
        const first = await board.login();
        const logFrom = board.lines.length;
        await tcp(board.wsPort, { write: UPGRADE, waitFor: '101 Switching Protocols', reset: true });
        await board.waitLog(/^webrepl rejected 127\.0\.0\.1:\d+$/, logFrom);
        await first.waitFor(/Concurrent WebREPL connection from \('127\.0\.0\.1', \d+\) rejected\r\n/);
        await first.close();
      },
    ],
  ]) {
    await t.test(what, async () => {
      await act();
      const c = await board.login();
      assert.equal(await c.line('print(1+1)'), '2\r\n');
      await c.close();
      assert.equal(board.proc.exitCode, null);
      assert.equal(board.stderr, '');
    });
  }
});
