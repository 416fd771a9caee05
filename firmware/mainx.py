# Runs the program that the host downloaded (main2.py) when the board starts, so that it runs
# on its own. Whatever the program does wrong is printed; start-up then goes on, and the REPL and
# WebREPL stay usable.
import sys

PROGRAM = "main2.py"


def run(path=PROGRAM):
    """Runs the program in the REPL's namespace, like the host's run command; False if absent."""
    try:
        f = open(path)
    except OSError:
        return False
    try:
        src = f.read()
    finally:
        f.close()
    import __main__

    try:
        exec(compile(src, path, "exec"), __main__.__dict__)
    except SystemExit:
        pass
    except BaseException as e:
        print("程序 %s 出错：" % path)
        sys.print_exception(e)
    return True
