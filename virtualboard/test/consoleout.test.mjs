// The console output filter alone: the board's line ends, our modules' frames kept out of
// tracebacks, protocol bytes untouched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ConsoleOut, OutputPace, ESP8266_CONSOLE_RATE, ESP8266_UART_QUEUE } from '../src/consoleout.mjs';

const TB = 'Traceback (most recent call last):\n';
const OURS = '  File "/<vboard>/machine.py", line 40, in value\n';
const STDIN = '  File "<stdin>", line 1, in <module>\n';

// Each case: steps fed to the filter (a string is printed output), and what the console shows.
const cases = [
  ['line ends become \\r\\n, a \\r\\n stays one', ['a\nb\r\nc\n\n'], 'a\r\nb\r\nc\r\n\r\n'],
  [
    "a frame of our modules is left out of a program's traceback",
    [`${TB}${STDIN}${OURS}ValueError: bad pin\n`],
    `${TB}${STDIN}ValueError: bad pin\n`.replace(/\n/g, '\r\n'),
  ],
  [
    'a line that starts like our frames but is not one is kept whole, also across writes',
    ['  File "/lib/x.py"\n', '  Fi', 'le "/<vb', 'x"\n'],
    '  File "/lib/x.py"\r\n  File "/<vbx"\r\n',
  ],
  ['our frame split across writes is still left out', ['  File "/<vb', 'oard>/esp.py", line 2\n', 'ok\n'], 'ok\r\n'],
  [
    'a traceback our module prints with no frame left: only the error, as the board shows it',
    [['report', true], `${TB}  File "/<vboard>/_vbsys.py", line 9, in call\nValueError: x\n`, ['report', false]],
    'ValueError: x\r\n',
  ],
  [
    "a traceback our module prints of a program's code keeps its first line",
    [['report', true], `${TB}  File "/<vboard>/_vbsys.py", line 9, in call\n${STDIN}NameError: n\n`, ['report', false]],
    `${TB}${STDIN}NameError: n\n`.replace(/\n/g, '\r\n'),
  ],
  [
    'an unfinished reported line is sent when the report ends',
    [['report', true], 'Err', ['report', false], '>'],
    'Err>',
  ],
  [
    'protocol bytes pass untouched, after what was held',
    ['  F', ['raw', [4, 10, 0x80, 1]], 'x\n'],
    '  F\x04\n\x80\x01x\r\n',
  ],
  ['nothing while muted', [['mute', true], 'banner\n', ['mute', false], '>>> '], '>>> '],
];

test('console output filter', async (t) => {
  for (const [what, steps, shown] of cases) {
    await t.test(what, () => {
      const sent = [];
      const out = new ConsoleOut((data) => sent.push(Buffer.from(data)), '/<vboard>');
      for (const step of steps) {
        if (typeof step === 'string') out.text(step);
        else if (step[0] === 'raw') out.raw(step[1]);
        else if (step[0] === 'report') out.report(step[1]);
        else out.muted = step[1];
        out.flush();
      }
      assert.equal(Buffer.concat(sent).toString('latin1'), shown);
      assert.equal(out.tail, shown.slice(-40));
    });
  }
});

test('paced as an ESP8266, output waits for the serial console: 11 520 bytes/s behind a queue of 126', async (t) => {
  assert.equal(ESP8266_CONSOLE_RATE, 115200 / 10);
  assert.equal(ESP8266_UART_QUEUE, 126);
  // Each case: writes as [ms since the last, bytes], and the sleep each asks for (0: none).
  const ms = (bytes) => (bytes * 1000) / ESP8266_CONSOLE_RATE;
  const cases = [
    [
      'short writes fill the queue without a wait',
      [
        [0, 60],
        [0, 66],
      ],
      [0, 0],
    ],
    [
      'past the queue, the writer waits for the excess',
      [
        [0, 126],
        [0, 10],
      ],
      [0, ms(10)],
    ],
    ['one long write waits for all but the queue', [[0, 2000]], [ms(2000 - 126)]],
    [
      'the queue drains meanwhile',
      [
        [0, 126],
        [ms(50), 50],
      ],
      [0, 0],
    ],
    [
      'a flood: every line waits for its own bytes',
      [
        [0, 200],
        [0, 200],
        [0, 200],
      ],
      [ms(74), ms(200), ms(200)],
    ],
  ];
  for (const [what, writes, sleeps] of cases) {
    await t.test(what, () => {
      let clock = 0;
      const asked = [];
      const pace = new OutputPace({
        now: () => clock,
        sleep: (wait) => {
          asked[asked.length - 1] = wait;
          clock += wait;
        },
      });
      for (const [after, bytes] of writes) {
        clock += after;
        asked.push(0);
        pace.wrote(bytes);
      }
      assert.equal(asked.length, sleeps.length);
      asked.forEach((got, i) => assert.ok(Math.abs(got - sleeps[i]) < 1e-6, `write ${i}: ${got} ms, not ${sleeps[i]}`));
    });
  }
  await t.test('a wait that a Ctrl-C ended early: the next write waits for the rest', () => {
    let clock = 0;
    const asked = [];
    const pace = new OutputPace({ now: () => clock, sleep: (wait) => asked.push(wait) });
    pace.wrote(2000);
    clock += 1; // woke after 1 ms
    pace.wrote(10);
    assert.equal(asked.length, 2);
    assert.ok(Math.abs(asked[1] - ms(2000 - 126 - 11.52 + 10)) < 1e-6, `${asked[1]}`);
  });
});
