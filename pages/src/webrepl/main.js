// REPL page: the terminal, the link to the board and the functions the
// host calls. The only file of this page with side effects.

import '../common/polyfills.js';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';
import './webrepl.css';
import { createHostBridge } from '../common/hostbridge.js';
import { ReplLink, CLOSED, CONNECTING, OPEN, CLOSING } from './link.js';
import { TransferQueue } from './transfer.js';
import { ConsoleView } from './consoleview.js';
import { RUN_COMMAND } from './console.js';
import { utf8Encode } from './utf8.js';
import { createPlotPanel } from './plotpanel.js';
import { TerminalWriter } from './termwriter.js';

function utf8Text(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (err) {
    return false;
  }
}

// The page:* marks time the start-up's steps for the benchmarks (bench/README.md).
performance.mark('page:modules');
const host = createHostBridge(window);

const term = new Terminal({
  cursorBlink: true,
  // A wide (CJK) character takes two cells; its glyph must be exactly two cells wide too, or
  // Chinese text shows with gaps ("你 好"). WenQuanYi Zen Hei Mono has both in one font: Latin at
  // half an em, CJK at one em (WenQuanYi Micro Hei Mono's Latin is 0.6 em, which leaves gaps).
  // The others are for systems without it.
  fontFamily: '"WenQuanYi Zen Hei Mono", "DejaVu Sans Mono", Consolas, "Microsoft YaHei", monospace',
  fontSize: 14,
  scrollback: 5000,
  theme: { background: '#1e1e1e', foreground: '#e6e6e6' },
});
const fit = new FitAddon();
term.loadAddon(fit);
term.open(document.getElementById('terminal'));

function refit() {
  try {
    fit.fit();
  } catch (err) {
    // a view without size yet; the next resize fits it
  }
}
performance.mark('page:open');
refit();
performance.mark('page:fit');
new ResizeObserver(refit).observe(document.getElementById('terminal'));

// Everything for the terminal goes through one writer, in order, at most once a frame.
const writer = new TerminalWriter({ write: (text, done) => term.write(text, done) });

// Local lines start on a fresh line of their own.
let lastChar = '\n';
function show(text) {
  if (!text) return;
  lastChar = text[text.length - 1];
  writer.push(text);
}
// A local line written while the REPL waits at its prompt would leave the
// user typing on a line without one, so the prompt is shown again.
function notice(text, warn = false) {
  // Console text held back a moment (a possible echo of the host's) comes first.
  if (consoleView) consoleView.release();
  const colour = warn ? '\x1b[31m' : '\x1b[33m';
  show(`${lastChar === '\n' ? '' : '\r\n'}${colour}[${text}]\x1b[0m\r\n`);
  if (link && link.atPrompt) show('>>> ');
}

const plot = createPlotPanel({ host, onChange: () => update() });

// What the board prints: the terminal shows it all, and the plotter takes
// its number lines. The page's own exchanges with the board never come here.
function boardText(text) {
  output.received += text.length;
  show(text);
  plot.push(text);
}

const state = {
  link: CLOSED,
  url: '',
  loggedIn: false,
  atPrompt: false,
  transfer: { current: null, phase: '', fraction: 0, queued: 0, done: 0, failed: 0 },
  messages: [],
};
window.__replState = state;
// How much console text came, and what the terminal took of it (for tests and benchmarks).
const output = { received: 0 };
Object.defineProperty(state, 'output', {
  enumerable: true,
  get() {
    return { received: output.received, written: writer.written, skipped: writer.skipped, idle: writer.idle };
  },
});
// The plotter's state as tests read it, taken when read: board text can reach the
// plotter after the last link change (the console view holds some back for a moment).
Object.defineProperty(state, 'plot', {
  enumerable: true,
  get() {
    const p = plot.state;
    return {
      visible: p.visible,
      paused: p.paused,
      loaded: p.loaded,
      failed: p.failed,
      drawn: p.drawn === plot.data.version,
      saves: p.saves,
      axes: plot.axisLabels(),
      lines: plot.data.lines,
      series: plot.data.series.map((s) => ({ name: s.name, points: s.xs.length, last: s.ys[s.ys.length - 1] })),
    };
  },
});

const statusLink = document.getElementById('link-state');
const statusTransfer = document.getElementById('transfer');
const bar = document.getElementById('transfer-bar');
let lastResult = '';
// Once the stores are done, their last outcome stays on the status line for
// a moment; then the line shows the link alone again (a failure is in the
// terminal too, and the host reports each outcome itself).
const RESULT_SHOWN_MS = 4000;
let resultTimer = null;
const barFill = document.getElementById('transfer-fill');

function send(message) {
  state.messages.push(message);
  if (state.messages.length > 50) state.messages.shift();
  host.send(message);
}

let link;
let queue;
let consoleView = null;

