// The board's own blocks, as plain definitions. Each names the call of the
// board module that its generator writes (board_generators.js).

export const HUE = {
  motors: 20,
  lightSound: 45,
  sensors: 180,
  pins: 290,
  time: 120,
};

// GPIO numbers that the board brings out and that MicroPython's Pin takes
// on the ESP8266.
const PINS = [0, 2, 4, 5, 12, 13, 14, 15, 16].map((n) => [`GPIO${n}`, String(n)]);
const SIDES = [
  ['左', '1'],
  ['右', '2'],
];

function statement(type, colour, message0, args0, tooltip) {
  return {
    type,
    message0,
    args0,
    previousStatement: null,
    nextStatement: null,
    inputsInline: true,
    colour,
    tooltip,
  };
}

function reporter(type, colour, message0, args0, output, tooltip) {
  return { type, message0, args0, output, inputsInline: true, colour, tooltip };
}

const number = (name) => ({ type: 'input_value', name, check: 'Number' });
const dropdown = (name, options) => ({ type: 'field_dropdown', name, options });

export const boardBlocks = [
  statement(
    'zentaro_motor',
    HUE.motors,
    '%1 电机 速度 %2',
    [dropdown('WHICH', SIDES), number('SPEED')],
    '设置一个电机的速度：-100 到 100，负数为反转，0 为停',
  ),
  statement(
    'zentaro_drive',
    HUE.motors,
    '小车 %1 速度 %2',
    [
      dropdown('DIR', [
        ['前进', 'FORWARD'],
        ['后退', 'BACKWARD'],
        ['左转', 'LEFT'],
        ['右转', 'RIGHT'],
      ]),
      number('SPEED'),
    ],
    '两个电机一起转：速度 0 到 100',
  ),
  statement('zentaro_stop', HUE.motors, '停止电机', [], '两个电机都停下'),
  statement(
    'zentaro_led',
    HUE.lightSound,
    'LED %1 %2',
    [
      dropdown('N', [
        ['1', '1'],
        ['2', '2'],
      ]),
      dropdown('ON', [
        ['亮', 'True'],
        ['灭', 'False'],
      ]),
    ],
    '点亮或熄灭板上的 LED',
  ),
  statement(
    'zentaro_buzzer',
    HUE.lightSound,
    '蜂鸣器 频率 %1 赫兹 响 %2 毫秒',
    [number('FREQ'), number('MS')],
    '让蜂鸣器按给定的频率响一段时间',
  ),
  statement('zentaro_buzzer_off', HUE.lightSound, '关闭蜂鸣器', [], '让蜂鸣器停止发声'),
  reporter('zentaro_button', HUE.sensors, '按键被按下', [], 'Boolean', '按住板上的按键时为真'),
  reporter('zentaro_distance', HUE.sensors, '超声波距离（厘米）', [], 'Number', '前方物体的距离，单位厘米'),
  reporter(
    'zentaro_line',
    HUE.sensors,
    '%1 巡线传感器在黑线上',
    [dropdown('N', SIDES)],
    'Boolean',
    '巡线传感器在黑线上方时为真',
  ),
  reporter('zentaro_light', HUE.sensors, '光线强度', [], 'Number', '光线传感器读数：0 到 1023'),
  statement(
    'pin_digital_write',
    HUE.pins,
    '数字引脚 %1 输出 %2',
    [
      dropdown('PIN', PINS),
      dropdown('VALUE', [
        ['高电平', '1'],
        ['低电平', '0'],
      ]),
    ],
    '让引脚输出高电平或低电平',
  ),
  reporter(
    'pin_digital_read',
    HUE.pins,
    '读取数字引脚 %1',
    [dropdown('PIN', PINS)],
    'Number',
    '引脚为高电平时是 1，低电平时是 0',
  ),
  statement('time_sleep_ms', HUE.time, '等待 %1 毫秒', [number('MS')], '暂停一段时间，单位毫秒'),
  statement('time_sleep', HUE.time, '等待 %1 秒', [number('SECONDS')], '暂停一段时间，单位秒'),
  reporter('time_ticks_ms', HUE.time, '开机以来的毫秒数', [], 'Number', '板子开机以来经过的毫秒数'),
];

export const boardBlockTypes = boardBlocks.map((b) => b.type);
