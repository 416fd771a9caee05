// The REPL page's link and transfer modules against the virtual board, over
// a real WebSocket on loopback.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import WebSocket from 'ws';
import { ReplLink } from '../src/webrepl/link.js';
import { TransferQueue } from '../src/webrepl/transfer.js';
import { CHECK_SCRIPT, CHECK_SCRIPT_NAME } from '../src/webrepl/boardscripts.js';
import { startBoard } from './helpers/board.mjs';

// A link as the page makes it, recording what the page would show and send.
function pageLink() {
  const seen = { text: '', notices: [], messages: [], reports: [], frames: [] };
  const link = new ReplLink({
    WebSocketImpl: WebSocket,
    onText: (t) => {
      seen.text += t;
    },
    onNotice: (t) => seen.notices.push(t),
    onMessage: (m) => seen.messages.push(m),
  });
  const sendBinary = link.sendBinary.bind(link);
  link.sendBinary = (bytes) => {
    seen.frames.push(bytes.length);
    sendBinary(bytes);
  };
  const queue = new TransferQueue(link, { report: (m) => seen.reports.push(m), log: (t) => seen.notices.push(t) });
  return { link, queue, seen };
}

function until(check, what, ms = 15000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (check()) resolve();
      else if (Date.now() - started > ms) reject(new Error(`no ${what} within ${ms} ms`));
      else setTimeout(poll, 10);
    };
    poll();
  });
}

async function loggedIn(url, password = '5807') {
  const page = pageLink();
  page.link.toggle(url);
  await until(() => page.link.state === 'open', 'open link');
  page.link.setPassword(password);
  await until(() => page.link.atPrompt || page.link.state === 'closed', 'login');
  return page;
}

async function closed(page) {
  if (page.link.state !== 'closed') page.link.toggle(page.link.url);
  await until(() => page.link.state === 'closed', 'closed link');
}

