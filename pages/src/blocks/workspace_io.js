// The block page's three conversions: blocks to Python, blocks to XML and
// XML to blocks. Blockly and the workspace are passed in.

// Python of the workspace; the empty text when no block generates code,
// which the host reads as "no code".
export function generateCode(pythonGenerator, workspace) {
  const code = pythonGenerator.workspaceToCode(workspace);
  return code.trim() === '' ? '' : code;
}

export function exportXml(Blockly, workspace) {
  return Blockly.Xml.domToPrettyText(Blockly.Xml.workspaceToDom(workspace));
}

// What is left of a text once the XML declarations, comments and blank space
// it starts with are gone: nothing, for the header that New writes into a new
// block file. Scanned once from the front: a text of many unclosed "<!--" would cost a
// pattern search time growing with the square of its length.
export function withoutComments(text) {
  let rest = text.replace(/^\uFEFF/, '').trimStart();
  for (;;) {
    const open = rest.startsWith('<!--') ? '<!--' : rest.startsWith('<?xml') ? '<?xml' : null;
    if (!open) return rest.trimEnd();
    const end = rest.indexOf(open === '<!--' ? '-->' : '?>', open.length);
    if (end < 0) return rest.trimEnd();
    rest = rest.slice(end + (open === '<!--' ? 3 : 2)).trimStart();
  }
}

export class ImportError extends Error {}

export const UNSAFE_XML = '无法打开：文件里有文档类型（DOCTYPE）或实体声明，为了安全没有读取';

// A document type declaration is where entities are declared, and an entity
// may stand for ten others, each for ten more: a file of a few hundred bytes
// expands to gigabytes while the parser holds the page, or names a file of
// the computer to be read in. Block files never have one, so a text that may
// declare one is refused before any parser sees it. In well-formed XML "<!"
// begins a comment, a CDATA section or such a declaration; every other "<!"
// is refused wherever it stands, in any case and after anything (one inside
// a comment too, which no block file has).
export function declaresDocumentType(text) {
  return /<!(?!--|\[CDATA\[)/.test(text);
}

// In a comment "--" may only close it. The engine's XML parser reports every
// other "--" as an error and goes on, at a cost growing with the length of the
// text: a megabyte of them held the page for minutes. Such a text is not XML,
// and is refused before it is parsed.
function hasDashesInComment(text) {
  let at = text.indexOf('<!--');
  while (at >= 0) {
    const dashes = text.indexOf('--', at + 4);
    if (dashes < 0) return false;
    if (text[dashes + 2] !== '>') return true;
    at = text.indexOf('<!--', dashes + 3);
  }
  return false;
}

// Blockly's own parser falls back to lenient HTML parsing, which turns a
// cut-off file into a partial workspace; a block file must be whole XML.
function isWellFormedXml(text, DOMParserImpl) {
  const doc = new DOMParserImpl().parseFromString(text, 'text/xml');
  return Boolean(doc.documentElement) && doc.getElementsByTagName('parsererror').length === 0;
}

// Checks a text as a block file as far as it can be checked without loading
// it, and returns its root element.
export function parseBlockXml(Blockly, text, DOMParserImpl = globalThis.DOMParser) {
  if (declaresDocumentType(text)) throw new ImportError(UNSAFE_XML);
  let dom;
  try {
    if (hasDashesInComment(text) || !isWellFormedXml(text, DOMParserImpl)) throw new Error('not XML');
    dom = Blockly.utils.xml.textToDom(text);
  } catch (err) {
    throw new ImportError('无法打开：文件内容不是有效的 XML');
  }
  if (!dom || dom.nodeName.toLowerCase() !== 'xml') {
    throw new ImportError('无法打开：这不是积木文件');
  }
  const unknown = new Set();
  for (const tag of ['block', 'shadow']) {
    for (const el of Array.from(dom.getElementsByTagName(tag))) {
      const type = el.getAttribute('type');
      if (!type || !Blockly.Blocks[type]) unknown.add(type || '（无类型）');
    }
  }
  if (unknown.size) {
    const list = [...unknown].slice(0, 5).join('、');
    throw new ImportError(`无法打开：文件里有不认识的积木（${list}）`);
  }
  return dom;
}

// The blocks a workspace gets from `dom`: every block, and every shadow
// that no real block in the same input covers (a covered one is kept as
// the input's default, not as a block).
function blocksDescribed(dom) {
  let n = dom.getElementsByTagName('block').length;
  for (const shadow of Array.from(dom.getElementsByTagName('shadow'))) {
    const parent = shadow.parentNode;
    const covered = Array.from(parent ? parent.childNodes : []).some(
      (c) => c.nodeType === 1 && c.nodeName.toLowerCase() === 'block',
    );
    if (!covered) n += 1;
  }
  return n;
}

// Loads `text` in place of the workspace's blocks. On a text that is not a
// block file the workspace stays as it was and an ImportError says why.
export function importXml(Blockly, workspace, text, DOMParserImpl = globalThis.DOMParser) {
  const source = typeof text === 'string' ? text : '';
  if (declaresDocumentType(source)) throw new ImportError(UNSAFE_XML);
  if (withoutComments(source) === '') {
    workspace.clear();
    workspace.clearUndo();
    return;
  }
  const dom = parseBlockXml(Blockly, source, DOMParserImpl);
  const before = Blockly.Xml.workspaceToDom(workspace);
  // A rendered workspace resizes once at the end rather than per block.
  const rendered = typeof workspace.setResizesEnabled === 'function';
  if (rendered) workspace.setResizesEnabled(false);
  // Nothing of a load goes into the undo history: a good one starts it anew,
  // and a refused one leaves the user's history as it was. Nobody needs the
  // load's events either (the caller refreshes what depends on the blocks),
  // and each block's creation event would carry a copy of the block.
  const recordUndo = Blockly.Events.getRecordUndo();
  Blockly.Events.setRecordUndo(false);
  Blockly.Events.disable();
  let loaded = false;
  try {
    workspace.clear();
    Blockly.Xml.domToWorkspace(dom, workspace);
    // Blockly skips a block that sits in an input its parent lacks with no
    // more than a console warning: such a file would open with blocks missing
    // and lose them at the next save, so it is refused like a broken one.
    loaded = workspace.getAllBlocks(false).length === blocksDescribed(dom);
  } catch (err) {
    loaded = false;
  }
  try {
    if (!loaded) {
      workspace.clear();
      Blockly.Xml.domToWorkspace(before, workspace);
      throw new ImportError('无法打开：积木文件的内容有误');
    }
  } finally {
    Blockly.Events.enable();
    Blockly.Events.setRecordUndo(recordUndo);
    if (rendered) workspace.setResizesEnabled(true);
  }
  workspace.clearUndo();
}

export function deleteAllBlocks(workspace) {
  workspace.clear();
  workspace.clearUndo();
}
