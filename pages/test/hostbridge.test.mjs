import test from 'node:test';
import assert from 'node:assert/strict';
import { createHostBridge, PAGE_MESSAGES } from '../src/common/hostbridge.js';

// The channel's object as the page sees it: a property whose writes go to the
// host and which is never refreshed by the host.
function channelObject(initial) {
  const written = [];
  let cache = initial;
  return {
    written,
    get strValue() {
      return cache;
    },
    set strValue(v) {
      cache = v;
      written.push(v);
    },
  };
}

test('each call reads the text placed just before it', () => {
  const win = {};
  const host = createHostBridge(win);
  host.attach(channelObject('old'));
  const texts = ['a', '', '中文\n第二行', '"quoted"', 'x'.repeat(100000), '\u0000nul', 'b', 'c'];
  const seen = [];
  for (const t of texts) {
    win.__hostPlaced = t;
    seen.push(host.placedText());
  }
  assert.deepEqual(seen, texts);
});

test('without a placement the bridge value from set-up is read, also after a message', () => {
  const host = createHostBridge({});
  assert.equal(host.placedText(), '', 'before the channel is up');
  host.attach(channelObject('placed by host'));
  host.send('下载成功');
  assert.equal(host.placedText(), 'placed by host');
});

test('messages wait for the channel and keep their order', () => {
  const host = createHostBridge({});
  host.send('设备连接成功');
  host.send('下载失败');
  assert.equal(host.pendingCount, 2);
  const obj = channelObject('');
  host.attach(obj);
  host.send('设备连接断开');
  assert.deepEqual(obj.written, ['设备连接成功', '下载失败', '设备连接断开']);
  assert.equal(host.pendingCount, 0);
});

test('only the host vocabulary can be sent', () => {
  const host = createHostBridge({});
  for (const m of PAGE_MESSAGES) assert.doesNotThrow(() => host.send(m));
  assert.throws(() => host.send('password 5807'));
});

test('connect needs the host transport', () => {
  assert.equal(createHostBridge({}).connect(), false);
  let made = null;
  const win = {
    qt: { webChannelTransport: {} },
    QWebChannel: function QWebChannel(transport, cb) {
      made = transport;
      cb({ objects: { bridge: channelObject('t') } });
    },
  };
  const host = createHostBridge(win);
  assert.equal(host.connect(), true);
  assert.equal(made, win.qt.webChannelTransport);
  assert.equal(host.ready, true);
  assert.equal(host.placedText(), 't');
});

test('replies to the host go by pagereply with their tag, in order, also those made before the channel', () => {
  const host = createHostBridge({});
  host.reply('t1', '{"ok":true}');
  host.reply(2, 'second');
  const replies = [];
  const obj = channelObject('');
  obj.pagereply = (tag, text) => replies.push([tag, text]);
  host.attach(obj);
  host.reply('t3', '');
  assert.deepEqual(replies, [
    ['t1', '{"ok":true}'],
    ['2', 'second'],
    ['t3', ''],
  ]);
  assert.deepEqual(obj.written, [], 'a reply is no page message');
});

test('plot data goes to the host call made for it, and nowhere without a host', () => {
  const host = createHostBridge({});
  assert.equal(host.savePlotData('序号,a\r\n1,2\r\n'), false, 'before the channel is up');
  const obj = channelObject('');
  obj.saved = [];
  obj.saveplotdata = (text) => obj.saved.push(text);
  host.attach(obj);
  assert.equal(host.savePlotData('序号,a\r\n1,2\r\n'), true);
  assert.deepEqual(obj.saved, ['序号,a\r\n1,2\r\n']);
  assert.deepEqual(obj.written, [], 'it is no page message');
});
