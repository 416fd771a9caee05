# WebREPL is served by the virtual board itself; start() hands it the password in force and
# prints what the board prints.
import _vb


def start(port=8266, password=None, accept_handler=True):
    stop()
    pw = password
    if pw is None:
        try:
            import webrepl_cfg

            pw = webrepl_cfg.PASS
        except:
            print("WebREPL is not configured, run 'import webrepl_setup'")
            return
    for url in _vb.webrepl(str(pw)).split(";"):
        if url:
            print("WebREPL server started on http://%s/" % url)
    if password is None:
        print("Started webrepl in normal mode")
    else:
        print("Started webrepl in manual override mode")


def start_foreground(port=8266, password=None):
    start(port, password)


def stop():
    pass