function update() {
  state.link = link.state;
  state.url = link.url;
  state.loggedIn = link.loggedIn;
  state.atPrompt = link.atPrompt;
  if (queue) {
    const t = state.transfer;
    t.current = queue.current ? queue.current.name : null;
    t.phase = queue.current ? queue.phase : '';
    t.fraction = queue.current ? queue.fraction : 0;
    t.queued = queue.queued;
    t.done = queue.done;
    t.failed = queue.failed;
  }
  const labels = {
    [CLOSED]: '未连接',
    [CONNECTING]: `正在连接 ${link.url}`,
    [OPEN]: link.loggedIn ? `已连接 ${link.url}` : `已连接 ${link.url}，等待登录`,
    [CLOSING]: '正在断开',
  };
  // Called for every frame from the board: the page's elements change only when what they
  // show does.
  setText(statusLink, labels[link.state]);
  setClass(statusLink, link.loggedIn ? 'online' : link.state === CLOSED ? 'offline' : 'busy');

  if (link.state === CLOSED) plot.linkClosed();
  const t = state.transfer;
  // A store stops whatever the board runs (its timers too) before it writes.
  if (t.current && consoleView && consoleView.running) consoleView.endRun();
  if (t.current) {
    const more = t.queued ? `，还有 ${t.queued} 个文件` : '';
    // Rounded down: 100 % only for what is complete.
    const percent = Math.floor(t.fraction * 100);
    setText(statusTransfer, `下载 ${t.current}：${t.phase} ${percent}%${more}`);
    setHidden(bar, false);
    setWidth(barFill, `${percent}%`);
    if (resultTimer !== null) clearTimeout(resultTimer);
    resultTimer = null;
  } else {
    setText(statusTransfer, lastResult);
    setHidden(bar, true);
    if (lastResult && resultTimer === null) {
      resultTimer = setTimeout(() => {
        resultTimer = null;
        lastResult = '';
        update();
      }, RESULT_SHOWN_MS);
    }
  }
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}
function setClass(el, name) {
  if (el.className !== name) el.className = name;
}
function setHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}
function setWidth(el, width) {
  if (el.style.width !== width) el.style.width = width;
}

// The host's Run and Stop lines stay out of the terminal; the host hears when
// a program it started has ended by itself.
consoleView = new ConsoleView({
  show: boardText,
  onRunEnded: () => send('程序运行结束'),
  // Asking whether a program's timers still run must never mix with the user's typing or a store.
  probe: (line) => link.sendPageLine(line),
});

// A task of its own, soon: the console frames that arrive meanwhile are handled together.
const deferred = [];
const deferChannel = new MessageChannel();
deferChannel.port1.onmessage = () => {
  for (const fn of deferred.splice(0)) fn();
};

link = new ReplLink({
  WebSocketImpl: window.WebSocket,
  defer: (fn) => {
    deferred.push(fn);
    deferChannel.port2.postMessage(0);
  },
  onText: (text) => consoleView.received(text),
  onNotice: (text) => notice(text),
  onMessage: send,
  onChange: update,
});
queue = new TransferQueue(link, {
  report: send,
  onChange: update,
  // Progress and success stay in the status line; a failure and its cause
  // also go to the terminal.
  log: (text, failed) => {
    lastResult = text;
    if (failed) notice(text, true);
    update();
  },
});
// A link that is being opened again keeps what the view knows of the running program.
link.onClosed((how) => (how && how.reconnecting ? consoleView.release() : consoleView.closed()));
update();

term.onData((data) => link.typeInput(data));

// Ctrl+C with a selection copies it instead of interrupting the board;
// Ctrl+V is left to the browser's paste.
term.attachCustomKeyEventHandler((ev) => {
  if (ev.type !== 'keydown' || !ev.ctrlKey || ev.altKey) return true;
  const key = ev.key.toLowerCase();
  if (key === 'c' && term.hasSelection()) {
    const area = document.createElement('textarea');
    area.value = term.getSelection();
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
    term.clearSelection();
    term.focus();
    return false;
  }
  if (key === 'v') return false;
  return true;
});

function terminalText() {
  const buf = term.buffer.active;
  const lines = [];
  for (let i = 0; i < buf.length; i++) {
    const line = buf.getLine(i);
    if (!line) continue;
    const text = line.translateToString(true);
    if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines.join('\n');
}

// The functions the host calls.
Object.assign(window, {
  qbutton(url) {
    link.toggle(url);
  },
  // Opens the link to url in place of any other: a second Connect while one is still trying.
  qconnect(url) {
    link.connect(url);
  },
  pawsscode(password) {
    link.setPassword(password);
  },
  runcode(text) {
    if (!link.loggedIn) return link.runLine(text);
    const sent = link.runLine(consoleView.hostLine(String(text)));
    if (sent && String(text) === RUN_COMMAND) plot.programStarted();
    return sent;
  },
  // A line that restarts the board: the link it ends stays closed.
  restartcode(text) {
    if (!link.loggedIn) return link.runLine(text);
    return link.restartLine(consoleView.hostLine(String(text)));
  },
  getcode() {
    queue.enqueue('main2.py', utf8Encode(host.placedText()));
  },
  upatecode(name) {
    queue.enqueue(name, utf8Encode(host.placedText()));
  },
  // Stores the placed text like upatecode, and answers the host's tag with
  // {"ok":true} or {"ok":false,"error":"…"} instead of a page message.
  storeboardfile(tag, name) {
    queue.enqueue(name, utf8Encode(host.placedText()), (outcome) => host.reply(tag, JSON.stringify(outcome)));
  },
  // Reads small files from the board and answers the host's tag with
  // {"ok":true,"files":{name: text, or null where the board has no such
  // file, or false where it is not UTF-8}} or {"ok":false,"error":"…"}.
  readboardfiles(tag, names) {
    queue.enqueueRead(names, (outcome) => {
      if (!outcome.ok) {
        host.reply(tag, JSON.stringify(outcome));
        return;
      }
      const files = {};
      for (const [name, bytes] of Object.entries(outcome.files)) files[name] = bytes === null ? null : utf8Text(bytes);
      host.reply(tag, JSON.stringify({ ok: true, files }));
    });
  },
  __terminalText: terminalText,
  __terminal: term,
});

host.connect();
term.focus();
performance.mark('page:end');
