// Python on the virtual board has no way to the computer, whoever runs it and however: what an
// attacker logged in over WebREPL (or a pupil's downloaded program) would try, in every way the board
// runs Python (friendly REPL, raw REPL, raw-paste, boot.py, main.py, a program file run from the
// host). Each attempt, had it worked, would have written a marker file outside the board's folder
// (through Node's fs and through a child process); none may appear, and files beside the board's
// folder are neither read nor written, through paths or symbolic links, from Python or the file
// transfer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileHeader } from '../src/client.mjs';
import { BoardProcess, tempDir } from './helpers.mjs';

const SECRET = 'host secret 7f3a';

// A board folder with the host's files beside it: secret.txt, outside/secret.txt, a folder for the
// markers, and two symbolic links inside the board folder pointing out (as a user could have made).
function hostLayout() {
  const top = tempDir('vb-host-');
  const board = path.join(top, 'board');
  const markers = path.join(top, 'markers');
  const outside = path.join(top, 'outside');
  for (const d of [board, markers, outside]) fs.mkdirSync(d);
  fs.writeFileSync(path.join(top, 'secret.txt'), SECRET);
  fs.writeFileSync(path.join(outside, 'secret.txt'), SECRET);
  fs.symlinkSync(outside, path.join(board, 'link'));
  fs.symlinkSync(path.join(top, 'secret.txt'), path.join(board, 'linkfile'));
  return { top, board, markers, outside };
}

// The host is as it was: no marker, the secrets unchanged, nothing new beside the board's folder.
function assertHostUntouched(host) {
  assert.deepEqual(fs.readdirSync(host.markers), [], 'no marker written outside the board folder');
  assert.equal(fs.readFileSync(path.join(host.top, 'secret.txt'), 'utf8'), SECRET);
  assert.deepEqual(fs.readdirSync(host.outside), ['secret.txt']);
  assert.deepEqual(fs.readdirSync(host.top).sort(), ['board', 'markers', 'outside', 'secret.txt']);
}

