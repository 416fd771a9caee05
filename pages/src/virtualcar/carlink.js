// The car page's link to the virtual board's car endpoint: the car's state
// as it changes, and the page's commands back. The board may start after the
// page or restart, so a lost link is tried again every second. The WebSocket
// class and the timers are passed in, as in the REPL page's link.

export const RETRY_MS = 1000;

export class CarLink {
  constructor({
    WebSocketImpl,
    url,
    onState = () => {},
    onStatus = () => {},
    timers = {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
    },
  }) {
    this.WebSocketImpl = WebSocketImpl;
    this.url = url;
    this.onState = onState;
    this.onStatus = onStatus;
    this.timers = timers;
    this.ws = null;
    this.connected = false;
    this.retry = null;
    this.stopped = false;
    this.lastError = '';
  }

  start() {
    this.stopped = false;
    this.#open();
  }

  #open() {
    this.retry = null;
    let ws;
    try {
      ws = new this.WebSocketImpl(this.url);
    } catch (err) {
      this.lastError = `地址无效：${this.url}`;
      this.onStatus(false);
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      if (ws !== this.ws) return;
      this.connected = true;
      this.onStatus(true);
    };
    ws.onmessage = (ev) => {
      if (ws !== this.ws || typeof ev.data !== 'string') return;
      let msg;
      try {
        msg = JSON.parse(ev.data);
      } catch (err) {
        return;
      }
      if (msg && msg.error) this.lastError = msg.error;
      else if (msg && msg.motors) this.onState(msg);
    };
    ws.onclose = () => {
      if (ws !== this.ws) return;
      this.ws = null;
      const was = this.connected;
      this.connected = false;
      if (was || this.retry === null) this.onStatus(false);
      if (!this.stopped) this.retry = this.timers.setTimeout(() => this.#open(), RETRY_MS);
    };
  }

  // False when the link is down: the control shows the state it had.
  send(msg) {
    if (!this.connected || !this.ws) return false;
    this.ws.send(JSON.stringify(msg));
    return true;
  }

  stop() {
    this.stopped = true;
    if (this.retry !== null) this.timers.clearTimeout(this.retry);
    this.retry = null;
    if (this.ws) this.ws.close();
  }
}
