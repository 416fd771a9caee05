// Prepares a Blockly instance for this board: Chinese messages, the board's
// blocks and their Python. Blockly is passed in so that the page and the
// Node tests set up the same way.

import { boardBlocks } from './board_blocks.js';
import { installBoardGenerators } from './board_generators.js';

export function setupBlockly({ Blockly, pythonGenerator, Order, messages }) {
  Blockly.setLocale(messages);
  Blockly.common.defineBlocksWithJsonArray(boardBlocks);
  installBoardGenerators(pythonGenerator, Order);
  // Four spaces, as in every Python text pupils will read.
  pythonGenerator.INDENT = '    ';
  pythonGenerator.addReservedWords('Zentaro,machine,time,os,Number');
  keepLetterNames(Blockly);
}

// Blockly spells a name such as 次数 as _E6_AC_A1_E6_95_B0. MicroPython
// takes letters of any script in names, and pupils should read their own
// names in the Python they learn from.
function keepLetterNames(Blockly) {
  const proto = Blockly.Names.prototype;
  if (proto.safeName.keepsLetters) return;
  const asciiOnly = proto.safeName;
  const safeName = function safeName(name) {
    if (!name) return asciiOnly.call(this, name);
    let s = name.replace(/ /g, '_').replace(/[^\p{L}\p{Nd}_]/gu, '_');
    if (/^\p{Nd}/u.test(s)) s = `my_${s}`;
    return s;
  };
  safeName.keepsLetters = true;
  proto.safeName = safeName;
}
