// The program around the board: discovery on UDP, the first start of an empty folder, bad
// start-up input, and ending on a signal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import fs from 'node:fs';
import path from 'node:path';
import { BoardProcess, MAIN, ENV, tempDir } from './helpers.mjs';
import { OPTION_KINDS } from '../src/options.mjs';

// Sends the datagrams in order from one socket and resolves with the first reply.
async function ask(port, ...payloads) {
  const sock = dgram.createSocket('udp4');
  await new Promise((r) => sock.bind(0, '127.0.0.1', r));
  const reply = new Promise((resolve) => sock.once('message', (msg, rinfo) => resolve({ msg, rinfo })));
  for (const p of payloads) await new Promise((r) => sock.send(Buffer.from(p), port, '127.0.0.1', r));
  const got = await reply;
  sock.close();
  return got;
}

test('discovery: the name answers "scanesp8266"; "connect" and anything else get nothing', async (t) => {
  for (const [what, args, expected] of [
    ['default name', [], Buffer.from('虚拟小车')],
    ['--name', ['--name', '二号车'], Buffer.from('二号车')],
    ['--discovery-reply with no bytes', ['--discovery-reply', ''], Buffer.alloc(0)],
  ]) {
    await t.test(what, async () => {
      const b = await BoardProcess.start(args);
      t.after(() => b.stop());
      // Were "connect" or the stray datagram answered, that answer would come first.
      const { msg, rinfo } = await ask(b.udpPort, 'connect', 'hello', 'scanesp8266');
      assert.deepEqual(msg, expected);
      assert.equal(rinfo.port, b.udpPort);
      await b.waitLog(/^discovery connect 127\.0\.0\.1:\d+$/);
      await b.waitLog(/^discovery scan 127\.0\.0\.1:\d+$/);
    });
  }
});

test('an empty folder gets the firmware and a name; webrepl_cfg.py is written when the firmware has none', async (t) => {
  const firmware = tempDir();
  fs.writeFileSync(path.join(firmware, 'boot.py'), "print('custom boot')\nimport webrepl\nwebrepl.start()\n");
  const b = await BoardProcess.start(['--firmware', firmware], { password: 'a\'b"c' });
  t.after(() => b.stop());
  assert.deepEqual(fs.readdirSync(b.fsDir).sort(), ['boardcfg.json', 'boot.py', 'webrepl_cfg.py']);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(b.fsDir, 'boardcfg.json'), 'utf8')), { name: '虚拟小车' });
  assert.equal(fs.readFileSync(path.join(b.fsDir, 'webrepl_cfg.py'), 'utf8'), "PASS = 'a\\'b\"c'\n");
  await b.waitLog('console "custom boot"');
  const c = await b.login();
  await c.close();

  // A folder that already holds files is left as it is, and its own webrepl_cfg.py decides.
  const kept = tempDir();
  fs.writeFileSync(path.join(kept, 'boot.py'), 'import webrepl\nwebrepl.start()\n');
  fs.writeFileSync(path.join(kept, 'webrepl_cfg.py'), "PASS = 'fromfile'\n");
  const k = await BoardProcess.start(['--fs', kept], { password: 'ignored1' });
  t.after(() => k.stop());
  k.password = 'fromfile';
  const c2 = await k.login();
  await c2.close();
  assert.deepEqual(fs.readdirSync(kept).sort(), ['boot.py', 'webrepl_cfg.py']);
});

test('--name names the board in its own settings, keeping the rest of them', async (t) => {
  for (const [what, before, after] of [
    ['no settings yet', null, { name: '八号车' }],
    ['settings kept', '{"ssid": "Lab", "name": "old"}', { ssid: 'Lab', name: '八号车' }],
    ['damaged settings replaced', '{"ssid": "La', { name: '八号车' }],
  ]) {
    await t.test(what, async () => {
      const dir = tempDir();
      fs.writeFileSync(path.join(dir, 'boot.py'), 'import webrepl\nwebrepl.start()\n');
      fs.writeFileSync(path.join(dir, 'webrepl_cfg.py'), `PASS = 'test1234'\n`);
      if (before !== null) fs.writeFileSync(path.join(dir, 'boardcfg.json'), before);
      const b = await BoardProcess.start(['--fs', dir, '--name', '八号车']);
      t.after(() => b.stop());
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'boardcfg.json'), 'utf8')), after);
    });
  }
});

function run(args) {
  return new Promise((resolve) => {
    const p = spawn(process.execPath, [MAIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: ENV });
    let out = '';
    let err = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (err += d));
    p.on('exit', (code) => resolve({ code, out, err }));
  });
}

test('bad start-up input: one line on stderr, nothing on stdout, a non-zero exit', async (t) => {
  const busy = net.createServer();
  await new Promise((r) => busy.listen(0, '127.0.0.1', r));
  t.after(() => busy.close());
  const file = path.join(tempDir(), 'plain-file');
  fs.writeFileSync(file, '');
  for (const [what, args] of [
    ['unknown option', ['--bogus']],
    ['missing value', ['--port']],
    ['bad port', ['--port', '70000']],
    ['bad pace', ['--pace', 'fast']],
    ['bad raw-paste', ['--raw-paste', 'maybe']],
    ['heap too small', ['--heap', '4096']],
    ['heap not a number', ['--heap', '36k']],
    ['lenient input with a value', ['--lenient-input=yes']],
    ['bad hex', ['--discovery-reply', 'xyz']],
    ['corrupt-put of 0', ['--corrupt-put', '0']],
    ['port in use', ['--port', String(busy.address().port), '--udp-port', '0']],
    ['folder that is a file', ['--fs', file, '--port', '0', '--udp-port', '0']],
    ['missing firmware', ['--firmware', path.join(file, 'nope'), '--port', '0']],
  ]) {
    await t.test(what, async () => {
      const { code, out, err } = await run(args);
      assert.notEqual(code, 0);
      assert.equal(out, '');
      assert.equal(err.trim().split('\n').length, 1, err);
      assert.match(err, /^虚拟板：/);
    });
  }
});

test('--help and -h print the usage, naming every option, start nothing and exit 0', async (t) => {
  for (const args of [['--help'], ['-h'], ['--port', '0', '--help']]) {
    await t.test(args.join(' '), async () => {
      const { code, out, err } = await run(args);
      assert.equal(code, 0, err);
      assert.equal(err, '');
      assert.match(out, /^用法：/);
      assert.doesNotMatch(out, /^READY /m);
      for (const name of Object.keys(OPTION_KINDS)) assert.match(out, new RegExp(`^  ${name}[ =]`, 'm'), name);
    });
  }
});

test('SIGINT and SIGTERM end the board with exit code 0', async (t) => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    await t.test(signal, async () => {
      const b = await BoardProcess.start();
      const c = await b.login();
      b.proc.kill(signal);
      const { code } = await b.exited;
      assert.equal(code, 0);
      await c.closed;
    });
  }
});

test('--exit-with-stdin ends the board when its starter goes away', async () => {
  const b = await BoardProcess.start(['--exit-with-stdin']);
  const c = await b.login();
  b.proc.stdin.end();
  const { code } = await b.exited;
  assert.equal(code, 0);
  await c.closed;
});
