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
import _vbgc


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


class _WebreplTerm:
    """The WebREPL client's terminal as os.dupterm hands it back. The board serves WebREPL itself,
    so nothing can be done with it here but put it back."""


_webrepl_term = _WebreplTerm()
_term = _vb.term


def dupterm(stream=None, index=0):
    """Terminal slot 0 holds the WebREPL client's terminal while one is connected, as on the board;
    what is put in goes nowhere, and taking the client's terminal out does not end its link."""
    if not isinstance(index, int):
        raise TypeError("can't convert %s to int" % type(index).__name__)
    if index < 0 or index > 1:
        raise ValueError("invalid dupterm index")
    return _webrepl_term if index == 0 and _term() else None


try:
    os.dupterm = dupterm
except AttributeError:
    pass


_read_line = _vb.read_line


def input(prompt=""):
    """The console's next line, as the board's input() reads it."""
    if prompt:
        sys.stdout.write(str(prompt))
    line = _read_line()
    if line is None:
        raise KeyboardInterrupt
    if line == -1:
        raise EOFError
    return line


import builtins

builtins.input = input
del builtins


_SLOTS = 2048
_ballast = [None] * (_SLOTS + 1)


def trim_heap(free, total):
    """Fills the heap but for a piece that holds `free` bytes (release it with trim_release)."""
    import gc
    import _vbgc

    _vbgc._total = total
    sys.modules["gc"] = _vbgc
    gc.collect()
    pieces = _ballast
    pieces[_SLOTS] = bytearray(free)
    i = 0
    n = 8192
    while n >= 16 and i < _SLOTS:
        try:
            pieces[i] = bytearray(n - 16)
            i += 1
        except MemoryError:
            n //= 2
    while i < _SLOTS:
        try:
            pieces[i] = i + 0.5
            i += 1
        except MemoryError:
            break


def trim_release():
    _ballast[_SLOTS] = None


def trim_take(n):
    """Takes n more bytes of the heap into the ballast."""
    _ballast[_SLOTS] = bytearray(n - 16)


def collected_free():
    import gc

    gc.collect()
    return gc.mem_free()


def trim_done():
    import _vbgc

    _vbgc._setup = _vbgc._free() + _vbgc._gc.mem_alloc()


_held = []


def hold(n):
    """Takes n bytes of free heap for a while (release_held gives them back)."""
    size = n
    while n >= 64 and size >= 64:
        try:
            _held.append(bytearray(min(size, n) - 16))
            n -= min(size, n)
        except MemoryError:
            size //= 2
    return 0


def release_held():
    _held.clear()
    return 0


def board_free():
    import _vbgc

    return _vbgc.mem_free()


# Everything the board's JavaScript calls in here returns a small number and prints what went
# wrong itself: an exception that left Python would have to be formatted in the heap, which may be
# full just then (the board's REPL prints it without any memory).


# Bound once: looking up a JavaScript function makes an object in the heap.
_failed = _vb.failed
_reporting = _vb.reporting


def _report(e):
    # The traceback goes through the board's console filter, which leaves out this module's frames
    # (and the traceback's first line when no frame is left), as the board's REPL shows it. A Ctrl-C
    # can still be raised in here (the code that failed counted as running until now): the filter
    # must be left all the same, or it would hold back every line after.
    _reporting(1)
    try:
        try:
            sys.print_exception(e)
        except BaseException:
            pass
    finally:
        _reporting(0)


def run_source(name, check):
    """Runs a program file as the board's REPL runs what it was sent: 0 done, 1 failed (the error
    printed after _vb.failed(), when that could be done), 2 SystemExit. A check only parses it:
    the file starts by raising SystemExit."""
    import __main__

    try:
        try:
            execfile(name, {} if check else __main__.__dict__)
        except SystemExit:
            return 2
        except BaseException as e:
            _failed()
            _report(e)
            return 1
        return 0
    except BaseException:
        return 1


def call(cb):
    """Calls a timer or pin callback: 0, 1 when it took a Ctrl-C, 2 when it failed (printed)."""
    try:
        try:
            cb()
        except KeyboardInterrupt:
            return 1
        except BaseException as e:
            _report(e)
            return 2
        return 0
    except BaseException:
        return 2


def datagram(port):
    """The firmware's answer (hex) to a status datagram that reached its responder on this port;
    None for none, or 1 when a Ctrl-C meant for the running code was raised in here (the board
    raises it again)."""
    try:
        try:
            reply = socket._answer(port, b"statusesp8266")
        except KeyboardInterrupt:
            return 1
        if reply is None:
            return None
        from binascii import hexlify

        return hexlify(reply).decode()
    except BaseException:
        return None


def snapshot():
    """The modules bound in __main__ ("name=module;..."), None when they cannot be told, or 1 when
    a Ctrl-C meant for the running code was raised in here (the board raises it again)."""
    try:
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
    except KeyboardInterrupt:
        return 1
    except BaseException:
        return None


def restore(bindings):
    try:
        import __main__

        g = __main__.__dict__
        for item in bindings.split(";"):
            if "=" in item:
                k, n = item.split("=", 1)
                try:
                    g[k] = __import__(n)
                except BaseException:
                    pass
    except BaseException:
        pass
    return 0


def run_file(name):
    """Runs a boot file if it is there, as the board's start-up does."""
    import __main__

    try:
        try:
            open(name).close()
        except OSError:
            return 0
        try:
            execfile(name, __main__.__dict__)
        except SystemExit:
            return 2
        except BaseException as e:
            _report(e)
            return 1
        return 0
    except BaseException:
        return 1
