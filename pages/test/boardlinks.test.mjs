// The class page's links: which addresses become a link at all, and how a board that serves another
// client, refuses the password or logs in is told apart, against a scripted socket.
import test from 'node:test';
import assert from 'node:assert/strict';
import { BoardLinks, linkAddress } from '../src/class/boardlinks.js';
import { ReplLink } from '../src/webrepl/link.js';

class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = url;
    this.sent = [];
    FakeSocket.made.push(this);
  }
  send(data) {
    this.sent.push(data);
  }
  close() {
    queueMicrotask(() => this.onclose && this.onclose({ code: 1000 }));
  }
}

function links() {
  FakeSocket.made = [];
  return new BoardLinks({
    makeLink: (handlers) => new ReplLink({ WebSocketImpl: FakeSocket, ...handlers }),
    store: async () => {},
    read: async () => ({}),
    settle: async () => {},
  });
}

const tick = () => new Promise((r) => setTimeout(r, 0));

test('only dotted IPv4 addresses become a link address', async () => {
  assert.equal(linkAddress('192.168.1.23'), 'ws://192.168.1.23:8266/');
  for (const bad of ['192.168.1.23:80/x', 'board.example', '1.2.3.256', '01.2.3.4', '1.2.3', '', "1.2.3.4')"]) {
    assert.throws(() => linkAddress(bad), /不是小车的地址/, bad);
    const l = links();
    await assert.rejects(l.open(bad, '5807'), /不是小车的地址/);
    assert.equal(FakeSocket.made.length, 0, bad);
  }
});

test('a board that closes the link before asking for the password is busy with another client', async () => {
  const l = links();
  const opening = l.open('192.168.1.5', '5807');
  const ws = FakeSocket.made[0];
  ws.onopen();
  await tick();
  ws.onclose({ code: 1006 });
  await assert.rejects(opening, (err) => err.busy === true && !err.denied && /正被其他电脑连接/.test(err.message));
  assert.equal(l.size, 0);
});

test('a refused password is said so, and a login resolves', async () => {
  const l = links();
  const refused = l.open('192.168.1.6', '1234');
  let ws = FakeSocket.made[0];
  ws.onopen();
  await tick();
  ws.onmessage({ data: 'Password: ' });
  assert.deepEqual(ws.sent, ['1234\r']);
  ws.onmessage({ data: '\r\nAccess denied\r\n' });
  ws.onclose({ code: 1006 });
  await assert.rejects(refused, (err) => !err.busy && err.denied === true && /密码错误/.test(err.message));

  const opening = l.open('192.168.1.6', '5807');
  ws = FakeSocket.made[1];
  ws.onopen();
  await tick();
  ws.onmessage({ data: 'Password: ' });
  ws.onmessage({ data: '\r\nWebREPL connected\r\n>>> ' });
  await opening;
  assert.equal(l.size, 1);
  const closing = l.close('192.168.1.6');
  await closing;
  assert.equal(l.size, 0);
});
