// The world around the board as text commands: "set pin 13 0", "set pin 13 none", "set adc 700",
// "set distance 25.5", "set distance none". They come from the board's stdin and from the car
// page (carstate.mjs), and both go through here, so the firmware reads them the same way.
import { GPIOS } from './shared.mjs';

const num = (t) => (/^-?\d+(\.\d+)?$/.test(t ?? '') ? Number(t) : NaN);

// What the command sets, as Board.setInput takes it ({ kind, a, b }), and the words of its log
// line; null for a line that is no such command.
export function parseInputCommand(line) {
  const words = String(line).trim().split(/\s+/);
  const [cmd, what, a, b] = words;
  if (cmd !== 'set' || words.length > 4) return null;
  let input = null;
  if (what === 'pin' && GPIOS.includes(num(a)) && ['0', '1', 'none'].includes(b)) {
    input = { kind: 'pin', a: num(a), b: b === 'none' ? -1 : Number(b) };
  } else if (what === 'adc' && b === undefined && num(a) >= 0 && num(a) <= 1024) {
    input = { kind: 'adc', a: Math.round(num(a)) };
  } else if (what === 'distance' && b === undefined && (a === 'none' || num(a) >= 0)) {
    input = { kind: 'distance', a: a === 'none' ? -1 : Math.round(num(a) * 10) };
  }
  return input && { ...input, log: `input ${words.slice(1).join(' ')}` };
}

// Applies one command to the board and logs it; false (nothing changed) when it is none.
export function applyInputCommand(board, line) {
  const input = parseInputCommand(line);
  if (!input) return false;
  board.setInput(input.kind, input.a, input.b);
  board.log(input.log);
  return true;
}
