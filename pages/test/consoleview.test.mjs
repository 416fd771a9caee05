// What the terminal shows of the console text: the host's Run and Stop lines and their echo stay
// out, a stopped program shows one line instead of its traceback, and everything of the pupil's
// stays in; a run ends when the board's end marker says so, and not while the program's timers
// still run. The board's text is fed in the pieces a board sends it (whole, or one character a
// frame), against a clock the test moves.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  ConsoleView,
  HOLD_MS,
  ALIVE_POLL_MS,
  STOPPED_LINE,
  runLineWithEnd,
  aliveProbeLine,
} from '../src/webrepl/consoleview.js';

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

// In the board's text of a step: <ECHO> is the echo of the last line sent, <END n> the board's end
// marker with n timers still active.
function boardText(text, v) {
  return text.replace(/<ECHO>/g, `${v.sent}\r\n`).replace(/<END (\d+)>/g, (m, n) => `ZE${v.view.nonce}:${n}\r\n`);
}

function makeView({ idle = () => true } = {}) {
  let now = 0;
  let next = 1;
  let nonces = 0;
  const due = new Map();
  let shown = '';
  let ended = 0;
  const probes = [];
  const view = new ConsoleView({
    makeNonce: () => `n${++nonces}`,
    probe: (line) => {
      if (!idle()) return false;
      probes.push(line);
      return true;
    },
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
    probes,
    sent: '',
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
      ['board', `<ECHO>你好 0\r\n你好 1\r\n<END 0>>>> `],
    ],
    lines: ['你好 0', '你好 1', '>>> '],
    ended: 1,
  },
  {
    name: 'Stop: the traceback becomes one line, the end-reset and its echo are gone',
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `<ECHO>tick\r\ntick\r\n`],
      ['host', INTERRUPT],
      ['board', `<END 0>${traceback('KeyboardInterrupt: ')}>>> `],
      ['host', END_RESET],
      ['board', `${END_RESET_ECHO}\r\n>>> `],
    ],
    lines: ['tick', 'tick', STOPPED_LINE, '>>> '],
    ended: 0,
  },
  {
    name: 'Stop in the middle of a line the program was printing',
    steps: [
      ['host', RUN],
      ['board', `<ECHO>.....`],
      ['host', INTERRUPT],
      ['board', `<END 2>${traceback('KeyboardInterrupt: ')}>>> `],
    ],
    lines: ['.....', STOPPED_LINE, '>>> '],
    ended: 0,
  },
  {
    name: "the pupil's own error stays whole",
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `<ECHO><END 0>${traceback('ZeroDivisionError: divide by zero')}>>> `],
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
      ['board', `<ECHO>`],
      ['host', INTERRUPT],
      ['board', `<END 0>${traceback('OSError: [Errno 5] EIO')}>>> `],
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
    name: 'a program that prints a prompt of its own and sleeps has not ended',
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `<ECHO>>>> `],
      ['wait', 5000],
      ['board', '>>> '],
      ['wait', 5000],
      ['board', 'done\r\n'],
      ['wait', 5000],
    ],
    lines: ['>>> >>> done', ''],
    ended: 0,
  },
  {
    name: 'a marker of another nonce, or one the program prints, ends nothing and shows as it came',
    steps: [
      ['board', '>>> '],
      ['host', RUN],
      ['board', `<ECHO>ZEn9:0\r\nZEn1:x\r\nZEn1\r\n`],
      ['wait', 5000],
    ],
    lines: ['ZEn9:0', 'ZEn1:x', 'ZEn1', ''],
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
      ['board', 'exec("tr'],
      ['wait', HOLD_MS],
    ],
    lines: ['exec("tr'],
    ended: 0,
  },
];

for (const c of cases) {
  for (const split of [false, true]) {
    test(`${c.name}${split ? ' (one character a frame)' : ''}`, () => {
      const v = makeView();
      for (const [kind, value] of c.steps) {
        if (kind === 'host') v.sent = v.view.hostLine(value);
        else if (kind === 'wait') v.advance(value);
        else if (split) for (const ch of boardText(value, v)) v.view.received(ch);
        else v.view.received(boardText(value, v));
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
    v.sent = v.view.hostLine(RUN);
    v.view.received(boardText('<ECHO>ok\r\n<END 0>>>> ', v));
    v.view.received('1\r\n>>> ');
    v.advance(ALIVE_POLL_MS * 3);
    assert.equal(v.ended, i + 1);
  }
  assert.deepEqual(v.probes, []);
});

test('the run line and the probe are one line of printable ASCII that never holds the marker', () => {
  for (const line of [runLineWithEnd(RUN, 'a1b2c3d4e5'), aliveProbeLine('a1b2c3d4e5')]) {
    assert.match(line, /^[\x20-\x7e]+$/);
    assert.ok(!line.includes('ZEa1b2c3d4e5'));
  }
  // A line of the host's own with quotes and escapes inside stays what it was.
  assert.equal(
    runLineWithEnd('print("a\\n")', 'n'),
    `exec("try:\\n print(\\"a\\\\n\\")\\nfinally:\\n try:_zn=__import__('Zentaro').alive()\\n except Exception:_zn=0\\n print('ZE'+'n:%d'%_zn);del _zn")`,
  );
});

test("while the program's timers run it has not ended: the board is asked again at its idle prompt", () => {
  let idle = false;
  const v = makeView({ idle: () => idle });
  v.view.received('>>> ');
  v.sent = v.view.hostLine(RUN);
  v.view.received(boardText('<ECHO>started\r\n<END 2>>>> ', v));
  v.advance(ALIVE_POLL_MS * 3);
  assert.equal(v.ended, 0);
  assert.deepEqual(v.probes, [], 'never while the user types or a store runs');
  idle = true;
  v.advance(ALIVE_POLL_MS);
  assert.deepEqual(v.probes, [`${aliveProbeLine('n1')}\r`]);
  // Its echo and answer stay out of the terminal; the timer's output stays in.
  v.sent = aliveProbeLine('n1');
  v.view.received(boardText('<ECHO><END 1>>>> tick\r\n', v));
  assert.equal(v.ended, 0);
  v.advance(ALIVE_POLL_MS);
  assert.equal(v.probes.length, 2);
  v.view.received(boardText('<ECHO><END 0>>>> ', v));
  assert.equal(v.ended, 1);
  v.advance(ALIVE_POLL_MS * 3);
  assert.equal(v.probes.length, 2, 'no more questions once it has ended');
  v.advance(HOLD_MS);
  assert.deepEqual(v.lines, ['started', '>>> tick', '>>> ']);
});

test('a stop ends the asking', () => {
  const v = makeView();
  v.sent = v.view.hostLine(RUN);
  v.view.received(boardText('<ECHO><END 1>>>> ', v));
  v.view.hostLine(INTERRUPT);
  v.advance(ALIVE_POLL_MS * 3);
  assert.deepEqual(v.probes, []);
  assert.equal(v.ended, 0);
});
