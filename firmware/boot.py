# Start-up of the robot board: network, WebREPL, the discovery answer, the board modules, then
# the downloaded program, unless the button was held as the board powered up (mainx). Each step is
# kept apart so that one failing leaves the rest working.
import sys
import gc

try:
    import esp

    esp.osdebug(None)
except ImportError:
    pass


def _step(what, fn):
    try:
        return fn()
    except Exception as e:
        print("启动时%s出错：" % what)
        sys.print_exception(e)


def _network():
    import wifi_connect

    wifi_connect.connect()


def _webrepl():
    import webrepl
    import wifimgr

    # The board's own password, set from the program, wins over the build's in webrepl_cfg.py.
    own = wifimgr.webrepl_password()
    if own is None:
        webrepl.start()
    else:
        webrepl.start(password=own)


def _discovery():
    import wifimgr

    wifimgr.start_discovery(wifimgr.settings()["name"])


def _outputs_off():
    import Zentaro

    Zentaro.reset_all()


def _button_held():
    import mainx

    return mainx.button_held()


# First of all: joining the network may take seconds, and the user holds the button only briefly.
_held = _step("读取按键", _button_held)
_step("连接网络", _network)
_step("启动 WebREPL", _webrepl)
_step("启动设备搜索应答", _discovery)
_step("关闭输出", _outputs_off)
try:
    import Zentaro
    import Velmor
except Exception as e:
    print("启动时载入小车模块出错：")
    sys.print_exception(e)
gc.collect()

import mainx

mainx.start(_held)
del mainx
