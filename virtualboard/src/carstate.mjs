// The robot car around the board, for the car page: what its motors, LEDs and buzzer do, read from
// the pins and PWM as the board's firmware wires them (the pin map at the top of
// firmware/Zentaro.py), and what its sensors are given. Served on 127.0.0.1 only, as a WebSocket
// (the state as JSON whenever it changes; commands from the page) and as GET /state for a look.
// Like WebREPL it takes WebSocket clients that send no Origin and the program's own page, no web
// site (wslink.mjs), and keeps no connection waiting without bound.
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { applyInputCommand } from './inputs.mjs';
import { originAllowed, endSoon, FORBIDDEN } from './wslink.mjs';
import { ADC, DIST, P_EXT, P_MODE, P_LEVEL, P_PWM, P_FREQ, P_DUTY, MODE_OUT, pinWord } from './shared.mjs';

export const WIRING = Object.freeze({
  motors: { left: { speed: 5, direction: 0 }, right: { speed: 4, direction: 2 } },
  leds: [16, 15],
  buzzer: 14,
  button: 13,
  lines: { left: 3, right: 1 },
});
const DUTY_MAX = 1023;
// The page sees a change within this time (plus its own drawing): the pins live in shared memory
// that the interpreter writes without telling anyone, so they are looked at this often while a
// page is connected.
export const POLL_MS = 10;
// At most so many pages at once, and so many connections in all; a request must be complete within
// REQUEST_MS (the time an idle connection is kept too).
export const MAX_PAGES = 8;
const MAX_CONNECTIONS = 32;
const REQUEST_MS = 5000;
const BUSY = 'HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n';

// How strongly a pin drives high, 0..1: its PWM duty, or its level when it drives one.
function drive(mem, gpio) {
  if (mem[pinWord(gpio, P_PWM)]) return mem[pinWord(gpio, P_DUTY)] / DUTY_MAX;
  return mem[pinWord(gpio, P_MODE)] === MODE_OUT && mem[pinWord(gpio, P_LEVEL)] ? 1 : 0;
}

const round1 = (x) => Math.round(x * 10) / 10;

export function carState(mem) {
  const motor = ({ speed, direction }) => {
    const forward = drive(mem, direction) > 0;
    // In whole percent, as a program gives it: Zentaro's duty |speed| * 1023 // 100 rounds back to it.
    const s = Math.round(drive(mem, speed) * 100);
    return { speed: s === 0 ? 0 : forward ? s : -s, forward };
  };
  const pwm = !!mem[pinWord(WIRING.buzzer, P_PWM)];
  const dist = mem[DIST];
  return {
    motors: { left: motor(WIRING.motors.left), right: motor(WIRING.motors.right) },
    leds: WIRING.leds.map((g) => round1(drive(mem, g))),
    // A passive buzzer sounds only while PWM swings its pin.
    buzzer: { freq: pwm && mem[pinWord(WIRING.buzzer, P_DUTY)] > 0 ? mem[pinWord(WIRING.buzzer, P_FREQ)] : 0 },
    inputs: {
      button: mem[pinWord(WIRING.button, P_EXT)] === 0,
      distance: dist < 0 ? null : dist / 10,
      light: mem[ADC],
      line: {
        left: mem[pinWord(WIRING.lines.left, P_EXT)] === 1,
        right: mem[pinWord(WIRING.lines.right, P_EXT)] === 1,
      },
    },
  };
}

// A command of the page as the input command the board's stdin takes; null for none.
export function commandLine(msg) {
  if (!msg || typeof msg !== 'object') return null;
  const onOff = (v) => typeof v === 'boolean';
  const finite = (v) => typeof v === 'number' && Number.isFinite(v);
  if ('button' in msg && onOff(msg.button)) return `set pin ${WIRING.button} ${msg.button ? 0 : 'none'}`;
  if ('distance' in msg) {
    if (msg.distance === null) return 'set distance none';
    if (finite(msg.distance) && msg.distance >= 0) return `set distance ${round1(msg.distance)}`;
    return null;
  }
  if ('light' in msg && finite(msg.light) && msg.light >= 0 && msg.light <= 1024)
    return `set adc ${Math.round(msg.light)}`;
  if ('line' in msg && msg.line in WIRING.lines && onOff(msg.on))
    return `set pin ${WIRING.lines[msg.line]} ${msg.on ? 1 : 0}`;
  return null;
}

