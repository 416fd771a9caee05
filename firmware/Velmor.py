# Velmor: the device command module. The host stops a program with the REPL line
#     Velmor.set('endReset()\n',34)
# so a command arrives as text, maybe with a line end or spaces around it.
#
# set(command, n): n is the command channel. Channel 34 is the host's control channel and the
# only one in use; a command on any other channel is refused with a message. Only the commands
# in COMMANDS run; the text is never evaluated. set() prints a message and returns False when it
# refuses, and returns None when the command ran (so the REPL shows nothing for it).
import Zentaro

CHANNEL = 34


def end_reset():
    # The end of a run: motors stopped, LEDs and buzzer off, PWM released.
    Zentaro.reset_all()


COMMANDS = {
    "endReset": end_reset,
    "stop": Zentaro.stop,
    "buzzerOff": Zentaro.buzzer_off,
}


def set(command, n=CHANNEL):
    if n != CHANNEL:
        print("Velmor：通道 %r 不可用，控制命令使用通道 %d" % (n, CHANNEL))
        return False
    if not isinstance(command, str):
        print("Velmor：命令应为文字，收到 %r" % (command,))
        return False
    name = command.strip()
    if name.endswith("()"):
        name = name[:-2].strip()
    action = COMMANDS.get(name)
    if action is None:
        print("Velmor：未知命令 %r，可用命令：%s" % (command.strip(), "、".join(k + "()" for k in sorted(COMMANDS))))
        return False
    action()
    return None
