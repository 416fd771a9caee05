# Sockets for the board's own services. A socket made here is accepted and configured like on the
# board but carries no traffic: nothing arrives and what is sent goes nowhere. The one exception is
# a datagram socket with a receive handler (the firmware's discovery responder): see _announce and
# _answer.
import errno
import _vb
from binascii import hexlify

# What the host sends to find boards; a responder's answer to it is what the board sends back.
_SCAN = b"scanesp8266"
# The datagram sockets with a receive handler, by the port they are bound to.
_responders = {}


def _answer(port, payload):
    """What the responder on this port sends back for a datagram that has just arrived, or None.
    The board calls this when the host asks for a board's state, which changes while it runs."""
    s = _responders.get(port)
    if s is None or s._closed:
        return None
    return s._ask(payload)

AF_INET = 2
AF_INET6 = 10
SOCK_STREAM = 1
SOCK_DGRAM = 2
SOCK_RAW = 3
IPPROTO_IP = 0
IPPROTO_TCP = 6
IPPROTO_UDP = 17
SOL_SOCKET = 1
SO_REUSEADDR = 4
IP_ADD_MEMBERSHIP = 1024


def getaddrinfo(host, port, af=0, type=0, proto=0, flags=0):
    return [(AF_INET, type or SOCK_STREAM, proto, "", (host, port))]


class socket:
    def __init__(self, af=AF_INET, type=SOCK_STREAM, proto=0):
        self.family = af
        self.type = type
        self._closed = False
        self._timeout = None
        self._handler = None
        self._probe = None  # (datagram to hand the handler, what it sent back)
        self._announced = None

    def _check(self):
        if self._closed:
            raise OSError(errno.EBADF)

    def bind(self, addr):
        self._check()
        self._addr = addr

    def listen(self, backlog=0):
        self._check()

    def connect(self, addr):
        self._check()
        raise OSError(errno.ECONNREFUSED)

    def accept(self):
        self._check()
        raise OSError(errno.EAGAIN)

    def setsockopt(self, level, opt, value):
        self._check()
        if opt == 20:
            self._handler = value
            self._announce()

    # The virtual board answers datagrams on its own thread, also while Python is busy (an ESP8266
    # runs such a handler between two bytecodes, even in a busy loop). So the handler is asked once,
    # here, what it answers a scan, and the board sends that answer for every scan that reaches the
    # socket's port until the socket is closed. A handler whose answer changes later is not copied.
    # Any other datagram the board hands to the handler when it arrives (_answer).
    def _announce(self):
        if self.type != SOCK_DGRAM or not hasattr(self, "_addr"):
            return
        reply = self._ask(_SCAN) if self._handler is not None else None
        self._forget()
        if self._handler is not None:
            _responders[self._addr[1]] = self
        if reply is not None:
            self._announced = self._addr[1]
            _vb.udp_answer(self._announced, 1, hexlify(reply).decode())

    # The handler given one datagram, as the board calls it when one arrives: what it sent back.
    def _ask(self, payload):
        self._probe = [(payload, ("0.0.0.0", 0)), None]
        try:
            self._handler(self)
            reply = self._probe[1]
        except Exception:
            reply = None
        finally:
            self._probe = None
        return reply

    def _forget(self):
        if self._announced is not None:
            _vb.udp_answer(self._announced, 0, "")
            self._announced = None
        if hasattr(self, "_addr") and _responders.get(self._addr[1]) is self:
            del _responders[self._addr[1]]

    def settimeout(self, t):
        self._timeout = t

    def setblocking(self, flag):
        self._timeout = None if flag else 0

    def recvfrom(self, n):
        self._check()
        if self._probe is not None and self._probe[0] is not None:
            got, self._probe[0] = self._probe[0], None
            return got[0][:n], got[1]
        raise OSError(errno.ETIMEDOUT if self._timeout else errno.EAGAIN)

    def recv(self, n):
        return self.recvfrom(n)[0]

    def sendto(self, data, addr):
        self._check()
        if self._probe is not None:
            self._probe[1] = bytes(data)
        return len(data)

    def send(self, data):
        self._check()
        return len(data)

    write = send

    def makefile(self, mode="rb", buffering=0):
        return self

    def close(self):
        if not self._closed:
            self._forget()
        self._closed = True
