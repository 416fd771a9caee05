// This project's firmware files running unchanged on the virtual board: start-up, the host's run
// and stop commands, the board modules, and the discovery answer computed in MicroPython.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BoardProcess } from './helpers.mjs';

const RUN_COMMAND = "exec(open('./main2.py').read(),globals())";
// What the REPL page passes on for the host's end-reset command: a backslash and an n.
const END_RESET = "Velmor.set('endReset()\\n',34)";
const OUTPUTS = [0, 2, 4, 5, 14, 15, 16];

let board;
before(async () => {
  board = await BoardProcess.start();
});
after(() => board.stop());

function assertAllOff(state) {
  for (const [gpio, s] of state) {
    assert.ok(s === '0' || s === 'in', `GPIO ${gpio} left ${JSON.stringify(s)}`);
  }
}

test('boot joins the network, starts WebREPL and leaves every output off', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await board.sync(c);
  const at = (line) => board.lines.indexOf(line);
  assert.ok(at('boot') > 0);
  assert.ok(at('wifi sta join "MyWiFi"') > at('boot'));
  assert.ok(at('console "Started webrepl in normal mode"') > at('wifi sta join "MyWiFi"'));
  const state = board.outputs();
  for (const gpio of OUTPUTS) assert.equal(state.get(gpio), '0', `GPIO ${gpio}`);
});

test('the run command runs main2.py: its output on the console, its pins in the log', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  const program = [
    'import Zentaro, time',
    'for i in range(3):',
    '    Zentaro.led(1, i % 2 == 0)',
    '    print("第", i, "步")',
    '    time.sleep_ms(20)',
    'Zentaro.motor(1, 50)',
    '',
  ].join('\n');
  await c.put('main2.py', program);
  const from = board.lines.length;
  assert.equal(await c.line(RUN_COMMAND), '第 0 步\r\n第 1 步\r\n第 2 步\r\n');
  await board.sync(c);
  const log = board.lines.slice(from).filter((l) => /^(pin|pwm) /.test(l));
  assert.deepEqual(log, ['pin 16 1', 'pin 16 0', 'pin 16 1', 'pin 0 1', 'pwm 5 freq 1000', 'pwm 5 duty 511']);
  await c.line(END_RESET);
  await board.sync(c);
  assertAllOff(board.outputs());
});

test('the stop sequence (Ctrl-C, then the end-reset command) switches every output off', async (t) => {
  const switchOn =
    'Zentaro.motor(1, 60); Zentaro.motor(2, -100); Zentaro.led(1, True); Zentaro.led(2, True); PWM(Pin(14), freq=440, duty=512)';
  for (const [what, loop] of [
    ['program sleeping', 'while True: time.sleep_ms(10)'],
    ['program in a busy loop', 'while True: pass'],
  ]) {
    await t.test(what, async (st) => {
      const c = await board.login();
      st.after(() => c.close());
      await c.put('main2.py', `import Zentaro, time\nfrom machine import Pin, PWM\n${switchOn}\n${loop}\n`);
      const from = c.text.length;
      const logFrom = board.lines.length;
      c.send(`${RUN_COMMAND}\r`);
      await board.waitLog('pwm 14 duty 512', logFrom);
      const on = board.outputs();
      assert.equal(on.get(16), '1');
      assert.equal(on.get(4).duty, 1023);
      c.send('\x03');
      await c.waitFor('KeyboardInterrupt: \r\n>>> ', from);
      assert.equal(await c.line(END_RESET), '');
      await board.sync(c);
      assertAllOff(board.outputs());
    });
  }
});

