// The firmware's answer to "statusesp8266": its name, its version and whether a program or a
// WebREPL client holds the board, computed by the firmware in MicroPython when the datagram comes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { BoardProcess, PKG, tempDir } from './helpers.mjs';

const FIRMWARE = path.join(PKG, '..', 'firmware');
const VERSION = /^VERSION = "([0-9.]+)"$/m.exec(fs.readFileSync(path.join(FIRMWARE, 'fwversion.py'), 'utf8'))[1];
const END_RESET = "Velmor.set('endReset()\\n',34)";

const boards = [];
after(() => Promise.all(boards.map((b) => b.stop())));

async function start(args = [], files = {}) {
  const dir = tempDir();
  if (Object.keys(files).length) {
    for (const f of fs.readdirSync(FIRMWARE)) fs.copyFileSync(path.join(FIRMWARE, f), path.join(dir, f));
    fs.writeFileSync(path.join(dir, 'webrepl_cfg.py'), "PASS = 'test1234'\n");
    for (const [name, text] of Object.entries(files)) {
      if (text === null) fs.rmSync(path.join(dir, name));
      else fs.writeFileSync(path.join(dir, name), text);
    }
  }
  const b = await BoardProcess.start(['--fs', dir, ...args]);
  boards.push(b);
  return b;
}

// Every answer to one datagram within the wait, as texts.
async function ask(port, payload, waitMs = 1500) {
  const sock = dgram.createSocket('udp4');
  await new Promise((r) => sock.bind(0, '127.0.0.1', r));
  const got = [];
  sock.on('message', (msg, rinfo) => {
    assert.equal(rinfo.port, port);
    got.push(msg);
  });
  sock.send(payload, port, '127.0.0.1');
  await new Promise((r) => setTimeout(r, waitMs));
  sock.close();
  return got;
}

async function status(board) {
  const got = await ask(board.udpPort, 'statusesp8266');
  assert.equal(got.length, 1, `answers: ${got.map(String)}`);
  assert.ok(got[0].length <= 512, `${got[0].length} bytes`);
  return JSON.parse(got[0].toString('utf8'));
}

test('idle, then busy while a WebREPL client is connected, then idle again', async () => {
  const b = await start(['--name', '七号车']);
  const idle = { name: '七号车', version: VERSION, running: false, busy: false };
  assert.deepEqual(await status(b), idle);
  const c = await b.login();
  assert.deepEqual(await status(b), { ...idle, busy: true });
  // Taking the client's terminal out and putting it back, as the firmware does, keeps the link.
  assert.equal(await c.line('import wifimgr; print(wifimgr.busy())'), 'True\r\n');
  await c.close();
  await b.waitLog(/^webrepl close /);
  assert.deepEqual(await status(b), idle);
  // The scan is answered as before: the name alone.
  assert.deepEqual((await ask(b.udpPort, 'scanesp8266')).map(String), ['七号车']);
});

test('a program started at power-up is running, however it loops', async (t) => {
  for (const [what, loop] of [
    ['sleeping', 'while True: time.sleep_ms(20)'],
    ['switching an LED without sleeping', 'while True: Zentaro.led(1, True)'],
    ['reading the button', 'while True: Zentaro.button()'],
  ]) {
    await t.test(what, async () => {
      const b = await start(['--name', '跑车'], { 'main2.py': `import time, Zentaro\n${loop}\n` });
      assert.deepEqual(await status(b), { name: '跑车', version: VERSION, running: true, busy: false });
      await b.stop();
    });
  }
});

test('a program that left a timer on is running until the end reset stops the timer', async () => {
  const program = [
    'from machine import Timer',
    'import Zentaro',
    't = Timer(-1)',
    't.init(period=50, mode=Timer.PERIODIC, callback=lambda x: Zentaro.led(1, True))',
    '',
  ].join('\n');
  const b = await start(['--name', '定时车'], { 'main2.py': program });
  const c = await b.login();
  await b.sync(c);
  await c.close();
  await b.waitLog(/^webrepl close /);
  assert.deepEqual(await status(b), { name: '定时车', version: VERSION, running: true, busy: false });
  const again = await b.login();
  await again.line(END_RESET);
  const from = b.lines.length;
  await again.close();
  await b.waitLog(/^webrepl close /, from);
  assert.equal((await status(b)).running, false);
});

test('a name too long for the answer is cut, and the answer stays within 512 bytes', async () => {
  const long = '车'.repeat(300);
  const b = await start(['--name', long]);
  const [answer] = await ask(b.udpPort, 'statusesp8266');
  // Cut by whole characters of three bytes each, no more than needed.
  assert.ok(answer.length > 512 - 3 && answer.length <= 512, `${answer.length} bytes`);
  const s = JSON.parse(answer.toString('utf8'));
  assert.ok(long.startsWith(s.name), s.name);
  assert.equal(s.version, VERSION);
});

test('a board with the older firmware answers only the scan', async () => {
  const old = fs.readFileSync(path.join(PKG, '..', 'harness', 'oldfirmware', 'wifimgr.py'), 'utf8');
  const b = await start(['--name', '老车'], { 'wifimgr.py': old, 'fwversion.py': null });
  assert.deepEqual(await ask(b.udpPort, 'statusesp8266'), []);
  assert.deepEqual((await ask(b.udpPort, 'scanesp8266')).map(String), ['老车']);
});