test('link and transfers against the virtual board', { timeout: 120000 }, async (t) => {
  const board = await startBoard();
  t.after(() => board.stop());

  await t.test('a wrong password ends the link with the board answer shown', async () => {
    const page = await loggedIn(board.url, '1111');
    await until(() => page.link.state === 'closed', 'close after denial');
    assert.match(page.seen.text, /Access denied/);
    assert.deepEqual(page.seen.messages, ['设备连接成功', '密码错误', '设备连接断开']);
    assert.ok(page.seen.notices.some((n) => n.includes('密码错误')));
    assert.ok(!page.seen.text.includes('1111'), 'password never shown');
  });

  const page = await loggedIn(board.url);
  t.after(() => closed(page));

  await t.test('a second client is told the board is taken, and the first keeps its link', async () => {
    const second = pageLink();
    second.link.connect(board.url);
    await until(() => second.seen.messages.includes('设备连接断开'), 'the second link closed');
    assert.deepEqual(second.seen.messages, ['设备连接成功', '小车忙', '设备连接断开']);
    assert.ok(
      second.seen.notices.some((n) => n.includes('小车正被另一台电脑连接')),
      second.seen.notices.join(' / '),
    );
    assert.ok(page.link.loggedIn);
  });

  await t.test('a run line keeps line feeds inside the line', async () => {
    page.link.runLine("a='x\ny\r'");
    page.link.runLine('print(len(a), ord(a[1]))');
    await until(() => page.seen.text.includes('4 10\r\n>>> '), 'printed result');
  });

  await t.test('stores exactly the bytes, at any size, with nothing in the terminal', async () => {
    const sizes = [0, 1, 2, 511, 512, 513, 1025, 4097, 9000];
    const textBefore = page.seen.text;
    const files = sizes.map((n, i) => {
      const body = `# 文件 ${i}\n`;
      let text = body;
      while (Buffer.byteLength(text) < n) text += 'x';
      const bytes = Buffer.from(text).subarray(0, n);
      return { name: `f${n}.py`, bytes };
    });
    files.push({ name: '小车程序.py', bytes: Buffer.from("print('你好，小车')\n") });
    page.seen.frames.length = 0;
    for (const f of files) page.queue.enqueue(f.name, new Uint8Array(f.bytes));
    await until(() => page.seen.reports.length === files.length, 'all reports');
    assert.deepEqual(
      page.seen.reports,
      files.map(() => '下载成功'),
    );
    for (const f of files) assert.deepEqual(readFileSync(join(board.fsDir, f.name)), f.bytes, f.name);
    assert.deepEqual(
      readdirSync(board.fsDir).filter((n) => n.endsWith('.part')),
      [],
      'no temporary file left',
    );
    for (const n of page.seen.frames) {
      assert.ok(n < 65536);
      if (n !== 1) assert.notEqual(n % 512, 1, `frame of ${n} bytes`);
    }
    assert.ok(!board.log().some((l) => l.startsWith('file get')), 'checked on the board, not read back');
    const shown = page.seen.text.slice(textBefore.length);
    assert.equal(shown, '', 'the raw-REPL exchange stays out of the terminal');
    assert.equal(page.link.atPrompt, true);
    page.seen.reports.length = 0;
  });

  await t.test('a name longer than the board takes fails before anything is sent', async () => {
    page.seen.frames.length = 0;
    page.queue.enqueue('名'.repeat(22), new Uint8Array([1]));
    await until(() => page.seen.reports.length === 1, 'report');
    assert.deepEqual(page.seen.reports, ['下载失败']);
    assert.deepEqual(page.seen.frames, []);
    assert.equal(page.link.state, 'open');
    page.seen.reports.length = 0;
  });

  await t.test(
    'a running program is stopped, its outputs switched off, and the file still goes through a temporary name',
    async () => {
      page.link.runLine('import machine, time');
      page.link.runLine('machine.Pin(2, machine.Pin.OUT).value(1)');
      page.link.runLine('while True: time.sleep_ms(20)');
      page.link.runLine('');
      await until(() => board.log().includes('pin 2 1') && !page.link.atPrompt, 'program running with its LED on');
      const from = board.log().length;
      const bytes = new Uint8Array(Buffer.from("print('新程序')\n"));
      page.queue.enqueue('main2.py', bytes);
      await until(() => page.seen.reports.length === 1, 'report');
      assert.deepEqual(page.seen.reports, ['下载成功']);
      assert.deepEqual(new Uint8Array(readFileSync(join(board.fsDir, 'main2.py'))), bytes);
      const log = board.log().slice(from);
      assert.ok(log.includes('interrupt'), log.join(' | '));
      assert.ok(log.includes(`file put ".main2.py.part" ${bytes.length}`), 'through the temporary name');
      assert.ok(!log.some((l) => l.startsWith('file put "main2.py"')), 'never in place');
      assert.ok(
        log.indexOf('pin 2 0') >= 0 &&
          log.indexOf('pin 2 0') < log.indexOf(`file put ".main2.py.part" ${bytes.length}`),
        'the end-reset switched the LED off before the file was written',
      );
      assert.equal(page.link.atPrompt, true);
      page.seen.reports.length = 0;
    },
  );

  await t.test(
    'a program that swallows the interrupt: nothing is written, and once it ends the next store works',
    async () => {
      // Swallows every interrupt, even two at once (the second can strike in the handler), until
      // the test leaves a file named stop.
      const program = [
        'import os, time',
        'def loop():',
        '    while True:',
        '        try:',
        '            time.sleep_ms(20)',
        "            if 'stop' in os.listdir():",
        '                return',
        '        except KeyboardInterrupt:',
        '            pass',
        'while True:',
        '    try:',
        '        loop()',
        '        break',
        '    except KeyboardInterrupt:',
        '        pass',
      ];
      page.link.input(`\x05${program.join('\r')}\r\x04`, { paste: true });
      await until(() => page.seen.text.includes('=== \r\n') && !page.link.atPrompt, 'program running');
      const from = board.log().length;
      const before = readFileSync(join(board.fsDir, 'main2.py'));
      page.queue.enqueue('main2.py', new Uint8Array(Buffer.from('print(2)\n')));
      await until(() => page.seen.reports.length === 1, 'report', 20000);
      assert.deepEqual(page.seen.reports, ['下载失败']);
      assert.deepEqual(readFileSync(join(board.fsDir, 'main2.py')), before, 'main2.py unchanged');
      assert.ok(
        !board
          .log()
          .slice(from)
          .some((l) => l.startsWith('file ')),
        'the file protocol was not touched',
      );
      assert.equal(page.link.state, 'open');
      // Once it ends, the store's probes still waiting in the board's input run; nothing was lost.
      writeFileSync(join(board.fsDir, 'stop'), '');
      await until(() => page.seen.text.endsWith('>>> '), 'prompt');
      assert.ok(!board.log().some((l) => l.startsWith('input dropped')), "the probes fit the board's input");
      const bytes = new Uint8Array(Buffer.from('print(3)\n'));
      page.queue.enqueue('main2.py', bytes);
      await until(() => page.seen.reports.length === 2, 'second report', 20000);
      assert.deepEqual(page.seen.reports, ['下载失败', '下载成功']);
      assert.deepEqual(new Uint8Array(readFileSync(join(board.fsDir, 'main2.py'))), bytes);
      page.seen.reports.length = 0;
    },
  );

  await t.test('reads small files back, tells a missing one, and answers a store of its own', async () => {
    writeFileSync(join(board.fsDir, 'cfg-a.json'), '{"name": "小车"}');
    writeFileSync(join(board.fsDir, 'empty.txt'), '');
    const textBefore = page.seen.text;
    const outcomes = [];
    page.queue.enqueueRead(['cfg-a.json', 'missing.json', 'empty.txt'], (o) => outcomes.push(o));
    page.queue.enqueue('cfg-b.json', new TextEncoder().encode('{"ssid": "三班"}'), (o) => outcomes.push(o));
    page.queue.enqueue('名'.repeat(22), new Uint8Array([1]), (o) => outcomes.push(o));
    page.queue.enqueueRead(['big.bin'], (o) => outcomes.push(o));
    writeFileSync(join(board.fsDir, 'big.bin'), Buffer.alloc(9000));
    await until(() => outcomes.length === 4, 'all outcomes');
    const [read, stored, refused, tooBig] = outcomes;
    assert.equal(read.ok, true);
    assert.deepEqual(Object.keys(read.files), ['cfg-a.json', 'missing.json', 'empty.txt']);
    assert.equal(new TextDecoder().decode(read.files['cfg-a.json']), '{"name": "小车"}');
    assert.equal(read.files['missing.json'], null);
    assert.equal(read.files['empty.txt'].length, 0);
    assert.deepEqual(stored, { ok: true });
    assert.equal(readFileSync(join(board.fsDir, 'cfg-b.json'), 'utf8'), '{"ssid": "三班"}');
    assert.equal(refused.ok, false);
    assert.match(refused.error, /文件名/);
    assert.equal(tooBig.ok, false);
    assert.match(tooBig.error, /太大/);
    // These answers go to their callers alone: no page message, nothing in the terminal, and the
    // board never asked for a file it does not have (that would drop the link).
    assert.deepEqual(page.seen.reports, []);
    assert.equal(page.seen.text.slice(textBefore.length), '');
    assert.equal(page.link.state, 'open');
    assert.ok(!board.log().some((l) => /^file (get|fail) "(missing\.json|big\.bin)"/.test(l)));
    assert.equal(page.link.atPrompt, true);
  });

  await t.test('a long multi-line paste into the terminal arrives whole', async () => {
    const lines = ['total = 0'];
    for (let i = 0; lines.join('\n').length < 3000; i++) lines.push(`total += ${i}  # 第 ${i} 行，加上 ${i}`);
    const n = lines.length - 1;
    lines.push("print('sum', total)");
    const from = page.seen.text.length;
    page.link.typeInput(lines.join('\r\n'));
    const want = `sum ${(n * (n - 1)) / 2}\r\n`;
    await until(() => page.seen.text.slice(from).includes(want), "the program's result", 30000);
    assert.ok(!page.seen.text.slice(from).includes('Error'), page.seen.text.slice(from).slice(-300));
    assert.ok(!board.log().some((l) => l.startsWith('input dropped')), 'nothing dropped by the board');
  });
});

