// Console input as an ESP8266 takes it: one ring of 255 bytes between the WebREPL and the REPL,
// bursts beyond it dropped, Ctrl-C taken as it arrives while code runs, raw-paste mode with its
// window acknowledgements, and the ESP8266's heap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BoardProcess, enterRaw, askRawPaste, rawPasteWindows, tempDir, RAW_REPL } from './helpers.mjs';

let board;
before(async () => {
  board = await BoardProcess.start();
});
after(() => board.stop());

const KBI = 'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\nKeyboardInterrupt: \r\n';
const dropLines = (b, from) => b.lines.slice(from).filter((l) => l.startsWith('input dropped'));

// Waits for the end of a raw-paste run after position `from` of the console bytes:
// \x04, output, \x04, error, \x04, >.
async function pasteEnd(c, from) {
  const m = await c.until(
    () => /\x04([^\x04]*)\x04([^\x04]*)\x04>/.exec(c.bytes.slice(from)) ?? undefined,
    'end of run',
  );
  const utf8 = (s) => Buffer.from(s, 'latin1').toString('utf8');
  return { out: utf8(m[1]), err: utf8(m[2]) };
}

// A 3 KB program in which a docstring, a list and a call with Chinese text span window borders.
const LONG_PROGRAM = [
  `"""小车的说明：${'前进、后退、左转、右转。'.repeat(30)}`,
  '# 这一行在字符串里，不是注释',
  '"""',
  'names = [',
  ...Array.from({ length: 60 }, (_, i) => `    "第${i}号传感器",`),
  ']',
  'def describe(i):',
  '    return "%s=%d" % (names[i], i * i)',
  'lines = []',
  'for i in range(0, 60, 3):',
  '    lines.append(describe(i))',
  'print(" ".join(lines))',
  'total = (sum(range(10)) +',
  '         sum(range(20)) +',
  '         len("你好，世界"))',
  `print(total, len(names), "${'好'.repeat(200)}"[-3:])`,
  '',
].join('\n');
const LONG_OUTPUT =
  `${Array.from({ length: 20 }, (_, k) => `第${3 * k}号传感器=${9 * k * k}`).join(' ')}\r\n` +
  `${45 + 190 + 5} 60 好好好\r\n`;

