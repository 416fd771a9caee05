// What the REPL page adds to a put, done by the virtual board's own minimal client, so that the
// benchmarks can split a store's time between the protocol and the page: the probe line that stops
// the board and proves its prompt idle, the put to the page's temporary name, and the one short
// raw-REPL line that runs the page's check script on the board.
import { createHash } from 'node:crypto';
import {
  CHECK_SCRIPT,
  CHECK_SCRIPT_NAME,
  HASH_DIGITS,
  checkLine,
  settleInput,
} from '../../pages/src/webrepl/boardscripts.js';
import { tempNameFor } from '../../pages/src/webrepl/fileproto.js';

// The page keeps its check script on the board; a benchmark stores it once before its runs.
export function storeCheckScript(client) {
  return client.put(CHECK_SCRIPT_NAME, Buffer.from(CHECK_SCRIPT), { frame: 4096 });
}

let probes = 0;
export async function settle(client) {
  const tag = `bench${probes++}`;
  const from = client.text.length;
  client.send(settleInput(tag));
  await client.waitFor('>>> ', await client.waitFor(`P${tag}\r\n`, from));
}

export async function checkedPut(client, name, data) {
  const tmp = tempNameFor(name);
  await client.put(tmp, data, { frame: 4096 });
  const hash = createHash('sha256').update(data).digest('hex').slice(0, HASH_DIGITS);
  const from = client.text.length;
  client.send(checkLine(name, tmp, hash));
  const end = await client.waitFor(/\x04>/, from);
  const answer = client.text.slice(from, end);
  if (!answer.includes(`CHECK1:${data.length}\r\n`))
    throw new Error(`check of ${name} failed: ${JSON.stringify(answer)}`);
  await client.waitFor('>>> ', end);
}
