// The link's pacing of console input and its progress-based waits, against a scripted socket and a
// clock the test moves: what leaves the page, and when.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ReplLink, PIECE_WAIT_MS } from '../src/webrepl/link.js';

class FakeSocket {
  static last = null;
  constructor(url) {
    this.url = url;
    this.sent = [];
    this.bufferedAmount = 0;
    FakeSocket.last = this;
  }
  send(data) {
    this.sent.push(data);
  }
  close() {}
  // What the board says.
  says(text) {
    this.onmessage({ data: text });
  }
}

// Timers the test fires by moving the clock.
function manualClock() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    timers: {
      setTimeout: (fn, ms) => {
        due.set(next, { fn, at: now + ms });
        return next++;
      },
      clearTimeout: (id) => due.delete(id),
    },
    now: () => now,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let first = null;
        for (const [id, t] of due) if (t.at <= end && (!first || t.at < first[1].at)) first = [id, t];
        if (!first) break;
        due.delete(first[0]);
        now = first[1].at;
        first[1].fn();
      }
      now = end;
    },
  };
}

function openLink() {
  const clock = manualClock();
  const link = new ReplLink({ WebSocketImpl: FakeSocket, timers: clock.timers, now: clock.now });
  link.toggle('ws://board/');
  const ws = FakeSocket.last;
  ws.onopen();
  ws.says('Password: ');
  link.setPassword('5807');
  ws.says('\r\nWebREPL connected\r\n>>> ');
  ws.sent.length = 0;
  return { link, ws, clock };
}

const bytes = (s) => Buffer.byteLength(s);

test('input goes in pieces of at most 128 bytes, each after the echo of the one before', () => {
  const { link, ws, clock } = openLink();
  const line = `${'x'.repeat(300)}\r`;
  link.input(line);
  assert.equal(ws.sent.length, 1);
  assert.ok(bytes(ws.sent[0]) <= 128);
  // Part of the echo is not enough.
  ws.says('x'.repeat(100));
  assert.equal(ws.sent.length, 1);
  ws.says('x'.repeat(28));
  assert.equal(ws.sent.length, 2, 'the whole echo sends the next piece');
  // A board that reads without echo: the next piece follows after a bounded wait.
  clock.advance(PIECE_WAIT_MS - 1);
  assert.equal(ws.sent.length, 2);
  clock.advance(1);
  assert.equal(ws.sent.length, 3);
  clock.advance(PIECE_WAIT_MS);
  assert.equal(ws.sent.join(''), line);
  for (const piece of ws.sent) assert.ok(bytes(piece) <= 128);
});

test('Chinese text is cut between characters; keys typed meanwhile travel together', () => {
  const { link, ws } = openLink();
  const text = '打'.repeat(100);
  link.input(text);
  assert.ok(bytes(ws.sent[0]) <= 128 && ws.sent[0].length === 42, `${ws.sent[0].length} characters`);
  for (const key of ['a', 'b', 'c']) link.input(key);
  ws.says('\r\n>>> ');
  for (let i = 0; i < 10 && ws.sent.join('') !== `${text}abc`; i++) ws.says('.'.repeat(200));
  assert.equal(ws.sent.join(''), `${text}abc`);
  assert.ok(ws.sent[ws.sent.length - 1].endsWith('abc'), 'the keys rode with the last piece');
});

test('a Ctrl-C goes at once and drops the input still waiting', () => {
  const { link, ws } = openLink();
  link.input('y'.repeat(400));
  assert.equal(ws.sent.length, 1);
  link.input('\x03');
  assert.deepEqual(ws.sent.slice(1), ['\x03']);
  ws.says('y'.repeat(128));
  ws.says('\r\n>>> ');
  assert.equal(ws.sent.length, 2, 'nothing of the rest follows');
});

test('input held by a transfer waits, and what was still to be typed is dropped', () => {
  const { link, ws } = openLink();
  link.input('z'.repeat(300));
  link.holdInput();
  link.input('print(1)\r');
  ws.says('z'.repeat(300));
  assert.equal(ws.sent.length, 1);
  link.releaseInput();
  assert.deepEqual(ws.sent.slice(1), ['print(1)\r']);
});