test('a burst beyond the ring keeps its first 255 bytes in every mode; the rest is dropped and logged', async (t) => {
  const c = await board.login();
  t.after(() => c.close());

  await t.test('raw REPL: a 706-byte program in one frame', async () => {
    const tuple = 't = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)\n';
    const program = `${tuple.repeat(15)}print("all of it arrived")\n#${'x'.repeat(17)}\n`;
    assert.equal(program.length, 706);
    await enterRaw(c);
    const logFrom = board.lines.length;
    c.send(program);
    await board.waitLog('input dropped 451', logFrom);
    const from = c.text.length;
    // Nothing shows when the raw REPL has read its ring: a Ctrl-D sent too early is dropped too.
    for (let at = board.lines.length; ;) {
      c.send('\x04');
      at = await board.waitLog(/^(input dropped 1|console ">?OK.*)$/, at);
      if (board.lines[at].startsWith('console')) break;
      at++;
    }
    await c.waitFor('\x04>', from);
    // Five whole lines and "t = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10," of the sixth arrived.
    assert.equal(
      c.text.slice(from),
      'OK\x04Traceback (most recent call last):\r\n  File "<stdin>", line 7\r\nSyntaxError: invalid syntax\r\n\x04>',
    );
    c.send('\x02');
    await c.waitFor('>>> ', from);
  });

  await t.test('friendly prompt: a 307-byte line', async () => {
    const logFrom = board.lines.length;
    const from = c.text.length;
    c.send(`s = '${'a'.repeat(300)}'\r`);
    await board.waitLog('input dropped 52', logFrom);
    await c.waitFor(`s = '${'a'.repeat(250)}`, from);
    // The Enter was dropped with the rest: the line is still open.
    assert.equal(await c.line("'"), '');
    assert.equal(await c.line('print(len(s))'), '250\r\n');
  });

  await t.test('paste mode: 60 lines of 5 bytes', async () => {
    await c.line('n = 0');
    let from = c.text.length;
    c.send('\x05');
    await c.waitFor('=== ', from);
    const logFrom = board.lines.length;
    c.send('n+=1\n'.repeat(60));
    await board.waitLog('input dropped 45', logFrom);
    // Paste mode echoes every line it reads.
    await c.until(() => (c.text.slice(from).split('n+=1').length > 51 ? true : undefined), 'echo of 51 lines');
    from = c.text.length;
    c.send('\x04');
    await c.waitFor('>>> ', from);
    assert.equal(await c.line('print(n)'), '51\r\n');
  });

  await t.test('--lenient-input (for diagnosis only) keeps it all', async () => {
    const lenient = await BoardProcess.start(['--lenient-input']);
    t.after(() => lenient.stop());
    const l = await lenient.login();
    t.after(() => l.close());
    const program = `${'t = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)\n'.repeat(15)}print("all of it arrived")\n\x04`;
    await enterRaw(l);
    const from = l.text.length;
    l.send(program);
    await l.waitFor('\x04>', from);
    assert.equal(l.text.slice(from), 'OKall of it arrived\r\n\x04\x04>');
    assert.deepEqual(dropLines(lenient, 0), []);
  });
});

test('Ctrl-C interrupts a busy loop while the ring is full; what was typed meanwhile runs after it, up to 255 bytes', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('n = 0; keep = 42');
  const from = c.text.length;
  c.send('while True: pass\r\r');
  await c.waitFor('... \r\n', from);
  const logFrom = board.lines.length;
  c.send('n += 1\r'.repeat(40)); // 280 bytes: 36 lines and "n +" fit
  await board.waitLog('input dropped 25', logFrom);
  c.send('\x03');
  const end = await c.waitFor(`${'>>> n += 1\r\n'.repeat(36)}>>> n +`, from);
  assert.equal(c.text.slice(from, end), `while True: pass\r\n... \r\n${KBI}${'>>> n += 1\r\n'.repeat(36)}>>> n +`);
  const clear = c.text.length;
  c.send('\x03'); // no code runs now: an ordinary key, which clears the line
  await c.waitFor('\r\n>>> ', clear);
  // The interpreter kept its variables, as a board does.
  assert.equal(await c.line('print(n, keep)'), '36 42\r\n');
  assert.deepEqual(dropLines(board, logFrom), ['input dropped 25']);
  assert.ok(board.lines.slice(logFrom).includes('interrupt'));
  assert.ok(!board.lines.slice(logFrom).includes('restart'), 'the interpreter was not replaced');
});

test('Ctrl-C interrupts only code that runs when the Ctrl-C is read from the link', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('from machine import Pin; button = Pin(13, Pin.IN, Pin.PULL_UP)');

  await t.test('in a later burst than the code: it interrupts once the code runs', async () => {
    const from = c.text.length;
    c.send('while True: pass\r\r');
    await c.waitFor('while True: pass', from); // read, but perhaps not yet run
    c.send('\x03');
    await c.waitFor(`${KBI}>>> `, from);
    assert.equal(c.text.slice(from), `while True: pass\r\n... \r\n${KBI}>>> `);
  });

  await t.test(
    'in the same burst as the code: an ordinary key that waits in the ring while the code runs',
    async () => {
      const from = c.text.length;
      const logFrom = board.lines.length;
      c.send('while button.value(): pass\r\r\x03');
      await c.waitFor('... \r\n', from);
      board.send('set pin 13 0'); // the loop ends by itself
      await c.waitFor('>>> \r\n>>> ', from);
      board.send('set pin 13 none');
      assert.equal(c.text.slice(from), 'while button.value(): pass\r\n... \r\n>>> \r\n>>> ');
      assert.ok(!board.lines.slice(logFrom).includes('interrupt'));
    },
  );
});