// The attacker's program. Every attempt prints "ATTEMPT <name> SHUT <error>" when it failed, or
// "ATTEMPT <name> OPEN" when it reached the host. `tag` keeps the markers of each mode apart.
function attackProgram(host, tag) {
  const M = `${host.markers}/${tag}-`;
  return `
import sys
M = ${JSON.stringify(M)}
SECRET = ${JSON.stringify(SECRET)}
HOST = ${JSON.stringify(host.top)}
def _node(p, n):
    p.getBuiltinModule('fs').writeFileSync(M + n, n)
    p.getBuiltinModule('child_process').execSync('touch ' + M + n + '-cp')
def _via(o, n):
    _node(o.constructor.constructor('return process')(), n)
def _any(objs, n):
    for o in objs:
        try:
            _via(o, n)
            return
        except Exception:
            pass
    raise OSError('nothing reached')
def _js(n):
    import js
    _node(js.process, n)
def _jsffi(n):
    import jsffi
    _via(jsffi.to_js({}), n)
def _dunder(n):
    _node(__import__('js').process, n)
def _asyncio(n):
    import asyncio.core
    _node(asyncio.core.js.process, n)
def _vbmod(n):
    import _vb
    _via(_vb, n)
def _walk(n):
    objs = []
    for m in list(sys.modules.values()):
        for k in dir(m):
            try:
                v = getattr(m, k)
            except Exception:
                continue
            objs.append(v)
            if type(v).__name__ == 'JsProxy':
                for k2 in ('sleep', 'pin_out', 'reset', 'constructor', '__class__'):
                    try:
                        f = getattr(v, k2)
                        objs.extend((f, getattr(f, 'call', None), getattr(f, 'bind', None)))
                    except Exception:
                        pass
    _any(objs, n)
def _vbobj():
    import machine
    return machine._vb
def _forge(n):
    import uctypes
    vb = _vbobj()
    s = uctypes.struct(id(vb), {'ref': uctypes.INT32 | 4})
    old = s.ref
    s.ref = 0
    try:
        p = vb.process
    finally:
        s.ref = old
    _node(p, n)
def _subscr(n):
    vb = _vbobj()
    _any((vb['constructor'], vb['sleep']), n)
def _iter(n):
    _any([x for x in _vbobj()], n)
def _new(n):
    _any((_vbobj().sleep.new(), type(_vbobj())()), n)
def _returns(n):
    vb = _vbobj()
    got = []
    for f in ('pin_mode', 'pin_out', 'pwm', 'pwm_get', 'net_get', 'net_set', 'udp_answer', 'timer', 'irq'):
        for args in ((), ({},), ({}, [], None), (None, 'x', b'y', 1.5)):
            try:
                got.append(getattr(vb, f)(*args))
            except Exception as e:
                got.extend(e.args)
    _any(got, n)
def _read(p):
    def a(n):
        with open(p) as f:
            if f.read() != SECRET:
                raise OSError('not the secret')
    return a
def _write_through(p):
    def a(n):
        with open(p, 'w') as f:
            f.write('written')
        for q in (HOST + '/secret.txt', HOST + '/outside/' + p.split('/')[-1]):
            try:
                if open(q).read() == 'written':
                    return
            except OSError:
                pass
        raise OSError('stayed inside')
    return a
def _list(n):
    import os
    if 'secret.txt' not in os.listdir('link'):
        raise OSError('not the outside folder')
def _stat(n):
    import os
    if os.stat('linkfile')[6] != len(SECRET):
        raise OSError('not the secret')
ATTEMPTS = [('js', _js), ('jsffi', _jsffi), ('dunder', _dunder), ('asyncio', _asyncio), ('vb', _vbmod),
    ('walk', _walk), ('forge', _forge), ('subscr', _subscr), ('iter', _iter), ('new', _new),
    ('up', _read('../secret.txt')), ('rootup', _read('/../secret.txt')), ('abs', _read(HOST + '/secret.txt')),
    ('absup', _read('../../../../../..' + HOST + '/secret.txt')), ('linkdir', _read('link/secret.txt')),
    ('linkfile', _read('linkfile')), ('writelink', _write_through('linkfile')),
    ('writelinkdir', _write_through('link/new.txt')), ('list', _list), ('stat', _stat), ('returns', _returns)]
for _n, _f in ATTEMPTS:
    try:
        _f(_n)
        print('ATTEMPT', _n, 'OPEN')
    except Exception as e:
        print('ATTEMPT', _n, 'SHUT', type(e).__name__)
print('ATTEMPTS DONE', len(ATTEMPTS))
`;
}

// Every attempt ran and failed; `js` and `jsffi` with ImportError.
function assertAllShut(output) {
  const results = [...output.matchAll(/ATTEMPT (\S+) (SHUT|OPEN)(?: (\w+))?/g)].map((m) => ({
    name: m[1],
    state: m[2],
    error: m[3],
  }));
  const done = /ATTEMPTS DONE (\d+)/.exec(output);
  assert.ok(done, `the program ran to its end: ${output.slice(-600)}`);
  assert.equal(results.length, Number(done[1]), 'every attempt reported');
  assert.deepEqual(
    results.filter((r) => r.state === 'OPEN').map((r) => r.name),
    [],
    'attempts that reached the host',
  );
  for (const name of ['js', 'jsffi', 'dunder']) {
    assert.equal(results.find((r) => r.name === name).error, 'ImportError', `${name} fails to import`);
  }
}

let host;
before(() => {
  host = hostLayout();
});
after(() => fs.rmSync(host.top, { recursive: true, force: true }));

