import test from 'node:test';
import assert from 'node:assert/strict';
import {
  PUT_FILE,
  GET_FILE,
  HEADER_SIZE,
  encodeName,
  makeHeader,
  dataFrameSizes,
  ByteQueue,
  parseReply,
  tempNameFor,
  NameError,
} from '../src/webrepl/fileproto.js';

test('request header layout', async (t) => {
  const cases = [
    { what: 'put, ASCII name', type: PUT_FILE, size: 1234, name: 'main2.py' },
    { what: 'get, Chinese name', type: GET_FILE, size: 0, name: '小车.py' },
    { what: 'put, size over 16 bits', type: PUT_FILE, size: 0x12345, name: 'lib/Zentaro.py' },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const name = encodeName(c.name);
      const h = makeHeader(c.type, c.size, name);
      const dv = new DataView(h.buffer);
      assert.equal(h.length, HEADER_SIZE);
      assert.equal(String.fromCharCode(h[0], h[1]), 'WA');
      assert.equal(h[2], c.type);
      assert.equal(h[3], 0, 'flags');
      assert.equal(dv.getBigUint64(4, true), 0n, 'offset');
      assert.equal(dv.getUint32(12, true), c.size);
      assert.equal(dv.getUint16(16, true), name.length);
      const field = h.subarray(18, 82);
      const nul = field.indexOf(0);
      assert.equal(new TextDecoder().decode(field.subarray(0, nul)), c.name);
      assert.ok(
        field.subarray(nul).every((b) => b === 0),
        'zero padded',
      );
    });
  }
});

test('names: at most 63 bytes of UTF-8, never empty or with NUL', () => {
  const ok = ['a'.repeat(63), '中'.repeat(21), 'x/y.py'];
  const bad = ['a'.repeat(64), '中'.repeat(21) + 'a', '', 'a\0b'];
  for (const n of ok) assert.equal(makeHeader(PUT_FILE, 0, encodeName(n))[18 + 63], 0, n);
  for (const n of bad) assert.throws(() => encodeName(n), NameError, JSON.stringify(n));
});

test('data frames: sizes add up, stay small, never 512k+1', () => {
  const sizes = [];
  for (let s = 0; s <= 9000; s++) sizes.push(s);
  sizes.push(65535, 65536, 65537, 100000, 512 * 200 + 1);
  for (const size of sizes) {
    const frames = dataFrameSizes(size);
    assert.equal(
      frames.reduce((a, b) => a + b, 0),
      size,
      `sum for ${size}`,
    );
    for (const [i, f] of frames.entries()) {
      assert.ok(f > 0 && f < 65536, `frame ${f} for ${size}`);
      if (size !== 1) assert.notEqual(f % 512, 1, `frame ${i} of ${size} is ${f}`);
    }
    // All but the last two frames are whole 512-byte steps of the board.
    for (const f of frames.slice(0, -2)) assert.equal(f % 512, 0, `inner frame ${f} for ${size}`);
  }
  assert.deepEqual(dataFrameSizes(1), [1]);
  assert.deepEqual(dataFrameSizes(300), [300], 'a small file goes in one frame');
});

test('byte queue joins frames and takes exact counts', () => {
  const q = new ByteQueue();
  q.push(Uint8Array.of(0x57));
  q.push(Uint8Array.of(0x42, 0, 0, 5).buffer);
  q.push(new Uint8Array(0));
  assert.equal(q.length, 5);
  assert.equal(parseReply(q.take(4)), 0);
  assert.deepEqual([...q.take(1)], [5]);
  assert.throws(() => q.take(1), RangeError);
  assert.throws(() => parseReply(Uint8Array.of(0x57, 0x41, 0, 0)));
});

test('temporary names stay in the target folder and fit the field', () => {
  assert.equal(tempNameFor('main2.py'), '.main2.py.part');
  assert.equal(tempNameFor('lib/x.py'), 'lib/.x.py.part');
  const long = 'a'.repeat(60);
  assert.equal(tempNameFor(long), '.upload.part');
  const deep = `${'d'.repeat(55)}/abc.py`;
  assert.equal(tempNameFor(deep), null, 'no name fits beside it');
  for (const n of ['main2.py', long, '中'.repeat(21)]) {
    const tmp = tempNameFor(n);
    if (tmp) assert.ok(new TextEncoder().encode(tmp).length <= 63);
  }
});
