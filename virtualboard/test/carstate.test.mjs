import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import WebSocket from 'ws';
import { BoardProcess } from './helpers.mjs';
import { carState, commandLine, WIRING } from '../src/carstate.mjs';
import { parseInputCommand } from '../src/inputs.mjs';
import { createSharedState, pinWord, P_MODE, P_LEVEL, P_PWM, P_FREQ, P_DUTY, MODE_OUT } from '../src/shared.mjs';

// A page's link to the car endpoint: every state it was sent, and a wait for one that holds.
async function carLink(port) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
  const link = { ws, states: [], errors: [], waiters: new Set() };
  ws.on('message', (data) => {
    const msg = JSON.parse(String(data));
    if (msg.error) link.errors.push(msg.error);
    else link.states.push(msg);
    for (const w of [...link.waiters]) w();
  });
  link.until = (check, what) =>
    new Promise((resolve, reject) => {
      const w = () => {
        const s = link.states.at(-1);
        if (s && check(s)) {
          clearTimeout(timer);
          link.waiters.delete(w);
          resolve(s);
        }
      };
      const timer = setTimeout(() => {
        link.waiters.delete(w);
        reject(new Error(`no car state with ${what}; last: ${JSON.stringify(link.states.at(-1))}`));
      }, 10000);
      link.waiters.add(w);
      w();
    });
  link.send = (msg) => ws.send(JSON.stringify(msg));
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  return link;
}

function get(port, path) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', reject);
  });
}

test('the car page commands are the stdin commands', () => {
  const cases = [
    [{ button: true }, 'set pin 13 0'],
    [{ button: false }, 'set pin 13 none'],
    [{ distance: 25.54 }, 'set distance 25.5'],
    [{ distance: null }, 'set distance none'],
    [{ light: 700.4 }, 'set adc 700'],
    [{ line: 'left', on: true }, 'set pin 3 1'],
    [{ line: 'right', on: false }, 'set pin 1 0'],
    [{ distance: -1 }, null],
    [{ light: 2000 }, null],
    [{ line: 'middle', on: true }, null],
    [{ button: 'yes' }, null],
    [{}, null],
    [null, null],
  ];
  for (const [msg, line] of cases) {
    assert.equal(commandLine(msg), line, JSON.stringify(msg));
    if (line) assert.ok(parseInputCommand(line), `${line} is a command the board takes`);
  }
});

test('outputs as the car shows them, from pins and PWM', () => {
  const { mem } = createSharedState();
  const out = (g, level) => {
    mem[pinWord(g, P_MODE)] = MODE_OUT;
    mem[pinWord(g, P_LEVEL)] = level;
  };
  const pwm = (g, freq, duty) => {
    mem[pinWord(g, P_PWM)] = 1;
    mem[pinWord(g, P_FREQ)] = freq;
    mem[pinWord(g, P_DUTY)] = duty;
  };
  let s = carState(mem);
  assert.deepEqual(s.motors.left, { speed: 0, forward: false }, 'at power-on nothing moves');
  assert.deepEqual(s.leds, [0, 0]);
  assert.equal(s.buzzer.freq, 0);

  out(WIRING.motors.left.direction, 1);
  pwm(WIRING.motors.left.speed, 1000, 613);
  out(WIRING.motors.right.direction, 0);
  pwm(WIRING.motors.right.speed, 1000, 1023);
  out(WIRING.leds[0], 1);
  pwm(WIRING.leds[1], 1000, 512);
  pwm(WIRING.buzzer, 440, 512);
  s = carState(mem);
  assert.deepEqual(s.motors.left, { speed: 60, forward: true });
  assert.deepEqual(s.motors.right, { speed: -100, forward: false });
  assert.deepEqual(s.leds, [1, 0.5]);
  assert.equal(s.buzzer.freq, 440);

  mem[pinWord(WIRING.buzzer, P_DUTY)] = 0;
  assert.equal(carState(mem).buzzer.freq, 0, 'a PWM at duty 0 makes no tone');
  mem[pinWord(WIRING.motors.right.speed, P_PWM)] = 0;
  out(WIRING.motors.right.speed, 1);
  assert.deepEqual(
    carState(mem).motors.right,
    { speed: -100, forward: false },
    'a speed pin driven high is full speed',
  );
});

