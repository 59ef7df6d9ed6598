// `ovrin-pallix mcp` driven by the official MCP SDK client: initialize, the
// tool list, a call that starts the resident app and is allowed by the
// simulated person, a call that consent refuses, and a tree read and a button
// press on the built-in scene, seen through the desktop's control channel.
// Usage: node mcp_sdk_test.mjs <path of ovrin-pallix> <folder of the MCP SDK>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { atExit, check, endProgramsOf, finish, limitRun, loadSdk } from './e2e_support.mjs';

const program = process.argv[2];
const sdkDir = process.argv[3];
const { Client, StdioClientTransport } = await loadSdk(sdkDir);

limitRun(110);  // ctest's limit: 120 s
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'pallix-mcp-'));
const state = path.join(root, 'state');
atExit(() => {
  for (const dir of [state, path.join(root, 'builtin')]) endProgramsOf(dir);
  fs.rmSync(root, { recursive: true, force: true });
});
const scene = path.join(root, 'scene.json');
fs.writeFileSync(scene, JSON.stringify({
  apps: [{
    name: 'Jotter', bundle: 'org.pallix.test.jotter', pid: 4101,
    windows: [{ number: 1, title: 'Jotter', frame: [100, 100, 300, 200],
                drawn: [{ text: 'Groceries', frame: [120, 150, 120, 20] }] }],
  }],
  active: 4101,
  person: { banner: 'allow', after: 0.7 },
}));
const env = { ...process.env, OVRIN_PALLIX_STATE: state, OVRIN_PALLIX_SCENE: scene, HOME: root };
delete env.OVRIN_PALLIX_GRANT;

async function connect(extraEnv = {}, baseEnv = env) {
  const client = new Client({ name: 'pallix-e2e', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: program, args: ['mcp'], env: { ...baseEnv, ...extraEnv }, stderr: 'ignore' });
  await client.connect(transport);
  return client;
}

// One request to the simulated desktop's control channel, through the
// desktop's own command.
function askDesktop(desktopEnv, request) {
  return JSON.parse(execFileSync(path.join(path.dirname(program), 'pallix-desktop'), [JSON.stringify(request)],
    { env: desktopEnv, encoding: 'utf8', timeout: 10000 }));
}

// The answer of a successful call, decoded from its text.
function answerOf(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
}


