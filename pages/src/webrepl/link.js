// The WebSocket link to the board's WebREPL: open and close, login,
// console text in and keys out, binary frames for the file protocol.
// The WebSocket class is passed in, so the same code runs in the page and
// under Node.

import {
  ConsoleTracker,
  INTERRUPT,
  PIECE_BYTES,
  encodeRunLine,
  encodePaste,
  looksLikePaste,
  splitPieces,
  echoBytes,
  utf8Bytes,
} from './console.js';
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
// A piece of input counts as read once its echo is back; a running program
// may read without echo, or not read at all, so a piece waits no longer.
export const PIECE_WAIT_MS = 1000;
// A board that takes the connection and never logs in (another device at that address, a board
// busy elsewhere) would keep the link connecting for minutes: it is given up after this long.
export const LOGIN_LIMIT_MS = 10000;

// Why a link closed that the user did not close, as a page message sent just before
// 设备连接断开, so the host can say it in its one box.
export const CLOSE_REASONS = Object.freeze({
  timeout: '连接超时',
  denied: '密码错误',
  busy: '小车忙',
  lost: '网络断开',
  unreachable: '无法连接',
});
export const LOGGED_IN = '登录成功';
const USER_CLOSE = '已断开设备连接';

// A link that the board's side dropped after a login is opened again, and logged in with the same
// password, within this time; else it counts as closed.
export const RECONNECT_MS = 5000;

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
    // defer(fn) runs fn soon, as a task of its own; without it each frame is handled at once.
    defer = null,
  }) {
    this.now = now;
    this.defer = defer;
    // Console text frames not handled yet, and whether their handling is due.
    this.inbox = [];
    this.inboxDue = false;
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
    // The host's password, kept while the link it was given for lasts, for logging in again.
    this.sessionPassword = null;
    this.reconnectTimer = null;
    this.closeCause = '';
    this.closeReason = '';
    this.closeTimer = null;
    this.loginTimer = null;
    this.opened = false; // the WebSocket of this link came up
    this.heard = false; // the board has sent console text on this link
    this.held = null; // input kept back while a transfer owns the REPL
    this.pending = []; // input pieces not sent yet
    this.piece = null; // the piece the board may still be reading: { need, got, timer }
    // True while the page itself has shown the REPL idle at its prompt and
    // nothing has been sent since: stores back to back need not prove it again.
    this.idleProven = false;
    // Whether the board takes raw-paste input; null until a board has answered.
    this.rawPaste = null;
    this.capture = null; // receives console text instead of the terminal
    this.waiters = new Set();
    this.closeListeners = new Set();
    this.settleListeners = []; // called once a reconnect has logged in again or given up
  }

  get reconnecting() {
    return this.reconnectTimer !== null;
  }

  // Resolves once no reconnect is under way: the link logged in again, or counts as closed.
  reconnectSettled() {
    return new Promise((resolve) => {
      if (!this.reconnecting) resolve();
      else this.settleListeners.push(resolve);
    });
  }

  settle() {
    const listeners = this.settleListeners;
    this.settleListeners = [];
    for (const fn of listeners) fn();
  }

  get loggedIn() {
    return this.state === OPEN && this.tracker.loggedIn;
  }

  get atPrompt() {
    return this.loggedIn && this.tracker.atPrompt;
  }

  // The host's link toggle: open if none is open, else close. A toggle while
  // the link is still closing is a second request to close it, never one to
  // open it again: the host counts the link as up until it hears it closed,
  // so a link reopened behind that report would be one the host never knew of.
  toggle(url) {
    if (this.state === CLOSED) this.open(url);
    else if (this.state !== CLOSING) this.close(USER_CLOSE);
  }

  // The host's connect: opens the link to url, whatever link there is. A link that never logged in
  // is dropped without a report (the host counts it as an attempt it now replaces); one that had
  // logged in is reported closed first, so the host never counts a link up that is gone.
  connect(url) {
    if (this.ws) {
      const ws = this.ws;
      if (this.tracker.loggedIn && this.state !== CLOSED) {
        this.closeCause = USER_CLOSE;
        this.closeReason = '';
        try {
          ws.close(1000);
        } catch (err) {
          // closing already
        }
        this.finish(ws);
      } else {
        this.abandon(ws);
      }
    }
    this.open(url);
  }

  abandon(ws) {
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    try {
      ws.close(1000);
    } catch (err) {
      // closing already
    }
    this.clearTimers();
    this.ws = null;
    this.state = CLOSED;
    this.capture = null;
    this.held = null;
    this.dropPending();
    for (const fn of [...this.closeListeners]) fn();
    this.wake();
  }

  clearTimers() {
    if (this.closeTimer !== null) this.timers.clearTimeout(this.closeTimer);
    this.closeTimer = null;
    if (this.loginTimer !== null) this.timers.clearTimeout(this.loginTimer);
    this.loginTimer = null;
    if (this.reconnectTimer !== null) this.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  open(url) {
    this.url = String(url);
    this.closeCause = '';
    this.closeReason = '';
    this.opened = false;
    this.heard = false;
    this.password = null;
    this.sessionPassword = null;
    this.rawPaste = null;
    this.dial();
  }

  // Opens a WebSocket to the link's address: for the host's open, and again for a reconnect.
  dial() {
    this.inbox = [];
    this.tracker.reset();
    this.decoder = new Utf8StreamDecoder();
    this.binary.clear();
    this.idleProven = false;
    this.dropPending();
    let ws;
    try {
      ws = new this.WebSocketImpl(this.url);
    } catch (err) {
      this.state = CLOSED;
      this.clearTimers();
      this.sessionPassword = null;
      this.notice(`连接地址无效：${this.url}`);
      this.onMessage(CLOSE_REASONS.unreachable);
      this.onMessage('设备连接断开');
      this.changed();
      return;
    }
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.state = CONNECTING;
    ws.onopen = () => this.handleOpen(ws);
    ws.onmessage = (ev) => this.handleFrame(ws, ev.data);
    // The close event that follows says what happened (handleClose).
    ws.onerror = () => {};
    ws.onclose = (ev) => this.handleClose(ws, ev);
    // A reconnect has its own, shorter limit (reconnect).
    if (this.reconnectTimer === null)
      this.loginTimer = this.timers.setTimeout(() => {
        this.loginTimer = null;
        if (ws !== this.ws || this.loggedIn || this.state === CLOSING) return;
        this.close('连接超时：小车没有回应', CLOSE_REASONS.timeout);
      }, LOGIN_LIMIT_MS);
    this.changed();
  }

  // reason: one of CLOSE_REASONS when the page gives the link up itself.
  close(cause, reason = '') {
    const ws = this.ws;
    if (!ws || this.state === CLOSING) return;
    this.closeCause = cause;
    this.closeReason = reason;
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
    this.opened = true;
    if (this.reconnectTimer !== null) {
      // Logging in again: the host counts the link as up all along.
      this.password = this.sessionPassword;
      this.changed();
      return;
    }
    this.notice(`已连接 ${this.url}`);
    this.changed();
    this.onMessage('设备连接成功');
  }

  // A board sends its console a few characters a frame, often one: tens of thousands of frames a
  // second from a program that prints without pause. Each frame only joins the inbox; the text of
  // all frames that came meanwhile is handled at once, in order, and always before a binary frame
  // or the link's close.
  handleFrame(ws, data) {
    if (ws !== this.ws) return;
    if (typeof data !== 'string') {
      this.takeInbox();
      this.binary.push(data);
      this.wake(true);
      return;
    }
    if (!this.defer) {
      this.consoleText(data);
      return;
    }
    this.inbox.push(data);
    if (this.inboxDue) return;
    this.inboxDue = true;
    this.defer(() => {
      this.inboxDue = false;
      if (ws === this.ws) this.takeInbox();
    });
  }

  takeInbox() {
    if (!this.inbox.length) return;
    const text = this.inbox.length === 1 ? this.inbox[0] : this.inbox.join('');
    this.inbox = [];
    this.consoleText(text);
  }

  consoleText(data) {
    const text = this.decoder.push(data);
    if (text) this.heard = true;
    if (this.piece) {
      this.piece.got += utf8Bytes(text);
      if (this.piece.got >= this.piece.need) this.pieceRead();
    }
    const wasLoggedIn = this.tracker.loggedIn;
    this.tracker.received(text);
    if (this.capture) this.capture(text);
    else this.onText(text);
    // Logged in again after a reconnect: the host counted the link as up all along.
    const relogin = !wasLoggedIn && this.tracker.loggedIn && this.reconnectTimer !== null;
    if (relogin) {
      this.timers.clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
      this.notice('已重新连接并登录');
    }
    if (!wasLoggedIn && this.tracker.passwordPrompted) this.sendPasswordIfDue();
    if (this.tracker.denied && !this.closeCause) {
      this.closeCause = '密码错误，设备拒绝登录';
      this.closeReason = CLOSE_REASONS.denied;
    }
    this.wake(true);
    this.changed();
    if (!wasLoggedIn && this.tracker.loggedIn) {
      if (this.loginTimer !== null) this.timers.clearTimeout(this.loginTimer);
      this.loginTimer = null;
      if (!relogin) this.onMessage(LOGGED_IN);
    }
    if (relogin) this.settle();
  }

  handleClose(ws, ev) {
    if (ws !== this.ws) return;
    this.takeInbox();
    if (ws !== this.ws) return;
    if (this.state === OPEN && this.tracker.loggedIn && this.sessionPassword !== null && this.reconnectTimer === null) {
      this.reconnect(ws);
      return;
    }
    if (!this.closeReason && this.closeCause !== USER_CLOSE) {
      // The board's side of the story, from what this link saw of it.
      if (this.tracker.denied) {
        this.closeCause = '密码错误，设备拒绝登录';
        this.closeReason = CLOSE_REASONS.denied;
      } else if (!this.opened) {
        this.closeCause = `无法连接到小车（${this.url}）`;
        this.closeReason = CLOSE_REASONS.unreachable;
      } else if (!this.heard) {
        // The board takes one client at a time: a second one gets the upgrade and is closed at once.
        this.closeCause = '小车正被另一台电脑连接';
        this.closeReason = CLOSE_REASONS.busy;
      } else {
        this.closeCause = '网络断开';
        this.closeReason = CLOSE_REASONS.lost;
      }
    }
    this.finish(ws);
  }

  // The board's side dropped a logged-in link the host did not close. A browser does so itself when
  // a text frame is not UTF-8, which the board sends whenever a program writes such bytes to its
  // console (the WebSocket standard requires the client to fail the link then), and the program
  // goes on running on the board. So the page opens the link again at once and logs in with the
  // same password, and says so; what was under way on the old link (a store) fails as on any
  // dropped link. Only when that fails too does the link count as closed.
  reconnect(ws) {
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    this.ws = null;
    this.state = CONNECTING;
    this.held = null;
    this.capture = null;
    const rest = this.decoder.flush();
    if (rest) this.onText(rest);
    for (const fn of [...this.closeListeners]) fn({ reconnecting: true });
    this.wake();
    this.notice('与设备的连接意外中断，正在重新连接并登录（程序输出了不是 UTF-8 编码的字节时，浏览器会这样断开连接）');
    this.closeCause = '';
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = null;
      const again = this.ws;
      if (again && !this.loggedIn) {
        this.closeCause = '连接中断后未能重新登录';
        this.closeReason = CLOSE_REASONS.lost;
        try {
          again.close();
        } catch (err) {
          // closed already
        }
        this.finish(again);
      }
    }, RECONNECT_MS);
    this.dial();
  }

  finish(ws) {
    if (ws !== this.ws) return;
    this.takeInbox();
    this.clearTimers();
    this.sessionPassword = null;
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    this.ws = null;
    this.state = CLOSED;
    this.password = null;
    this.held = null;
    this.capture = null;
    this.idleProven = false;
    this.dropPending();
    const rest = this.decoder.flush();
    if (rest) this.onText(rest);
    this.notice(`设备连接断开：${this.closeCause}`);
    for (const fn of [...this.closeListeners]) fn();
    this.wake();
    this.changed();
    if (this.closeReason) this.onMessage(this.closeReason);
    this.onMessage('设备连接断开');
    this.settle();
  }

  // The password is kept only until the board has asked for it.
  setPassword(pw) {
    if (this.state !== OPEN || this.tracker.loggedIn) return;
    this.password = String(pw);
    this.sessionPassword = this.password;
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
    if (looksLikePaste(data) && this.atPrompt) this.input(encodePaste(data), { paste: true });
    else this.input(data);
  }

  // The host's runcode text, as one REPL line.
  runLine(text) {
    // Before the login a line would go to the password prompt and become the password.
    if (!this.loggedIn) {
      this.notice('设备未连接，无法运行');
      return false;
    }
    this.input(encodeRunLine(text));
    return true;
  }

  // Types a line that restarts the board. The link the restart ends is not logged in again: the
  // board starts afresh (its settings may have changed, its password too) and is connected anew.
  restartLine(text) {
    if (!this.runLine(text)) return false;
    this.sessionPassword = null;
    return true;
  }

  // A line of the page's own, sent only while the REPL waits idle at its prompt with nothing
  // typed or to be typed, and no store owns the REPL; true when it went.
  sendPageLine(line) {
    if (!this.atPrompt || this.held !== null || this.piece || this.pending.length) return false;
    this.input(line);
    return true;
  }

  // Input goes to the board in pieces it can take: each piece once the board
  // has echoed the one before. A Ctrl-C alone goes at once, and input still
  // waiting is dropped: it would only run after the stop. `paste`: the text
  // is a paste-mode block, whose echo differs from typed keys'.
  input(data, { paste = false } = {}) {
    if (this.state !== OPEN || !data) return;
    if (this.held !== null) {
      if (this.held.length + data.length <= HELD_INPUT_MAX) this.held += data;
      return;
    }
    this.idleProven = false;
    if (data === INTERRUPT) {
      this.dropPending();
      this.tracker.sent();
      this.sendNow(data);
      return;
    }
    for (const text of splitPieces(data)) this.pending.push({ text, paste });
    this.pumpInput();
  }

  pumpInput() {
    if (this.piece || !this.pending.length || this.state !== OPEN) return;
    // Keys typed meanwhile travel together, up to one piece.
    const first = this.pending.shift();
    let text = first.text;
    while (
      this.pending.length &&
      this.pending[0].paste === first.paste &&
      utf8Bytes(text) + utf8Bytes(this.pending[0].text) <= PIECE_BYTES
    ) {
      text += this.pending.shift().text;
    }
    this.piece = { need: echoBytes(text, first.paste), got: 0, timer: null };
    this.piece.timer = this.timers.setTimeout(() => this.pieceRead(), PIECE_WAIT_MS);
    this.tracker.sent();
    this.sendNow(text);
  }

  pieceRead() {
    if (!this.piece) return;
    this.timers.clearTimeout(this.piece.timer);
    this.piece = null;
    this.pumpInput();
  }

  dropPending() {
    this.pending = [];
    if (this.piece) this.timers.clearTimeout(this.piece.timer);
    this.piece = null;
  }

  sendNow(data) {
    if (this.ws && this.state === OPEN) this.ws.send(data);
  }

  // Used by transfers, which keep to what the board can take themselves:
  // bypasses held input.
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

  // A transfer takes the REPL over: what was still to be typed is dropped (the
  // transfer interrupts whatever it was for); what is typed meanwhile waits.
  holdInput() {
    if (this.held === null) this.held = '';
    this.dropPending();
  }

  releaseInput() {
    const data = this.held;
    this.held = null;
    if (data) this.input(data);
  }

  // The page's own exchange has just ended at a prompt that it proved idle,
  // with the user's input held back meanwhile.
  markAtPrompt() {
    this.tracker.backAtPrompt();
    this.idleProven = true;
    this.changed();
  }

  // ---- what transfers need of the link ----

  // Bytes of binary frames from the board as one stream, whatever the frame borders.
  clearBinary() {
    this.binary.clear();
  }

  // The next n bytes; the wait fails after stallMs without a frame from the board.
  takeBytes(n, stallMs, what) {
    return this.waitFor(() => (this.binary.length >= n ? this.binary.take(n) : undefined), stallMs, what, {
      stall: true,
    });
  }

  // Sends console input of the page's own and waits until check(text) on the console text since
  // then gives an answer; that text stays out of the terminal. With `stall` the limit counts from
  // the board's last frame, else from the start. With `keep`, check sees only the last `keep`
  // characters: a program that goes on printing meanwhile costs no more with every frame.
  exchange(input, check, limitMs, what, { stall = true, keep = Infinity } = {}) {
    let text = '';
    this.capture = (t) => {
      text += t;
      if (text.length > 2 * keep) text = text.slice(-keep);
    };
    this.sendRaw(input);
    const done = () => {
      this.capture = null;
    };
    return this.waitFor(() => check(text), limitMs, what, { stall }).then(
      (value) => {
        done();
        return value;
      },
      (err) => {
        done();
        throw err;
      },
    );
  }

  onClosed(fn) {
    this.closeListeners.add(fn);
    return () => this.closeListeners.delete(fn);
  }

  // Resolves once check() returns something other than undefined; rejects
  // when the link closes or after timeoutMs. With `stall`, the time counts
  // from the board's last frame: a wait that keeps receiving never ends.
  waitFor(check, timeoutMs, what, { stall = false } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = { check, resolve, reject, timer: null };
      const settle = () => {
        this.waiters.delete(waiter);
        if (waiter.timer !== null) this.timers.clearTimeout(waiter.timer);
      };
      const arm = () => {
        waiter.timer = this.timers.setTimeout(
          () => {
            settle();
            reject(new Error(`等待${what}超时`));
          },
          Math.max(0, timeoutMs),
        );
      };
      if (stall) {
        waiter.activity = () => {
          this.timers.clearTimeout(waiter.timer);
          arm();
        };
      }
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
      arm();
      this.waiters.add(waiter);
      waiter.run();
    });
  }

  // `activity`: a frame came from the board.
  wake(activity = false) {
    for (const w of [...this.waiters]) {
      if (activity && w.activity) w.activity();
      w.run();
    }
  }

  notice(text) {
    this.onNotice(text);
  }

  changed() {
    this.onChange();
  }
}
