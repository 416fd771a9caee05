# Runs the program that the host downloaded (main2.py) when the board starts, so that it runs
# on its own. Whatever the program does wrong is printed; start-up then goes on, and the REPL and
# WebREPL stay usable. A program that misbehaves from power-up on is skipped by holding the
# board's button while it starts, so it can be replaced.
import sys

PROGRAM = "main2.py"
# The board's button (Zentaro's pin map): to ground with the internal pull-up, 0 while pressed.
# Read here with machine alone, so that the safe start works even when Zentaro does not.
BUTTON = 13
# A hold is the button reading pressed this many times in a row, this far apart: a bounce or a
# brief touch is not one.
HOLD_READS = 5
HOLD_GAP_MS = 10


def button_held():
    try:
        import time
        from machine import Pin

        pin = Pin(BUTTON, Pin.IN, Pin.PULL_UP)
        for i in range(HOLD_READS):
            if i:
                time.sleep_ms(HOLD_GAP_MS)
            if pin.value():
                return False
        return True
    except Exception:
        return False


def start(held=None, path=PROGRAM):
    """Start-up's step: runs the program unless the button was held (the safe start); held is
    what button_held() said as the board powered up, None to read the button now."""
    if held is None:
        held = button_held()
    if held:
        print("按住按键开机：本次跳过已下载的程序 %s" % path)
        return False
    return run(path)


def run(path=PROGRAM):
    """Runs the program in the REPL's namespace, like the host's run command; False if absent."""
    try:
        f = open(path)
    except OSError:
        return False
    try:
        src = f.read()
    finally:
        f.close()
    import __main__

    global _running
    _running = True
    try:
        exec(compile(src, path, "exec"), __main__.__dict__)
    except SystemExit:
        pass
    except BaseException as e:
        print("程序 %s 出错：" % path)
        sys.print_exception(e)
    finally:
        _running = False
    return True


_running = False


def running():
    """True while run() runs a program (the host's status question asks this)."""
    return _running
