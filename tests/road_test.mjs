// The whole road of an acting tool call, end to end: an MCP client (the
// official SDK) calls an acting tool, the consent banner is drawn, the test
// acts as the person over the desktop's control socket (picks "For 10
// minutes" in the duration menu and presses Allow), the tool runs, the
// operating pill and the screen-edge glow show, Stop on the pill ends a
// running desktop_wait and takes the grant back; a run grant from the
// command line is taken back by Stop on the access pill while another
// client's banner is up (the banner's window reaches over the pill), and the
// next call asks again.
// Usage: node road_test.mjs <path of ovrin-pallix> <folder of the MCP SDK>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { atExit, check, endProgramsOf, finish, limitRun, loadSdk } from './e2e_support.mjs';

const program = process.argv[2];
const sdkDir = process.argv[3];
const { Client, StdioClientTransport } = await loadSdk(sdkDir);

limitRun(110);  // ctest's limit: 120 s
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pallix-road-'));
const state = path.join(root, 'state');
atExit(() => {
  endProgramsOf(state);
  fs.rmSync(root, { recursive: true, force: true });
});
const scene = path.join(root, 'scene.json');
fs.writeFileSync(scene, JSON.stringify({
  accessibility: 'granted',
  apps: [{
    name: 'Jotter', bundle: 'org.pallix.test.jotter', pid: 4201,
    windows: [{ number: 71, title: 'Notes', frame: [100, 100, 600, 400], children: [
      { id: 'save', role: 'AXButton', title: 'Save', frame: [120, 140, 80, 28], actions: ['AXPress'] },
    ] }],
  }],
  active: 4201,
  person: { banner: null },
}));
const snapshots = path.join(root, 'snapshots');
const env = { ...process.env, OVRIN_PALLIX_STATE: state, OVRIN_PALLIX_SCENE: scene, HOME: root,
  OVRIN_PALLIX_SNAPSHOTS: snapshots };
delete env.OVRIN_PALLIX_GRANT;

// One request line to the desktop's control socket and its reply, within 10 s.
function desk(request) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(path.join(state, 'desktop.sock'));
    socket.setTimeout(10000, () => socket.destroy(new Error('the desktop did not answer within 10 s')));
    let reply = '';
    socket.on('connect', () => socket.write(JSON.stringify(request) + '\n'));
    socket.on('data', (d) => { reply += d; });
    socket.on('end', () => { try { resolve(JSON.parse(reply)); } catch (e) { reject(e); } });
    socket.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The visible window of a kind (other than the window `not`), waiting up to
// 15 s for it; with want false, waits until none is visible.
async function waitWindow(kind, want = true, not = 0) {
  for (let i = 0; i < 300; i++) {
    try {
      const s = await desk({ do: 'state' });
      const w = s.windows.find((x) => x.kind === kind && x.visible && x.id !== not);
      if (want ? w : !w) return w;
    } catch {}
    await sleep(50);
  }
  throw new Error(`the ${kind} never ${want ? 'showed' : 'went'}`);
}

async function press(window, control) {
  const r = await desk({ do: 'press', window, control });
  assert.equal(r.ok, true, JSON.stringify(r));
}


