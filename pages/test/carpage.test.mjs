import test from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { CarLink } from '../src/virtualcar/carlink.js';
import {
  motorText,
  ledText,
  buzzerText,
  distanceText,
  obstacleY,
  floorColour,
  treadStep,
  CAR_FRONT_Y,
} from '../src/virtualcar/carview.js';
import { startBoard } from './helpers/board.mjs';

test('what the car page writes for a state', () => {
  const cases = [
    [motorText({ speed: 60, forward: true }), '前进 60%'],
    [motorText({ speed: -40, forward: false }), '后退 40%'],
    [motorText({ speed: 0, forward: true }), '停'],
    [ledText(0), '灭'],
    [ledText(1), '亮'],
    [ledText(0.5), '亮 50%'],
    [buzzerText(440), '440 Hz'],
    [buzzerText(0), '静音'],
    [distanceText(25.5), '25.5 厘米'],
    [distanceText(null), '没有障碍物'],
  ];
  for (const [got, expected] of cases) assert.equal(got, expected);
});

test('drawing values move the right way', () => {
  assert.ok(obstacleY(10) > obstacleY(100), 'a near obstacle is drawn nearer the car');
  assert.ok(obstacleY(0) < CAR_FRONT_Y, 'the wall stays in front of the car');
  assert.equal(obstacleY(1000), obstacleY(400), 'beyond the range it stays at the far end');
  assert.notEqual(floorColour(0), floorColour(1024));
  assert.ok(treadStep(100, 1000) > 0 && treadStep(-100, 1000) < 0);
  assert.equal(treadStep(0, 1000), 0);
});

test('the link follows the board and its commands reach it', async (t) => {
  const board = await startBoard({ args: ['--state-port', '0'] });
  t.after(() => board.stop());
  assert.ok(board.stateAddress, 'READY names the car endpoint');
  const states = [];
  const status = [];
  const link = new CarLink({
    WebSocketImpl: WebSocket,
    url: `ws://${board.stateAddress}/`,
    onState: (s) => states.push(s),
    onStatus: (up) => status.push(up),
  });
  t.after(() => link.stop());
  const until = (check) =>
    new Promise((resolve, reject) => {
      const started = Date.now();
      const poll = () => {
        if (check()) resolve();
        else if (Date.now() - started > 10000) reject(new Error('timed out'));
        else setTimeout(poll, 10);
      };
      poll();
    });
  assert.equal(link.send({ light: 1 }), false, 'nothing goes out before the link is up');
  link.start();
  await until(() => states.length > 0);
  assert.deepEqual(status, [true]);
  assert.equal(states[0].inputs.light, 512);
  assert.equal(link.send({ light: 800 }), true);
  await until(() => states.at(-1).inputs.light === 800);
  await until(() => board.log().includes('input adc 800'));
  link.send({ light: 9999 });
  await until(() => link.lastError.includes('无法理解'));
});
