// The panel's colouring as a script of its own, loaded by the block page when it first has code to
// show (see main.js): the Python parser is not needed for the page's first picture.

import { renderPython } from './python_view.js';

window.pythonView = { renderPython };
