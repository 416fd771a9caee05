// The file protocol on binary frames: put, get and version, names in UTF-8, a header in pieces,
// the link dropped on a failed open, and the fault switches that cut a transfer short.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileHeader } from '../src/client.mjs';
import { BoardProcess } from './helpers.mjs';

let board;
before(async () => {
  board = await BoardProcess.start();
});
after(() => board.stop());

test('put and get round-trip files of any size under UTF-8 names; the put is on disk when it is answered', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  const cases = [
    ['main2.py', Buffer.from('print("运行")\n')],
    ['空.txt', Buffer.alloc(0)],
    ['小车程序.py', crypto.randomBytes(512 * 3)],
    ['数据.bin', crypto.randomBytes(70 * 1024 + 77)],
    [`${'长'.repeat(21)}`, Buffer.from('63 bytes of name')],
  ];
  for (const [name, data] of cases) {
    await c.put(name, data);
    assert.deepEqual(fs.readFileSync(path.join(board.fsDir, name)), data, `disk copy of ${name}`);
    assert.deepEqual(await c.get(name), data, `get of ${name}`);
  }
  assert.deepEqual(await c.version(), [1, 27, 0]);
  // The console still works after binary traffic.
  assert.equal(await c.line("print(open('main2.py').read())"), 'print("运行")\r\n\r\n');
});

test('a header split across frames, and names relative to the REPL folder', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line("import os; os.mkdir('lib'); os.chdir('lib')");
  const data = Buffer.from('x = 1\n');
  const h = fileHeader(1, 'mod.py', data.length);
  await c.put('mod.py', data, { header: [h.subarray(0, 1), h.subarray(1, 40), h.subarray(40)] });
  assert.deepEqual(fs.readFileSync(path.join(board.fsDir, 'lib', 'mod.py')), data);
  assert.deepEqual(await c.get('../lib/mod.py'), data);
  assert.deepEqual(await c.get('/lib/mod.py'), data);
  await c.line("os.chdir('/')");
});

test('a failed open is not answered: the link drops and the REPL lives on', async (t) => {
  for (const [what, type, name] of [
    ['get of a missing file', 2, 'missing.py'],
    ['put into a missing folder', 1, 'nofolder/x.py'],
    ['get of a folder', 2, '/'],
  ]) {
    await t.test(what, async () => {
      const c = await board.login();
      c.sendBinary(fileHeader(type, name, 10));
      const info = await c.closed;
      assert.equal(info.code, 1006);
      assert.equal(c.binary.length, 0, 'no reply code');
    });
  }
  const c = await board.login();
  t.after(() => c.close());
  assert.equal(await c.line('print(3*3)'), '9\r\n');
});

test('--drop-put-after cuts the link mid-put and leaves the truncated file', async (t) => {
  const cut = await BoardProcess.start(['--drop-put-after', '1000']);
  t.after(() => cut.stop());
  const c = await cut.login();
  await assert.rejects(c.put('big.bin', crypto.randomBytes(4096)), /closed/);
  assert.equal(fs.statSync(path.join(cut.fsDir, 'big.bin')).size, 1000);
});

test('--corrupt-put flips the middle byte of every put that large, and of no smaller one', async (t) => {
  const b = await BoardProcess.start(['--corrupt-put', '1000']);
  t.after(() => b.stop());
  const c = await b.login();
  t.after(() => c.close());
  for (const size of [999, 1000, 4097]) {
    const data = crypto.randomBytes(size);
    await c.put('f.bin', data);
    const want = Buffer.from(data);
    if (size >= 1000) want[size >> 1] ^= 0xff;
    assert.deepEqual(fs.readFileSync(path.join(b.fsDir, 'f.bin')), want, `put of ${size}`);
  }
  await b.waitLog(`file corrupt "f.bin" ${4097 >> 1}`);
});

test('--close-after-login ends the link right after the prompt', async (t) => {
  const b = await BoardProcess.start(['--close-after-login']);
  t.after(() => b.stop());
  const c = await b.login();
  const info = await c.closed;
  assert.ok(c.text.endsWith('\r\nWebREPL connected\r\n>>> '));
  assert.equal(info.code, 1006);
});

test('--pace esp8266 pauses 20 ms per 512-byte chunk of a put, 20 ms per 256-byte chunk of a get and 5 ms per console burst', async (t) => {
  const b = await BoardProcess.start(['--pace', 'esp8266']);
  t.after(() => b.stop());
  const c = await b.login();
  t.after(() => c.close());
  const data = crypto.randomBytes(8 * 512);
  const logFrom = b.lines.length;
  let t0 = performance.now();
  await c.put('paced.bin', data);
  assert.ok(performance.now() - t0 >= 8 * 20, 'eight chunks, 20 ms each');
  assert.deepEqual(fs.readFileSync(path.join(b.fsDir, 'paced.bin')), data);
  await b.waitLog('file put "paced.bin" 4096', logFrom);
  // Each chunk of a get is asked for once the one before arrived, and the board takes the request
  // only after its pause: sixteen chunks of 256 bytes, then the empty one.
  t0 = performance.now();
  assert.deepEqual(await c.get('paced.bin'), data);
  assert.ok(performance.now() - t0 >= 16 * 20, 'sixteen get chunks, 20 ms each');
  // Twenty bursts, each sent once the one before was echoed: the board reads the next one only
  // after its pause.
  t0 = performance.now();
  for (let i = 0; i < 20; i++) {
    const from = c.text.length;
    c.send('1');
    await c.waitFor('1', from);
  }
  assert.ok(performance.now() - t0 >= 19 * 5, 'nineteen pauses of 5 ms between twenty bursts');
  // The Enter evaluates the number typed.
  assert.equal(await c.line(''), `${'1'.repeat(20)}\r\n`);
});
