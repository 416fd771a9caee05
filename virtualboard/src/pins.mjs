// Our stand-ins for the board's pins, PWM, light sensor (ADC) and ultrasonic echo, as Python's
// machine module reaches them. They live in shared memory (shared.mjs) rather than in the
// interpreter, so that the main thread sees them at once and they stay as they were when a fresh
// interpreter takes over; every change a board's outputs would show is logged.
import {
  ADC,
  DIST,
  P_MODE,
  P_LEVEL,
  P_PULL,
  P_PWM,
  P_FREQ,
  P_DUTY,
  MODE_OUT,
  MODE_OPEN_DRAIN,
  pinWord,
  readLevel,
} from './shared.mjs';

export class Pins {
  // `log(line)` writes one log line.
  constructor(mem, log) {
    this.mem = mem;
    this.log = log;
  }

  #word(gpio, field) {
    return this.mem[pinWord(gpio, field)];
  }

  #set(gpio, field, value) {
    this.mem[pinWord(gpio, field)] = value;
  }

  // What a pin drives, as the log shows it: '0', '1', 'in' when it drives nothing, or 'pwm'.
  driven(gpio) {
    if (this.#word(gpio, P_PWM)) return 'pwm';
    const m = this.#word(gpio, P_MODE);
    if (m === MODE_OUT) return String(this.#word(gpio, P_LEVEL));
    if (m === MODE_OPEN_DRAIN) return this.#word(gpio, P_LEVEL) ? 'in' : '0';
    return 'in';
  }

  #logDriven(gpio, before) {
    const now = this.driven(gpio);
    if (now !== before && now !== 'pwm') this.log(`pin ${gpio} ${now}`);
  }

  // A mode or pull below 0 is left as it is.
  mode(gpio, m, pull) {
    const before = this.driven(gpio);
    if (m >= 0) this.#set(gpio, P_MODE, m);
    if (pull >= 0) this.#set(gpio, P_PULL, pull);
    this.#logDriven(gpio, before);
  }

  out(gpio, level) {
    const before = this.driven(gpio);
    this.#set(gpio, P_LEVEL, level ? 1 : 0);
    this.#logDriven(gpio, before);
  }

  level(gpio) {
    return readLevel(this.mem, gpio);
  }

  pwm(gpio, freq, duty) {
    if (!this.#word(gpio, P_PWM)) {
      this.#set(gpio, P_PWM, 1);
      this.log(`pwm ${gpio} freq ${freq}`);
      this.log(`pwm ${gpio} duty ${duty}`);
    } else {
      if (this.#word(gpio, P_FREQ) !== freq) this.log(`pwm ${gpio} freq ${freq}`);
      if (this.#word(gpio, P_DUTY) !== duty) this.log(`pwm ${gpio} duty ${duty}`);
    }
    this.#set(gpio, P_FREQ, freq);
    this.#set(gpio, P_DUTY, duty);
  }

  // The frequency (which = 0) or duty (which = 1) in force.
  pwmGet(gpio, which) {
    if (!this.#word(gpio, P_PWM)) return which ? 0 : this.#word(gpio, P_FREQ) || 1000;
    return this.#word(gpio, which ? P_DUTY : P_FREQ);
  }

  pwmOff(gpio) {
    if (!this.#word(gpio, P_PWM)) return;
    this.#set(gpio, P_PWM, 0);
    this.log(`pwm ${gpio} off`);
    const now = this.driven(gpio);
    if (now !== 'in') this.log(`pin ${gpio} ${now}`);
  }

  adc() {
    return Atomics.load(this.mem, ADC);
  }

  // time_pulse_us: the ultrasonic sensor on GPIO 12 answers a trigger with an echo as long as the
  // sound's round trip; no echo (or another pin) times out.
  pulse(gpio, level, timeoutUs) {
    const dist = Atomics.load(this.mem, DIST);
    if (gpio !== 12 || dist < 0) return level ? -1 : -2;
    const us = Math.round((dist / 10) * 58.3);
    if (us > timeoutUs) return -1;
    return us;
  }
}
