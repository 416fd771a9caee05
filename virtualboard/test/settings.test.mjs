// The board's own settings (boardcfg.json) as the firmware uses them at start-up, the discovery
// answer that follows them, and the safe start (the button held while the board starts).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { BoardProcess, PKG } from './helpers.mjs';
import { WebreplClient } from '../src/client.mjs';

const SETTINGS = 'boardcfg.json';
// The defaults, as the firmware's wificonfig.py states them.
const wificonfig = fs.readFileSync(path.join(PKG, '..', 'firmware', 'wificonfig.py'), 'utf8');
const DEFAULT = (key) => JSON.parse(new RegExp(`^${key} = (".*")$`, 'm').exec(wificonfig)[1]);
const REPORT = /^console "小车自己的设置文件 boardcfg\.json 无法使用（.*），改用默认设置"$/;

let board;
before(async () => {
  board = await BoardProcess.start();
});
after(() => board.stop());

// The answer to one scan, or null when none comes.
async function scan(port, waitMs = 1500) {
  const sock = dgram.createSocket('udp4');
  await new Promise((r) => sock.bind(0, '127.0.0.1', r));
  try {
    return await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), waitMs);
      sock.once('message', (msg) => {
        clearTimeout(timer);
        resolve(msg.toString('utf8'));
      });
      sock.send('scanesp8266', port, '127.0.0.1');
    });
  } finally {
    sock.close();
  }
}

// Starts the board again as after power-up (machine.reset()) and logs in once start-up has ended;
// resolves with the new client and where the log of this start begins.
async function powerUp(b) {
  const c = await b.login();
  const from = b.lines.length;
  c.send('import machine; machine.reset()\r');
  await c.closed;
  const at = await b.waitLog('reset hard', from);
  const again = await b.login();
  // The REPL answers only once boot.py and the program it starts have ended.
  await b.sync(again);
  return { client: again, from: at };
}

test('the board joins the network and answers discovery by its own settings, defaults where it has none', async (t) => {
  const own = { name: '三号车', ssid: '三班网络', password: 'class3pass', ap_ssid: 'Car3', ap_password: 'abcdefgh' };
  for (const [what, file, expected] of [
    ['every setting its own', JSON.stringify(own), { name: own.name, ssid: own.ssid, report: false }],
    [
      'only a network of its own',
      JSON.stringify({ ssid: 'Lab' }),
      { name: DEFAULT('BOARD_NAME'), ssid: 'Lab', report: false },
    ],
    [
      'unknown keys are left alone',
      JSON.stringify({ name: '四号车', colour: 'red' }),
      { name: '四号车', ssid: DEFAULT('SSID'), report: false },
    ],
    ['no file of its own', null, { name: DEFAULT('BOARD_NAME'), ssid: DEFAULT('SSID'), report: false }],
    [
      'half written',
      JSON.stringify(own).slice(0, 20),
      { name: DEFAULT('BOARD_NAME'), ssid: DEFAULT('SSID'), report: true },
    ],
    [
      'a setting that is no text',
      JSON.stringify({ ...own, name: 5 }),
      { name: DEFAULT('BOARD_NAME'), ssid: DEFAULT('SSID'), report: true },
    ],
    ['no settings object', '[1, 2]', { name: DEFAULT('BOARD_NAME'), ssid: DEFAULT('SSID'), report: true }],
    [
      'not UTF-8',
      Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22]),
      { name: DEFAULT('BOARD_NAME'), ssid: DEFAULT('SSID'), report: true },
    ],
    [
      'too large to be ours',
      JSON.stringify({ name: 'x'.repeat(2000) }),
      { name: DEFAULT('BOARD_NAME'), ssid: DEFAULT('SSID'), report: true },
    ],
  ]) {
    await t.test(what, async (st) => {
      const target = path.join(board.fsDir, SETTINGS);
      if (file === null) fs.rmSync(target, { force: true });
      else fs.writeFileSync(target, file);
      const { client, from } = await powerUp(board);
      st.after(() => client.close());
      const log = board.lines.slice(from);
      assert.ok(log.includes(`wifi sta join ${JSON.stringify(expected.ssid)}`), log.join(' | '));
      assert.equal(log.filter((l) => REPORT.test(l)).length, expected.report ? 1 : 0, log.join(' | '));
      assert.ok(log.includes('console "Started webrepl in normal mode"'));
      assert.equal(await scan(board.udpPort), expected.name);
      // The firmware keeps to what it read at start: asking again reports nothing more.
      const again = board.lines.length;
      assert.equal(await client.line('import wifimgr; print(wifimgr.settings()["ssid"])'), `${expected.ssid}\r\n`);
      assert.ok(!board.lines.slice(again).some((l) => REPORT.test(l)));
    });
  }
});

