// The REPL page's floor: xterm.js alone with the REPL page's options and the fit addon it loads at
// start, opened and fitted. No link, no plotter, no host bridge.

import '../../../pages/src/common/polyfills.js';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import '@xterm/xterm/css/xterm.css';

performance.mark('page:modules');
const term = new Terminal({
  cursorBlink: true,
  fontFamily: '"WenQuanYi Zen Hei Mono", "DejaVu Sans Mono", Consolas, "Microsoft YaHei", monospace',
  fontSize: 14,
  scrollback: 5000,
  theme: { background: '#1e1e1e', foreground: '#e6e6e6' },
});
const fit = new FitAddon();
term.loadAddon(fit);
term.open(document.getElementById('terminal'));
performance.mark('page:open');
fit.fit();
performance.mark('page:fit');
new ResizeObserver(() => fit.fit()).observe(document.getElementById('terminal'));
window.floor = { term };
