# The board's machine module. The pins live in the virtual board (it logs every change and keeps
# them across a Ctrl-C); this module only forwards. A value of -99 from the board means that a
# Ctrl-C is waiting, and it is raised here as on the board.
import _vb

PWRON_RESET = 0
WDT_RESET = 1
SOFT_RESET = 4
DEEPSLEEP_RESET = 5
HARD_RESET = 6
DEEPSLEEP = 4
SLEEP = 2

_PINS = (0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16)
_INTR = -99
_cpu = [80000000]


def _chk(r):
    if r == _INTR:
        raise KeyboardInterrupt
    return r


class Pin:
    IN = 0
    OUT = 1
    OPEN_DRAIN = 2
    PULL_UP = 1
    IRQ_RISING = 1
    IRQ_FALLING = 2

    def __init__(self, id, mode=-1, pull=-1, *, value=None):
        if isinstance(id, Pin):
            id = id._id
        if id not in _PINS:
            raise ValueError("invalid pin")
        self._id = id
        if mode != -1 or pull != -1 or value is not None:
            self.init(mode, pull, value=value)

    def init(self, mode=-1, pull=-1, *, value=None):
        if mode not in (-1, Pin.IN, Pin.OUT, Pin.OPEN_DRAIN):
            raise ValueError("invalid pin mode")
        if value is not None:
            _chk(_vb.pin_out(self._id, 1 if value else 0))
        if mode != -1 or pull != -1:
            _chk(_vb.pin_mode(self._id, mode, 1 if pull == Pin.PULL_UP else (0 if pull is None else pull)))

    def value(self, v=None):
        if v is None:
            return _chk(_vb.pin_in(self._id))
        _chk(_vb.pin_out(self._id, 1 if v else 0))

    def __call__(self, v=None):
        return self.value(v)

    def on(self):
        _chk(_vb.pin_out(self._id, 1))

    def off(self):
        _chk(_vb.pin_out(self._id, 0))

    def irq(self, *args, **kw):
        # As the board's: called with no argument it only returns the pin's irq object; with any, it
        # sets the handler and trigger (handler None switches the interrupt off).
        if self._id == 16:
            raise OSError("pin does not have IRQ capabilities")
        if args or kw:
            handler, trigger = _irq_args(*args, **kw)
            _irq_set(self._id, handler, 0 if handler is None else trigger)
        return _PinIRQ(self._id)

    def __repr__(self):
        return "Pin(%d)" % self._id


def _irq_args(handler=None, trigger=3, hard=False):
    return handler, trigger


# Each pin's interrupt as its irq object tells it: gpio -> (handler, trigger).
_irqs = {}


def _irq_set(gpio, handler, trigger):
    if handler is None and not trigger:
        _irqs.pop(gpio, None)
    else:
        _irqs[gpio] = (handler, trigger)
    if handler is None or not trigger:
        _vb.irq(gpio, 0, None)
    else:
        pin = Pin(gpio)
        _vb.irq(gpio, trigger, lambda: handler(pin))


class _PinIRQ:
    def __init__(self, gpio):
        self._id = gpio

    def trigger(self, t=None):
        handler, old = _irqs.get(self._id, (None, 0))
        if t is not None:
            _irq_set(self._id, handler, t)
        return old

    def __call__(self):
        handler = _irqs.get(self._id, (None, 0))[0]
        if handler is not None:
            handler(Pin(self._id))


class Signal:
    def __init__(self, pin, *args, invert=False, **kw):
        self._pin = pin if isinstance(pin, Pin) else Pin(pin, *args, **kw)
        self._inv = 1 if invert else 0

    def value(self, v=None):
        if v is None:
            return self._pin.value() ^ self._inv
        self._pin.value((1 if v else 0) ^ self._inv)

    def __call__(self, v=None):
        return self.value(v)

    def on(self):
        self.value(1)

    def off(self):
        self.value(0)


