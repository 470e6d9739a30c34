// A keychain that is locked from the start of the session tells a secret it holds from one it
// does not hold: qm-mcp's call and the commands say that it is locked, never that the client is
// not registered or that no key is saved. Run by run_locked_keychain.sh: "fill" registers the
// clients and keys while the keyring is unlocked, "locked" checks them against a new daemon that
// never unlocked it.
// usage: node locked_keychain_test.mjs fill|locked DATA_DIR QM_DISPATCH QM_MCP
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { startDispatch } from './dispatch.mjs';

const [phase, dataDir, dispatchBin, mcpBin] = process.argv.slice(2);
const record = join(dataDir, 'locked-keychain-test.json');
const LOCKED = 'the keychain is locked: unlock it and try again';

async function callTool(env) {
  const client = new Client({ name: 'qm-locked-keychain-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpBin, args: [], env, stderr: 'inherit' }));
  try {
    const result = await client.callTool({ name: 'list_contexts', arguments: {} });
    return { isError: Boolean(result.isError), text: result.content[0].text };
  } finally {
    await client.close();
  }
}

// The command's error object, or a failure when it succeeded.
async function refusal(promise) {
  const message = await promise.then(() => assert.fail('the command succeeded'), (e) => e.message);
  return JSON.parse(message.slice(message.indexOf('{')));
}

const { command, stop } = startDispatch(dispatchBin, dataDir, [], { systemKeychain: true });
try {
  const keyOf = (view, id) => view.connections.find((c) => c.id === id);
  if (phase === 'fill') {
    const envOf = (config) => JSON.parse(config.json).mcpServers.quillmere.env;
    const held = await command('mcp_client_add', { name: 'Token kept' });
    const lost = await command('mcp_client_add', { name: 'Token lost' });
    execFileSync('secret-tool', ['clear', 'account', `mcp-client:${lost.client.id}`]);
    assert.equal((await refusal(command('mcp_client_config', { id: lost.client.id }))).code, 'not_found');
    const unlocked = await callTool(envOf(held));
    assert.equal(unlocked.isError, false, unlocked.text);

    const before = new Set((await command('ai_settings_get', {})).connections.map((c) => c.id));
    await command('ai_connection_save', { input: { kind: 'openai', name: 'Keyed', address: '', model: 'm' } });
    await command('ai_connection_save', { input: { kind: 'openai', name: 'Keyless', address: '', model: 'm' } });
    const added = (await command('ai_settings_get', {})).connections.filter((c) => !before.has(c.id));
    const keyed = added.find((c) => c.name === 'Keyed').id;
    const keyless = added.find((c) => c.name === 'Keyless').id;
    await command('ai_key_set', { connection_id: keyed, key: 'sk-locked-test-0123', confirm_unencrypted_network: false });
    assert.ok(keyOf(await command('ai_settings_get', {}), keyed).key, 'the key was saved');
    writeFileSync(record, JSON.stringify({ held: envOf(held), heldId: held.client.id, lost: envOf(lost), keyed, keyless }));
  } else {
    const { held, heldId, lost, keyed, keyless } = JSON.parse(readFileSync(record, 'utf8'));

    const heldCall = await callTool(held);
    assert.equal(heldCall.isError, true);
    assert.ok(heldCall.text.startsWith(
      `Quillmere refused the call (key_store): this client's token could not be read: ${LOCKED}.`), heldCall.text);
    const lostCall = await callTool(lost);
    assert.ok(lostCall.text.startsWith(
      "Quillmere refused the call (not_registered): this client's token is not on this computer: register it again."),
    lostCall.text);
    assert.deepEqual(await refusal(command('mcp_client_config', { id: heldId })), { code: 'key_store', message: LOCKED });

    const view = await command('ai_settings_get', {});
    assert.equal(keyOf(view, keyed).key, null);
    assert.equal(keyOf(view, keyed).key_error, LOCKED);
    assert.equal(keyOf(view, keyless).key_error, null);
    assert.deepEqual(await refusal(command('ai_models', { connection_id: keyed })), { code: 'ai_key_store', message: LOCKED });
    assert.equal((await refusal(command('ai_models', { connection_id: keyless }))).code, 'ai_key_missing');
    // Nor is a key that the locked keyring keeps taken for one already gone.
    assert.deepEqual(await refusal(command('ai_key_remove', { connection_id: keyed })), { code: 'ai_key_store', message: LOCKED });
    assert.equal(keyOf(await command('ai_key_remove', { connection_id: keyless }), keyless).key_error, null);
    console.log('locked keychain: held secrets are reported locked, missing ones missing');
  }
} finally {
  await stop();
}
