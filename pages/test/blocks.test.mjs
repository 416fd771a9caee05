import test from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { Blockly, pythonGenerator, workspaceFrom } from './helpers/blockly.mjs';
import { startMicroPython } from './helpers/micropython.mjs';
import { generateCode } from '../src/blocks/workspace_io.js';
import { toolboxBlocks } from '../src/blocks/toolbox.js';
import { boardBlockTypes } from '../src/blocks/board_blocks.js';

const fixture = (name) => fileURLToPath(new URL(`fixtures/${name}`, import.meta.url));
const mp = await startMicroPython({ 'Zentaro.py': fixture('Zentaro.py'), 'machine.py': fixture('machine.py') });

const num = (n) => ({ shadow: { type: 'math_number', fields: { NUM: n } } });
const stmt = (type, fields, inputs) => ({ type, fields, inputs });
const value = (type, fields) => ({ block: { type, fields } });
const print = (v) => stmt('text_print', undefined, { TEXT: v });

// Program lines after the imports.
function body(code) {
  return code
    .split('\n')
    .filter((l) => l !== '' && !/^import /.test(l))
    .join('\n');
}

test('each board block writes its call', () => {
  const cases = [
    [stmt('zentaro_motor', { WHICH: '2' }, { SPEED: num(-30) }), 'Zentaro.motor(2, -30)'],
    [stmt('zentaro_drive', { DIR: 'FORWARD' }, { SPEED: num(50) }), 'Zentaro.motor(1, 50)\nZentaro.motor(2, 50)'],
    [stmt('zentaro_drive', { DIR: 'BACKWARD' }, { SPEED: num(50) }), 'Zentaro.motor(1, -50)\nZentaro.motor(2, -50)'],
    [stmt('zentaro_drive', { DIR: 'LEFT' }, { SPEED: num(40) }), 'Zentaro.motor(1, -40)\nZentaro.motor(2, 40)'],
    [stmt('zentaro_drive', { DIR: 'RIGHT' }, { SPEED: num(40) }), 'Zentaro.motor(1, 40)\nZentaro.motor(2, -40)'],
    [stmt('zentaro_stop'), 'Zentaro.stop()'],
    [stmt('zentaro_led', { N: '2', ON: 'False' }), 'Zentaro.led(2, False)'],
    [stmt('zentaro_buzzer', undefined, { FREQ: num(440), MS: num(200) }), 'Zentaro.buzzer(440, 200)'],
    [stmt('zentaro_buzzer_off'), 'Zentaro.buzzer_off()'],
    [print(value('zentaro_button')), 'print(Zentaro.button())'],
    [print(value('zentaro_distance')), 'print(Zentaro.distance())'],
    [print(value('zentaro_line', { N: '2' })), 'print(Zentaro.line(2) == 1)'],
    [print(value('zentaro_light')), 'print(Zentaro.light())'],
    [stmt('pin_digital_write', { PIN: '5', VALUE: '1' }), 'machine.Pin(5, machine.Pin.OUT).value(1)'],
    [print(value('pin_digital_read', { PIN: '4' })), 'print(machine.Pin(4, machine.Pin.IN).value())'],
    [stmt('time_sleep_ms', undefined, { MS: num(500) }), 'time.sleep_ms(500)'],
    [stmt('time_sleep_ms', undefined, { MS: num(0.5) }), 'time.sleep_ms(int(0.5))'],
    [stmt('time_sleep', undefined, { SECONDS: num(1.5) }), 'time.sleep(1.5)'],
    [print(value('time_ticks_ms')), 'print(time.ticks_ms())'],
  ];
  for (const [block, expected] of cases) {
    const code = generateCode(pythonGenerator, workspaceFrom([block]));
    assert.equal(body(code), expected, block.type);
  }
  const covered = new Set(cases.map(([b]) => (b.type === 'text_print' ? b.inputs.TEXT.block.type : b.type)));
  assert.deepEqual(
    boardBlockTypes.filter((t) => !covered.has(t)),
    [],
    'every board block has a case',
  );
});

test('each needed module is imported once, at the top', () => {
  const ws = workspaceFrom([
    stmt('zentaro_stop'),
    stmt('time_sleep_ms', undefined, { MS: num(1) }),
    stmt('zentaro_led', { N: '1', ON: 'True' }),
    stmt('pin_digital_write', { PIN: '2', VALUE: '0' }),
    stmt('time_sleep', undefined, { SECONDS: num(0) }),
  ]);
  const lines = generateCode(pythonGenerator, ws).split('\n');
  const imports = lines.filter((l) => l.startsWith('import '));
  assert.deepEqual(imports.sort(), ['import Zentaro', 'import machine', 'import time']);
  const firstOther = lines.findIndex((l) => l !== '' && !l.startsWith('import '));
  assert.ok(
    lines.slice(firstOther).every((l) => !l.startsWith('import ')),
    'imports come first',
  );
});

