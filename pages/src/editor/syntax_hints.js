// Syntax errors from the Python parser's error nodes, each with a hint in
// Chinese that names the usual cause of such an error on its line.

const BLOCK_KEYWORDS = /^(if|elif|else|for|while|def|class|try|except|finally|with)\b/;
const CHINESE_PUNCTUATION = /[，。：；（）【】“”‘’、！？《》]/;

// The code of one line with string contents blanked and the comment cut
// off; `openString` is set when a string is still open at the line's end.
export function scanLine(text) {
  let code = '';
  let quote = null;
  let quoteAt = -1;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === '\\') {
        code += '  ';
        i++;
      } else if (text.startsWith(quote, i)) {
        code += quote;
        i += quote.length - 1;
        quote = null;
      } else {
        code += ' ';
      }
      continue;
    }
    if (ch === '#') break;
    if (ch === '"' || ch === "'") {
      quote = text.startsWith(ch.repeat(3), i) ? ch.repeat(3) : ch;
      quoteAt = i;
      code += quote;
      i += quote.length - 1;
      continue;
    }
    code += ch;
  }
  // A backslash at the end carries a string on to the next line.
  const openString = quote !== null && quote.length === 1 && !text.endsWith('\\');
  return { code, openString, openStringAt: openString ? quoteAt : -1 };
}

function bracketBalance(code) {
  let open = 0;
  let stray = false;
  for (const ch of code) {
    if ('([{'.includes(ch)) open++;
    else if (')]}'.includes(ch)) {
      if (open === 0) stray = true;
      else open--;
    }
  }
  return { open, stray };
}

// The hint for a line on which the parser found an error; `column` is where
// on the line the error starts, when known.
export function hintForLine(text, column = -1) {
  const { code, openString } = scanLine(text);
  const trimmed = code.trim();
  const punct = CHINESE_PUNCTUATION.exec(code);
  if (punct) return `这里用了中文标点“${punct[0]}”，代码里要用英文标点`;
  if (openString) return '字符串缺少结束的引号';
  const { open, stray } = bracketBalance(code);
  if (stray) return '多了右括号，或者前面少了左括号';
  if (BLOCK_KEYWORDS.test(trimmed) && !trimmed.endsWith(':') && open === 0) {
    return '这一行的末尾缺少冒号“:”';
  }
  if (open > 0) return '括号没有配对：缺少右括号';
  if (/^(if|elif|while)\b[^=!<>]*[^=!<>]=[^=]/.test(trimmed)) {
    return '判断相等要用“==”，一个“=”是赋值';
  }
  const indent = text.length - text.trimStart().length;
  if (indent > 0 && trimmed !== '' && column >= 0 && column <= indent) {
    return '缩进不对：同一层的代码要对齐';
  }
  return GENERIC;
}

const MAX_PROBLEMS = 200;
const GENERIC = '这里有语法错误';

// An unclosed string or bracket makes the parser stumble on a later line;
// the problem is shown where it was made.
function causeBefore(doc, lineNumber) {
  for (let n = lineNumber - 1; n >= 1 && n >= lineNumber - 3; n--) {
    const prev = doc.line(n);
    if (prev.text.trim() === '') continue;
    const { code, openString } = scanLine(prev.text);
    if (openString) return { line: prev, message: '字符串缺少结束的引号' };
    if (bracketBalance(code).open > 0) return { line: prev, message: '括号没有配对：缺少右括号' };
    return null;
  }
  return null;
}

function spanOnLine(line) {
  const indent = line.text.length - line.text.trimStart().length;
  return { from: line.from + indent, to: line.to };
}

// One problem per line with an error node, in document order. `tree` is a
// Lezer tree of `doc` (a CodeMirror Text); `upTo` limits the scan to the
// part of the document that the tree covers.
export function findSyntaxProblems(tree, doc, upTo = doc.length) {
  const problems = [];
  const seen = new Set();
  tree.iterate({
    to: upTo,
    enter(node) {
      if (problems.length >= MAX_PROBLEMS) return false;
      if (!node.type.isError) return undefined;
      const pos = Math.min(node.from, doc.length);
      let line = doc.lineAt(pos);
      if (seen.has(line.number)) return false;
      let message = hintForLine(line.text, pos - line.from);
      let span;
      const earlier = message === GENERIC || line.text.trim() === '' ? causeBefore(doc, line.number) : null;
      if (earlier) {
        ({ line, message } = earlier);
        span = spanOnLine(line);
      } else if (pos >= line.to) {
        span = spanOnLine(line);
      } else {
        span = { from: pos, to: Math.min(Math.max(node.to, pos + 1), line.to) };
      }
      seen.add(line.number);
      // The parser also stumbles at the end of a file after an earlier
      // error; that adds nothing.
      if (message === GENERIC && line.text.trim() === '' && problems.length) return false;
      if (problems.some((p) => p.line === line.number)) return false;
      problems.push({ line: line.number, from: span.from, to: span.to, message });
      return false;
    },
  });
  findLineMistakes(tree, doc, upTo, problems);
  return problems.sort((a, b) => a.line - b.line);
}

function insideStringOrComment(tree, pos) {
  for (let node = tree.resolveInner(pos, 1); node; node = node.parent) {
    if (/String|Comment/.test(node.name)) return node;
  }
  return null;
}

// Two mistakes are errors wherever they stand, yet the parser's recovery
// after an earlier error can pass over them: Chinese punctuation in code
// and a one-line string left open.
function findLineMistakes(tree, doc, upTo, problems) {
  const reported = new Set(problems.map((p) => p.line));
  const last = doc.lineAt(Math.min(upTo, doc.length)).number;
  for (let n = 1; n <= last && problems.length < MAX_PROBLEMS; n++) {
    if (reported.has(n)) continue;
    const line = doc.line(n);
    if (!CHINESE_PUNCTUATION.test(line.text) && !/["']/.test(line.text)) continue;
    const { code, openString, openStringAt } = scanLine(line.text);
    const punct = CHINESE_PUNCTUATION.exec(code);
    if (punct && !insideStringOrComment(tree, line.from + punct.index)) {
      const from = line.from + punct.index;
      problems.push({ line: n, from, to: from + 1, message: hintForLine(line.text) });
      continue;
    }
    if (openString) {
      // A line inside a triple-quoted string is text, not code.
      const around = insideStringOrComment(tree, line.from);
      if (around && around.from < line.from) continue;
      problems.push({ line: n, from: line.from + openStringAt, to: line.to, message: '字符串缺少结束的引号' });
    }
  }
}