test("a wait with stall counts from the board's last frame; a plain wait has a total limit", async () => {
  const { link, ws, clock } = openLink();
  let done = false;
  const stalled = link.waitFor(() => (done ? true : undefined), 1000, '回答', { stall: true });
  const fixed = link.waitFor(() => (done ? true : undefined), 1000, '回答');
  const fixedFailed = fixed.then(
    () => false,
    () => true,
  );
  for (let i = 0; i < 5; i++) {
    clock.advance(900);
    ws.onmessage({ data: new Uint8Array([1]).buffer });
  }
  assert.equal(await fixedFailed, true, 'the total limit ran out');
  done = true;
  link.wake();
  assert.equal(await stalled, true, 'frames kept it alive for 4.5 s');
  const silent = link.waitFor(() => undefined, 1000, '回答', { stall: true });
  clock.advance(1000);
  await assert.rejects(silent, /超时/);
});

test('a store asked for while the login is under way waits for it; without a login it fails', async () => {
  const { TransferQueue } = await import('../src/webrepl/transfer.js');
  for (const logsIn of [true, false]) {
    const clock = manualClock();
    const link = new ReplLink({ WebSocketImpl: FakeSocket, timers: clock.timers, now: clock.now });
    link.toggle('ws://board/');
    const ws = FakeSocket.last;
    ws.onopen();
    const reports = [];
    const queue = new TransferQueue(link, { report: (m) => reports.push(m) });
    queue.enqueue('main2.py', new Uint8Array([65]));
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(reports, [], 'no report before the login had its time');
    if (logsIn) {
      ws.says('Password: ');
      link.setPassword('5807');
      ws.says('\r\nWebREPL connected\r\n>>> ');
      await new Promise((r) => setImmediate(r));
      assert.ok(String(ws.sent.at(-1)).startsWith('\x03\x03\x02'), 'the store went on to stop the board');
      assert.deepEqual(reports, []);
    } else {
      clock.advance(5000);
      await new Promise((r) => setImmediate(r));
      assert.deepEqual(reports, ['下载失败']);
    }
  }
});

// A link as the host opens it: the messages it sends the host, on a clock the test moves.
function hostLink() {
  const clock = manualClock();
  const messages = [];
  const notices = [];
  const link = new ReplLink({
    WebSocketImpl: FakeSocket,
    timers: clock.timers,
    now: clock.now,
    onMessage: (m) => messages.push(m),
    onNotice: (n) => notices.push(n),
  });
  return { link, clock, messages, notices };
}

function logIn(ws, link) {
  ws.onopen();
  ws.says('Password: ');
  link.setPassword('5807');
  ws.says('\r\nWebREPL connected\r\n>>> ');
}

test('a link not logged in within 10 s is given up, and the host hears why', () => {
  // Silent before the upgrade, and silent after it.
  for (const opens of [false, true]) {
    const { link, clock, messages } = hostLink();
    link.connect('ws://board/');
    const ws = FakeSocket.last;
    let closed = false;
    ws.close = () => {
      closed = true;
    };
    if (opens) ws.onopen();
    clock.advance(9999);
    assert.equal(closed, false);
    clock.advance(1);
    assert.equal(closed, true, 'the socket was closed');
    // A socket that never answers the close either: the page stops waiting for it.
    clock.advance(5000);
    assert.equal(link.state, 'closed');
    assert.deepEqual(messages.slice(-2), ['连接超时', '设备连接断开']);
  }
});

test('a logged-in link stays up past the login limit', () => {
  const { link, clock, messages } = hostLink();
  link.connect('ws://board/');
  logIn(FakeSocket.last, link);
  clock.advance(60000);
  assert.equal(link.loggedIn, true);
  assert.deepEqual(messages, ['设备连接成功', '登录成功']);
});

test('a Connect while another is still trying replaces it, without a report of the old one', () => {
  const { link, clock, messages } = hostLink();
  link.connect('ws://silent/');
  const first = FakeSocket.last;
  link.connect('ws://board/');
  const second = FakeSocket.last;
  assert.notEqual(first, second);
  assert.equal(second.url, 'ws://board/');
  assert.equal(link.state, 'connecting');
  // The first socket's late events change nothing.
  if (first.onclose) first.onclose({ code: 1006 });
  logIn(second, link);
  clock.advance(20000);
  assert.equal(link.loggedIn, true);
  assert.deepEqual(messages, ['设备连接成功', '登录成功']);
});

test('a run line before the login is not sent: it would become the password', () => {
  const { link } = hostLink();
  link.connect('ws://board/');
  const ws = FakeSocket.last;
  ws.onopen();
  assert.equal(link.runLine("exec(open('./main2.py').read(),globals())"), false);
  ws.says('Password: ');
  assert.equal(link.runLine('\x03'), false);
  assert.deepEqual(ws.sent, []);
});