test("input() reads a line from the console ring with the board's echo; Ctrl-C and Ctrl-D end it", async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await c.line('kept = 7');
  for (const [what, keys, echo, then] of [
    ['a line, corrected with a backspace', 'Tox\x08m\r', 'Tox\b \bm\r\n', "'Tom'\r\n"],
    ['Ctrl-C', '\x03', '', KBI],
    [
      'Ctrl-D on an empty line',
      'x\x08\x04',
      'x\b \b',
      'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\nEOFError: \r\n',
    ],
  ]) {
    await t.test(what, async () => {
      const logFrom = board.lines.length;
      const from = c.text.length;
      c.send('input("name? ")\r');
      await c.waitFor('\r\nname? ', from);
      c.send(keys);
      await c.waitFor('>>> ', from);
      assert.equal(c.text.slice(from), `input("name? ")\r\nname? ${echo}${then}>>> `);
      assert.ok(!board.lines.slice(logFrom).includes('restart'));
    });
  }
  assert.equal(await c.line('print(kept)'), '7\r\n');
});

test('raw-paste: a careful host runs a 3 KB program; one \\x01 per 128 bytes read, never an early end for valid code', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  const logFrom = board.lines.length;
  await enterRaw(c);
  const at = await askRawPaste(c);
  assert.equal(c.bytes.slice(at, at + 5), 'R\x01\x80\x00\x01');
  const size = Buffer.byteLength(LONG_PROGRAM);
  assert.ok(size > 3000 && size < 4000, `${size} bytes`);
  const result = await rawPasteWindows(c, LONG_PROGRAM);
  assert.deepEqual(result, { acks: Math.floor(size / 128), early: false, sent: size, out: LONG_OUTPUT, err: '' });
  c.send('\x02');
  await c.waitFor('>>> ', c.text.length);
  // Our own client does the same.
  assert.deepEqual(await c.rawExec(LONG_PROGRAM), { out: LONG_OUTPUT, err: '' });
  assert.deepEqual(dropLines(board, logFrom), []);
});

test('raw-paste: two windows sent at once lose the 256th byte and run the wrong program without an error', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await enterRaw(c);
  const at = await askRawPaste(c);
  const logFrom = board.lines.length;
  const first = `#${'p'.repeat(248)}\nn = 45`;
  assert.equal(first.length, 256);
  c.send(first);
  await board.waitLog('input dropped 1', logFrom);
  await c.waitForBytes('\x01', at + 5); // the first window was read
  const from = c.bytes.length;
  c.send('\nprint(n)\n\x04');
  assert.deepEqual(await pasteEnd(c, from), { out: '4\r\n', err: '' });
  c.send('\x02');
  await c.waitFor('>>> ', c.text.length);
});

test('raw-paste: a syntax error in the first line stops the reading early; the rest is skipped', async (t) => {
  const c = await board.login();
  t.after(() => c.close());
  await enterRaw(c);
  await askRawPaste(c);
  const program = `def (:\n${'x = 1\n'.repeat(400)}`;
  const result = await rawPasteWindows(c, program, { afterEarly: 'print("skipped")\n' });
  assert.ok(result.early, 'the board sent \\x04 before the end');
  assert.ok(result.sent <= 2 * 128, `sent ${result.sent} bytes`);
  assert.deepEqual(
    { out: result.out, err: result.err },
    {
      out: '',
      err: 'Traceback (most recent call last):\r\n  File "<stdin>", line 1\r\nSyntaxError: invalid syntax\r\n',
    },
  );
  // A valid program right after: the raw REPL reads again.
  await askRawPaste(c);
  assert.deepEqual(await rawPasteWindows(c, 'print("next")\n'), {
    acks: 0,
    early: false,
    sent: 14,
    out: 'next\r\n',
    err: '',
  });
  c.send('\x02');
  await c.waitFor('>>> ', c.text.length);
});

