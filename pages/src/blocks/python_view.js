// Coloured, read-only Python for the panel beside the workspace.

import { parser } from '@lezer/python';
import { highlightCode, classHighlighter } from '@lezer/highlight';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
const escape = (text) => text.replace(/[&<>"]/g, (c) => ESCAPES[c]);

// Fills `container` with the code as text and spans whose classes
// (tok-keyword, tok-string, ...) the page's style sheet colours. Built as one
// string of escaped markup: a long program has thousands of tokens, and one
// parse of markup costs far less than a DOM call for each.
export function renderPython(container, code) {
  const parts = [];
  highlightCode(
    code,
    parser.parse(code),
    classHighlighter,
    (text, classes) => {
      parts.push(classes ? `<span class="${escape(classes)}">${escape(text)}</span>` : escape(text));
    },
    () => parts.push('\n'),
  );
  container.innerHTML = parts.join('');
}
