// Block page: the workspace, the live Python panel and the functions the
// host calls. The only file of this page with side effects.

import '../common/polyfills.js';
import * as Blockly from 'blockly/core';
import 'blockly/blocks';
import { pythonGenerator, Order } from 'blockly/python';
import * as zhHans from 'blockly/msg/zh-hans';
import './blocks.css';
import { createHostBridge } from '../common/hostbridge.js';
import { setupBlockly } from './setup.js';
import { toolbox } from './toolbox.js';
import { generateCode, exportXml, importXml, deleteAllBlocks, ImportError } from './workspace_io.js';

// The page:* marks time the start-up's steps for the benchmarks (bench/README.md).
performance.mark('page:modules');
const host = createHostBridge(window);
setupBlockly({ Blockly, pythonGenerator, Order, messages: zhHans });

// Sounds are off, yet Blockly opens an audio context for every workspace it makes (each with an
// audio thread of its own, and a console warning from the engine about each).
window.AudioContext = undefined;
performance.mark('page:setup');

const workspace = Blockly.inject('blocklyDiv', {
  toolbox,
  media: 'media/',
  sounds: false,
  trashcan: true,
  scrollbars: true,
  grid: { spacing: 20, length: 3, colour: '#ddd', snap: true },
  zoom: { controls: true, wheel: true, startScale: 1.0, maxScale: 3, minScale: 0.3, scaleSpeed: 1.2 },
  move: { scrollbars: true, drag: true, wheel: false },
});

performance.mark('page:inject');

// Blocks change under the host's calls too; only the user's own edits are
// reported as a change of the code.
const HOST_GROUP = 'host-call';
function asHost(fn) {
  Blockly.Events.setGroup(HOST_GROUP);
  try {
    return fn();
  } finally {
    Blockly.Events.setGroup(false);
  }
}

const codeView = document.getElementById('code');
let shownCode = null;

// The panel's colouring needs the Python parser, a tenth of the page's script that nothing in the
// first picture uses (the workspace starts empty). It is a script of its own, fetched the first time
// there is code to show; until it has arrived the panel shows the code uncoloured.
let colourer = null;
let colourerRequested = false;
function requestColourer() {
  if (colourerRequested) return;
  colourerRequested = true;
  const script = document.createElement('script');
  script.src = 'python_view.js';
  script.onload = () => {
    colourer = window.pythonView || null;
    shownCode = null;
    refreshCode();
  };
  document.head.appendChild(script);
}

function refreshCode() {
  const code = generateCode(pythonGenerator, workspace);
  if (code === shownCode) return;
  shownCode = code;
  if (code === '') {
    codeView.textContent = '';
    codeView.classList.add('empty');
    return;
  }
  codeView.classList.remove('empty');
  if (colourer) {
    colourer.renderPython(codeView, code);
  } else {
    codeView.textContent = code;
    requestColourer();
  }
}

// After a host call the panel follows in the first idle time after the blocks have been drawn:
// colouring a long program costs as much as drawing its blocks, and the blocks are what the user
// waits for. A view that draws no frames (hidden, minimised) still gets its panel after a moment.
let panelQueued = false;
function refreshCodeAfterFrame() {
  if (panelQueued) return;
  panelQueued = true;
  const run = () => {
    if (!panelQueued) return;
    panelQueued = false;
    refreshCode();
  };
  requestAnimationFrame(() => requestIdleCallback(run, { timeout: 250 }));
  setTimeout(run, 500);
}

let refreshTimer = null;
let changeTimer = null;
workspace.addChangeListener((event) => {
  if (event.isUiEvent) return;
  if (refreshTimer === null) {
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      refreshCode();
    }, 50);
  }
  if (event.group !== HOST_GROUP && changeTimer === null) {
    changeTimer = setTimeout(() => {
      changeTimer = null;
      host.send('代码变化');
    }, 300);
  }
});

const noticeBox = document.getElementById('notice');
let noticeTimer = null;
function showNotice(text) {
  noticeBox.textContent = text;
  noticeBox.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => {
    noticeBox.hidden = true;
  }, 6000);
}
noticeBox.addEventListener('click', () => {
  noticeBox.hidden = true;
});

// The panel's width follows the divider.
const splitter = document.getElementById('splitter');
const pane = document.getElementById('codePane');
splitter.addEventListener('pointerdown', (ev) => {
  splitter.setPointerCapture(ev.pointerId);
  const move = (e) => {
    const width = Math.min(Math.max(window.innerWidth - e.clientX, 160), window.innerWidth - 240);
    pane.style.width = `${width}px`;
    Blockly.svgResize(workspace);
  };
  const up = () => {
    splitter.removeEventListener('pointermove', move);
    splitter.removeEventListener('pointerup', up);
  };
  splitter.addEventListener('pointermove', move);
  splitter.addEventListener('pointerup', up);
});
new ResizeObserver(() => Blockly.svgResize(workspace)).observe(document.getElementById('blocklyDiv'));

// The functions the host calls.
window.Code = {
  getcode() {
    return generateCode(pythonGenerator, workspace);
  },
  exportxml() {
    return exportXml(Blockly, workspace);
  },
  // True when the text is loaded; otherwise why it was refused, which the host tells the user
  // together with the file's name.
  importxml() {
    const text = host.placedText();
    try {
      asHost(() => importXml(Blockly, workspace, text));
      workspace.scrollCenter();
      noticeBox.hidden = true;
      return true;
    } catch (err) {
      const why = err instanceof ImportError ? err.message : '无法打开：积木文件的内容有误';
      showNotice(why);
      return why;
    } finally {
      refreshCodeAfterFrame();
    }
  },
  delallblock() {
    asHost(() => deleteAllBlocks(workspace));
    refreshCode();
    return true;
  },
};

refreshCode();
performance.mark('page:panel');
host.connect();
performance.mark('page:end');