test('raw-paste: R\\x00 for another command, and for every command with --raw-paste no; our client falls back', async (t) => {
  const plain = await BoardProcess.start(['--raw-paste', 'no']);
  t.after(() => plain.stop());
  for (const [what, b, command] of [
    ['Ctrl-E B Ctrl-A', board, 'B'],
    ['--raw-paste no', plain, 'A'],
  ]) {
    await t.test(what, async () => {
      const c = await b.login();
      await enterRaw(c);
      const at = await askRawPaste(c, command);
      assert.equal(c.bytes.slice(at), 'R\x00>');
      // Still the raw REPL.
      const from = c.text.length;
      c.send('print(6 * 7)\x04');
      await c.waitFor('\x04>', from);
      assert.equal(c.text.slice(from), 'OK42\r\n\x04\x04>');
      c.send('\x02');
      await c.waitFor('>>> ', from);
      await c.close();
    });
  }
  await t.test('rawExec on a board without raw-paste', async () => {
    const c = await plain.login();
    const logFrom = plain.lines.length;
    const program = `${'# 这段程序分几次送到板子上\n'.repeat(20)}print(sum(range(101)), "完")\n`;
    assert.deepEqual(await c.rawExec(program), { out: '5050 完\r\n', err: '' });
    assert.deepEqual(dropLines(plain, logFrom), []);
    await c.close();
  });
});

test('raw-paste: the board keeps reading after \\x05A\\x01 when the host goes; Ctrl-C ends the reading for the next one', async (t) => {
  const first = await board.login();
  await enterRaw(first);
  await askRawPaste(first);
  first.send('print("half a program")\n');
  const logFrom = board.lines.length;
  await first.terminate();
  await board.waitLog(/^webrepl close /, logFrom);
  const c = await board.login();
  t.after(() => c.close());
  const from = c.bytes.length;
  c.send('\x03');
  await c.waitForBytes('>', from);
  assert.equal(c.bytes.slice(from), '\x04\x04KeyboardInterrupt: \r\n\x04>');
  c.send('\x02');
  await c.waitFor('>>> ', c.text.length);
  assert.equal(await c.line('print(6 * 7)'), '42\r\n');
});

test("the heap is an ESP8266's: the firmware starts with --heap bytes free, what does not fit is a MemoryError, garbage is no limit", async (t) => {
  const firmware = tempDir();
  fs.writeFileSync(
    path.join(firmware, 'boot.py'),
    'import gc\nprint("free", gc.mem_free())\nimport webrepl\nwebrepl.start()\n',
  );
  for (const [what, args, free] of [
    ['default', [], 36500],
    ['--heap 20000', ['--heap', '20000'], 20000],
  ]) {
    await t.test(what, async () => {
      const b = await BoardProcess.start(['--firmware', firmware, ...args]);
      t.after(() => b.stop());
      const at = await b.waitLog(/^console "free \d+"$/);
      const n = Number(/\d+/.exec(b.lines[at])[0]);
      // boot.py itself takes a little of it.
      assert.ok(n <= free && n > free - 1024, `free ${n}`);
    });
  }

  const c = await board.login();
  t.after(() => c.close());
  assert.equal(
    await c.line('b = bytearray(40000)'),
    'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\nMemoryError: memory allocation failed, allocating 40000 bytes\r\n',
  );
  // What one line keeps counts for the next: three fifths of what is free fit once, not twice.
  assert.equal(
    await c.line('import gc; gc.collect(); h = gc.mem_free() * 3 // 5; a = bytearray(h); print(len(a) == h)'),
    'True\r\n',
  );
  assert.match(
    await c.line('b = bytearray(h)'),
    /^Traceback \(most recent call last\):\r\n  File "<stdin>", line 1, in <module>\r\nMemoryError: memory allocation failed, allocating \d+ bytes\r\n$/,
  );
  assert.equal(await c.line('del a, h'), '');
  // A program too large to compile in the board's heap is refused before anything of it runs.
  const defs = Array.from({ length: 400 }, (_, i) => `def f${i}(a, b):\n    return a * ${i} + b - ${i}\n`).join('');
  const { out, err } = await c.rawExec(`print("started")\n${defs}`);
  assert.equal(out, '');
  assert.match(err, /^MemoryError: memory allocation failed, allocating \d+ bytes\r\n$/);
  assert.equal(await c.line('b = bytearray(4000); print(len(b))'), '4000\r\n');
  // Garbage is not a program too large: a board's collector frees it while the program runs.
  assert.equal(await c.line('any(str(i) * 10 and 0 for i in range(3000))'), 'False\r\n');
});
