// The class page: never shown, it holds one WebREPL link per board for the
// teacher's window and stores, reads and stops with the REPL page's own link
// and safe store. The host drives it by script calls; each call names a tag,
// and the page answers it once through the bridge's reply(tag, json) with
// {"ok":true,...} or {"ok":false,"error":"…"}. While a file goes, the page
// reports progress(address, percent). The only file of this page with side
// effects.

import '../common/polyfills.js';
import { ReplLink, LinkDropped } from '../webrepl/link.js';
import { storeFile, readFiles, settle } from '../webrepl/store.js';
import { utf8Encode } from '../webrepl/utf8.js';
import { BoardLinks } from './boardlinks.js';

function utf8Text(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (err) {
    return false;
  }
}

let bridge = null;
const early = [];

function reply(tag, outcome) {
  const text = JSON.stringify(outcome);
  if (bridge) bridge.reply(String(tag), text);
  else early.push([String(tag), text]);
}

function progress(address, percent) {
  if (bridge) bridge.progress(String(address), Math.round(percent));
}

const links = new BoardLinks({
  makeLink: (handlers) => new ReplLink({ WebSocketImpl: window.WebSocket, ...handlers }),
  store: storeFile,
  read: readFiles,
  settle,
});

// Runs one request and answers its tag, whatever happens.
function answer(tag, work) {
  work().then(
    (extra) => reply(tag, { ok: true, ...(extra || {}) }),
    (err) => {
      const known = err && (err instanceof LinkDropped || err.name === 'TransferError' || err.known);
      const outcome = { ok: false, error: err && err.message ? err.message : String(err) };
      if (err && err.busy) outcome.busy = true;
      // The host asks for another password for a board that refused this one.
      if (err && err.denied) outcome.denied = true;
      if (!known && !err.busy && !(err && err.message)) outcome.error = '内部错误';
      reply(tag, outcome);
    },
  );
}

Object.assign(window, {
  // Opens the link to a board and logs in.
  classopen(tag, address, password) {
    answer(tag, () => links.open(address, password));
  },
  // Stores a text on the board under a name (temporary name, hash check, rename).
  classstore(tag, address, name, text) {
    answer(tag, () =>
      links.store(address, name, utf8Encode(String(text)), (fraction) => progress(address, fraction * 100)),
    );
  },
  // Reads small files: each name to its text, null where the board has none, false where it is not UTF-8.
  classread(tag, address, names) {
    answer(tag, async () => {
      const files = await links.read(address, names);
      const out = {};
      for (const [name, bytes] of Object.entries(files)) out[name] = bytes === null ? null : utf8Text(bytes);
      return { files: out };
    });
  },
  // Stops the program, its timers and the car's outputs (the probe's end reset), back at an idle prompt.
  classstop(tag, address) {
    answer(tag, () => links.stop(address));
  },
  // Types one line and does not wait for it (a restart ends the link by itself).
  classline(tag, address, line) {
    answer(tag, () => links.line(address, line));
  },
  // Closes the link; answered once it is closed.
  classclose(tag, address) {
    answer(tag, () => links.close(address));
  },
  // Closes every link at once (the window goes away); answers nothing.
  classcloseall() {
    links.closeAll();
  },
  __classLinks: links,
});

const QWebChannel = window.QWebChannel;
const transport = window.qt && window.qt.webChannelTransport;
if (typeof QWebChannel === 'function' && transport) {
  new QWebChannel(transport, (channel) => {
    bridge = channel.objects.bridge || null;
    if (!bridge) return;
    while (early.length) bridge.reply(...early.shift());
    bridge.ready();
  });
}
