// Coloured, read-only Python for the panel beside the workspace.

import { parser } from '@lezer/python';
import { highlightCode, classHighlighter } from '@lezer/highlight';

// Fills `container` with the code as text nodes and spans whose classes
// (tok-keyword, tok-string, ...) the page's style sheet colours.
export function renderPython(container, code) {
  const doc = container.ownerDocument;
  const frag = doc.createDocumentFragment();
  highlightCode(
    code,
    parser.parse(code),
    classHighlighter,
    (text, classes) => {
      if (!classes) {
        frag.appendChild(doc.createTextNode(text));
        return;
      }
      const span = doc.createElement('span');
      span.className = classes;
      span.textContent = text;
      frag.appendChild(span);
    },
    () => frag.appendChild(doc.createTextNode('\n')),
  );
  container.replaceChildren(frag);
}
