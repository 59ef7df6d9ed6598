// What the Node end-to-end tests share: the MCP SDK loaded from the folder
// setup installed it in, named checks that are counted and reported, and the
// end of the programs a test started, however the test ends.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// The SDK's client and stdio transport.
export async function loadSdk(sdkDir) {
  const sdk = (p) => import(pathToFileURL(path.join(sdkDir, 'node_modules/@modelcontextprotocol/sdk/dist/esm', p)).href);
  const { Client } = await sdk('client/index.js');
  const { StdioClientTransport } = await sdk('client/stdio.js');
  return { Client, StdioClientTransport };
}

let passed = 0, failed = 0;

// Runs one named check; a failure, or a check still waiting after `seconds`,
// is printed and counted, and the run goes on.
export async function check(name, fn, seconds = 60) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still waiting after ${seconds} s`)), seconds * 1000);
  });
  try {
    await Promise.race([fn(), limit]);
    passed++;
    console.log(`ok ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAILED ${name}: ${e.stack || e}`);
  } finally {
    clearTimeout(timer);
  }
}

// Ends, with SIGKILL, every process whose environment names `state` as its
// state folder: the resident app the test's clients started (which `open`
// leaves with no parent to end it) and anything else started there.
export function endProgramsOf(state) {
  const mark = `OVRIN_PALLIX_STATE=${state}`;
  for (const entry of fs.readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(mark)) process.kill(pid, 'SIGKILL');
    } catch {}  // gone meanwhile, or not ours to read
  }
}

// Runs `fn` on every way out of the test: its end through `finish`, an
// exception no check caught, SIGINT or SIGTERM, or `limitRun`'s limit. `fn`
// must be synchronous (nothing else runs on the way out).
export function atExit(fn) {
  process.on('exit', () => { try { fn(); } catch (e) { console.log(`cleaning up: ${e}`); } });
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));

// Fails and ends the run once it has lasted `seconds`: a limit of the test's
// own, below the one ctest kills it at, so that its `atExit` work is done.
export function limitRun(seconds) {
  setTimeout(() => {
    console.log(`FAILED the run: still running after ${seconds} s`);
    process.exit(1);
  }, seconds * 1000).unref();
}

// Prints the summary and ends the process: status 0 only when every check
// passed and there was at least one.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}