export class CarServer {
  constructor(board) {
    this.board = board;
    this.last = '';
    this.timer = null;
  }

  // Resolves with the address it listens on ("127.0.0.1:port").
  async start(port) {
    const limits = { headersTimeout: REQUEST_MS, requestTimeout: REQUEST_MS, connectionsCheckingInterval: 500 };
    this.http = http.createServer(limits, (req, res) => {
      if (req.method === 'GET' && req.url === '/state') {
        res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end(this.#json());
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        res.end('虚拟小车：只有 GET /state 和 WebSocket\n');
      }
    });
    this.http.maxConnections = MAX_CONNECTIONS;
    this.http.keepAliveTimeout = REQUEST_MS;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 4096 });
    this.http.on('upgrade', (req, socket, head) => {
      socket.on('error', () => {});
      const peer = `${(socket.remoteAddress || '').replace(/^::ffff:/, '')}:${socket.remotePort}`;
      const origins = req.headersDistinct.origin ?? [];
      if (!originAllowed(origins)) {
        this.board.log(`car forbidden ${peer} ${JSON.stringify(origins.join(', '))}`);
        endSoon(socket, FORBIDDEN);
      } else if (this.wss.clients.size >= MAX_PAGES) {
        this.board.log(`car busy ${peer}`);
        endSoon(socket, BUSY);
      } else {
        this.wss.handleUpgrade(req, socket, head, (ws) => this.wss.emit('connection', ws, req));
      }
    });
    this.wss.on('connection', (ws) => {
      ws.on('error', () => {});
      ws.on('message', (data, isBinary) => this.#command(ws, data, isBinary));
      const json = this.#json();
      ws.send(json);
      if (!this.timer) this.last = json; // the first page: what it got is what the others saw
      this.#poll();
    });
    await new Promise((resolve, reject) => {
      this.http.once('error', reject);
      this.http.listen({ port, host: '127.0.0.1', exclusive: true }, () => {
        this.http.off('error', reject);
        resolve();
      });
    });
    return `127.0.0.1:${this.http.address().port}`;
  }

  #json() {
    return JSON.stringify(carState(this.board.mem));
  }

  #command(ws, data, isBinary) {
    let msg = null;
    try {
      msg = isBinary ? null : JSON.parse(data.toString('utf8'));
    } catch {
      msg = null;
    }
    const line = commandLine(msg);
    if (!line || !applyInputCommand(this.board, line)) {
      ws.send(JSON.stringify({ error: `虚拟小车：无法理解的命令 ${String(data).slice(0, 200)}` }));
      return;
    }
    this.#broadcast();
  }

  #broadcast() {
    const json = this.#json();
    if (json === this.last) return;
    this.last = json;
    for (const ws of this.wss.clients) if (ws.readyState === ws.OPEN) ws.send(json);
  }

  #poll() {
    if (this.timer) return;
    this.timer = setInterval(() => {
      if (!this.wss.clients.size) {
        clearInterval(this.timer);
        this.timer = null;
        this.last = '';
        return;
      }
      this.#broadcast();
    }, POLL_MS);
  }

  async stop() {
    clearInterval(this.timer);
    this.timer = null;
    if (!this.wss) return;
    for (const ws of this.wss.clients) ws.terminate();
    await new Promise((r) => this.wss.close(() => r()));
    const closed = new Promise((r) => this.http.close(() => r()));
    this.http.closeAllConnections();
    await closed;
  }
}