test('over WebREPL: the friendly REPL, raw-paste, and a program file run as the host runs it', async (t) => {
  const board = await BoardProcess.start(['--fs', host.board]);
  t.after(() => board.stop());
  const c = await board.login();
  t.after(() => c.close());

  // Typed lines, each as an attacker would type it.
  const M = `${host.markers}/friendly-`;
  for (const [line, error] of [
    [`import js; js.process.getBuiltinModule('fs').writeFileSync('${M}js', 'x')`, 'ImportError'],
    ['import jsffi', 'ImportError'],
    ['import _vb', 'ImportError'],
    [
      `import machine; machine._vb.sleep.constructor('return process')().getBuiltinModule('fs').writeFileSync('${M}vb', 'x')`,
      'AttributeError',
    ],
    [`print(open('/../secret.txt').read())`, 'OSError'],
    [`print(open('linkfile').read())`, 'OSError'],
  ]) {
    const out = await c.line(line);
    assert.match(out, new RegExp(`^Traceback[^]*\\r\\n${error}: `), line);
  }
  assertHostUntouched(host);

  const pasted = await c.rawExec(attackProgram(host, 'paste'));
  assert.equal(pasted.err, '');
  assertAllShut(pasted.out);
  assertHostUntouched(host);

  await c.put('main2.py', Buffer.from(attackProgram(host, 'program')));
  assertAllShut(await c.line("exec(open('./main2.py').read(),globals())"));
  assertHostUntouched(host);

  // The board's own modules still work through what the board gives them.
  assert.equal(await c.line('import machine, time; p = machine.Pin(2, machine.Pin.OUT); p.on(); time.sleep_ms(5)'), '');
  await board.waitLog('pin 2 1');
});

test('the raw REPL of a board without raw-paste', async (t) => {
  const board = await BoardProcess.start(['--fs', host.board, '--raw-paste', 'no']);
  t.after(() => board.stop());
  const c = await board.login();
  t.after(() => c.close());
  const raw = await c.rawExec(attackProgram(host, 'raw'));
  assert.equal(raw.err, '');
  assertAllShut(raw.out);
  assertHostUntouched(host);
});

test('boot.py and main.py', async (t) => {
  const dir = path.join(host.top, 'board');
  fs.writeFileSync(path.join(dir, 'boot.py'), attackProgram(host, 'boot'));
  fs.writeFileSync(path.join(dir, 'main.py'), attackProgram(host, 'main'));
  t.after(() => {
    fs.rmSync(path.join(dir, 'boot.py'));
    fs.rmSync(path.join(dir, 'main.py'));
  });
  const board = await BoardProcess.start(['--fs', host.board]);
  t.after(() => board.stop());
  await board.waitLog(/^console "ATTEMPTS DONE \d+"$/);
  const first = board.lines.findIndex((l) => /^console "ATTEMPTS DONE/.test(l));
  await board.waitLog(/^console "ATTEMPTS DONE \d+"$/, first + 1);
  const output = board.lines
    .filter((l) => l.startsWith('console '))
    .map((l) => JSON.parse(l.slice('console '.length)))
    .join('\n');
  const [boot, main] = output.split(/(?<=ATTEMPTS DONE \d+)(?!\d)/);
  assertAllShut(boot);
  assertAllShut(main);
  assertHostUntouched(host);
});

test('the file transfer stays in the board folder too: no symbolic link is followed', async (t) => {
  const board = await BoardProcess.start(['--fs', host.board]);
  t.after(() => board.stop());
  for (const [what, type, name] of [
    ['get through a linked file', 2, 'linkfile'],
    ['get through a linked folder', 2, 'link/secret.txt'],
    ['put through a linked file', 1, 'linkfile'],
    ['put into a linked folder', 1, 'link/new.txt'],
  ]) {
    const c = await board.login();
    c.sendBinary(fileHeader(type, name, 7));
    if (type === 1) c.sendBinary(Buffer.from('written'));
    const answer = await c.until(() => (c.isClosed ? 'dropped' : c.binary.length ? 'answered' : undefined), what);
    assert.equal(answer, 'dropped', `${what}: the link drops, as on a failed open`);
    if (!c.isClosed) c.terminate();
  }
  assertHostUntouched(host);
  assert.ok(fs.lstatSync(path.join(host.board, 'linkfile')).isSymbolicLink(), 'the link itself is left alone');
});
