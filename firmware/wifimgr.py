# Network presence of the board: joining a network, its own access point, and the answer to the
# host's discovery datagrams on UDP port 10086.
import time
import network

DISCOVERY_PORT = 10086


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


def discovery_reply(payload, name):
    """What the board sends back for a discovery datagram: its name in UTF-8 for "scanesp8266",
    nothing for "connect" (the host only announces itself) or for anything else."""
    if payload == b"scanesp8266":
        return name.encode("utf-8") if isinstance(name, str) else bytes(name)
    return None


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