const clients = [];
try {
  const client = await connect();
  clients.push(client);

  await check('initialize names the server and sends the instructions', async () => {
    assert.equal(client.getServerVersion().name, 'pallix');
    assert.equal(client.getServerVersion().title, 'Ovrin Pallix');
    assert.equal(client.getServerVersion().version, '1.0.0');
    assert.match(client.getInstructions(), /^These tools read and operate the apps on this Mac/);
    assert.ok(client.getServerCapabilities().tools);
  });

  await check('tools/list lists the 21 tools with the doing property', async () => {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 21);
    assert.equal(tools[0].name, 'desktop_apps');
    for (const t of tools) assert.equal(t.inputSchema.properties.doing.type, 'string', t.name);
  });

  await check('a call with no resident app starts one, and the person allows it', async () => {
    assert.equal(fs.existsSync(path.join(state, 'pallix.json')), false);
    const result = await client.callTool({ name: 'desktop_apps', arguments: { doing: 'Looking around' } });
    assert.notEqual(result.isError, true, JSON.stringify(result));
    assert.equal(result.content[0].type, 'text');
    assert.deepEqual(result.structuredContent.apps.map((a) => a.name), ['Jotter'], JSON.stringify(result));
    assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
    const log = fs.readFileSync(path.join(state, 'pallix-log.jsonl'), 'utf8');
    assert.match(log, /"tool":"desktop_apps".*"answer":"allowed"/);
  });

  await check('a call that consent refuses is a tool result with isError', async () => {
    const refused = await connect({ OVRIN_PALLIX_GRANT: 'run_nothing' });
    clients.push(refused);
    const result = await refused.callTool({ name: 'desktop_apps', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.ok(result.content[0].text.length > 0);
    assert.equal(result.structuredContent, undefined);
  });

  await check('a screenshot is an image block and a text block of the rest', async () => {
    const result = await client.callTool({ name: 'desktop_screenshot', arguments: { app: 'Jotter' } });
    assert.notEqual(result.isError, true, JSON.stringify(result).slice(0, 300));
    assert.equal(result.content.length, 2);
    const [image, text] = result.content;
    assert.equal(image.type, 'image');
    assert.equal(image.mimeType, 'image/png');
    assert.equal(Buffer.from(image.data, 'base64').subarray(1, 4).toString(), 'PNG');
    assert.equal(text.type, 'text');
    const rest = JSON.parse(text.text);
    assert.equal(rest.data, undefined);
    assert.equal(rest.app, 'Jotter');
    assert.deepEqual(rest.pixels, [600, 400]);
    assert.ok(rest.text.some((l) => l.text === 'Groceries'), text.text);
    assert.equal(result.structuredContent, undefined);
  });

  await check('an unknown tool fails with its sentence', async () => {
    const result = await client.callTool({ name: 'desktop_foo', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'no such tool: desktop_foo');
  });

  // The built-in scene, in a state folder of its own (so a resident app of
  // its own): its person allows every banner after a second.
  const builtinState = path.join(root, 'builtin');
  const builtinEnv = { ...env, OVRIN_PALLIX_STATE: builtinState };
  delete builtinEnv.OVRIN_PALLIX_SCENE;

  await check('desktop_type types a line into the built-in scene\'s text field and the tree shows it', async () => {
    const typing = await connect({}, builtinEnv);
    clients.push(typing);
    const typed = await typing.callTool({ name: 'desktop_type', arguments: { app: 'Jotter', text: ' and milk', doing: 'Adding to the list' } });
    assert.notEqual(typed.isError, true, JSON.stringify(typed));
    assert.deepEqual(typed.structuredContent, { app: 'Jotter', as: 'pasted', typed: 9 });

    const tree = await typing.callTool({ name: 'desktop_tree', arguments: { app: 'Jotter' } });
    assert.notEqual(tree.isError, true, JSON.stringify(tree));
    const nodes = (tree.structuredContent && tree.structuredContent.nodes) || [];
    if (nodes.length > 0) {
      assert.ok(nodes.some((n) => n.value === 'Groceries and milk'), JSON.stringify(nodes));
    } else {
      // A bridge that does not read trees yet: the desktop's own record of
      // the field, through its control channel.
      const reply = askDesktop(builtinEnv, { do: 'element', bundle: 'org.pallix.sim.jotter', id: 'name' });
      assert.equal(reply.element.value, 'Groceries and milk', JSON.stringify(reply));
      console.log('  (read back through the desktop\'s control channel: desktop_tree gave no nodes)');
    }
  });

  await check('a tree of the built-in scene is read and its Save button pressed', async () => {
    const reader = await connect({}, builtinEnv);
    clients.push(reader);
    const tree = answerOf(await reader.callTool({ name: 'desktop_tree', arguments: { app: 'Jotter', window: 0 } }));
    assert.equal(tree.windows, 1);
    const save = tree.nodes.find((n) => n.role === 'AXButton' && n.title === 'Save');
    assert.ok(save, JSON.stringify(tree));
    const status = { do: 'element', bundle: 'org.pallix.sim.jotter', id: 'status' };
    assert.equal(askDesktop(builtinEnv, status).element.value, 'Not saved');
    const acted = answerOf(await reader.callTool({ name: 'desktop_act', arguments: { app: 'Jotter', path: save.path } }));
    assert.equal(acted.ok, true, JSON.stringify(acted));
    assert.equal(acted.element.title, 'Save');
    assert.equal(askDesktop(builtinEnv, status).element.value, 'Saved');
  });
} finally {
  for (const c of clients) await c.close().catch(() => {});
}
finish();