// The login greets with a prompt even while a program the board started at power-on runs.
test('a store right after login to a board busy since power-on', { timeout: 60000 }, async (t) => {
  const board = await startBoard({
    firmware: {
      'boot.py': "import webrepl\nwebrepl.start(password='5807')\nimport time\nwhile True:\n    time.sleep_ms(20)\n",
    },
  });
  t.after(() => board.stop());
  const page = await loggedIn(board.url);
  t.after(() => closed(page));

  await t.test('a second client is told the board is taken, and the first keeps its link', async () => {
    const second = pageLink();
    second.link.connect(board.url);
    await until(() => second.seen.messages.includes('设备连接断开'), 'the second link closed');
    assert.deepEqual(second.seen.messages, ['设备连接成功', '小车忙', '设备连接断开']);
    assert.ok(
      second.seen.notices.some((n) => n.includes('小车正被另一台电脑连接')),
      second.seen.notices.join(' / '),
    );
    assert.ok(page.link.loggedIn);
  });
  const bytes = new Uint8Array(Buffer.from("print('新程序')\n"));
  page.queue.enqueue('main2.py', bytes);
  await until(() => page.seen.reports.length === 1, 'report', 30000);
  assert.deepEqual(page.seen.reports, ['下载成功'], page.seen.notices.join('\n'));
  assert.deepEqual(new Uint8Array(readFileSync(join(board.fsDir, 'main2.py'))), bytes);
  assert.equal(page.link.state, 'open');
});

