# Sockets for the board's own services. The virtual board answers discovery itself, so a socket
# made here is accepted and configured like on the board but carries no traffic: nothing arrives
# and what is sent goes nowhere.
import errno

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

    def settimeout(self, t):
        self._timeout = t

    def setblocking(self, flag):
        self._timeout = None if flag else 0

    def recvfrom(self, n):
        self._check()
        raise OSError(errno.ETIMEDOUT if self._timeout else errno.EAGAIN)

    def recv(self, n):
        return self.recvfrom(n)[0]

    def sendto(self, data, addr):
        self._check()
        return len(data)

    def send(self, data):
        self._check()
        return len(data)

    write = send

    def makefile(self, mode="rb", buffering=0):
        return self

    def close(self):
        self._closed = True