let firstBanner = 0;
const act = { name: 'desktop_act', arguments: { app: 'Jotter', role: 'AXButton', name: 'Save', action: 'press', doing: 'Saving the note' } };
let client;
try {
  client = new Client({ name: 'pallix-road', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: program, args: ['mcp'], env, stderr: 'ignore' }));

  await check('the banner asks, the person allows for 10 minutes, the tool runs', async () => {
    const call = client.callTool(act);
    const banner = await waitWindow('banner');
    firstBanner = banner.id;
    assert.ok(banner.texts.some((t) => t.includes('Jotter')), JSON.stringify(banner.texts));
    await sleep(700);  // a press in the banner's first half second counts for nothing
    await press('banner', 'chevron');
    await press('menu', '10m');
    await press('banner', 'allow');
    const result = await call;
    const log = fs.readFileSync(path.join(state, 'pallix-log.jsonl'), 'utf8');
    assert.match(log, /"tool":"desktop_act".*"answer":"allowed"/, log);
    assert.ok(result.content.length > 0);
    // The banner was drawn: its pictures are PNG files.
    const drawn = fs.readdirSync(snapshots).filter((f) => f.startsWith('banner'));
    assert.ok(drawn.length > 0, fs.readdirSync(snapshots).join(' '));
    const png = fs.readFileSync(path.join(snapshots, drawn[0]));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  });

  await check('the operating pill, the glow and the access pill show', async () => {
    const pill = await waitWindow('pill');
    assert.ok(pill.controls.some((c) => c.id === 'stop'));
    await waitWindow('glow');
    const access = await waitWindow('access');
    assert.match(access.texts.join(' '), /Jotter/);
  });

  await check('a second call passes on the grant without a banner', async () => {
    await waitWindow('banner', false);  // the answered banner has left
    const result = await client.callTool(act);
    assert.ok(result.content.length > 0);
    const s = await desk({ do: 'state' });
    assert.equal(s.windows.some((w) => w.kind === 'banner' && w.visible), false);
    const log = fs.readFileSync(path.join(state, 'pallix-log.jsonl'), 'utf8');
    assert.match(log.trim().split('\n').pop(), /"answer":"allowed","by":"grant"/, log);
  });

  await check('Stop on the operating pill ends a running desktop_wait and takes the grant back', async () => {
    await waitWindow('pill', false);  // the last call's pill has gone
    const before = (await desk({ do: 'state' })).windows.filter((w) => w.kind === 'banner').map((w) => w.id);
    const waiting = client.callTool({ name: 'desktop_wait', arguments: { app: 'Jotter', text: 'words never shown', seconds: 30 } });
    // Watching the screen may ask first (the person allows it); the wait's
    // own operating pill then shows while it looks at the screen.
    for (let i = 0; ; i++) {
      assert.ok(i < 300, 'the operating pill never showed for desktop_wait');
      const s = await desk({ do: 'state' });
      if (s.windows.some((w) => w.kind === 'pill' && w.visible)) break;
      if (s.windows.some((w) => w.kind === 'banner' && w.visible && !before.includes(w.id))) {
        await sleep(700);
        await press('banner', 'allow');
        before.push(...s.windows.filter((w) => w.kind === 'banner').map((w) => w.id));
      }
      await sleep(50);
    }
    await press('pill', 'stop');
    const pressed = Date.now();
    const result = await waiting;
    // Within a second on an ordinary machine; a sanitizer build reads the
    // screen slowly between its looks.
    assert.ok(Date.now() - pressed < 10000, `desktop_wait ended ${Date.now() - pressed} ms after Stop`);
    assert.equal(result.isError, true, JSON.stringify(result));
    assert.match(JSON.stringify(result.content), /stopped by the person/);
    await waitWindow('access', false);
  });

  await check('Stop on the access pill under another banner takes the run grant back and refuses the banner', async () => {
    // A run grant from the command line, allowed by the person.
    const grant = spawn(program, ['grant', 'nightly export', '90'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let granted = '';
    grant.stdout.on('data', (d) => { granted += d; });
    const ended = new Promise((resolve) => grant.on('close', resolve));
    const runBanner = await waitWindow('banner', true, firstBanner);
    assert.ok(runBanner.texts.includes('Run automation \u201cnightly export\u201d'), JSON.stringify(runBanner.texts));
    await sleep(700);
    await press('banner', 'allow');
    assert.equal(await ended, 0, granted);
    await waitWindow('access');
    // Another client's banner comes up; its window reaches over the pill.
    const call = client.callTool(act);
    await waitWindow('banner', true, runBanner.id);
    await press('access', 'stop');
    const result = await call;
    assert.equal(result.isError, true, JSON.stringify(result));
    await waitWindow('access', false);
    const log = fs.readFileSync(path.join(state, 'pallix-log.jsonl'), 'utf8');
    assert.match(log, /"what":"Stopped computer use \(the access pill's Stop\)"/, log);
    await waitWindow('banner', false);
  });

  await check('the next call asks again, and a denial refuses it', async () => {
    const call = client.callTool(act);
    await waitWindow('banner', true, firstBanner);
    await sleep(700);
    await press('banner', 'deny');
    const result = await call;
    const log = fs.readFileSync(path.join(state, 'pallix-log.jsonl'), 'utf8');
    assert.match(log, /"answer":"stopped"/, log);
    assert.match(log.trim().split('\n').pop(), /"tool":"desktop_act".*"answer":"denied"/, log);
    assert.equal(result.isError, true, JSON.stringify(result));
  });
} finally {
  await client?.close().catch(() => {});
}
finish();