// 64 KiB at the ESP8266's pace takes seconds, and on a board without hashlib the read-back takes
// longer still; the page's limits count from the board's last frame.
test('64 KiB at the ESP8266 pace, checked by hash and by read-back', { timeout: 120000 }, async (t) => {
  const noHash = "import sys\nsys.modules['hashlib'] = None\nsys.modules['uhashlib'] = None\n";
  for (const [what, bootExtra, gets] of [
    ['hashlib', '', false],
    ['no hashlib', noHash, true],
  ]) {
    await t.test(what, async () => {
      const board = await startBoard({
        args: ['--pace', 'esp8266'],
        firmware: { 'boot.py': `${bootExtra}import webrepl\nwebrepl.start(password='5807')\n` },
      });
      t.after(() => board.stop());
      const page = await loggedIn(board.url);
      t.after(() => closed(page));
      const bytes = new Uint8Array(64 * 1024);
      for (let i = 0; i < bytes.length; i++) bytes[i] = 32 + ((i * 7) % 90);
      page.queue.enqueue('main2.py', bytes);
      await until(() => page.seen.reports.length === 1, 'report', 60000);
      assert.deepEqual(page.seen.reports, ['下载成功'], page.seen.notices.join('\n'));
      assert.deepEqual(new Uint8Array(readFileSync(join(board.fsDir, 'main2.py'))), bytes);
      assert.equal(
        board.log().some((l) => l.startsWith('file get ".main2.py.part"')),
        gets,
      );
    });
  }
});