test("the end reset stops the program's timers and pin interrupts before it switches the outputs off", async (t) => {
  // Each program's main part ends at once; what it set up goes on switching a motor on, through a
  // Ctrl-C (as on an ESP8266) until the end reset.
  const cases = [
    [
      'machine.Timer, from machine import Timer',
      'from machine import Timer\nt = Timer(-1)\nt.init(period=50, mode=Timer.PERIODIC, callback=lambda t: on())\n',
      null,
    ],
    [
      'machine.Timer, import machine, init by position',
      'import machine\nt = machine.Timer(0)\nt.init(machine.Timer.PERIODIC, lambda t: on(), 50)\n',
      null,
    ],
    [
      'Pin.irq on the button',
      'from machine import Pin\nPin(13, Pin.IN, Pin.PULL_UP).irq(handler=lambda p: on(), trigger=Pin.IRQ_FALLING)\n',
      'set pin 13 0',
    ],
  ];
  for (const [what, setup, press] of cases) {
    await t.test(what, async (st) => {
      const c = await board.login();
      st.after(() => c.close());
      await c.put('main2.py', `import Zentaro\nn = [0]\ndef on():\n    n[0] += 1\n    Zentaro.motor(1, 60)\n${setup}`);
      const logFrom = board.lines.length;
      assert.equal(await c.line(RUN_COMMAND), '');
      if (press) {
        board.send(press);
        await board.waitLog(`input ${press.slice(4)}`, logFrom);
      }
      await c.line('time = __import__("time"); time.sleep_ms(120)');
      await board.waitLog('pwm 5 duty 613', logFrom);
      assert.equal(await c.line('print(Zentaro.alive())'), '1\r\n');
      const from = c.text.length;
      c.send('\x03');
      await c.waitFor('\r\n>>> ', from);
      await c.line(END_RESET);
      const count = await c.line('print(n[0])');
      // Long enough for a dozen ticks, and for the button to be let go and pressed again.
      if (press) {
        for (const command of ['set pin 13 none', press]) {
          const at = board.lines.length;
          board.send(command);
          await board.waitLog(`input ${command.slice(4)}`, at);
          await c.line('time.sleep_ms(60)');
        }
      }
      await c.line('time.sleep_ms(600)');
      assert.equal(await c.line('print(n[0], Zentaro.alive())'), `${count.trim()} 0\r\n`);
      await board.sync(c);
      assertAllOff(board.outputs());
      if (press) board.send('set pin 13 none');
    });
  }
});

test('Zentaro.alive() counts the timers and pin interrupts still on', async (t) => {
  const c = await board.login();
  t.after(async () => {
    await c.line(END_RESET);
    await c.close();
  });
  const steps = [
    ['from machine import Timer, Pin\nimport Zentaro, time', 0],
    ['a = Timer(-1); a.init(period=1000, callback=lambda t: None)', 1],
    ['a.init(period=500, callback=lambda t: None)', 1],
    ['b = Timer(-1); b.init(mode=Timer.ONE_SHOT, period=400, callback=lambda t: None)', 2],
    ['time.sleep_ms(500)', 1],
    ['Pin(12, Pin.IN).irq(handler=lambda p: None, trigger=Pin.IRQ_RISING)', 2],
    ['Pin(12).irq()', 2],
    ['Pin(12).irq(handler=None)', 1],
    ['a.deinit()', 0],
  ];
  for (const [code, alive] of steps) {
    await c.rawExec(code);
    assert.equal(await c.line('print(Zentaro.alive())'), `${alive}\r\n`, code);
  }
});

test('Velmor runs only its own commands, on channel 34', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  const sneaky = `Velmor.set('__import__("os").remove("boot.py")', 34)`;
  const refused = await c.line(sneaky);
  assert.match(refused, /^Velmor：未知命令 '__import__\("os"\)\.remove\("boot\.py"\)'.*\r\nFalse\r\n$/);
  assert.ok(fs.existsSync(path.join(board.fsDir, 'boot.py')));
  assert.match(
    await c.line("Velmor.set('endReset()', 7)"),
    /^Velmor：通道 7 不可用，控制命令使用通道 34\r\nFalse\r\n$/,
  );
  assert.equal(await c.line("Velmor.set('  stop() ', 34)"), '');
});

