// What the car page shows for a car state: plain functions from the state
// the virtual board sends to texts and drawing values, kept apart from the
// DOM so they can be read and tested on their own.

// Where the car's front is in the scene, and how far ahead an obstacle can
// be drawn (the sensor's range is 400 cm).
export const CAR_FRONT_Y = 200;
const FAR_PX = 188;
const RANGE_CM = 400;

export function motorText(motor) {
  if (!motor || !motor.speed) return '停';
  return `${motor.speed > 0 ? '前进' : '后退'} ${Math.abs(motor.speed)}%`;
}

export function ledText(level) {
  if (!level) return '灭';
  return level >= 1 ? '亮' : `亮 ${Math.round(level * 100)}%`;
}

export function buzzerText(freq) {
  return freq > 0 ? `${freq} Hz` : '静音';
}

export function distanceText(cm) {
  return cm === null || cm === undefined ? '没有障碍物' : `${cm} 厘米`;
}

// The obstacle's wall in scene units: its y, above the car's front.
export function obstacleY(cm) {
  const d = Math.max(0, Math.min(RANGE_CM, cm));
  return CAR_FRONT_Y - 16 - (d / RANGE_CM) * (FAR_PX - 16);
}

// The floor's grey for a light reading 0..1024.
export function floorColour(light) {
  const v = Math.round(40 + (Math.max(0, Math.min(1024, light)) / 1024) * 200);
  return `rgb(${v}, ${v}, ${Math.min(255, v + 8)})`;
}

// How far a wheel's tread moves in a frame of `ms` milliseconds at a speed
// of -100..100: seen from above, a wheel that drives forward shows its tread
// running backwards (down the screen).
export const TREAD_PX_PER_S = 120;
export function treadStep(speed, ms) {
  return (speed / 100) * TREAD_PX_PER_S * (ms / 1000);
}
