import test from 'node:test';
import assert from 'node:assert/strict';
import { parsePlotLine, seriesNames, LineCutter, PlotData, MAX_LINE } from '../src/webrepl/plotlines.js';

const bare = (...values) => values.map((value) => ({ label: null, value }));
const named = (...pairs) => pairs.map(([label, value]) => ({ label, value }));

test('which console lines are numbers to plot', () => {
  const cases = [
    ['one integer', '12', bare(12)],
    ['comma separated', '12, 34.5', bare(12, 34.5)],
    ['tuple as print shows it', '(12, 34.5, -3)', bare(12, 34.5, -3)],
    ['one-element tuple', '(7,)', bare(7)],
    ['list', '[1, 2]', bare(1, 2)],
    ['print(a, b, c)', '1 2 3', bare(1, 2, 3)],
    ['tabs and a board line end', '4\t5\r', bare(4, 5)],
    ['exponent and sign', '1e-05 +2.5E3 -.5', bare(1e-5, 2500, -0.5)],
    ['Chinese labels with colons', '距离: 25.5 光线: 700', named(['距离', 25.5], ['光线', 700])],
    ['labels with equals and commas', 'distance=25.5, light=700', named(['distance', 25.5], ['light', 700])],
    ['full-width colon and comma', '速度：30，方向：-1', named(['速度', 30], ['方向', -1])],
    ['space before the colon', 'x : 1', named(['x', 1])],
    ['bare and labelled mixed', '12, light=700', [...bare(12), ...named(['light', 700])]],
    ['colours around the number', '\x1b[32m42\x1b[0m', bare(42)],
    ['leading and trailing spaces', '   8   ', bare(8)],
    ['empty line', '', null],
    ['spaces only', '   ', null],
    ['text', 'hello', null],
    ['text with a number', '温度是 25 度', null],
    ['label without colon', '速度 50', null],
    ['prompt with an echo', '>>> 12', null],
    ['REPL echo of a call', 'print(12)', null],
    ['time of day', '12:30', null],
    ['two numbers run together', '12-3', null],
    ['traceback line', '  File "<stdin>", line 1, in <module>', null],
    ['True is no number', 'True', null],
    ['nan and inf', 'nan inf', null],
    ['too large to be finite', '1e999', null],
    ['empty tuple', '()', null],
    ['unclosed tuple', '(1, 2', null],
    ['label with nothing after it', 'a=', null],
    ['double separator', '1,,2', null],
  ];
  for (const [what, line, expected] of cases) assert.deepEqual(parsePlotLine(line), expected, what);
});

test('series are named by label or by place in the line', () => {
  assert.deepEqual(seriesNames(parsePlotLine('12, light=700, 3')), ['数值1', 'light', '数值3']);
  assert.deepEqual(seriesNames(parsePlotLine('距离: 1 光线: 2')), ['距离', '光线']);
});

test('a line split across frames counts once it is whole', () => {
  const lines = [];
  const cut = new LineCutter((l) => lines.push(l));
  for (const piece of ['1', '2, 3', '4.5\r', '\n7\r\n', '>>> ']) cut.push(piece);
  assert.deepEqual(lines, ['12, 34.5', '7']);
  cut.push('x\r\n');
  assert.deepEqual(lines, ['12, 34.5', '7', '>>> x']);
  cut.push('>>> \r\x1b[2K8, 9\r\n');
  assert.deepEqual(lines.at(-1), '\x1b[2K8, 9', 'a carriage return starts the line again, as on the terminal');
  assert.deepEqual(parsePlotLine(lines.at(-1)), [
    { label: null, value: 8 },
    { label: null, value: 9 },
  ]);
  cut.push('99');
  cut.reset();
  cut.push('\r\n');
  assert.deepEqual(lines.at(-1), '', 'a piece before a reset never joins the next line');
  cut.push('9'.repeat(MAX_LINE * 3));
  assert.ok(cut.partial.length <= MAX_LINE, 'an endless line keeps bounded memory');
});

test('the store keeps 8 series of the last 500 points each', () => {
  const data = new PlotData();
  for (let i = 1; i <= 600; i++) data.addLine(Array.from({ length: 10 }, (_, k) => i * 10 + k).join(' '));
  assert.equal(data.series.length, 8, 'a ninth and tenth series are left out');
  assert.deepEqual(
    data.series.map((s) => s.name),
    ['数值1', '数值2', '数值3', '数值4', '数值5', '数值6', '数值7', '数值8'],
  );
  for (const s of data.series) assert.equal(s.xs.length, 500);
  const [xs, first, , , , , , , eighth] = data.table();
  assert.equal(xs[0], 101);
  assert.equal(xs.at(-1), 600);
  assert.equal(first[0], 1010);
  assert.equal(eighth.at(-1), 6007);
  assert.equal(data.addLine('not a number'), false);
  assert.equal(data.lines, 600, 'other lines take no x');
});

test('series that appear in some lines only line up by line number', () => {
  const data = new PlotData({ maxPoints: 3 });
  for (const line of ['a=1', 'b=10', 'a=2 b=20', 'a=3', 'a=4', 'b=30 b=31']) data.addLine(line);
  assert.deepEqual(data.table(), [
    [2, 3, 4, 5, 6],
    [null, 2, 3, 4, null],
    [10, 20, null, null, 31],
  ]);
  assert.equal(
    data.toCsv(),
    ['序号,a,b', '2,,10', '3,2,20', '4,3,', '5,4,', '6,,31', ''].join('\r\n'),
    'the later value of a label given twice stands',
  );
  data.clear();
  assert.deepEqual(data.table(), [[]]);
  assert.equal(data.toCsv(), '序号\r\n');
});

test('CSV quotes what would break a field', () => {
  const data = new PlotData();
  data.add([{ label: 'say "hi"', value: 1 }]);
  assert.equal(data.toCsv(), '序号,"say ""hi"""\r\n1,1\r\n');
});