test('the car endpoint against the real board', async (t) => {
  const board = await BoardProcess.start(['--state-port', '0']);
  t.after(() => board.stop());
  const m = /state=127\.0\.0\.1:(\d+)$/.exec(board.lines[0]);
  assert.ok(m, `READY names the state port: ${board.lines[0]}`);
  const port = Number(m[1]);

  const page = await carLink(port);
  t.after(() => page.ws.close());
  const c = await board.login();
  t.after(() => c.close());

  await t.test('a program that lights an LED, turns the motors and sounds the buzzer shows', async () => {
    await c.line('import Zentaro');
    c.line('Zentaro.led(1, True); Zentaro.motor(1, 60); Zentaro.motor(2, -40); Zentaro.buzzer(440, 3000)');
    const s = await page.until((st) => st.buzzer.freq === 440, 'the buzzer at 440 Hz');
    assert.deepEqual(s.leds, [1, 0]);
    assert.equal(s.motors.left.speed, 60);
    assert.equal(s.motors.right.speed, -40);
    await page.until((st) => st.buzzer.freq === 0, 'the buzzer silent after its tone');
    await c.line("Velmor.set('endReset()\\n',34)");
    await page.until((st) => st.leds[0] === 0 && st.motors.left.speed === 0, 'everything off after the end reset');
  });

  await t.test('the page moves the obstacle, the light and the line, and presses the button', async () => {
    const cases = [
      [{ distance: 30 }, 'Zentaro.distance()', '30.0', (s) => s.inputs.distance === 30],
      [{ distance: null }, 'Zentaro.distance()', '400.0', (s) => s.inputs.distance === null],
      [{ light: 900 }, 'Zentaro.light()', '900', (s) => s.inputs.light === 900],
      [{ line: 'right', on: true }, '(Zentaro.line(1), Zentaro.line(2))', '(0, 1)', (s) => s.inputs.line.right],
      [{ button: true }, 'Zentaro.button()', 'True', (s) => s.inputs.button],
      [{ button: false }, 'Zentaro.button()', 'False', (s) => !s.inputs.button],
    ];
    for (const [msg, expr, expected, shows] of cases) {
      const from = board.lines.length;
      page.send(msg);
      await board.waitLog(`input ${commandLine(msg).slice(4)}`, from);
      await page.until(shows, `the page's own ${JSON.stringify(msg)}`);
      assert.equal(await c.line(`print(${expr})`), `${expected}\r\n`, JSON.stringify(msg));
    }
  });

  await t.test('a stdin command shows on the page too', async () => {
    board.send('set adc 123');
    await page.until((s) => s.inputs.light === 123, 'the light set on stdin');
  });

  await t.test('what is no command is answered and changes nothing', async () => {
    const before = page.states.length;
    page.send({ light: 5000 });
    page.ws.send('not json');
    await new Promise((resolve) => {
      const w = () => page.errors.length >= 2 && resolve();
      page.waiters.add(w);
      w();
    });
    assert.equal(page.states.length, before);
    assert.match(page.errors[0], /无法理解/);
  });

  await t.test('GET /state for a look, and nothing else', async () => {
    const r = await get(port, '/state');
    assert.equal(r.status, 200);
    assert.equal(JSON.parse(r.body).inputs.light, 123);
    assert.equal((await get(port, '/other')).status, 404);
  });
});

test('the car endpoint is off unless asked for', async (t) => {
  const board = await BoardProcess.start();
  t.after(() => board.stop());
  assert.match(board.lines[0], /^READY ws=\S+ udp=\S+$/);
});
