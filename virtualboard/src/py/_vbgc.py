# The board's gc module. The interpreter's own reports the heap it has (our stand-ins, a ballast
# and the areas it added while code ran included) plus what it could still add; this one reports
# the heap as the board does: its free bytes, and the rest of the board's heap as allocated.
from gc import collect, enable, disable, isenabled, threshold
import gc as _gc
import _vb

_split = _vb.split  # what the interpreter counts as free beyond its heap
_total = 37952  # the board's heap
_setup = 0  # the interpreter's heap when the board's free heap was set up


def _free():
    return _gc.mem_free() - _split()


def mem_free():
    if not _setup:
        return _free()
    # What the interpreter added while code ran is not the board's: count from the heap set up.
    return max(_setup - _gc.mem_alloc(), 0)


def mem_alloc():
    return _total - mem_free()