test('each way a link ends is named for the host, with no close code for the user', () => {
  const cases = [
    // name, what happens, the reason the host hears
    ['refused', (ws) => ws.onclose({ code: 1006 }), '无法连接'],
    ['another client has the board', (ws) => (ws.onopen(), ws.onclose({ code: 1006 })), '小车忙'],
    [
      'wrong password',
      (ws, link) => {
        ws.onopen();
        ws.says('Password: ');
        link.setPassword('1234');
        ws.says('\r\nAccess denied\r\n');
        ws.onclose({ code: 1006 });
      },
      '密码错误',
    ],
    [
      // The page tries once to log in again (below); here the board cannot be reached any more.
      'network gone after the login',
      (ws, link) => {
        logIn(ws, link);
        ws.onclose({ code: 1006 });
        FakeSocket.last.onclose({ code: 1006 });
      },
      '网络断开',
    ],
  ];
  for (const [name, happens, reason] of cases) {
    const { link, messages, notices } = hostLink();
    link.connect('ws://board/');
    happens(FakeSocket.last, link);
    assert.deepEqual(
      messages.filter((m) => m !== '设备连接成功' && m !== '登录成功'),
      [reason, '设备连接断开'],
      name,
    );
    assert.ok(!notices.some((t) => /1006|代码/.test(t)), `${name}: ${notices.join(' / ')}`);
  }
  // The user's own disconnect has no reason to give.
  const { link, messages } = hostLink();
  link.connect('ws://board/');
  const ws = FakeSocket.last;
  ws.onopen();
  link.toggle('ws://board/');
  ws.onclose({ code: 1000 });
  assert.deepEqual(messages, ['设备连接成功', '设备连接断开']);
});

test('a logged-in link the board side drops is opened again and logged in, without telling the host', () => {
  const { link, clock, messages, notices } = hostLink();
  link.connect('ws://board/');
  const first = FakeSocket.last;
  logIn(first, link);
  const waiting = link.waitFor(() => undefined, 60000, 'x');
  // As the browser fails a link on a text frame that is not UTF-8: an error, then the close.
  first.onerror();
  first.onclose({ code: 1006 });
  const second = FakeSocket.last;
  assert.notEqual(second, first);
  assert.equal(second.url, 'ws://board/');
  assert.match(notices.at(-1), /重新连接.*UTF-8/);
  second.onopen();
  second.says('Password: ');
  assert.deepEqual(second.sent, ['5807\r'], 'the same password, typed again by the page');
  second.says('\r\nWebREPL connected\r\n>>> ');
  assert.ok(link.loggedIn);
  assert.equal(notices.at(-1), '已重新连接并登录');
  assert.deepEqual(messages, ['设备连接成功', '登录成功'], 'the host saw the link up all along');
  clock.advance(60000);
  assert.ok(link.loggedIn);
  return assert.rejects(waiting, /连接已断开/, 'what waited on the old link fails');
});

test('a link that cannot be logged in again counts as closed; one the host closed is not reopened', () => {
  for (const how of ['refused', 'silent', 'denied', 'host', 'host while reconnecting']) {
    const { link, clock, messages } = hostLink();
    link.connect('ws://board/');
    const first = FakeSocket.last;
    logIn(first, link);
    if (how === 'host') link.toggle('ws://board/');
    first.onclose({ code: 1006 });
    const second = FakeSocket.last;
    if (how === 'host') assert.equal(second, first, `${how}: no new link`);
    else assert.notEqual(second, first, `${how}: a new link`);
    if (how === 'refused') second.onclose({ code: 1006 });
    if (how === 'silent') clock.advance(10000);
    if (how === 'denied') {
      second.onopen();
      second.says('Password: ');
      second.says('\r\nAccess denied\r\n');
      second.onclose({ code: 1006 });
    }
    if (how === 'host while reconnecting') {
      link.toggle('ws://board/');
      second.onclose({ code: 1000 });
    }
    assert.equal(link.state, 'closed', how);
    const lost = how.startsWith('host') ? [] : [how === 'denied' ? '密码错误' : '网络断开'];
    assert.deepEqual(messages, ['设备连接成功', '登录成功', ...lost, '设备连接断开'], how);
    clock.advance(60000);
    assert.equal(FakeSocket.last, second, `${how}: once only`);
  }
});
