// What the Node end-to-end tests share: the MCP SDK loaded from the folder
// setup installed it in, and named checks that are counted and reported.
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

// Prints the summary and ends the process: status 0 only when every check
// passed and there was at least one.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}
