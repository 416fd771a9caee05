// What the plotter takes from the board's console: whole lines that hold
// only numbers, bare (`12`, `12, 34.5`, `(12, 34.5, -3)`, `1 2 3` as
// print(a, b, c) writes them) or labelled (`距离: 25.5 光线: 700`,
// `distance=25.5, light=700`). Plain functions and one small store, so the
// same code runs in the page and under Node.

export const MAX_SERIES = 8;
export const MAX_POINTS = 500;
// A program that prints without ever ending its line must not grow the
// page's memory; such a line is not one to plot anyway.
export const MAX_LINE = 4096;

const NUMBER = String.raw`[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?`;
// A label names the value after it. It cannot start like a number, so a
// time such as 12:30 is no label with a value.
const LABEL = String.raw`[^\s:=：,，;；()\[\]{}\d+\-.][^\s:=：,，;；()\[\]{}]*`;
const ITEM = new RegExp(String.raw`(?:(${LABEL})\s*[:=：]\s*)?(${NUMBER})`, 'y');
const SEPARATOR = /\s*[,，;；]\s*|\s+/y;
// Colours and cursor moves a program may print around its numbers.
const ESCAPES = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;

// The values of one console line, in order: [{ label, value }] with a null
// label for a bare number; null when the line is not one of numbers only.
export function parsePlotLine(line) {
  let text = String(line).replace(ESCAPES, '').trim();
  if (!text) return null;
  const open = text[0];
  if ((open === '(' && text.endsWith(')')) || (open === '[' && text.endsWith(']'))) {
    text = text.slice(1, -1).trim();
    // A one-element tuple prints as (12,).
    if (open === '(' && text.endsWith(',')) text = text.slice(0, -1).trim();
    if (!text) return null;
  }
  const items = [];
  let at = 0;
  while (at < text.length) {
    if (items.length) {
      SEPARATOR.lastIndex = at;
      if (!SEPARATOR.exec(text)) return null;
      at = SEPARATOR.lastIndex;
    }
    ITEM.lastIndex = at;
    const m = ITEM.exec(text);
    if (!m) return null;
    const value = Number(m[2]);
    if (!Number.isFinite(value)) return null;
    items.push({ label: m[1] ?? null, value });
    at = ITEM.lastIndex;
  }
  return items.length ? items : null;
}

// The series each value of a line goes to: its label, or for a bare number
// its place in the line.
export function seriesNames(items) {
  return items.map((item, i) => item.label ?? `数值${i + 1}`);
}

// A line as the terminal shows it: a carriage return inside it (the console
// view wipes a hidden echo's prompt line with `\r\x1b[2K`, a program may
// redraw a line) starts it again, so only what follows the last one counts.
function shownLine(line) {
  const text = line.replace(/\r+$/, '');
  return text.slice(text.lastIndexOf('\r') + 1);
}

// Cuts the console text into whole lines; a line that arrives in pieces is
// handed on once its end has come. Each piece of text is looked at once: a
// long line arriving a character at a time costs no more than arriving whole,
// and one longer than MAX_LINE is dropped as it grows.
export class LineCutter {
  constructor(onLine) {
    this.onLine = onLine;
    this.reset();
  }

  push(text) {
    if (!text) return;
    let from = 0;
    for (;;) {
      const end = text.indexOf('\n', from);
      if (end < 0) break;
      const piece = text.slice(from, end);
      if (!this.tooLong) this.onLine(shownLine(this.partial + piece));
      this.partial = '';
      this.tooLong = false;
      from = end + 1;
    }
    if (from < text.length && !this.tooLong) {
      this.partial += text.slice(from);
      if (this.partial.length > MAX_LINE) {
        this.partial = '';
        this.tooLong = true;
      }
    }
  }

  // The link went down: a line without its end never comes whole.
  reset() {
    this.partial = '';
    this.tooLong = false;
  }
}

// The plotted data: up to MAX_SERIES series, in the order they first
// appeared, each keeping its last MAX_POINTS points. x is the number of the
// plotted line, so every value of one line shares its x.
export class PlotData {
  constructor({ maxSeries = MAX_SERIES, maxPoints = MAX_POINTS } = {}) {
    this.maxSeries = maxSeries;
    this.maxPoints = maxPoints;
    this.clear();
  }

  clear() {
    this.series = [];
    this.lines = 0;
    this.version = 0;
    this.layout = 0; // grows when a series is added or all are cleared
  }

  // Takes a console line; true when it was one to plot.
  addLine(line) {
    const items = parsePlotLine(line);
    if (!items) return false;
    this.add(items);
    return true;
  }

  add(items) {
    const names = seriesNames(items);
    const x = ++this.lines;
    items.forEach((item, i) => {
      let s = this.series.find((c) => c.name === names[i]);
      if (!s) {
        if (this.series.length >= this.maxSeries) return;
        s = { name: names[i], xs: [], ys: [] };
        this.series.push(s);
        this.layout++;
      }
      if (s.xs.length && s.xs[s.xs.length - 1] === x) {
        // The same label twice in one line: the later value stands.
        s.ys[s.ys.length - 1] = item.value;
        return;
      }
      s.xs.push(x);
      s.ys.push(item.value);
      if (s.xs.length > this.maxPoints) {
        s.xs.shift();
        s.ys.shift();
      }
    });
    this.version++;
  }

  // The data as rows over one x column: [xs, ys of series 1, ...], with
  // null where a series has no value at that x (the chart's own layout).
  table() {
    const all = this.series;
    if (!all.length) return [[]];
    const first = all[0].xs;
    const aligned = all.every((s) => s.xs.length === first.length && s.xs.every((x, i) => x === first[i]));
    if (aligned) return [first.slice(), ...all.map((s) => s.ys.slice())];
    const xs = [...new Set(all.flatMap((s) => s.xs))].sort((a, b) => a - b);
    const index = new Map(xs.map((x, i) => [x, i]));
    const columns = all.map((s) => {
      const ys = new Array(xs.length).fill(null);
      s.xs.forEach((x, i) => {
        ys[index.get(x)] = s.ys[i];
      });
      return ys;
    });
    return [xs, ...columns];
  }

  // What the chart shows, as CSV: a header of 序号 and the series' names,
  // one row per plotted line, empty where a series had no value.
  toCsv() {
    const [xs, ...columns] = this.table();
    const rows = [['序号', ...this.series.map((s) => s.name)].map(csvField).join(',')];
    xs.forEach((x, i) => {
      rows.push([x, ...columns.map((c) => (c[i] === null ? '' : c[i]))].map(csvField).join(','));
    });
    return `${rows.join('\r\n')}\r\n`;
  }
}

export function csvField(value) {
  const text = String(value);
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}
