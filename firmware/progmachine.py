# The machine module as a program sees it: the board's own, except that Timer keeps a list of the
# timers a program has started, so that the end of a run (Zentaro.reset_all) can stop them and every
# pin interrupt. Neither stops by itself on an ESP8266: a Ctrl-C interrupts only the main program,
# and their callbacks go on at the prompt, switching the motors on again after the end reset.
#
# Zentaro imports this module when the board starts; it then stands in for machine, so every later
# `import machine` or `from machine import ...` gets it. Names of its own start with _ so that
# `from machine import *` brings in nothing the board's module lacks.
import sys as _sys
import machine as _m
from machine import *

# The timers that are armed: started by init() and not yet stopped (a one-shot timer leaves once it
# has fired).
_live = set()
# The pins that can raise an interrupt (GPIO 16 cannot).
_IRQ_PINS = (0, 1, 2, 3, 4, 5, 12, 13, 14, 15)


class Timer:
    ONE_SHOT = _m.Timer.ONE_SHOT
    PERIODIC = _m.Timer.PERIODIC

    def __init__(self, id=-1, *args, **kw):
        self._t = _m.Timer(id)
        self._cb = None
        self._once = False
        if args or kw:
            self.init(*args, **kw)

    def init(self, *args, **kw):
        # mode, callback, period, ...: by position or by name, as the board's own init takes them.
        args = list(args)
        if len(args) > 1:
            cb = args[1]
            args[1] = self._fire
        else:
            cb = kw.get("callback")
            kw["callback"] = self._fire
        self._t.init(*args, **kw)
        self._cb = cb
        self._once = (args[0] if args else kw.get("mode", Timer.PERIODIC)) == Timer.ONE_SHOT
        _live.add(self)

    def _fire(self, t):
        # A call that was already waiting when the timer was stopped is dropped.
        if self not in _live:
            return
        if self._once:
            _live.discard(self)
        if self._cb is not None:
            self._cb(self)

    def deinit(self):
        _live.discard(self)
        self._t.deinit()


def _stop():
    """Stops every timer a program started and every pin interrupt. A callback already waiting to
    run does so at the latest between two pins here: before the caller switches the outputs off."""
    for t in list(_live):
        try:
            t.deinit()
        except Exception:
            _live.discard(t)
    for g in _IRQ_PINS:
        try:
            Pin(g).irq(handler=None)
        except Exception:
            pass


def _alive():
    """How many timers and pin interrupts are still on."""
    n = len(_live)
    for g in _IRQ_PINS:
        try:
            if Pin(g).irq().trigger():
                n += 1
        except Exception:
            pass
    return n


_me = _sys.modules[__name__]
_sys.modules["machine"] = _me
try:
    import umachine

    _sys.modules["umachine"] = _me
    del umachine
except ImportError:
    pass