test('an empty workspace, or one without code, gives the empty text', () => {
  assert.equal(generateCode(pythonGenerator, new Blockly.Workspace()), '');
});

test('every toolbox block gives Python that MicroPython compiles', () => {
  for (const item of toolboxBlocks()) {
    const { kind, ...block } = item;
    const blocks =
      block.type === 'controls_flow_statements'
        ? [{ type: 'controls_whileUntil', inputs: { DO: { block } } }]
        : [block];
    const code = generateCode(pythonGenerator, workspaceFrom(blocks));
    assert.notEqual(code, '', `${block.type} generates code`);
    assert.doesNotThrow(() => mp.compile(code), `${block.type}:\n${code}`);
  }
});

test('the library blocks that test for a number run on MicroPython', () => {
  const list = {
    block: {
      type: 'lists_create_with',
      extraState: { itemCount: 3 },
      inputs: {
        ADD0: { block: { type: 'math_number', fields: { NUM: 3 } } },
        ADD1: { block: { type: 'text', fields: { TEXT: 'x' } } },
        ADD2: { block: { type: 'math_number', fields: { NUM: 6 } } },
      },
    },
  };
  const ws = workspaceFrom([
    {
      type: 'variables_set',
      fields: { VAR: { name: '次数' } },
      inputs: { VALUE: { block: { type: 'math_number', fields: { NUM: 2 } } } },
      next: { block: { type: 'math_change', fields: { VAR: { name: '次数' } }, inputs: { DELTA: num(3) } } },
    },
    print({ block: { type: 'variables_get', fields: { VAR: { name: '次数' } } } }),
    print({ block: { type: 'math_on_list', fields: { OP: 'AVERAGE' }, inputs: { LIST: list } } }),
    print({ block: { type: 'math_on_list', fields: { OP: 'MEDIAN' }, inputs: { LIST: list } } }),
    print({
      block: { type: 'math_number_property', fields: { PROPERTY: 'PRIME' }, inputs: { NUMBER_TO_CHECK: num(7) } },
    }),
  ]);
  const code = generateCode(pythonGenerator, ws);
  assert.doesNotMatch(code, /^from numbers /m);
  assert.deepEqual(mp.run(code).trim().split('\n'), ['5', '4.5', '4.5', 'True']);
});

test('a board program runs against the board module and makes the calls in order', () => {
  const xml = `<xml xmlns="https://developers.google.com/blockly/xml">
  <variables><variable id="v1">距离</variable></variables>
  <block type="variables_set" x="0" y="0"><field name="VAR" id="v1">距离</field>
    <value name="VALUE"><block type="zentaro_distance"/></value>
    <next><block type="controls_if">
      <value name="IF0"><block type="logic_operation"><field name="OP">AND</field>
        <value name="A"><block type="zentaro_line"><field name="N">1</field></block></value>
        <value name="B"><block type="zentaro_button"/></value></block></value>
      <statement name="DO0"><block type="zentaro_drive"><field name="DIR">LEFT</field>
        <value name="SPEED"><block type="math_arithmetic"><field name="OP">MULTIPLY</field>
          <value name="A"><block type="variables_get"><field name="VAR" id="v1">距离</field></block></value>
          <value name="B"><shadow type="math_number"><field name="NUM">2.5</field></shadow></value></block></value>
        <next><block type="zentaro_led"><field name="N">1</field><field name="ON">True</field>
        <next><block type="zentaro_buzzer"><value name="FREQ"><block type="zentaro_light"/></value>
          <value name="MS"><shadow type="math_number"><field name="NUM">100</field></shadow></value>
        <next><block type="pin_digital_write"><field name="PIN">12</field><field name="VALUE">1</field>
        <next><block type="time_sleep_ms"><value name="MS"><shadow type="math_number"><field name="NUM">1</field></shadow></value>
        <next><block type="zentaro_buzzer_off"><next><block type="zentaro_stop"/></next></block></next></block></next></block></next></block></next></block></next></block></statement>
    </block></next></block>
  <block type="text_print" x="0" y="400"><value name="TEXT"><block type="pin_digital_read"><field name="PIN">13</field></block></value></block>
</xml>`;
  const ws = new Blockly.Workspace();
  Blockly.Xml.domToWorkspace(Blockly.utils.xml.textToDom(xml), ws);
  const code = generateCode(pythonGenerator, ws);
  assert.match(code, /^距离 = Zentaro\.distance\(\)$/m, 'a Chinese variable name stays readable');
  const printed = mp.run(`${code}\nimport Zentaro, machine, json\nprint(json.dumps(Zentaro.calls + machine.calls))`);
  const calls = JSON.parse(printed.trim().split('\n').pop());
  assert.deepEqual(calls, [
    ['distance'],
    ['line', 1],
    ['button'],
    ['motor', 1, -30],
    ['motor', 2, 30],
    ['led', 1, true],
    ['light'],
    ['buzzer', 700, 100],
    ['buzzer_off'],
    ['stop'],
    ['pin_out', 12, 1],
    ['pin_in', 13],
  ]);
});
