// What the terminal shows of the console text: the host's Run and Stop lines and their echo stay
// out, a stopped program shows one line instead of its traceback, and everything of the pupil's
// stays in. The board's text is fed in the pieces a board sends it (whole, or one character a
// frame), against a clock the test moves.
import test from 'node:test';
import assert from 'node:assert/strict';
import { ConsoleView, HOLD_MS, RUN_END_QUIET_MS, STOPPED_LINE } from '../src/webrepl/consoleview.js';

const RUN = "exec(open('./main2.py').read(),globals())";
const END_RESET = "Velmor.set('endReset()\n',34)";
const END_RESET_ECHO = "Velmor.set('endReset()\\n',34)";
const INTERRUPT = '\x03';
const traceback = (last, frames = 2) =>
  'Traceback (most recent call last):\r\n' +
  '  File "<stdin>", line 1, in <module>\r\n'.repeat(frames - 1) +
  '  File "<string>", line 4, in <module>\r\n' +
  `${last}\r\n`;

// The lines a terminal would show for the text: carriage return, line feed and "erase line".
function screen(text) {
  const lines = [''];
  let col = 0;
  for (let i = 0; i < text.length; i++) {
    if (text.startsWith('\x1b[2K', i)) {
      lines[lines.length - 1] = '';
      i += 3;
    } else if (text[i] === '\r') col = 0;
    else if (text[i] === '\n') {
      lines.push('');
      col = 0;
    } else {
      const line = lines[lines.length - 1];
      lines[lines.length - 1] = line.slice(0, col) + text[i] + line.slice(col + 1);
      col += 1;
    }
  }
  return lines;
}

function makeView() {
  let now = 0;
  let next = 1;
  const due = new Map();
  let shown = '';
  let ended = 0;
  const view = new ConsoleView({
    show: (t) => {
      shown += t;
    },
    onRunEnded: () => {
      ended += 1;
    },
    timers: {
      setTimeout: (fn, ms) => {
        due.set(next, { fn, at: now + ms });
        return next++;
      },
      clearTimeout: (id) => due.delete(id),
    },
    now: () => now,
  });
  const advance = (ms) => {
    const end = now + ms;
    for (;;) {
      let first = null;
      for (const [id, t] of due) if (t.at <= end && (!first || t.at < first[1].at)) first = [id, t];
      if (!first) break;
      due.delete(first[0]);
      now = first[1].at;
      first[1].fn();
    }
    now = end;
  };
  return {
    view,
    advance,
    get lines() {
      return screen(shown);
    },
    get ended() {
      return ended;
    },
  };
}

// Each step: ['host', text] (a host line sent), ['board', text] (console text), ['wait', ms].
const cases = [
  {
    name: 'Run: the run line and its echo are gone, the output stays, the end is reported',
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `${RUN}\r\n你好 0\r\n你好 1\r\n>>> `],
      ['wait', RUN_END_QUIET_MS],
    ],
    lines: ['你好 0', '你好 1', '>>> '],
    ended: 1,
  },
  {
    name: 'Stop: the traceback becomes one line, the end-reset and its echo are gone',
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `${RUN}\r\ntick\r\ntick\r\n`],
      ['host', INTERRUPT],
      ['board', `${traceback('KeyboardInterrupt: ')}>>> `],
      ['host', END_RESET],
      ['board', `${END_RESET_ECHO}\r\n>>> `],
      ['wait', RUN_END_QUIET_MS],
    ],
    lines: ['tick', 'tick', STOPPED_LINE, '>>> '],
    ended: 0,
  },
  {
    name: 'Stop in the middle of a line the program was printing',
    steps: [
      ['host', RUN],
      ['board', `${RUN}\r\n.....`],
      ['host', INTERRUPT],
      ['board', `${traceback('KeyboardInterrupt: ')}>>> `],
    ],
    lines: ['.....', STOPPED_LINE, '>>> '],
    ended: 0,
  },
  {
    name: "the pupil's own error stays whole",
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `${RUN}\r\n${traceback('ZeroDivisionError: divide by zero')}>>> `],
      ['wait', RUN_END_QUIET_MS],
    ],
    lines: [
      'Traceback (most recent call last):',
      '  File "<stdin>", line 1, in <module>',
      '  File "<string>", line 4, in <module>',
      'ZeroDivisionError: divide by zero',
      '>>> ',
    ],
    ended: 1,
  },
  {
    name: 'an error the program raises while being stopped stays whole',
    steps: [
      ['host', RUN],
      ['board', `${RUN}\r\n`],
      ['host', INTERRUPT],
      ['board', `${traceback('OSError: [Errno 5] EIO')}>>> `],
    ],
    lines: [
      'Traceback (most recent call last):',
      '  File "<stdin>", line 1, in <module>',
      '  File "<string>", line 4, in <module>',
      'OSError: [Errno 5] EIO',
      '>>> ',
    ],
    ended: 0,
  },
  {
    name: "the pupil's own Ctrl-C keeps its traceback, and what the pupil types stays",
    steps: [
      ['board', `>>> ${RUN}\r\ntick\r\n${traceback('KeyboardInterrupt: ')}>>> `],
      ['wait', HOLD_MS],
    ],
    lines: [
      `>>> ${RUN}`,
      'tick',
      'Traceback (most recent call last):',
      '  File "<stdin>", line 1, in <module>',
      '  File "<string>", line 4, in <module>',
      'KeyboardInterrupt: ',
      '>>> ',
    ],
    ended: 0,
  },
  {
    name: 'a program that prints a prompt of its own and goes on has not ended',
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `${RUN}\r\n>>> `],
      ['wait', RUN_END_QUIET_MS - 50],
      ['board', '>>> '],
      ['wait', RUN_END_QUIET_MS - 50],
      ['board', 'done\r\n'],
      ['wait', RUN_END_QUIET_MS],
    ],
    lines: ['>>> >>> done', ''],
    ended: 0,
  },
  {
    name: 'the interrupt at an idle prompt leaves only the prompts',
    steps: [
      ['board', '>>> '],
      ['host', INTERRUPT],
      ['board', '\r\n>>> '],
      ['host', END_RESET],
      ['board', `${END_RESET_ECHO}\r\n>>> `],
    ],
    lines: ['>>> ', '>>> '],
    ended: 0,
  },
  {
    name: 'held text that is no echo after all comes out after a moment',
    steps: [
      ['host', RUN],
      ['board', 'exec(op'],
      ['wait', HOLD_MS],
    ],
    lines: ['exec(op'],
    ended: 0,
  },
];

for (const c of cases) {
  for (const split of [false, true]) {
    test(`${c.name}${split ? ' (one character a frame)' : ''}`, () => {
      const v = makeView();
      for (const [kind, value] of c.steps) {
        if (kind === 'host') v.view.hostLine(value);
        else if (kind === 'wait') v.advance(value);
        else if (split) for (const ch of value) v.view.received(ch);
        else v.view.received(value);
      }
      v.advance(HOLD_MS); // whatever is still held comes out
      assert.deepEqual(v.lines, c.lines);
      assert.equal(v.ended, c.ended);
    });
  }
}

test('a run ends once only, and a new run can end again', () => {
  const v = makeView();
  for (let i = 0; i < 2; i++) {
    v.view.hostLine(RUN);
    v.view.received(`${RUN}\r\nok\r\n>>> `);
    v.advance(RUN_END_QUIET_MS * 3);
    v.view.received('1\r\n>>> ');
    v.advance(RUN_END_QUIET_MS * 3);
    assert.equal(v.ended, i + 1);
  }
});
