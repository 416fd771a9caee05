// One WebREPL link per board, for the class page: open and log in, store,
// read, stop and close, each a promise. The link, the safe store, the reader
// and the stop are the REPL page's own, passed in, so the same code runs in
// the page and under Node.

import { CLOSE_REASONS } from '../webrepl/link.js';

const CONNECT_MS = 10000;
const LOGIN_MS = 10000;
const CLOSE_MS = 5000;

export class BoardError extends Error {
  constructor(message, { busy = false, denied = false } = {}) {
    super(message);
    this.known = true;
    this.busy = busy;
    this.denied = denied;
  }
}

// The board addresses the host lists: IPv4 in dotted form only, so nothing
// else ever becomes part of a link address.
export function linkAddress(address) {
  const text = String(address);
  const parts = text.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^(0|[1-9]\d{0,2})$/.test(p) && Number(p) <= 255)) {
    throw new BoardError(`不是小车的地址：${text.slice(0, 40)}`);
  }
  return `ws://${text}:8266/`;
}

export class BoardLinks {
  constructor({ makeLink, store, read, settle, timers = globalThis }) {
    this.makeLink = makeLink;
    this.storeFn = store;
    this.readFn = read;
    this.settleFn = settle;
    this.timers = timers;
    this.boards = new Map(); // address -> { link, events: Set of message listeners }
  }

  get size() {
    return this.boards.size;
  }

  // Resolves once logged in; a board that closes the link before it asks for
  // the password serves another client already (WebREPL takes one).
  async open(address, password) {
    const url = linkAddress(address);
    const had = this.boards.get(address);
    if (had && had.link.loggedIn) return;
    if (had) this.drop(address);
    const entry = { link: null, listeners: new Set() };
    entry.link = this.makeLink({
      onMessage: (m) => {
        for (const fn of [...entry.listeners]) fn(m);
      },
    });
    this.boards.set(address, entry);
    const link = entry.link;
    const opened = await new Promise((resolve) => {
      const done = (value) => {
        entry.listeners.delete(listen);
        this.timers.clearTimeout(timer);
        resolve(value);
      };
      const listen = (m) => {
        if (m === '设备连接成功') done(true);
        else if (m === '设备连接断开') done(false);
      };
      const timer = this.timers.setTimeout(() => done(false), CONNECT_MS);
      entry.listeners.add(listen);
      link.open(url);
    });
    if (!opened) {
      const cause = link.closeCause || '连接超时';
      this.drop(address);
      throw new BoardError(`无法连接：${cause}`);
    }
    link.setPassword(String(password));
    try {
      await link.waitFor(() => (link.loggedIn ? true : undefined), LOGIN_MS, '登录');
    } catch (err) {
      const { closeReason, closeCause } = link;
      const prompted = link.tracker.passwordPrompted;
      this.drop(address);
      if (closeReason === CLOSE_REASONS.denied) throw new BoardError('密码错误', { denied: true });
      // The board takes one client: a second one is closed before it is asked for a password.
      if (closeReason === CLOSE_REASONS.busy || !prompted) throw new BoardError('正被其他电脑连接', { busy: true });
      throw new BoardError(`登录失败：${closeCause || err.message}`);
    }
  }

  linkOf(address) {
    const entry = this.boards.get(address);
    if (!entry || !entry.link.loggedIn) throw new BoardError('连接已断开');
    return entry.link;
  }

  // Stores bytes under a name with the REPL page's safe store.
  async store(address, name, data, progress = () => {}) {
    const link = this.linkOf(address);
    try {
      await this.storeFn(
        link,
        { name: String(name), data },
        { progress: (phase, f) => progress(phase === '写入' ? f : phase === '替换' ? 1 : 0) },
      );
    } catch (err) {
      if (err && err.desync) link.close(`文件传输出错（${err.message}）`);
      throw err;
    }
  }

  async read(address, names) {
    return this.readFn(this.linkOf(address), names.map(String));
  }

  // Brings the board to an idle prompt: the program is interrupted and the
  // firmware's end reset switches timers and outputs off.
  async stop(address) {
    const link = this.linkOf(address);
    link.idleProven = false;
    await this.settleFn(link);
  }

  // Types a line that restarts the board; the link it ends is not logged in again.
  async line(address, text) {
    const link = this.linkOf(address);
    if (!link.restartLine(String(text))) throw new BoardError('连接已断开');
  }

  async close(address) {
    const entry = this.boards.get(address);
    if (!entry) return;
    const link = entry.link;
    if (link.state !== 'closed') {
      await new Promise((resolve) => {
        const timer = this.timers.setTimeout(resolve, CLOSE_MS);
        const off = link.onClosed(() => {
          off();
          this.timers.clearTimeout(timer);
          resolve();
        });
        link.close('已断开设备连接');
      });
    }
    if (this.boards.get(address) === entry) this.boards.delete(address);
  }

  drop(address) {
    const entry = this.boards.get(address);
    if (!entry) return;
    this.boards.delete(address);
    if (entry.link.state !== 'closed') entry.link.close('已断开设备连接');
  }

  closeAll() {
    for (const address of [...this.boards.keys()]) this.drop(address);
  }
}
