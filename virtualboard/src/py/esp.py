# What the ESP8266's esp module offers that a program may call on this board.
import _vb

SLEEP_NONE = 0
SLEEP_LIGHT = 1
SLEEP_MODEM = 2


def osdebug(level=None, *args):
    return None


def sleep_type(t=None):
    return SLEEP_MODEM if t is None else None


def deepsleep(time_us=0, *args):
    _vb.reset(1)


def flash_id():
    return 1458400


def flash_size():
    return 4194304


def flash_user_start():
    return 1048576


def check_fw():
    return True


def freemem():
    import gc

    return gc.mem_free()


def meminfo():
    return None


def info():
    return None


def set_native_code_location(start, length):
    return None
