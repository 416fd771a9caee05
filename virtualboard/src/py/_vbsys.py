# Start-up of the interpreter as the virtual board: sleeps that a Ctrl-C can end, the board's
# module names, and the help that lets a fresh interpreter pick up after a Ctrl-C ended the last one.
import sys
import time
import os
import _vb
import machine
import network
import webrepl
import esp
import socket


def _secs(s):
    if not isinstance(s, (int, float)):
        raise TypeError("can't convert %s to float" % type(s).__name__)
    return s


def sleep(s):
    if _vb.sleep(_secs(s) * 1000):
        raise KeyboardInterrupt


def sleep_ms(ms):
    if _vb.sleep(_secs(ms)):
        raise KeyboardInterrupt


def sleep_us(us):
    if _vb.sleep(_secs(us) / 1000):
        raise KeyboardInterrupt


time.sleep = sleep
time.sleep_ms = sleep_ms
time.sleep_us = sleep_us

for _name, _mod in (("utime", time), ("usocket", socket), ("uos", os)):
    sys.modules[_name] = _mod


class _uname(tuple):
    sysname = property(lambda self: self[0])
    nodename = property(lambda self: self[1])
    release = property(lambda self: self[2])
    version = property(lambda self: self[3])
    machine = property(lambda self: self[4])


def uname():
    v = sys.implementation.version
    return _uname(("esp8266", "esp8266", "2.2.0-dev(9422289)",
                   "v%d.%d.%d (virtual)" % (v[0], v[1], v[2]), "ESP module with ESP8266"))


try:
    os.uname = uname
except AttributeError:
    pass


def snapshot():
    import __main__

    g = __main__.__dict__
    out = []
    for k in g:
        v = g[k]
        if type(v) is type(sys) and not k.startswith("__"):
            n = v.__name__
            if sys.modules.get(n) is v:
                out.append(k + "=" + n)
    return ";".join(out)


def restore(bindings):
    import __main__

    g = __main__.__dict__
    for item in bindings.split(";"):
        if "=" in item:
            k, n = item.split("=", 1)
            try:
                g[k] = __import__(n)
            except BaseException as e:
                pass


def run_file(name):
    import __main__

    try:
        f = open(name)
    except OSError:
        return False
    try:
        src = f.read()
    finally:
        f.close()
    exec(compile(src, name, "exec"), __main__.__dict__)
    return True
