# The board's network module. The virtual board is always within reach of its network: joining
# succeeds at once, and the station reports the address the board serves on.
import _vb

STA_IF = 0
AP_IF = 1
STAT_IDLE = 0
STAT_CONNECTING = 1
STAT_WRONG_PASSWORD = 2
STAT_NO_AP_FOUND = 3
STAT_CONNECT_FAIL = 4
STAT_GOT_IP = 5
MODE_11B = 1
MODE_11G = 2
MODE_11N = 3
AUTH_OPEN = 0
AUTH_WEP = 1
AUTH_WPA_PSK = 2
AUTH_WPA2_PSK = 3
AUTH_WPA_WPA2_PSK = 4


class WLAN:
    def __init__(self, interface_id=STA_IF):
        if interface_id not in (STA_IF, AP_IF):
            raise ValueError("invalid WLAN interface identifier")
        self._if = interface_id

    def _get(self, key):
        return _vb.net_get(self._if, key)

    def active(self, is_active=None):
        if is_active is None:
            return self._get("active") == "1"
        _vb.net_set(self._if, "active", "1" if is_active else "0")
        return None

    def connect(self, ssid=None, key=None, *, bssid=None):
        if self._if != STA_IF:
            raise OSError("STA required")
        if not self.active():
            raise OSError("STA must be active")
        if ssid is not None:
            _vb.net_set(self._if, "ssid", ssid)
        _vb.net_set(self._if, "connected", "1")

    def disconnect(self):
        _vb.net_set(self._if, "connected", "0")

    def isconnected(self):
        if self._if == AP_IF:
            return self.active()
        return self.active() and self._get("connected") == "1"

    def status(self, param=None):
        if param == "rssi":
            return -45
        if self._if == STA_IF and self.isconnected():
            return STAT_GOT_IP
        return STAT_IDLE

    def ifconfig(self, cfg=None):
        if cfg is not None:
            _vb.net_set(self._if, "ifconfig", ",".join(cfg))
            return None
        if not self.active() or (self._if == STA_IF and not self.isconnected()):
            return ("0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0")
        return tuple(self._get("ifconfig").split(","))

    def config(self, *args, **kw):
        if args:
            key = args[0]
            if key == "mac":
                return b"\x5c\xcf\x7f\x5a\x7e\x1b" if self._if == STA_IF else b"\x5e\xcf\x7f\x5a\x7e\x1b"
            if key in ("essid", "ssid"):
                return self._get("ssid")
            if key == "hostname" or key == "dhcp_hostname":
                return "ESP_5A7E1B"
            if key == "channel":
                return 1
            if key == "authmode":
                return AUTH_WPA_WPA2_PSK if self._get("key") else AUTH_OPEN
            raise ValueError("unknown config param")
        for k, v in kw.items():
            if k in ("essid", "ssid"):
                _vb.net_set(self._if, "ssid", v)
            elif k in ("password", "key"):
                _vb.net_set(self._if, "key", v)
        return None

    def scan(self):
        return []


def phy_mode(mode=None):
    return MODE_11N if mode is None else None


def hostname(name=None):
    return "ESP_5A7E1B" if name is None else None
