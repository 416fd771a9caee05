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
    this.closeTimer = null;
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
    else if (this.state !== CLOSING) this.close('已断开设备连接');
  }

  open(url) {
    this.url = String(url);
    this.tracker.reset();
    this.decoder = new Utf8StreamDecoder();
    this.binary.clear();
    this.closeCause = '';
    this.password = null;
    this.idleProven = false;
    this.rawPaste = null;
    this.dropPending();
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
        this.closeCause = this.state === CONNECTING ? `无法连接到设备（${this.url}）` : '连接出错';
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
      this.wake(true);
      return;
    }
    const text = this.decoder.push(data);
    if (this.piece) {
      this.piece.got += utf8Bytes(text);
      if (this.piece.got >= this.piece.need) this.pieceRead();
    }
    const wasLoggedIn = this.tracker.loggedIn;
    this.tracker.received(text);
    if (this.capture) this.capture(text);
    else this.onText(text);
    if (!wasLoggedIn && this.tracker.passwordPrompted) this.sendPasswordIfDue();
    if (this.tracker.denied && !this.closeCause) this.closeCause = '密码错误，设备拒绝登录';
    this.wake(true);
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
    this.idleProven = false;
    this.dropPending();
    const rest = this.decoder.flush();
    if (rest) this.onText(rest);
    this.notice(`设备连接断开：${this.closeCause}`);
    for (const fn of [...this.closeListeners]) fn();
    this.wake();
    this.changed();
    this.onMessage('设备连接断开');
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
    if (looksLikePaste(data) && this.atPrompt) this.input(encodePaste(data), { paste: true });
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
  // the board's last frame, else from the start.
  exchange(input, check, limitMs, what, { stall = true } = {}) {
    let text = '';
    this.capture = (t) => {
      text += t;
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