class PWM:
    # The ESP8266's software PWM: 1..1000 Hz, duty 0..1023, every pin but GPIO 16.
    def __init__(self, pin, freq=None, duty=None, *, duty_u16=None, duty_ns=None):
        pid = pin._id if isinstance(pin, Pin) else pin
        if pid not in _PINS or pid == 16:
            raise ValueError("invalid pin")
        self._id = pid
        self.init(freq, duty, duty_u16=duty_u16, duty_ns=duty_ns)

    def init(self, freq=None, duty=None, *, duty_u16=None, duty_ns=None):
        f = _vb.pwm_get(self._id, 0)
        if freq is not None:
            f = freq
        if f <= 0:
            f = 1000
        f = min(max(int(f), 1), 1000)
        if duty_u16 is not None:
            duty = duty_u16 * 1023 // 65535
        elif duty_ns is not None:
            duty = duty_ns * f * 1023 // 1000000000
        if duty is None:
            duty = _vb.pwm_get(self._id, 1)
        _chk(_vb.pwm(self._id, f, min(max(int(duty), 0), 1023)))

    def freq(self, f=None):
        if f is None:
            return _vb.pwm_get(self._id, 0)
        self.init(freq=f)

    def duty(self, d=None):
        if d is None:
            return _vb.pwm_get(self._id, 1)
        self.init(duty=d)

    def duty_u16(self, d=None):
        if d is None:
            return _vb.pwm_get(self._id, 1) * 65535 // 1023
        self.init(duty_u16=d)

    def duty_ns(self, d=None):
        if d is None:
            return _vb.pwm_get(self._id, 1) * 1000000000 // (1023 * max(_vb.pwm_get(self._id, 0), 1))
        self.init(duty_ns=d)

    def deinit(self):
        _chk(_vb.pwm_off(self._id))

    def __repr__(self):
        return "PWM(%d, freq=%d, duty=%d)" % (self._id, _vb.pwm_get(self._id, 0), _vb.pwm_get(self._id, 1))


class ADC:
    def __init__(self, id=0):
        if id != 0 and id != 1:
            raise ValueError("not a valid ADC Channel: %d" % id)
        self._id = id

    def read(self):
        return _chk(_vb.adc(self._id))

    def read_u16(self):
        return self.read() * 65535 // 1024

    def __repr__(self):
        return "ADC(%d)" % self._id


class Timer:
    ONE_SHOT = 0
    PERIODIC = 1

    def __init__(self, id=-1, **kw):
        self._id = _vb.timer_id()
        self._cb = None
        if kw:
            self.init(**kw)

    def init(self, mode=PERIODIC, callback=None, period=-1, tick_hz=1000, freq=-1):
        if freq > 0:
            period = 1000 / freq
        elif period > 0:
            period = period * 1000 / tick_hz
        else:
            raise ValueError("need period or freq")
        self._cb = callback
        _vb.timer(self._id, period, 1 if mode == Timer.PERIODIC else 0, self._fire)

    def _fire(self):
        if self._cb is not None:
            self._cb(self)

    def deinit(self):
        _vb.timer(self._id, 0, 0, None)

    def __repr__(self):
        return "Timer(%d)" % self._id


class RTC:
    def __init__(self, id=0):
        pass

    def datetime(self, dt=None):
        import time
        if dt is None:
            t = time.localtime()
            return (t[0], t[1], t[2], t[6], t[3], t[4], t[5], 0)
        return None

    def memory(self, data=None):
        return b"" if data is None else None


def reset():
    _vb.reset(1)


def soft_reset():
    _vb.reset(0)


def reset_cause():
    return _vb.reset_cause()


def freq(f=None):
    if f is None:
        return _cpu[0]
    if f not in (80000000, 160000000):
        raise ValueError("frequency can only be either 80Mhz or 160MHz")
    _cpu[0] = f


def unique_id():
    return b"\x5a\x7e\x1b\x00"


def idle():
    _chk(_vb.sleep(1))


def lightsleep(ms=None):
    _chk(_vb.sleep(ms if ms is not None else 0))


sleep = lightsleep


def deepsleep(ms=None):
    _vb.reset(1)


def disable_irq():
    return 0


def enable_irq(state=0):
    pass


def time_pulse_us(pin, pulse_level, timeout_us=1000000):
    pid = pin._id if isinstance(pin, Pin) else pin
    return _chk(_vb.pulse(pid, pulse_level, timeout_us))
