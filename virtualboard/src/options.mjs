// Command-line options of the virtual board. Every mistake is reported as one line in Chinese;
// the caller prints it and exits non-zero.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pkgDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const REPO_DIR = path.resolve(pkgDir, '..');
export const DEFAULT_NAME = '虚拟小车';
// Python heap free when the firmware starts: an ESP8266's (its heap is 37952 bytes; MicroPython's
// own start-up leaves about 36.5 KB of it free for boot.py).
export const DEFAULT_HEAP = 36500;

export class OptionError extends Error {}

const OPTION_KINDS = {
  '--host': 'value',
  '--port': 'value',
  '--udp-port': 'value',
  '--state-port': 'value',
  '--password': 'value',
  '--name': 'value',
  '--fs': 'value',
  '--firmware': 'value',
  '--pace': 'value',
  '--drop-put-after': 'value',
  '--corrupt-put': 'value',
  '--discovery-reply': 'value',
  '--heap': 'value',
  '--raw-paste': 'value',
  '--close-after-login': 'flag',
  '--lenient-input': 'flag',
  '--exit-with-stdin': 'flag',
};

function portOf(name, text) {
  if (!/^\d+$/.test(text) || Number(text) > 65535)
    throw new OptionError(`虚拟板：${name} 需要 0 到 65535 之间的端口号，得到 "${text}"`);
  return Number(text);
}

function micropythonVersion() {
  const pkg = JSON.parse(
    fs.readFileSync(
      path.join(pkgDir, 'node_modules/@micropython/micropython-webassembly-pyscript/package.json'),
      'utf8',
    ),
  );
  return pkg.version.split(/[.-]/).slice(0, 3).map(Number);
}

export function parseOptions(argv) {
  const given = {};
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    const kind = OPTION_KINDS[arg];
    if (!kind) throw new OptionError(`虚拟板：未知选项 "${argv[i]}"`);
    if (kind === 'flag') {
      if (value !== undefined) throw new OptionError(`虚拟板：选项 ${arg} 不带值`);
      given[arg] = true;
      continue;
    }
    if (value === undefined) {
      if (i + 1 >= argv.length) throw new OptionError(`虚拟板：选项 ${arg} 缺少值`);
      value = argv[++i];
    }
    given[arg] = value;
  }

  const opts = {
    host: given['--host'] ?? '127.0.0.1',
    port: portOf('--port', given['--port'] ?? '8266'),
    udpPort: portOf('--udp-port', given['--udp-port'] ?? '10086'),
    // The car's state and inputs for the car page (carstate.mjs), on 127.0.0.1 only; off unless asked.
    statePort: given['--state-port'] === undefined ? null : portOf('--state-port', given['--state-port']),
    name: given['--name'] ?? null,
    pace: given['--pace'] ?? 'none',
    closeAfterLogin: !!given['--close-after-login'],
    lenientInput: !!given['--lenient-input'],
    rawPaste: (given['--raw-paste'] ?? 'yes') === 'yes',
    heap: DEFAULT_HEAP,
    exitWithStdin: !!given['--exit-with-stdin'],
    dropPutAfter: null,
    corruptPut: null,
    discoveryReply: null,
    version: micropythonVersion(),
  };
  if (!['esp8266', 'none'].includes(opts.pace))
    throw new OptionError(`虚拟板：--pace 只能是 esp8266 或 none，得到 "${opts.pace}"`);
  if (!['yes', 'no'].includes(given['--raw-paste'] ?? 'yes'))
    throw new OptionError(`虚拟板：--raw-paste 只能是 yes 或 no，得到 "${given['--raw-paste']}"`);
  if (given['--heap'] !== undefined) {
    const text = given['--heap'];
    if (!/^\d+$/.test(text) || Number(text) < 8192 || Number(text) > 1048576)
      throw new OptionError(`虚拟板：--heap 需要 8192 到 1048576 之间的字节数，得到 "${text}"`);
    opts.heap = Number(text);
  }
  if (given['--drop-put-after'] !== undefined) {
    if (!/^\d+$/.test(given['--drop-put-after']))
      throw new OptionError(`虚拟板：--drop-put-after 需要非负整数，得到 "${given['--drop-put-after']}"`);
    opts.dropPutAfter = Number(given['--drop-put-after']);
  }
  if (given['--corrupt-put'] !== undefined) {
    if (!/^\d+$/.test(given['--corrupt-put']) || Number(given['--corrupt-put']) < 1)
      throw new OptionError(`虚拟板：--corrupt-put 需要正整数，得到 "${given['--corrupt-put']}"`);
    opts.corruptPut = Number(given['--corrupt-put']);
  }
  if (given['--discovery-reply'] !== undefined) {
    const hex = given['--discovery-reply'];
    if (!/^([0-9a-fA-F]{2})*$/.test(hex))
      throw new OptionError(`虚拟板：--discovery-reply 需要十六进制字节，得到 "${hex}"`);
    opts.discoveryReply = Buffer.from(hex, 'hex');
  }

  opts.password = given['--password'] ?? settingsPassword();
  if (!opts.password || opts.password.length > 9) throw new OptionError('虚拟板：WebREPL 密码须为 1 到 9 个字符');

  opts.firmware = path.resolve(given['--firmware'] ?? path.join(REPO_DIR, 'firmware'));
  if (!isReadableDir(opts.firmware)) throw new OptionError(`虚拟板：无法读取固件文件夹 ${opts.firmware}`);

  if (given['--fs'] !== undefined) {
    opts.fs = path.resolve(given['--fs']);
    if (!fs.existsSync(opts.fs)) {
      try {
        fs.mkdirSync(opts.fs, { recursive: true });
      } catch {
        throw new OptionError(`虚拟板：无法创建文件夹 ${opts.fs}`);
      }
    }
    if (!isReadableDir(opts.fs, true)) throw new OptionError(`虚拟板：无法读写文件夹 ${opts.fs}`);
  } else {
    opts.fs = fs.mkdtempSync(path.join(os.tmpdir(), 'virtualboard-'));
    opts.fsIsTemp = true;
  }
  return opts;
}

function settingsPassword() {
  const file = path.join(REPO_DIR, 'settings.json');
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8')).webreplPassword;
    if (typeof value === 'string' || typeof value === 'number') return String(value);
  } catch {
    // reported below
  }
  throw new OptionError(`虚拟板：没有 --password，且无法从 ${file} 读出 webreplPassword`);
}

function isReadableDir(dir, writable = false) {
  try {
    if (!fs.statSync(dir).isDirectory()) return false;
    fs.accessSync(dir, fs.constants.R_OK | fs.constants.X_OK | (writable ? fs.constants.W_OK : 0));
    fs.readdirSync(dir);
    return true;
  } catch {
    return false;
  }
}
