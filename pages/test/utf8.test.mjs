import test from 'node:test';
import assert from 'node:assert/strict';
import { Utf8StreamDecoder } from '../src/webrepl/utf8.js';

const samples = ['你好，世界\r\n', 'a中b😀c', 'Ü>>> ', '€'];

test('a character split across frames comes out whole', () => {
  for (const s of samples) {
    const bytes = new TextEncoder().encode(s);
    for (let i = 0; i <= bytes.length; i++) {
      for (let j = i; j <= bytes.length; j++) {
        const d = new Utf8StreamDecoder();
        const parts = [d.push(bytes.slice(0, i)), d.push(bytes.slice(i, j).buffer), d.push(bytes.slice(j))];
        assert.equal(parts.join('') + d.flush(), s, `${s} split at ${i},${j}`);
        assert.ok(!parts.join('').includes('\uFFFD'), 'no replacement while waiting for the rest');
      }
    }
  }
});

test('one byte per frame', () => {
  const s = samples.join('');
  const d = new Utf8StreamDecoder();
  let out = '';
  for (const b of new TextEncoder().encode(s)) out += d.push(Uint8Array.of(b));
  assert.equal(out, s);
});

test('a cut-off character is shown as broken, not dropped or joined', () => {
  const d = new Utf8StreamDecoder();
  const head = new TextEncoder().encode('中').slice(0, 2);
  assert.equal(d.push(head), '');
  assert.equal(d.push('ok'), '\uFFFDok');
  assert.equal(d.push(head) + d.flush(), '\uFFFD');
});
