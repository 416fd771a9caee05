# Brings the board onto the network at start-up: the configured network if it can be joined,
# else the board's own access point. Returns the address under which the host reaches the board.
import wificonfig
import wifimgr


def connect():
    sta = wifimgr.join(wificonfig.SSID, wificonfig.PASSWORD, wificonfig.JOIN_TIMEOUT_MS)
    if sta is not None:
        wifimgr.close_ap()
        ip = sta.ifconfig()[0]
        print("已连接无线网络 %s，地址 %s" % (wificonfig.SSID, ip))
        return ip
    ap = wifimgr.open_ap(wificonfig.AP_SSID, wificonfig.AP_PASSWORD)
    ip = ap.ifconfig()[0]
    print("无法连接无线网络 %s，已打开热点 %s，地址 %s" % (wificonfig.SSID, wificonfig.AP_SSID, ip))
    return ip
