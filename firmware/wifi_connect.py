# Brings the board onto the network at start-up: its network if it can be joined, else its own
# access point. Returns the address under which the host reaches the board. The names and
# passwords are the board's own settings where it has them (wifimgr.settings()).
import wificonfig
import wifimgr


def connect():
    s = wifimgr.settings()
    sta = wifimgr.join(s["ssid"], s["password"], wificonfig.JOIN_TIMEOUT_MS)
    if sta is not None:
        wifimgr.close_ap()
        ip = sta.ifconfig()[0]
        print("已连接无线网络 %s，地址 %s" % (s["ssid"], ip))
        return ip
    ap = wifimgr.open_ap(s["ap_ssid"], s["ap_password"])
    ip = ap.ifconfig()[0]
    print("无法连接无线网络 %s，已打开热点 %s，地址 %s" % (s["ssid"], s["ap_ssid"], ip))
    return ip
