# Zentaro: board support for the robot board, the module that the blocks call.
#
# Pin map (ESP8266 GPIO numbers, NodeMCU labels in brackets):
#   left motor   speed PWM   GPIO5  (D1)    direction  GPIO0 (D3)   direction 1 = forward
#   right motor  speed PWM   GPIO4  (D2)    direction  GPIO2 (D4)   direction 1 = forward
#   LED 1        GPIO16 (D0)   LED 2   GPIO15 (D8)      both lit when high
#   buzzer       GPIO14 (D5)   passive buzzer driven by PWM (the ESP8266's PWM gives 1..1000 Hz)
#   ultrasonic   GPIO12 (D6)   one-wire sensor: trigger and echo share the pin
#   button       GPIO13 (D7)   to ground, internal pull-up: reads 0 while pressed
#   line sensors left GPIO3 (RX), right GPIO1 (TX)   high over a black line; reading them takes
#                the pins from the serial console, so that is done only when line() is called
#   light sensor ADC0 (A0)     0..1023
#
# Motor speed is -100..100 (negative runs backwards); the PWM duty is |speed| * 1023 / 100.
import time
from machine import Pin, PWM, ADC, time_pulse_us

try:
    # From now on a program's `machine` keeps track of its timers (progmachine.py).
    import progmachine as _callbacks
except ImportError:
    _callbacks = None

MOTOR_FREQ = 1000
_SPEED = {1: 5, 2: 4}
_DIR = {1: 0, 2: 2}
_LED = {1: 16, 2: 15}
_BUZZER = 14
_SONAR = 12
_BUTTON = 13
_LINE = {1: 3, 2: 1}

_pwm = {}
_line_pins = {}
_button = None
_adc = None


def _pwm_on(gpio, freq, duty):
    p = _pwm.get(gpio)
    if p is None:
        p = PWM(Pin(gpio), freq=freq, duty=duty)
        _pwm[gpio] = p
    else:
        if p.freq() != freq:
            p.freq(freq)
        p.duty(duty)
    return p


def _pwm_release(gpio):
    # A PWM that a program made itself is released too: PWM() on a pin returns its channel.
    p = _pwm.pop(gpio, None) or PWM(Pin(gpio))
    p.duty(0)
    p.deinit()
    Pin(gpio, Pin.OUT, value=0)


def _check(name, value, allowed):
    if value not in allowed:
        raise ValueError("%s 只能是 %s，收到 %r" % (name, " 或 ".join(str(a) for a in allowed), value))


def motor(which, speed):
    """which: 1 left, 2 right; speed: -100..100, 0 stops the motor."""
    _check("which", which, (1, 2))
    speed = max(-100, min(100, int(speed)))
    Pin(_DIR[which], Pin.OUT, value=1 if speed > 0 else 0)
    _pwm_on(_SPEED[which], MOTOR_FREQ, abs(speed) * 1023 // 100)


def stop():
    """Both motors stop (their PWM stays set up, at duty 0)."""
    for which in (1, 2):
        motor(which, 0)


def led(n, on):
    """n: 1 or 2; on: True lights the LED."""
    _check("n", n, (1, 2))
    Pin(_LED[n], Pin.OUT, value=1 if on else 0)


def buzzer(freq, ms):
    """Plays a tone of freq Hz for ms milliseconds and returns after it; freq 0 keeps silent."""
    if freq > 0:
        _pwm_on(_BUZZER, max(1, min(1000, int(freq))), 512)
    else:
        buzzer_off()
    try:
        time.sleep_ms(int(ms))
    finally:
        buzzer_off()


def buzzer_off():
    _pwm_release(_BUZZER)


def button():
    """True while the button is pressed."""
    global _button
    if _button is None:
        _button = Pin(_BUTTON, Pin.IN, Pin.PULL_UP)
    return _button.value() == 0


def distance():
    """Distance to the obstacle ahead in cm; 400.0 when nothing answers within the sensor's range."""
    p = Pin(_SONAR, Pin.OUT, value=0)
    time.sleep_us(2)
    p.value(1)
    time.sleep_us(10)
    p.value(0)
    p.init(Pin.IN)
    t = time_pulse_us(p, 1, 30000)
    if t < 0:
        return 400.0
    return min(400.0, round(t / 58.3, 1))


def line(n):
    """n: 1 left, 2 right; 1 when the sensor is over a black line, else 0."""
    _check("n", n, (1, 2))
    p = _line_pins.get(n)
    if p is None:
        p = Pin(_LINE[n], Pin.IN)
        _line_pins[n] = p
    return 1 if p.value() else 0


def light():
    """Light sensor reading, 0 (dark) .. 1023 (bright)."""
    global _adc
    if _adc is None:
        _adc = ADC(0)
    return min(1023, _adc.read())


def alive():
    """How many of the program's timers and pin interrupts are still on: a program whose main part
    has ended still runs while this is above 0."""
    return _callbacks._alive() if _callbacks else 0


def reset_all():
    """Everything off: the program's timers and pin interrupts stopped first (a timer would switch a
    motor on again at its next tick), then motors stopped, LEDs and buzzer off, every PWM released."""
    try:
        if _callbacks:
            _callbacks._stop()
    finally:
        for gpio in (_SPEED[1], _SPEED[2], _BUZZER, _DIR[1], _DIR[2], _LED[2]):
            _pwm_release(gpio)
        Pin(_LED[1], Pin.OUT, value=0)  # GPIO16 has no PWM
