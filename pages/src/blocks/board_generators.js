// Python for the board's blocks. Every call goes to the board module
// Zentaro or to MicroPython's machine and time; each module is imported
// once, at the top of the program.

function requireModule(gen, name) {
  gen.definitions_[`import_${name}`] = `import ${name}`;
}

// The board's calls take whole numbers; a literal stays as written.
export function asInt(code) {
  return /^-?\d+$/.test(code) ? code : `int(${code})`;
}

function negated(code) {
  if (/^\d+$/.test(code)) return code === '0' ? '0' : `-${code}`;
  if (/^-\d+$/.test(code)) return code.slice(1);
  return `-(${code})`;
}

const DRIVE = {
  FORWARD: [1, 1],
  BACKWARD: [-1, -1],
  LEFT: [-1, 1],
  RIGHT: [1, -1],
};

export function installBoardGenerators(gen, Order) {
  const value = (block, name, fallback) => gen.valueToCode(block, name, Order.NONE) || fallback;
  const zentaro = (call) => {
    requireModule(gen, 'Zentaro');
    return `Zentaro.${call}`;
  };
  const f = gen.forBlock;

  f.zentaro_motor = (block) =>
    `${zentaro(`motor(${block.getFieldValue('WHICH')}, ${asInt(value(block, 'SPEED', '0'))})`)}\n`;

  f.zentaro_drive = (block) => {
    const speed = asInt(value(block, 'SPEED', '0'));
    const [left, right] = DRIVE[block.getFieldValue('DIR')] || DRIVE.FORWARD;
    const sign = (s) => (s > 0 ? speed : negated(speed));
    return `${zentaro(`motor(1, ${sign(left)})`)}\n${zentaro(`motor(2, ${sign(right)})`)}\n`;
  };

  f.zentaro_stop = () => `${zentaro('stop()')}\n`;

  f.zentaro_led = (block) =>
    `${zentaro(`led(${block.getFieldValue('N')}, ${block.getFieldValue('ON') === 'True' ? 'True' : 'False'})`)}\n`;

  f.zentaro_buzzer = (block) =>
    `${zentaro(`buzzer(${asInt(value(block, 'FREQ', '440'))}, ${asInt(value(block, 'MS', '0'))})`)}\n`;

  f.zentaro_buzzer_off = () => `${zentaro('buzzer_off()')}\n`;

  f.zentaro_button = () => [zentaro('button()'), Order.FUNCTION_CALL];
  f.zentaro_distance = () => [zentaro('distance()'), Order.FUNCTION_CALL];
  f.zentaro_light = () => [zentaro('light()'), Order.FUNCTION_CALL];
  f.zentaro_line = (block) => [`${zentaro(`line(${block.getFieldValue('N')})`)} == 1`, Order.RELATIONAL];

  f.pin_digital_write = (block) => {
    requireModule(gen, 'machine');
    const pin = block.getFieldValue('PIN');
    return `machine.Pin(${pin}, machine.Pin.OUT).value(${block.getFieldValue('VALUE')})\n`;
  };

  f.pin_digital_read = (block) => {
    requireModule(gen, 'machine');
    return [`machine.Pin(${block.getFieldValue('PIN')}, machine.Pin.IN).value()`, Order.FUNCTION_CALL];
  };

  f.time_sleep_ms = (block) => {
    requireModule(gen, 'time');
    return `time.sleep_ms(${asInt(value(block, 'MS', '0'))})\n`;
  };

  f.time_sleep = (block) => {
    requireModule(gen, 'time');
    return `time.sleep(${value(block, 'SECONDS', '0')})\n`;
  };

  f.time_ticks_ms = () => {
    requireModule(gen, 'time');
    return ['time.ticks_ms()', Order.FUNCTION_CALL];
  };

  // MicroPython has no numbers module, which the library's blocks that test
  // for a number (change by, average, median, is prime) import Number from.
  const finish = gen.finish;
  gen.finish = function finishForMicroPython(code) {
    if (this.definitions_ && this.definitions_.from_numbers_import_Number) {
      this.definitions_.from_numbers_import_Number = 'Number = (int, float)';
    }
    return finish.call(this, code);
  };

  // MicroPython's str has no title(); the library block asks for it.
  const changeCase = f.text_changeCase;
  f.text_changeCase = (block, generator) => {
    if (block.getFieldValue('CASE') !== 'TITLECASE') return changeCase.call(f, block, generator);
    const fn = gen.provideFunction_('text_to_title', [
      `def ${gen.FUNCTION_NAME_PLACEHOLDER_}(text):`,
      "    return ' '.join(w[:1].upper() + w[1:].lower() for w in text.split(' '))",
    ]);
    const text = gen.valueToCode(block, 'TEXT', Order.NONE) || "''";
    return [`${fn}(${text})`, Order.FUNCTION_CALL];
  };
}
