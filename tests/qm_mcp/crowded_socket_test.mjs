// A neighbour holding 1,100 idle connections to the socket of a qm-dispatch that may open only
// 1,024 descriptors: a signed call through qm-mcp is still answered at once, and a backup, an
// export and an attachment, which need descriptors of their own, still succeed. Then fifty
// clients with twenty calls each at once, far more than the socket holds: every call answered.
// usage: node crowded_socket_test.mjs QM_DISPATCH QM_MCP
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { startDispatch } from './dispatch.mjs';

const [dispatchBin, mcpBin] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), 'qm-crowded-'));

const { command, stop } = startDispatch(dispatchBin, dir, ['prlimit', '--nofile=1024', '--']);

const idle = [];
let client;
try {
  const context = await command('context_create', { input: { title: 'Crowded' } });
  await command('ai_set_enabled', { context_id: context.id, enabled: true });
  await command('entry_add', { input: { context_id: context.id, kind: 'thought', body: 'Still here' } });
  const config = await command('mcp_client_add', { name: 'Crowded test' });
  const env = JSON.parse(config.json).mcpServers.quillmere.env;
  client = new Client({ name: 'qm-crowded-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpBin, args: [], env, stderr: 'inherit' }));

  // Connections that never send a byte, opened one after the other as fast as they connect.
  for (let i = 0; i < 1100; i++) {
    const sock = connect(config.pipe);
    sock.on('error', () => {});
    idle.push(sock);
    await new Promise((resolve) => { sock.once('connect', resolve); sock.once('close', resolve); });
  }

  const began = performance.now();
  const listed = await client.callTool({ name: 'list_contexts', arguments: {} });
  const took = performance.now() - began;
  assert.ok(!listed.isError, JSON.stringify(listed));
  assert.ok(JSON.stringify(listed).includes(context.id));
  assert.ok(took < 100, `the signed call took ${took.toFixed(1)} ms`);

  const backup = await command('backup_create');
  assert.ok(backup, 'a backup was made');
  const exported = await command('export_markdown');
  assert.ok(exported, 'the vault was exported');
  const file = join(dir, 'note.txt');
  writeFileSync(file, 'an attachment\n');
  const attached = await command('ref_add_attachments', { context_id: context.id, paths: [file] });
  assert.equal(attached.length, 1, JSON.stringify(attached));
  const blob = await command('blob_put', undefined, { body_base64: Buffer.from('bytes of a blob').toString('base64') });
  assert.ok(blob, 'a blob was stored');
  console.log(`crowded socket: the signed call took ${took.toFixed(1)} ms; backup, export and attachments succeeded`);

  for (const sock of idle.splice(0)) sock.destroy();
  const clients = await Promise.all(Array.from({ length: 50 }, async () => {
    const c = new Client({ name: 'qm-crowded-test', version: '1.0.0' });
    await c.connect(new StdioClientTransport({ command: mcpBin, args: [], env, stderr: 'inherit' }));
    return c;
  }));
  try {
    for (let round = 0; round < 2; round++) {
      const results = await Promise.all(clients.flatMap((c) =>
        Array.from({ length: 20 }, () => c.callTool({ name: 'list_contexts', arguments: {} }))));
      const failed = results.filter((r) => r.isError);
      assert.equal(failed.length, 0, `round ${round}: ${failed.length} of 1,000 calls failed: ${failed[0]?.content[0].text}`);
    }
  } finally {
    await Promise.all(clients.map((c) => c.close()));
  }
  console.log('crowded socket: 2 x 1,000 calls of 50 clients all answered');
} finally {
  for (const sock of idle) sock.destroy();
  if (client) await client.close();
  await stop();
  rmSync(dir, { recursive: true, force: true });
}
