// The project's virtual board, started as its own program on loopback.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const root = fileURLToPath(new URL('../../../virtualboard/', import.meta.url));
const main = join(root, 'src', 'main.mjs');

// scripts/setup.sh installs the virtual board before any test runs, so a missing one fails the
// tests that need it rather than skipping them.
const installed = existsSync(main) && existsSync(join(root, 'node_modules'));

// firmware: file name to text, a firmware folder of the test's own in place of the project's.
export async function startBoard({ password = '5807', args = [], firmware = null } = {}) {
  if (!installed)
    throw new Error('the virtual board is not installed: run scripts/setup.sh (or npm ci in virtualboard/)');
  const fsDir = mkdtempSync(join(tmpdir(), 'pages-board-'));
  if (firmware) {
    const dir = mkdtempSync(join(tmpdir(), 'pages-firmware-'));
    for (const [name, text] of Object.entries(firmware)) writeFileSync(join(dir, name), text);
    args = ['--firmware', dir, ...args];
  }
  const proc = spawn(
    process.execPath,
    [main, '--port', '0', '--udp-port', '0', '--password', password, '--fs', fsDir, ...args],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  const lines = [];
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      lines.push(line);
      const m = /^READY ws=(\S+) /.exec(line);
      if (lines.length === 1) {
        if (m) resolve(`ws://${m[1]}/`);
        else reject(new Error(`board did not start: ${line}`));
      }
    });
    proc.on('exit', (code) => reject(new Error(`board exited (${code}): ${stderr}`)));
  });
  const state = / state=(\S+)$/.exec(lines[0]);
  return {
    url,
    // The car endpoint's address (host:port) when started with --state-port.
    stateAddress: state ? state[1] : null,
    fsDir,
    log: () => lines.slice(1),
    async stop() {
      if (proc.exitCode !== null) return;
      const exited = new Promise((r) => proc.on('exit', r));
      proc.kill('SIGTERM');
      await exited;
    },
  };
}
