// The block page's floor: Blockly alone, bundled as the block page bundles it, with the page's
// Chinese messages, its block definitions registered and its toolbox, injected with the page's
// options. No Python generator, no panel, no host bridge: what any page showing this toolbox
// must do.

import '../../../pages/src/common/polyfills.js';
import * as Blockly from 'blockly/core';
import 'blockly/blocks';
import * as zhHans from 'blockly/msg/zh-hans';
import { boardBlocks } from '../../../pages/src/blocks/board_blocks.js';
import { toolbox } from '../../../pages/src/blocks/toolbox.js';

performance.mark('page:modules');
Blockly.setLocale(zhHans);
Blockly.common.defineBlocksWithJsonArray(boardBlocks);
// As on the block page: with sounds off Blockly would still open an audio context.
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

// Blockly's own XML load, for the benchmark: the text placed in window.__xml, loaded in place of
// the workspace's blocks the way Blockly offers (events off, as the block page loads).
window.floor = {
  workspace,
  clear() {
    workspace.clear();
    return true;
  },
  loadXml(text) {
    Blockly.Events.disable();
    try {
      Blockly.Xml.clearWorkspaceAndLoadFromXml(Blockly.utils.xml.textToDom(text), workspace);
    } finally {
      Blockly.Events.enable();
    }
    return workspace.getAllBlocks(false).length;
  },
};
