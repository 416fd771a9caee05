# Network presence of the board: its settings, joining a network, its own access point, and the
# answer to the host's discovery datagrams on UDP port 10086.
import time
import network

DISCOVERY_PORT = 10086
# The board's own settings, which a firmware upgrade never writes (wificonfig.py, which it does
# write, holds only the defaults). The host stores it whole under a temporary name and renames it,
# so a half-written file is one that someone copied by hand.
SETTINGS_FILE = "boardcfg.json"
# Each key of that file and the default in wificonfig.py that it replaces.
SETTINGS_KEYS = (
    ("name", "BOARD_NAME"),
    ("ssid", "SSID"),
    ("password", "PASSWORD"),
    ("ap_ssid", "AP_SSID"),
    ("ap_password", "AP_PASSWORD"),
)
# The board's own WebREPL password; without it the build's default in webrepl_cfg.py holds.
PASSWORD_KEY = "webrepl_password"
# What the WebREPL server compares (it keeps at most 9 characters) and a host can type.
PASSWORD_MAX = 9
# Larger than any file the host writes: the heap must not go to a stray big file.
SETTINGS_MAX_BYTES = 1024

_settings = None


def settings(path=SETTINGS_FILE):
    """The settings in force: the board's own file over the defaults of wificonfig.py. Read once
    per start; a file that cannot be used is reported then, and the defaults hold."""
    global _settings
    if _settings is None:
        import wificonfig

        s = {}
        for key, default in SETTINGS_KEYS:
            s[key] = getattr(wificonfig, default)
        s[PASSWORD_KEY] = None
        try:
            s.update(_own_settings(path))
        except Exception as e:
            # Whatever is wrong with the file, the board still joins the network and starts WebREPL.
            print("小车自己的设置文件 %s 无法使用（%s），改用默认设置" % (path, e))
        _settings = s
    return _settings


def _own_settings(path):
    import os

    try:
        size = os.stat(path)[6]
    except OSError:
        return {}  # none of its own: the defaults
    if size > SETTINGS_MAX_BYTES:
        raise ValueError("文件太大")
    import json

    f = open(path)
    try:
        data = json.load(f)
    finally:
        f.close()
    if not isinstance(data, dict):
        raise ValueError("内容不是设置")
    own = {}
    for key in [k for k, _ in SETTINGS_KEYS] + [PASSWORD_KEY]:
        if key in data:
            if not isinstance(data[key], str):
                raise ValueError("%s 不是文字" % key)
            own[key] = data[key]
    return own


def webrepl_password():
    """The board's own WebREPL password, or None for the default of webrepl_cfg.py. One the
    server could not take is reported, and the default holds, so the board stays reachable."""
    pw = settings()[PASSWORD_KEY]
    if pw is None:
        return None
    if 1 <= len(pw) <= PASSWORD_MAX and all(33 <= ord(c) <= 126 for c in pw):
        return pw
    print("小车自己的连接密码无法使用，改用默认密码")
    return None


def join(ssid, password, timeout_ms=10000):
    """Joins the network; returns the station interface once it has an address, else None."""
    sta = network.WLAN(network.STA_IF)
    sta.active(True)
    if sta.isconnected() and sta.config("essid") == ssid:
        return sta
    if not ssid:
        return None
    sta.connect(ssid, password)
    start = time.ticks_ms()
    while not sta.isconnected():
        if time.ticks_diff(time.ticks_ms(), start) > timeout_ms:
            sta.disconnect()
            sta.active(False)
            return None
        time.sleep_ms(100)
    return sta


def open_ap(ssid, password):
    """Opens the board's own access point; returns its interface."""
    ap = network.WLAN(network.AP_IF)
    ap.active(True)
    if password and len(password) >= 8:
        ap.config(essid=ssid, password=password, authmode=network.AUTH_WPA_WPA2_PSK)
    else:
        ap.config(essid=ssid, authmode=network.AUTH_OPEN)
    return ap


def close_ap():
    network.WLAN(network.AP_IF).active(False)


# A status answer is at most this long, so that a host can take it in one small read.
STATUS_MAX_BYTES = 512


def discovery_reply(payload, name):
    """What the board sends back for a discovery datagram: its name in UTF-8 for "scanesp8266",
    its status for "statusesp8266", nothing for "connect" (the host only announces itself) or for
    anything else."""
    if payload == b"scanesp8266":
        return name.encode("utf-8") if isinstance(name, str) else bytes(name)
    if payload == b"statusesp8266":
        return status_reply(name)
    return None


def status_reply(name):
    """One JSON object: the board's name, its firmware version, whether a program (or its timers
    and pin interrupts) runs, and whether a WebREPL client is connected (WebREPL takes only one)."""
    import json

    if not isinstance(name, str):
        try:
            name = bytes(name).decode("utf-8")
        except Exception:
            name = ""
    status = {"name": name, "version": firmware_version(), "running": running(), "busy": busy()}
    while True:
        reply = json.dumps(status).encode("utf-8")
        if len(reply) <= STATUS_MAX_BYTES or not status["name"]:
            return reply
        # A name too long for the answer is cut, not the answer, by whole characters.
        status["name"] = _cut(status["name"], len(status["name"].encode("utf-8")) - (len(reply) - STATUS_MAX_BYTES))


def _cut(text, most):
    """The longest beginning of text that takes at most `most` bytes in UTF-8."""
    out = []
    used = 0
    for ch in text:
        used += len(ch.encode("utf-8"))
        if used > most:
            break
        out.append(ch)
    return "".join(out)


def firmware_version():
    try:
        import fwversion

        return str(fwversion.VERSION)
    except Exception:
        return ""


def running():
    """True while the downloaded program runs (mainx), or its timers and pin interrupts do."""
    try:
        import mainx

        if mainx.running():
            return True
    except Exception:
        pass
    try:
        import Zentaro

        return Zentaro.alive() > 0
    except Exception:
        return False


def busy():
    """True while a WebREPL client holds the board's console. WebREPL itself looks the same way
    before it takes a client: what terminal slot 0 holds, put straight back."""
    import os

    try:
        term = os.dupterm(None)
    except Exception:
        return False
    os.dupterm(term)
    return term is not None


_discovery = None


def start_discovery(name, port=DISCOVERY_PORT):
    """Answers discovery in the background: the ESP8266 calls the handler when a datagram
    arrives, so the REPL and running programs are not held up."""
    global _discovery
    import socket

    stop_discovery()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.setblocking(False)

    def on_datagram(sock):
        try:
            payload, addr = sock.recvfrom(64)
        except OSError:
            return
        reply = discovery_reply(payload, name)
        if reply is not None:
            try:
                sock.sendto(reply, addr)
            except OSError:
                pass

    s.setsockopt(socket.SOL_SOCKET, 20, on_datagram)
    _discovery = s
    return s


def stop_discovery():
    global _discovery
    if _discovery is not None:
        _discovery.close()
        _discovery = None
