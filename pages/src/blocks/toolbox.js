// The toolbox, as plain data: Blockly's own categories, then the board's.

import { HUE } from './board_blocks.js';

const num = (n) => ({ shadow: { type: 'math_number', fields: { NUM: n } } });
const txt = (t) => ({ shadow: { type: 'text', fields: { TEXT: t } } });
const block = (type, inputs, fields) => ({
  kind: 'block',
  type,
  ...(inputs ? { inputs } : {}),
  ...(fields ? { fields } : {}),
});
const category = (name, colour, contents) => ({ kind: 'category', name, colour: String(colour), contents });

export const toolbox = {
  kind: 'categoryToolbox',
  contents: [
    category('逻辑', 210, [
      block('controls_if'),
      block('logic_compare'),
      block('logic_operation'),
      block('logic_negate'),
      block('logic_boolean'),
      block('logic_null'),
      block('logic_ternary'),
    ]),
    category('循环', 120, [
      block('controls_repeat_ext', { TIMES: num(10) }),
      block('controls_whileUntil'),
      block('controls_for', { FROM: num(1), TO: num(10), BY: num(1) }),
      block('controls_forEach'),
      block('controls_flow_statements'),
    ]),
    category('数学', 230, [
      block('math_number'),
      block('math_arithmetic', { A: num(1), B: num(1) }),
      block('math_single', { NUM: num(9) }),
      block('math_trig', { NUM: num(45) }),
      block('math_constant'),
      block('math_number_property', { NUMBER_TO_CHECK: num(0) }),
      block('math_round', { NUM: num(3.1) }),
      block('math_on_list'),
      block('math_modulo', { DIVIDEND: num(64), DIVISOR: num(10) }),
      block('math_constrain', { VALUE: num(50), LOW: num(1), HIGH: num(100) }),
      block('math_random_int', { FROM: num(1), TO: num(100) }),
      block('math_random_float'),
      block('math_atan2', { X: num(1), Y: num(1) }),
    ]),
    category('文本', 160, [
      block('text'),
      block('text_join'),
      block('text_append', { TEXT: txt('') }),
      block('text_length', { VALUE: txt('abc') }),
      block('text_isEmpty', { VALUE: txt('') }),
      block('text_indexOf', { FIND: txt('abc') }),
      block('text_charAt'),
      block('text_getSubstring'),
      block('text_changeCase', { TEXT: txt('abc') }),
      block('text_trim', { TEXT: txt('abc') }),
      block('text_print', { TEXT: txt('你好') }),
    ]),
    category('列表', 260, [
      block('lists_create_with'),
      block('lists_repeat', { NUM: num(5) }),
      block('lists_length'),
      block('lists_isEmpty'),
      block('lists_indexOf'),
      block('lists_getIndex'),
      block('lists_setIndex'),
      block('lists_getSublist'),
      block('lists_split', { DELIM: txt(',') }),
      block('lists_sort'),
      block('lists_reverse'),
    ]),
    { kind: 'sep' },
    { kind: 'category', name: '变量', colour: '330', custom: 'VARIABLE' },
    { kind: 'category', name: '函数', colour: '290', custom: 'PROCEDURE' },
    { kind: 'sep' },
    category('时间', HUE.time, [
      block('time_sleep_ms', { MS: num(500) }),
      block('time_sleep', { SECONDS: num(1) }),
      block('time_ticks_ms'),
    ]),
    category('电机', HUE.motors, [
      block('zentaro_drive', { SPEED: num(50) }),
      block('zentaro_motor', { SPEED: num(50) }),
      block('zentaro_stop'),
    ]),
    category('灯光声音', HUE.lightSound, [
      block('zentaro_led'),
      block('zentaro_buzzer', { FREQ: num(440), MS: num(200) }),
      block('zentaro_buzzer_off'),
    ]),
    category('传感器', HUE.sensors, [
      block('zentaro_button'),
      block('zentaro_distance'),
      block('zentaro_line'),
      block('zentaro_light'),
    ]),
    category('引脚', HUE.pins, [block('pin_digital_write'), block('pin_digital_read')]),
  ],
};

// Every block type the toolbox offers, for checks that each one generates
// Python the board accepts.
export function toolboxBlocks(box = toolbox) {
  const out = [];
  const walk = (items) => {
    for (const item of items) {
      if (item.kind === 'block') out.push(item);
      else if (item.contents) walk(item.contents);
    }
  };
  walk(box.contents);
  return out;
}
