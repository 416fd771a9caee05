// The console output filter alone: the board's line ends, our modules' frames kept out of
// tracebacks, protocol bytes untouched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ConsoleOut } from '../src/consoleout.mjs';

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
