// The WebSocket link to the board's WebREPL: open and close, login,
// console text in and keys out, binary frames for the file protocol.
// The WebSocket class is passed in, so the same code runs in the page and
// under Node.

import { ConsoleTracker, encodeRunLine, encodePaste, looksLikePaste } from './console.js';
import { Utf8StreamDecoder } from './utf8.js';
import { ByteQueue } from './fileproto.js';

export const CLOSED = 'closed';
export const CONNECTING = 'connecting';
export const OPEN = 'open';
export const CLOSING = 'closing';

// A close frame is answered at once by the board; a link that has not
// closed by then is given up.
const CLOSE_GRACE_MS = 3000;
const HELD_INPUT_MAX = 4096;

export class LinkDropped extends Error {}

export class ReplLink {
  constructor({
    WebSocketImpl,
    onText = () => {},
    onNotice = () => {},
    onMessage = () => {},
    onChange = () => {},
    timers = {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
    },
    now = () => Date.now(),
  }) {
    this.now = now;
    this.lastSentAt = 0;
    this.lastReceivedAt = 0;
    this.WebSocketImpl = WebSocketImpl;
    this.onText = onText;
    this.onNotice = onNotice;
    this.onMessage = onMessage;
    this.onChange = onChange;
    this.timers = timers;

    this.state = CLOSED;
    this.url = '';
    this.ws = null;
    this.tracker = new ConsoleTracker();
    this.decoder = new Utf8StreamDecoder();
    this.binary = new ByteQueue();
    this.password = null;
    this.closeCause = '';
    this.pendingOpen = null;
    this.closeTimer = null;
    this.held = null; // input kept back while a transfer owns the REPL
    this.capture = null; // receives console text instead of the terminal
    this.waiters = new Set();
    this.closeListeners = new Set();
  }

  get loggedIn() {
    return this.state === OPEN && this.tracker.loggedIn;
  }

  get atPrompt() {
    return this.loggedIn && this.tracker.atPrompt;
  }

  // At the prompt, and quiet for a while since the last input and output:
  // a prompt can answer an earlier line while a later one is still on its
  // way to the REPL, and that line's echo then follows within moments.
  settledAtPrompt(quietMs) {
    const now = this.now();
    return this.atPrompt && now - this.lastSentAt >= quietMs && now - this.lastReceivedAt >= quietMs;
  }

  // The host's link toggle: open if none is open, else close.
  toggle(url) {
    if (this.state === CLOSED) this.open(url);
    else if (this.state === CLOSING) this.pendingOpen = url;
    else this.close('已断开设备连接');
  }

