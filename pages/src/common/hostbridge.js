// The one way every page talks to the desktop host.
//
// Host to page: before each call that needs text, the host runs
// `window.__hostPlaced = "<JSON literal>";` and then the call, so the call
// reads the text placed just before it even when several (place, call) pairs
// arrive back to back. The bridge property `strValue` has no change signal,
// so the page's copy of it is only the value seen when the channel came up;
// it is the fallback for a host that places text on the bridge alone.
//
// Page to host: assigning `bridge.strValue` emits the host's message signal.
// Messages written before the channel is up are queued and sent in order.
// The answer to a host's request that waits for it (`reply`) goes through the
// bridge's `pagereply(tag, text)`, the tag being the one the request named.
// A page cannot write files, so data the user saves (the plotter's CSV) goes
// to the host's one call for it, `saveplotdata(text)`, which asks where.

// 程序运行结束 comes from the REPL page: a program started by a host run line
// has ended by itself and the board is back at its prompt. 设备连接成功 says the
// link is open (the host then hands over the password), 登录成功 that the board
// took it. A link that closed without the user asking is preceded by its
// reason: 连接超时, 密码错误, 小车忙 (another client has the board), 网络断开,
// 无法连接.
export const PAGE_MESSAGES = Object.freeze([
  '设备连接成功',
  '设备连接断开',
  '下载成功',
  '下载失败',
  'runcode',
  '代码变化',
  '程序运行结束',
  '登录成功',
  '连接超时',
  '密码错误',
  '小车忙',
  '网络断开',
  '无法连接',
]);

export function createHostBridge(win = globalThis) {
  let bridge = null;
  // Writing the property also overwrites the channel's local cache of it,
  // so the host's value is remembered separately, before any write.
  let initialStrValue = '';
  const pending = [];
  const pendingReplies = [];
  const sent = [];

  function placedText() {
    const placed = win.__hostPlaced;
    if (typeof placed === 'string') return placed;
    return initialStrValue;
  }

  function write(text) {
    sent.push(text);
    if (sent.length > 100) sent.shift();
    bridge.strValue = text;
  }

  function send(text) {
    if (!PAGE_MESSAGES.includes(text)) {
      throw new Error(`not a page message: ${text}`);
    }
    if (bridge) write(text);
    else pending.push(text);
  }

  function reply(tag, text) {
    if (bridge) bridge.pagereply(String(tag), String(text));
    else pendingReplies.push([String(tag), String(text)]);
  }

  // False when no host takes it (a plain browser, a channel not up yet).
  function savePlotData(text) {
    if (!bridge || typeof bridge.saveplotdata !== 'function') return false;
    bridge.saveplotdata(String(text));
    return true;
  }

  function attach(obj) {
    bridge = obj;
    const v = obj.strValue;
    initialStrValue = typeof v === 'string' ? v : '';
    while (pending.length) write(pending.shift());
    while (pendingReplies.length) obj.pagereply(...pendingReplies.shift());
  }

  // Outside the host (a plain browser, a test) there is no transport: the
  // page still works and its messages stay queued.
  function connect() {
    const QWebChannel = win.QWebChannel;
    const transport = win.qt && win.qt.webChannelTransport;
    if (typeof QWebChannel !== 'function' || !transport) return false;
    new QWebChannel(transport, (channel) => {
      const obj = channel.objects.bridge;
      if (obj) attach(obj);
    });
    return true;
  }

  return {
    placedText,
    send,
    reply,
    savePlotData,
    attach,
    connect,
    get ready() {
      return bridge !== null;
    },
    get pendingCount() {
      return pending.length;
    },
    get sentMessages() {
      return sent.slice();
    },
  };
}