test('mainx runs main2.py at start-up; a broken one leaves the REPL and WebREPL usable', async (t) => {
  for (const [what, program, expected] of [
    [
      'a working program',
      'import Zentaro\nZentaro.led(2, True)\nprint("main2 ran")\n',
      ['pin 15 1', 'console "main2 ran"'],
    ],
    [
      'an error while running',
      'print("start")\n1/0\n',
      [
        'console "程序 main2.py 出错："',
        'console "  File \\"main2.py\\", line 2, in <module>"',
        'console "ZeroDivisionError: divide by zero"',
      ],
    ],
    ['a syntax error', 'def (:\n', ['console "程序 main2.py 出错："', 'console "SyntaxError: invalid syntax"']],
  ]) {
    await t.test(what, async (st) => {
      const c = await board.login();
      await c.put('main2.py', program);
      const from = board.lines.length;
      c.send('\x04');
      await c.closed;
      let at = await board.waitLog('boot', from);
      for (const line of expected) at = await board.waitLog(line, at);
      const again = await board.login();
      st.after(() => again.close());
      assert.equal(await again.line('print(type(Velmor).__name__)'), 'module\r\n');
    });
  }
});

test('the discovery answer, computed by the firmware in MicroPython', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  const { out, err } = await c.rawExec(
    [
      'import wifimgr',
      "print(wifimgr.discovery_reply(b'scanesp8266', '小车') == '小车'.encode())",
      "print(wifimgr.discovery_reply(b'scanesp8266', b'raw'))",
      "for p in (b'connect', b'scanesp8266 ', b'', b'SCANESP8266'): print(wifimgr.discovery_reply(p, 'x'))",
    ].join('\n'),
  );
  assert.equal(err, '');
  assert.equal(out, "True\r\nb'raw'\r\nNone\r\nNone\r\nNone\r\nNone\r\n");
});

// The host takes only replies from the discovery port: the answer must leave through the socket
// that is bound to 10086, not a fresh one. The board's socket carries no traffic here, so the
// datagram is handed to the handler the firmware registered, as the ESP8266 would call it.
test('the discovery answer leaves from the socket bound to the discovery port', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  const { out, err } = await c.rawExec(
    [
      'import socket, wifimgr',
      'made = []',
      'real = socket.socket',
      'def tracked(*a):',
      '    s = real(*a)',
      '    made.append(s)',
      '    return s',
      'socket.socket = tracked',
      'try:',
      "    s = wifimgr.start_discovery('3号车')",
      'finally:',
      '    socket.socket = real',
      'sent = []',
      "s.recvfrom = lambda n: (b'scanesp8266', ('192.168.1.5', 50123))",
      's.sendto = lambda data, addr: sent.append((data, addr))',
      's._handler(s)',
      "print(len(made), s._addr, sent == [('3号车'.encode(), ('192.168.1.5', 50123))])",
      'wifimgr.stop_discovery()',
    ].join('\n'),
  );
  assert.equal(err, '');
  assert.equal(out, "1 ('0.0.0.0', 10086) True\r\n");
});

test('Zentaro reads the sensors the board simulates', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('import Zentaro');
  const cases = [
    ['set pin 13 0', 'Zentaro.button()', 'True'],
    ['set pin 13 none', 'Zentaro.button()', 'False'],
    ['set distance 25', 'Zentaro.distance()', '25.0'],
    ['set distance none', 'Zentaro.distance()', '400.0'],
    ['set pin 3 1', '(Zentaro.line(1), Zentaro.line(2))', '(1, 0)'],
    ['set adc 800', 'Zentaro.light()', '800'],
    ['set adc 1024', 'Zentaro.light()', '1023'],
  ];
  for (const [command, expr, expected] of cases) {
    const from = board.lines.length;
    board.send(command);
    await board.waitLog(`input ${command.slice(4)}`, from);
    assert.equal(await c.line(`print(${expr})`), `${expected}\r\n`, `${command} -> ${expr}`);
  }
});