  open(url) {
    this.url = String(url);
    this.tracker.reset();
    this.decoder = new Utf8StreamDecoder();
    this.binary.clear();
    this.closeCause = '';
    this.password = null;
    let ws;
    try {
      ws = new this.WebSocketImpl(this.url);
    } catch (err) {
      this.notice(`连接地址无效：${this.url}`);
      this.onMessage('设备连接断开');
      this.changed();
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.state = CONNECTING;
    ws.onopen = () => this.handleOpen(ws);
    ws.onmessage = (ev) => this.handleFrame(ws, ev.data);
    ws.onerror = () => {
      if (ws === this.ws && !this.closeCause) {
        this.closeCause =
          this.state === CONNECTING ? `无法连接到设备（${this.url}）` : '连接出错';
      }
    };
    ws.onclose = (ev) => this.handleClose(ws, ev);
    this.changed();
  }

  close(cause) {
    const ws = this.ws;
    if (!ws || this.state === CLOSING) return;
    this.closeCause = cause;
    this.state = CLOSING;
    try {
      ws.close(1000);
    } catch (err) {
      // already closing on its own; the close event follows
    }
    this.closeTimer = this.timers.setTimeout(() => this.finish(ws), CLOSE_GRACE_MS);
    this.changed();
  }

  handleOpen(ws) {
    if (ws !== this.ws || this.state !== CONNECTING) return;
    this.state = OPEN;
    this.notice(`已连接 ${this.url}`);
    this.changed();
    this.onMessage('设备连接成功');
  }

  handleFrame(ws, data) {
    if (ws !== this.ws) return;
    if (typeof data !== 'string') {
      this.binary.push(data);
      this.wake();
      return;
    }
    this.lastReceivedAt = this.now();
    const text = this.decoder.push(data);
    const wasLoggedIn = this.tracker.loggedIn;
    this.tracker.received(text);
    if (this.capture) this.capture(text);
    else this.onText(text);
    if (!wasLoggedIn && this.tracker.passwordPrompted) this.sendPasswordIfDue();
    if (this.tracker.denied && !this.closeCause) this.closeCause = '密码错误，设备拒绝登录';
    this.wake();
    this.changed();
  }

  handleClose(ws, ev) {
    if (ws !== this.ws) return;
    if (!this.closeCause) {
      this.closeCause = this.tracker.denied
        ? '密码错误，设备拒绝登录'
        : `连接被关闭${ev && ev.code ? `（代码 ${ev.code}）` : ''}`;
    }
    this.finish(ws);
  }

  finish(ws) {
    if (ws !== this.ws) return;
    if (this.closeTimer !== null) this.timers.clearTimeout(this.closeTimer);
    this.closeTimer = null;
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    this.ws = null;
    this.state = CLOSED;
    this.password = null;
    this.held = null;
    this.capture = null;
    const rest = this.decoder.flush();
    if (rest) this.onText(rest);
    this.notice(`设备连接断开：${this.closeCause}`);
    for (const fn of [...this.closeListeners]) fn();
    this.wake();
    this.changed();
    this.onMessage('设备连接断开');
    if (this.pendingOpen !== null) {
      const url = this.pendingOpen;
      this.pendingOpen = null;
      this.open(url);
    }
  }

  // The password is kept only until the board has asked for it.
  setPassword(pw) {
    if (this.state !== OPEN || this.tracker.loggedIn) return;
    this.password = String(pw);
    this.sendPasswordIfDue();
  }

  sendPasswordIfDue() {
    if (this.password === null || !this.tracker.passwordPrompted) return;
    if (this.tracker.loggedIn || this.tracker.denied) return;
    const pw = this.password;
    this.password = null;
    this.sendNow(`${pw}\r`);
  }

  // Keys and pastes from the terminal.
  typeInput(data) {
    if (looksLikePaste(data) && this.atPrompt) this.input(encodePaste(data));
    else this.input(data);
  }

  // The host's runcode text, as one REPL line.
  runLine(text) {
    if (this.state !== OPEN) {
      this.notice('设备未连接，无法运行');
      return false;
    }
    this.input(encodeRunLine(text));
    return true;
  }

  input(data) {
    if (this.state !== OPEN || !data) return;
    if (this.held) {
      if (this.held.length + data.length <= HELD_INPUT_MAX) this.held += data;
      return;
    }
    this.tracker.sent();
    this.sendNow(data);
  }

  // Only the login's greeting shows a prompt so far: an Enter tells whether the REPL really waits
  // there (a new prompt follows at once) or a program runs (the Enter waits in its buffer).
  probePrompt() {
    if (this.tracker.fresh && this.held === null) this.input('\r');
  }

  sendNow(data) {
    this.lastSentAt = this.now();
    if (this.ws && this.state === OPEN) this.ws.send(data);
  }

  // Used by transfers: bypasses held input.
  sendRaw(text) {
    this.tracker.sent();
    this.sendNow(text);
  }

  sendBinary(bytes) {
    if (this.ws && this.state === OPEN) this.ws.send(bytes);
  }

  get bufferedAmount() {
    return this.ws ? this.ws.bufferedAmount || 0 : 0;
  }

  holdInput() {
    if (this.held === null) this.held = '';
  }

  releaseInput() {
    const data = this.held;
    this.held = null;
    if (data) this.input(data);
  }

  // The page's own raw-REPL exchange has just ended at the prompt, with the
  // user's input held back meanwhile: nothing else is on its way, so the
  // REPL counts as quiet already (input released after this is sent anew).
  markAtPrompt() {
    this.tracker.backAtPrompt();
    this.lastSentAt = -Infinity;
    this.lastReceivedAt = -Infinity;
    this.changed();
  }

  onClosed(fn) {
    this.closeListeners.add(fn);
    return () => this.closeListeners.delete(fn);
  }

  // Resolves once check() returns something other than undefined; rejects
  // when the link closes or after timeoutMs.
  waitFor(check, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const waiter = { check, resolve, reject, timer: null };
      const settle = () => {
        this.waiters.delete(waiter);
        if (waiter.timer !== null) this.timers.clearTimeout(waiter.timer);
      };
      waiter.run = () => {
        let value;
        try {
          value = check();
        } catch (err) {
          settle();
          reject(err);
          return;
        }
        if (value !== undefined) {
          settle();
          resolve(value);
        } else if (this.state !== OPEN) {
          settle();
          reject(new LinkDropped('连接已断开'));
        }
      };
      waiter.timer = this.timers.setTimeout(() => {
        settle();
        reject(new Error(`等待${what}超时`));
      }, Math.max(0, timeoutMs));
      this.waiters.add(waiter);
      waiter.run();
    });
  }

  wake() {
    for (const w of [...this.waiters]) w.run();
  }

  notice(text) {
    this.onNotice(text);
  }

  changed() {
    this.onChange();
  }
}
