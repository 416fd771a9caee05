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

export const OPTION_KINDS = {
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

// What --help prints: every option of OPTION_KINDS, with its meaning (README.md has the details).
export const USAGE = `用法：node src/main.mjs [选项]
虚拟小车：在本机提供小车的 WebREPL（真正的 MicroPython）和 UDP 搜索应答。

选项：
  --host H                 WebREPL 和搜索应答的地址（默认 127.0.0.1）
  --port N                 WebREPL 端口（默认 8266；0 表示任选空闲端口）
  --udp-port N             搜索应答的 UDP 端口（默认 10086；0 表示任选）
  --state-port N           在 127.0.0.1:N 提供小车状态和输入（默认不提供；0 表示任选）
  --password P             WebREPL 密码，1 到 9 个字符（默认取 settings.json 的 webreplPassword）
  --name S                 小车的名字，写入小车自己的设置 boardcfg.json
  --fs DIR                 小车的文件夹（默认新建临时文件夹；不存在时创建）
  --firmware DIR           空文件夹启动时拷入的固件（默认 ../firmware）
  --pace esp8266|none      esp8266：按 ESP8266 的速度收发（默认 none）
  --heap N                 固件启动时空闲的 Python 堆字节数（8192 到 1048576，默认 ${DEFAULT_HEAP}）
  --raw-paste yes|no       no：像没有 raw-paste 模式的小车那样回答（默认 yes）
  --lenient-input          仅用于诊断：控制台输入永不丢弃
  --exit-with-stdin        标准输入关闭时退出
  --drop-put-after N       故障：写文件收到 N 字节后断开连接
  --corrupt-put N          故障：N 字节及以上的写文件把中间一个字节的每一位取反
  --close-after-login      故障：发出登录提示后立即断开
  --discovery-reply HEX    故障：用这些十六进制字节回答搜索（"" 发空数据报）
  -h, --help               显示本说明并退出

启动成功时第一行输出 READY，其后每行一条日志；详见 README.md。
`;

// True when the command line asks for the usage (and nothing is started).
export function wantsHelp(argv) {
  return argv.some((arg) => arg === '--help' || arg === '-h');
}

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
