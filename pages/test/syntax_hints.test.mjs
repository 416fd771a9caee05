import test from 'node:test';
import assert from 'node:assert/strict';
import { parser } from '@lezer/python';
import { Text } from '@codemirror/state';
import { findSyntaxProblems } from '../src/editor/syntax_hints.js';

const problems = (src) => findSyntaxProblems(parser.parse(src), Text.of(src.split('\n')));

test('errors get a hint at the line where they were made', () => {
  const cases = [
    ['missing colon', 'x = 1\nif x > 0\n    print(x)\n', 2, '冒号'],
    ['Chinese bracket', 'print（"你好"）\n', 1, '中文标点“（”'],
    ['Chinese comma', 'a = [1，2]\n', 1, '中文标点“，”'],
    ['open string', 'print("abc)\nx = 2\n', 1, '引号'],
    ['open bracket', 'print((1 + 2)\nx = 3\n', 1, '缺少右括号'],
    ['extra bracket', 'x = (1 + 2))\n', 1, '多了右括号'],
    ['assignment in a condition', 'if x = 1:\n    pass\n', 1, '=='],
    ['bad indentation', 'def f():\n    a = 1\n      b = 2\n', 3, '缩进'],
    ['other', 'y = 1\nif y:\n    zimport time\n', 3, '语法错误'],
  ];
  for (const [what, src, line, words] of cases) {
    const found = problems(src);
    assert.equal(found.length, 1, `${what}: ${JSON.stringify(found)}`);
    assert.equal(found[0].line, line, what);
    assert.ok(found[0].message.includes(words), `${what}: ${found[0].message}`);
  }
});

test('mistakes after a first error are still found', () => {
  const found = problems('import time\nfor i in range(3)\n    print（i）\n    x = "abc\n');
  assert.deepEqual(
    found.map((p) => p.line),
    [2, 3, 4],
  );
});

test('valid Python has no problems, Chinese in strings and comments included', () => {
  for (const src of [
    'def f(a, b=2):\n    return a + b\n\nfor i in range(3):\n    print(f(i))\n',
    'x = (1,\n     2)\n',
    's = """\nit\'s fine\n（括号）\n"""\nt = "（ok）"  # （注释）\n',
    'x = "abc\\\ndef"\n',
    '名字 = "小车"\nprint(名字)\n',
  ]) {
    assert.deepEqual(problems(src), [], src);
  }
});

test('a long file with errors stays bounded', () => {
  const src = 'if x\n'.repeat(5000);
  const found = problems(src);
  assert.ok(found.length > 0 && found.length <= 200);
});