test("the access point opens with the board's own name and password when its network cannot be joined", async (t) => {
  fs.writeFileSync(
    path.join(board.fsDir, SETTINGS),
    JSON.stringify({ ssid: '', ap_ssid: '五号车热点', ap_password: 'car5pass!' }),
  );
  const { client } = await powerUp(board);
  t.after(() => client.close());
  const out = await client.line(
    'import network; ap = network.WLAN(network.AP_IF); print(ap.active(), ap.config("essid"), ap.config("authmode"))',
  );
  assert.equal(out, 'True 五号车热点 4\r\n');
  fs.rmSync(path.join(board.fsDir, SETTINGS));
});

test("the board's own WebREPL password wins over the build's; one the server cannot take leaves the build's", async (t) => {
  const BUILD = board.password;
  const DENIED = /Access denied/;
  const PW_REPORT = 'console "小车自己的连接密码无法使用，改用默认密码"';
  const target = path.join(board.fsDir, SETTINGS);
  t.after(async () => {
    // The next tests log in with the build's password again.
    fs.rmSync(target, { force: true });
    const c = await board.login();
    c.send('import machine; machine.reset()\r');
    await c.closed;
    board.password = BUILD;
    await (await board.login()).close();
  });
  for (const [what, own, inForce] of [
    ['its own', 'Car5!pw', 'Car5!pw'],
    ['nine characters, as many as the server compares', '123456789', '123456789'],
    ['ten characters: more than the server compares', '1234567890', BUILD],
    ['empty', '', BUILD],
    ['a space in it', 'car 5', BUILD],
    ['no text', 5807, null],
  ]) {
    await t.test(what, async () => {
      fs.writeFileSync(target, JSON.stringify({ name: '五号车', webrepl_password: own }));
      const c = await board.login();
      const from = board.lines.length;
      c.send('import machine; machine.reset()\r');
      await c.closed;
      await board.waitLog('reset hard', from);
      await board.waitLog(/^console "Started webrepl in /, from);
      const log = () => board.lines.slice(from).join(' | ');
      board.password = inForce ?? BUILD;
      const client = await board.login();
      await board.sync(client);
      await client.close();
      if (inForce === null) {
        // The whole file is unusable, as with any setting that is no text: defaults, name included.
        assert.ok(
          board.lines.slice(from).some((l) => REPORT.test(l)),
          log(),
        );
        return;
      }
      assert.equal(board.lines.slice(from).includes(PW_REPORT), inForce !== own, log());
      assert.ok(
        board.lines
          .slice(from)
          .includes(`console "Started webrepl in ${inForce === own ? 'manual override' : 'normal'} mode"`),
        log(),
      );
      if (inForce !== BUILD) await assert.rejects(WebreplClient.connect(board.url, { password: BUILD }), DENIED);
      else await assert.rejects(WebreplClient.connect(board.url, { password: String(own) || 'x' }), DENIED);
    });
  }
});

test('no discovery answer while the firmware does not run its responder', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  assert.equal(await c.line('import wifimgr; print(wifimgr.settings()["name"])'), `${await scan(board.udpPort)}\r\n`);
  await c.line('wifimgr.stop_discovery()');
  assert.equal(await scan(board.udpPort, 500), null);
  // Typed lines take ASCII only, as on the board.
  await c.line('s = wifimgr.start_discovery("\\u516d\\u53f7\\u8f66")');
  assert.equal(await scan(board.udpPort), '六号车');
});

test('holding the button while the board starts skips the downloaded program, and says so', async (t) => {
  const SKIPPED = 'console "按住按键开机：本次跳过已下载的程序 main2.py"';
  const c = await board.login();
  // A program that never ends and never sleeps: without the safe start the REPL never answers.
  await c.put('main2.py', 'print("main2 ran")\nwhile True:\n    pass\n');
  await c.close();
  const from = board.lines.length;
  board.send('set pin 13 0');
  await board.waitLog('input pin 13 0', from);
  const held = await powerUp(board);
  let log = board.lines.slice(held.from);
  assert.ok(log.includes(SKIPPED), log.join(' | '));
  assert.ok(!log.includes('console "main2 ran"'));
  // The board is free to take a program that behaves.
  await held.client.put('main2.py', 'print("main2 ran")\n');
  await held.client.close();

  // With the button not pressed (nothing drives it, or it is driven high) the program runs.
  for (const [what, command] of [
    ['button released', 'set pin 13 none'],
    ['button up', 'set pin 13 1'],
  ]) {
    const at = board.lines.length;
    board.send(command);
    await board.waitLog(`input ${command.slice(4)}`, at);
    const free = await powerUp(board);
    log = board.lines.slice(free.from);
    assert.ok(log.includes('console "main2 ran"'), `${what}: ${log.join(' | ')}`);
    assert.ok(!log.includes(SKIPPED), what);
    await free.client.close();
  }
  fs.rmSync(path.join(board.fsDir, 'main2.py'));
});
