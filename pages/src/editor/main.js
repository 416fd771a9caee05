// Python editor page: the editor and the functions the host calls. The only
// file of this page with side effects.

import '../common/polyfills.js';
import { EditorView, basicSetup } from 'codemirror';
import { EditorState } from '@codemirror/state';
import { keymap, Decoration, ViewPlugin, WidgetType } from '@codemirror/view';
import { indentWithTab } from '@codemirror/commands';
import { indentUnit, syntaxTree, ensureSyntaxTree } from '@codemirror/language';
import { python } from '@codemirror/lang-python';
import { linter, lintGutter, forEachDiagnostic, setDiagnosticsEffect } from '@codemirror/lint';
import './editor.css';
import { createHostBridge } from '../common/hostbridge.js';
import { findSyntaxProblems } from './syntax_hints.js';
import { phrases } from './phrases.js';

const host = createHostBridge(window);

// The tree covers what the parser has reached; a long file is checked
// further as its parse goes on in the background.
const syntaxErrors = linter(
  (view) => {
    const tree = syntaxTree(view.state);
    return findSyntaxProblems(tree, view.state.doc, tree.length).map((p) => ({
      from: p.from,
      to: p.to,
      severity: 'error',
      message: p.message,
    }));
  },
  { delay: 400, needsRefresh: (update) => syntaxTree(update.startState) !== syntaxTree(update.state) },
);

class HintWidget extends WidgetType {
  constructor(text) {
    super();
    this.text = text;
  }

  eq(other) {
    return other.text === this.text;
  }

  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-inline-hint';
    span.textContent = `⚠ ${this.text}`;
    return span;
  }

  ignoreEvent() {
    return true;
  }
}

// The hint is written at the end of its line, where a pupil sees it
// without hovering.
const inlineHints = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.decorations = this.build(view.state);
    }

    update(update) {
      const lintChanged = update.transactions.some((tr) => tr.effects.some((e) => e.is(setDiagnosticsEffect)));
      if (lintChanged || update.docChanged) this.decorations = this.build(update.state);
    }

    build(state) {
      const seen = new Set();
      const marks = [];
      forEachDiagnostic(state, (d, from) => {
        const line = state.doc.lineAt(Math.min(from, state.doc.length));
        if (seen.has(line.number)) return;
        seen.add(line.number);
        marks.push(Decoration.widget({ widget: new HintWidget(d.message), side: 1 }).range(line.to));
      });
      return Decoration.set(marks, true);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// A change message at once, then at most one more per half second while
// typing goes on.
let quietUntil = 0;
let trailing = null;
function codeChanged() {
  const now = Date.now();
  if (now >= quietUntil) {
    quietUntil = now + 500;
    host.send('代码变化');
  } else if (trailing === null) {
    trailing = setTimeout(() => {
      trailing = null;
      quietUntil = Date.now() + 500;
      host.send('代码变化');
    }, quietUntil - now);
  }
}

const extensions = [
  basicSetup,
  python(),
  indentUnit.of('    '),
  EditorState.tabSize.of(4),
  keymap.of([indentWithTab]),
  EditorState.phrases.of(phrases),
  lintGutter(),
  syntaxErrors,
  inlineHints,
  EditorView.updateListener.of((update) => {
    if (update.docChanged) codeChanged();
  }),
];

// A fresh state for each text from the host: its undo history starts anew,
// and replacing the state is not an edit, so no change is reported.
function freshState(doc) {
  return EditorState.create({ doc, extensions });
}

const view = new EditorView({ state: freshState(''), parent: document.getElementById('editor') });

// The functions the host calls.
Object.assign(window, {
  editorgetcode() {
    return view.state.doc.toString();
  },
  editorimportcode() {
    view.setState(freshState(host.placedText()));
  },
  editordelcode() {
    view.setState(freshState(''));
    return true;
  },
  // Whether the text has an error the editor marks, for the whole text as it is now: the marks
  // themselves follow typing with a delay and may cover only what the parser has reached.
  editorhassyntaxerror() {
    const { state } = view;
    const tree = ensureSyntaxTree(state, state.doc.length, 5000) ?? syntaxTree(state);
    return findSyntaxProblems(tree, state.doc, tree.length).length > 0;
  },
});

host.connect();
view.focus();
