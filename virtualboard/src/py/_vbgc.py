# The board's gc module. The interpreter's own reports the heap it has (our stand-ins and a ballast
# included) plus what it could still add; this one reports the heap as the board does: the free
# bytes, and the rest of the board's heap as allocated.
from gc import collect, enable, disable, isenabled, threshold
import gc as _gc

_extra = 0
_total = 37952


def mem_free():
    return _gc.mem_free() - _extra


def mem_alloc():
    return _total - mem_free()
