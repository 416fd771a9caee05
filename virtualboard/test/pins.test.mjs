// The pin and PWM stand-ins alone: the log lines a board's outputs would show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Pins } from '../src/pins.mjs';
import { createSharedState, MODE_IN, MODE_OUT, MODE_OPEN_DRAIN } from '../src/shared.mjs';

test('pin and PWM changes in the log', async (t) => {
  const cases = [
    // [what, calls on a board at power-on, log lines]
    [
      'an output: its level when it becomes one, then every change',
      [
        ['mode', 2, MODE_OUT, -1],
        ['out', 2, 1],
        ['out', 2, 1],
        ['out', 2, 0],
        ['mode', 2, MODE_IN, -1],
      ],
      ['pin 2 0', 'pin 2 1', 'pin 2 0', 'pin 2 in'],
    ],
    [
      'a latch set while an input shows when the pin becomes an output',
      [
        ['out', 4, 1],
        ['mode', 4, MODE_OUT, -1],
      ],
      ['pin 4 1'],
    ],
    [
      'open drain drives only low',
      [
        ['mode', 5, MODE_OPEN_DRAIN, -1],
        ['out', 5, 1],
        ['out', 5, 0],
      ],
      ['pin 5 0', 'pin 5 in', 'pin 5 0'],
    ],
    ['a pull-up alone drives nothing', [['mode', 13, MODE_IN, 1]], []],
    [
      'PWM: both values at start, then what changed; off on an input pin',
      [
        ['pwm', 14, 50, 512],
        ['pwm', 14, 50, 100],
        ['pwm', 14, 60, 100],
        ['pwmOff', 14],
        ['pwmOff', 14],
      ],
      ['pwm 14 freq 50', 'pwm 14 duty 512', 'pwm 14 duty 100', 'pwm 14 freq 60', 'pwm 14 off'],
    ],
    [
      'PWM on an output hides its level until released',
      [
        ['mode', 15, MODE_OUT, -1],
        ['pwm', 15, 1000, 10],
        ['out', 15, 1],
        ['pwmOff', 15],
      ],
      ['pin 15 0', 'pwm 15 freq 1000', 'pwm 15 duty 10', 'pwm 15 off', 'pin 15 1'],
    ],
  ];
  for (const [what, calls, lines] of cases) {
    await t.test(what, () => {
      const logged = [];
      const pins = new Pins(createSharedState().mem, (line) => logged.push(line));
      for (const [method, ...args] of calls) pins[method](...args);
      assert.deepEqual(logged, lines);
    });
  }
});

test("PWM values read back: the board's defaults before PWM starts, then what was set", () => {
  const pins = new Pins(createSharedState().mem, () => {});
  assert.deepEqual([pins.pwmGet(12, 0), pins.pwmGet(12, 1)], [1000, 0]);
  pins.pwm(12, 20, 300);
  assert.deepEqual([pins.pwmGet(12, 0), pins.pwmGet(12, 1)], [20, 300]);
});
