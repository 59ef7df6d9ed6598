// The round trip of one MCP tools/call through `ovrin-pallix mcp` and the
// resident app, driven by the MCP SDK client, against its floor measured in
// the same run: the two fresh loopback exchanges a client without kept
// connections makes for one call (GET /ping, then POST /call, each on a new
// connection). The calls are desktop_apps under a run grant, so no banner.
// Prints figures; asserts nothing about speed, but fails when a call fails.
// Usage: node bench/mcp_roundtrip.mjs <path of ovrin-pallix> [SDK folder] [--short]
// (PALLIX_BENCH_SHORT=1 is --short)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { pathToFileURL } from 'node:url';

const program = path.resolve(process.argv[2] ?? 'build/bin/ovrin-pallix');
const sdkDir = process.argv[3] && !process.argv[3].startsWith('--')
  ? process.argv[3] : '/var/cache/ovrin-pallix/node/mcp-sdk-1.32.2';
const rounds = process.argv.includes('--short') || process.env.PALLIX_BENCH_SHORT === '1' ? 50 : 1000;
const sdk = (p) => import(pathToFileURL(path.join(sdkDir, 'node_modules/@modelcontextprotocol/sdk/dist/esm', p)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pallix-trip-'));
const state = path.join(root, 'state');
const scene = path.join(root, 'scene.json');
fs.writeFileSync(scene, JSON.stringify({
  apps: [{ name: 'Jotter', bundle: 'org.pallix.bench.jotter', pid: 4101 }],
  active: 4101,
  person: { banner: 'allow', after: 0.7 },
}));
const env = { ...process.env, OVRIN_PALLIX_STATE: state, OVRIN_PALLIX_SCENE: scene, HOME: root };
delete env.OVRIN_PALLIX_GRANT;

const app = spawn(program, ['app'], { env, stdio: 'ignore' });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function exchange(port, method, route, body, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: route, agent: false,
                               headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } },
    (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e6;

try {
  let info;
  for (let i = 0; i < 1000 && !info; i++) {
    try {
      const read = JSON.parse(fs.readFileSync(path.join(state, 'pallix.json'), 'utf8'));
      if (read.pid === app.pid) info = read;
    } catch { /* not written yet */ }
    if (!info) await sleep(10);
  }
  if (!info) throw new Error('the resident app did not start');
  const auth = { Authorization: `Bearer ${info.token}`, 'Content-Type': 'application/json' };
  const made = await exchange(info.port, 'POST', '/grant', JSON.stringify({ name: 'trip', seconds: 3600 }), auth);
  const grant = JSON.parse(made.text).result.grant;
  const call = JSON.stringify({ tool: 'desktop_apps', args: {} });
  const callHeaders = { ...auth, 'X-Pallix-Grant': grant };

  const floor = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = now();
    await exchange(info.port, 'GET', '/ping', '', {});
    const r = await exchange(info.port, 'POST', '/call', call, callHeaders);
    floor.push(now() - t0);
    if (!r.text.startsWith('{"ok":true')) throw new Error(`the call failed: ${r.text}`);
  }

  const client = new Client({ name: 'pallix-bench', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: program, args: ['mcp'], env: { ...env, OVRIN_PALLIX_GRANT: grant }, stderr: 'ignore' }));
  const trips = [];
  let failed = 0;
  for (let i = 0; i < rounds; i++) {
    const t0 = now();
    const result = await client.callTool({ name: 'desktop_apps', arguments: {} });
    trips.push(now() - t0);
    if (result.isError) failed++;
  }
  const pings = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = now();
    await client.ping();
    pings.push(now() - t0);
  }
  await client.close();

  const f = median(floor), t = median(trips);
  console.log(`floor (fresh GET /ping + fresh POST /call desktop_apps): median ${f.toFixed(3)} ms over ${rounds}`);
  console.log(`MCP tools/call desktop_apps with the SDK client: median ${t.toFixed(3)} ms over ${rounds}` +
              ` (${failed} failed) = ${(t / f).toFixed(2)}x the floor (goal: at most 1.5x)`);
  console.log(`MCP ping with the SDK client (what the client and the pipes take): median ${median(pings).toFixed(3)} ms`);
  if (failed) process.exitCode = 1;
} finally {
  app.kill('SIGKILL');
  fs.rmSync(root, { recursive: true, force: true });
}