// The board stores the middle byte of every put of 4096 bytes or more flipped; the small check
// script and the first version of the file go through whole.
test('a file stored damaged is caught by the check, by hash and by read-back', { timeout: 60000 }, async (t) => {
  const noHash = "import sys\nsys.modules['hashlib'] = None\nsys.modules['uhashlib'] = None\n";
  // A check script kept by an earlier page, which knew no way to discard a file read back.
  const oldScript = { [CHECK_SCRIPT_NAME]: CHECK_SCRIPT.replace(/^ if h=='-'.*\n/m, '') };
  assert.notEqual(oldScript[CHECK_SCRIPT_NAME], CHECK_SCRIPT);
  for (const [what, bootExtra, gets, files] of [
    ['hashlib', '', false, {}],
    ['no hashlib', noHash, true, {}],
    ['no hashlib, an older check script on the board', noHash, true, oldScript],
  ]) {
    await t.test(what, async () => {
      const board = await startBoard({
        args: ['--corrupt-put', '4096'],
        firmware: { 'boot.py': `${bootExtra}import webrepl\nwebrepl.start(password='5807')\n`, ...files },
      });
      t.after(() => board.stop());
      const page = await loggedIn(board.url);
      t.after(() => closed(page));
      const old = new Uint8Array(Buffer.from("print('旧程序')\n"));
      page.queue.enqueue('main2.py', old);
      await until(() => page.seen.reports.length === 1, 'first report');
      const from = board.log().length;
      page.queue.enqueue('main2.py', new Uint8Array(5000).fill(0x23));
      await until(() => page.seen.reports.length === 2, 'second report');
      assert.deepEqual(page.seen.reports, ['下载成功', '下载失败'], page.seen.notices.join('\n'));
      assert.deepEqual(new Uint8Array(readFileSync(join(board.fsDir, 'main2.py'))), old);
      assert.deepEqual(
        readdirSync(board.fsDir).filter((n) => n.endsWith('.part')),
        [],
        'no temporary file left',
      );
      const log = board.log().slice(from);
      assert.ok(log.includes('file corrupt ".main2.py.part" 2500'), log.join(' | '));
      assert.equal(
        log.some((l) => l.startsWith('file get ".main2.py.part"')),
        gets,
        gets ? 'read back' : 'checked on the board, not read back',
      );
      assert.ok(
        page.seen.notices.some((n) => n.includes('校验失败')),
        page.seen.notices.join('\n'),
      );
      assert.equal(
        readFileSync(join(board.fsDir, CHECK_SCRIPT_NAME), 'utf8'),
        CHECK_SCRIPT,
        'the current check script',
      );
      assert.equal(page.link.state, 'open');
    });
  }
});

// The size the board reports after the rename is the last word on the store: a
// file system that kept the old file in place (here the check script on the
// board drops the new one instead of renaming it) fails the store.
test('a wrong size after the rename fails the store', { timeout: 60000 }, async (t) => {
  const rename = ' try:os.rename(t,n)\n except OSError:\n  os.stat(t);os.remove(n);os.rename(t,n)\n';
  assert.ok(CHECK_SCRIPT.includes(rename));
  const lost = { [CHECK_SCRIPT_NAME]: CHECK_SCRIPT.replace(rename, ' os.remove(t)\n') };
  const board = await startBoard({
    firmware: { 'boot.py': "import webrepl\nwebrepl.start(password='5807')\n", ...lost },
  });
  t.after(() => board.stop());
  const page = await loggedIn(board.url);
  t.after(() => closed(page));
  const old = new Uint8Array(Buffer.from("print('旧程序')\n"));
  writeFileSync(join(board.fsDir, 'main2.py'), old);
  page.queue.enqueue('main2.py', new Uint8Array(Buffer.from("print('新程序')\n" + '#'.repeat(100))));
  await until(() => page.seen.reports.length === 1, 'the report');
  assert.deepEqual(page.seen.reports, ['下载失败'], page.seen.notices.join('\n'));
  assert.ok(
    page.seen.notices.some((n) => n.includes(`替换后文件大小不符（${old.length}/`)),
    page.seen.notices.join('\n'),
  );
  assert.equal(page.link.state, 'open');
});

