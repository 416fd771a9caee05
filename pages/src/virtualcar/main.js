// The virtual car page: the car seen from above as the virtual board drives
// it, and the world around it that the user sets. The only file of this page
// with side effects. The board's car endpoint is 127.0.0.1 at the port in
// the page's address (?port=N).

import '../common/polyfills.js';
import './virtualcar.css';
import { CarLink } from './carlink.js';
import {
  motorText,
  ledText,
  buzzerText,
  distanceText,
  obstacleY,
  floorColour,
  treadStep,
  CAR_FRONT_Y,
} from './carview.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const port = Number(params.get('port')) || 8267;
const address = `127.0.0.1:${port}`;

const page = { connected: false, state: null, updates: 0, sent: 0 };
window.__carPage = page;

// ---- drawing ----
const tread = { left: 0, right: 0 };
let lastFrame = 0;
let animating = false;

function moving() {
  const s = page.state;
  return !!s && page.connected && (s.motors.left.speed !== 0 || s.motors.right.speed !== 0 || s.buzzer.freq > 0);
}

function frame(now) {
  const ms = lastFrame ? Math.min(100, now - lastFrame) : 16;
  lastFrame = now;
  const s = page.state;
  if (s && page.connected) {
    for (const side of ['left', 'right']) {
      tread[side] = (tread[side] + treadStep(s.motors[side].speed, ms)) % 10;
      $(`tread-${side}`).setAttribute('patternTransform', `translate(0 ${(-tread[side]).toFixed(2)})`);
    }
    if (s.buzzer.freq > 0) {
      // The waves pulse faster for a higher tone (within what the eye follows).
      const period = 1200 - Math.min(1000, s.buzzer.freq);
      const phase = (now % period) / period;
      ['wave1', 'wave2', 'wave3'].forEach((id, i) => {
        $(id).setAttribute('opacity', String(0.25 + 0.75 * ((phase + i / 3) % 1)));
      });
    }
  }
  if (moving()) requestAnimationFrame(frame);
  else {
    animating = false;
    lastFrame = 0;
  }
}

function animate() {
  if (animating || !moving()) return;
  animating = true;
  requestAnimationFrame(frame);
}

function setLed(n, level) {
  $(`led${n}`).classList.toggle('lit', level > 0);
  $(`led${n}`).setAttribute('fill', level > 0 ? (n === 1 ? '#ff4d4d' : '#4dff6e') : n === 1 ? '#5a1f1f' : '#1f5a2a');
  $(`led${n}-glow`).setAttribute('opacity', String(level));
}

// Controls the user is working on keep what the user set.
function setControl(el, apply) {
  if (document.activeElement !== el) apply();
}

function show(s) {
  page.state = s;
  page.updates++;
  for (const side of ['left', 'right']) {
    const text = motorText(s.motors[side]);
    $(`speed-${side}`).textContent = text;
    $(`out-${side}`).textContent = text;
    $(`wheel-${side}`).dataset.speed = String(s.motors[side].speed);
  }
  setLed(1, s.leds[0]);
  setLed(2, s.leds[1]);
  $('out-leds').textContent = `${ledText(s.leds[0])} / ${ledText(s.leds[1])}`;
  const tone = buzzerText(s.buzzer.freq);
  $('buzzer-text').textContent = `蜂鸣器 ${tone}`;
  $('out-buzzer').textContent = tone;
  $('buzzer-waves').setAttribute('visibility', s.buzzer.freq > 0 ? 'visible' : 'hidden');

  const inp = s.inputs;
  $('car-button').classList.toggle('pressed', inp.button);
  setControl($('hold'), () => {
    $('hold').checked = inp.button && holding;
  });
  const none = inp.distance === null;
  $('obstacle').setAttribute('visibility', none ? 'hidden' : 'visible');
  $('no-obstacle').setAttribute('visibility', none ? 'visible' : 'hidden');
  if (!none) {
    const y = obstacleY(inp.distance);
    $('obstacle-wall').setAttribute('y', y.toFixed(1));
    $('obstacle-gap').setAttribute('y1', (y + 16).toFixed(1));
    $('obstacle-gap').setAttribute('y2', String(CAR_FRONT_Y));
    // Beside the wall's right end, where it stays readable however near the wall comes.
    $('obstacle-text').setAttribute('y', (y + 13).toFixed(1));
  }
  $('obstacle-text').textContent = distanceText(inp.distance);
  $('distance-value').textContent = distanceText(inp.distance);
  setControl($('no-obstacle-box'), () => {
    $('no-obstacle-box').checked = none;
  });
  setControl($('distance'), () => {
    $('distance').disabled = none;
    if (!none) $('distance').value = String(inp.distance);
  });
  $('floor').setAttribute('fill', floorColour(inp.light));
  $('light-value').textContent = String(inp.light);
  setControl($('light'), () => {
    $('light').value = String(inp.light);
  });
  for (const side of ['left', 'right']) {
    const on = inp.line[side];
    $(`line-${side}`).setAttribute('visibility', on ? 'visible' : 'hidden');
    $(`line-sensor-${side}`).classList.toggle('on', on);
    setControl($(`line-${side}-box`), () => {
      $(`line-${side}-box`).checked = on;
    });
  }
  animate();
}

function showLink(up) {
  page.connected = up;
  const el = $('link-state');
  el.className = up ? 'online' : 'offline';
  el.textContent = up ? `已连接虚拟小车 ${address}` : `未连接虚拟小车（${address}），每秒重试一次`;
  document.body.classList.toggle('offline', !up);
  animate();
}

const link = new CarLink({
  WebSocketImpl: window.WebSocket,
  url: `ws://${address}/`,
  onState: show,
  onStatus: showLink,
});

function send(msg) {
  if (link.send(msg)) page.sent++;
}

// ---- controls ----
let holding = false;
const press = (down) => send({ button: down || holding });
$('press').addEventListener('pointerdown', (ev) => {
  $('press').setPointerCapture(ev.pointerId);
  press(true);
});
$('press').addEventListener('pointerup', () => press(false));
$('press').addEventListener('pointercancel', () => press(false));
$('press').addEventListener('keydown', (ev) => {
  if ((ev.key === ' ' || ev.key === 'Enter') && !ev.repeat) press(true);
});
$('press').addEventListener('keyup', (ev) => {
  if (ev.key === ' ' || ev.key === 'Enter') press(false);
});
$('hold').addEventListener('change', () => {
  holding = $('hold').checked;
  press(false);
});
$('distance').addEventListener('input', () => send({ distance: Number($('distance').value) }));
$('no-obstacle-box').addEventListener('change', () => {
  const none = $('no-obstacle-box').checked;
  $('distance').disabled = none;
  send({ distance: none ? null : Number($('distance').value) });
});
$('light').addEventListener('input', () => send({ light: Number($('light').value) }));
for (const side of ['left', 'right']) {
  $(`line-${side}-box`).addEventListener('change', () => send({ line: side, on: $(`line-${side}-box`).checked }));
}

showLink(false);
link.start();
