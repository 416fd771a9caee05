// Blockly as the block page sets it up, headless, for Node tests and benches.
import Blockly from 'blockly/core';
import 'blockly/blocks';
import { pythonGenerator, Order } from 'blockly/python';
import * as messages from 'blockly/msg/zh-hans';
import { JSDOM } from 'jsdom';
import { setupBlockly } from '../../src/blocks/setup.js';

setupBlockly({ Blockly, pythonGenerator, Order, messages });

export const { DOMParser } = new JSDOM('').window;
export { Blockly, pythonGenerator };

export function workspaceFrom(blocks) {
  const ws = new Blockly.Workspace();
  let y = 0;
  for (const b of blocks) Blockly.serialization.blocks.append({ x: 0, y: (y += 100), ...b }, ws);
  return ws;
}