test('a link dropped during a put leaves the old file', { timeout: 60000 }, async (t) => {
  const board = await startBoard({ args: ['--drop-put-after', '1000'] });
  t.after(() => board.stop());
  const page = await loggedIn(board.url);
  const bootPath = join(board.fsDir, 'boot.py');
  const bootBefore = existsSync(bootPath) ? readFileSync(bootPath) : null;
  const old = new Uint8Array(Buffer.from('print(1)\n'));
  page.queue.enqueue('main2.py', old);
  page.queue.enqueue('main2.py', new Uint8Array(5000).fill(0x41));
  page.queue.enqueue('boot.py', new Uint8Array([0x41]));
  await until(() => page.seen.reports.length === 3, 'three reports');
  assert.deepEqual(page.seen.reports, ['下载成功', '下载失败', '下载失败']);
  // The board dropped a logged-in link: the page logs in again by itself, and says so.
  t.after(() => closed(page));
  await until(() => page.link.atPrompt, 'login again');
  assert.ok(page.seen.notices.includes('已重新连接并登录'), page.seen.notices.join(' / '));
  assert.ok(!page.seen.messages.includes('设备连接断开'));
  assert.deepEqual(new Uint8Array(readFileSync(join(board.fsDir, 'main2.py'))), old);
  assert.deepEqual(existsSync(bootPath) ? readFileSync(bootPath) : null, bootBefore, 'nothing stored after the drop');
});

// On a slow board most of a program still sits in the network's buffers when it has left the page:
// the board confirms only the whole file, so a put cut off there never showed 100 %.
test('a put cut off by the board never shows as complete', { timeout: 60000 }, async (t) => {
  const board = await startBoard({ args: ['--pace', 'esp8266', '--drop-put-after', '30000'] });
  t.after(() => board.stop());
  const page = await loggedIn(board.url);
  const shown = [];
  page.queue.onChange = () => {
    if (page.queue.current) shown.push(`${page.queue.phase} ${page.queue.fraction}`);
  };
  page.queue.enqueue('main2.py', new Uint8Array(64 * 1024).fill(0x41));
  await until(() => page.seen.reports.length === 1, 'report', 30000);
  assert.deepEqual(page.seen.reports, ['下载失败']);
  assert.ok(
    board.log().some((l) => l.startsWith('file dropped')),
    board.log().join(' | '),
  );
  const writing = shown.filter((s) => s.startsWith('写入 ')).map((s) => Number(s.slice(3)));
  assert.ok(writing.length > 0, shown.join(' | '));
  assert.ok(
    writing.every((f) => f < 1),
    shown.join(' | '),
  );
});

// The board goes away during a put: the page's attempt to log in again fails, and the link's own
// report comes before the store's, so the host can say both in one box.
test('a board gone during a put: the link is reported closed before the store', { timeout: 60000 }, async (t) => {
  const board = await startBoard({ args: ['--pace', 'esp8266'] });
  let stopped = false;
  t.after(() => (stopped ? undefined : board.stop()));
  const page = await loggedIn(board.url);
  const order = [];
  const report = page.queue.report;
  page.queue.report = (m) => {
    order.push(`report ${m}`);
    report(m);
  };
  const onMessage = page.link.onMessage;
  page.link.onMessage = (m) => {
    order.push(`message ${m}`);
    onMessage(m);
  };
  page.queue.enqueue('main2.py', new Uint8Array(64 * 1024).fill(0x41));
  await until(() => page.queue.phase.startsWith('写入') && page.queue.fraction > 0.1, 'writing', 30000);
  stopped = true;
  await board.stop();
  await until(() => page.seen.reports.length === 1, 'report', 30000);
  assert.deepEqual(page.seen.reports, ['下载失败']);
  assert.equal(page.link.state, 'closed');
  const closedAt = order.indexOf('message 设备连接断开');
  assert.ok(closedAt >= 0 && closedAt < order.indexOf('report 下载失败'), order.join(' | '));
});
