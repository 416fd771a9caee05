# 无线网络设置（改成你自己的网络）
# 小车开机时先加入这个无线网络：
SSID = "MyWiFi"
PASSWORD = "MyWiFiPassword"
# 等待加入网络的最长时间（毫秒）
JOIN_TIMEOUT_MS = 10000

# 加入不了网络时，小车自己打开的热点（密码至少 8 个字符）：
AP_SSID = "Zentaro-Car"
AP_PASSWORD = "12345678"

# 电脑“搜索设备”时看到的小车名字
BOARD_NAME = "星火小车"
