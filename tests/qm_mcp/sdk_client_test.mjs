// qm-mcp launched by the protocol's own TypeScript client over stdio, against a running
// qm-dispatch on a temporary data folder: initialize, the tool list, every tool, a refusal, and
// a proposal that reaches the main window's proposal list.
// usage: node sdk_client_test.mjs QM_DISPATCH QM_MCP
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { startDispatch } from './dispatch.mjs';

const [dispatchBin, mcpBin] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), 'qm-mcp-sdk-'));

const { command, stop } = startDispatch(dispatchBin, dir);
const textOf = (result) => result.content.map((c) => c.text).join('');

let client;
try {
  const context = await command('context_create', { input: { title: 'Launch plan' } });
  await command('ai_set_enabled', { context_id: context.id, enabled: true });
  const thought = await command('entry_add', {
    input: { context_id: context.id, kind: 'decision', body: 'Ship the beta on Friday' },
  });
  const hidden = await command('context_create', { input: { title: 'Private matters' } });
  await command('ai_set_enabled', { context_id: hidden.id, enabled: true });
  const config = await command('mcp_client_add', { name: 'SDK test' });
  await command('mcp_client_allow_proposals', { id: config.client.id, allowed: true });
  await command('mcp_context_exclude', { client_id: config.client.id, context_id: hidden.id });
  const socket = statSync(config.pipe);
  assert.ok(socket.isSocket(), `${config.pipe} is the socket`);
  assert.equal(socket.mode & 0o777, 0o600, 'only the user may open the socket');
  const env = JSON.parse(config.json).mcpServers.quillmere.env;

  client = new Client({ name: 'qm-sdk-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: mcpBin, args: [], env, stderr: 'inherit' }));
  assert.equal(client.getServerVersion().name, 'qm-mcp');
  assert.ok(client.getServerCapabilities().tools, 'tools are offered');
  await client.ping();

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [
    'list_contexts', 'search', 'read_context', 'list_notebooks', 'read_notebook',
    'search_knowledge', 'propose_notes', 'proposal_status',
  ]);
  for (const t of tools) {
    assert.ok(t.description.length > 20, `${t.name} is described`);
    assert.equal(t.inputSchema.type, 'object');
    // Clients skip the approval prompt for what only reads; the one writing tool destroys nothing.
    assert.deepEqual(t.annotations, t.name === 'propose_notes'
      ? { readOnlyHint: false, destructiveHint: false } : { readOnlyHint: true }, t.name);
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.match(byName.propose_notes.description, /at least one thought or note/);
  assert.match(byName.propose_notes.description, /At most ten/);
  const filter = byName.read_context.inputSchema.properties.filter;
  assert.deepEqual(Object.keys(filter.properties),
    ['questions', 'actions', 'insights', 'facts', 'stray', 'notebooks', 'levels']);
  assert.equal(filter.additionalProperties, false);

  const call = async (name, args, wantError = false) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(Boolean(result.isError), wantError, `${name}: ${textOf(result)}`);
    return result;
  };
  const listed = JSON.parse(textOf(await call('list_contexts', {})));
  const listedText = JSON.stringify(listed);
  assert.ok(listedText.includes(context.id), 'the shared context is listed');
  assert.ok(!listedText.includes(hidden.id), 'the excluded context is not');

  assert.ok(textOf(await call('search', { query: 'beta' })).includes(thought.id));
  assert.ok(textOf(await call('read_context', { id: context.id })).includes('Ship the beta on Friday'));

  const refused = await call('read_context', { id: hidden.id }, true);
  assert.match(textOf(refused), /^Quillmere refused the call \(not_found\)/);

  const served = async (name, args, wantError = false) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(Boolean(result.isError), wantError, `${name}: ${textOf(result)}`);
    return result;
  };
  await served('list_notebooks', {});
  await served('search_knowledge', { query: 'beta' });
  await served('read_notebook', { id: 'no-such-notebook' }, true);
  // What the schema allows but the socket cannot carry is refused before it is sent, saying by
  // how much it is too large.
  const tooLarge = await served('propose_notes', {
    notes: Array.from({ length: 40 }, () => ({ text: 'é'.repeat(20000), sources: [thought.id] })),
  }, true);
  assert.match(textOf(tooLarge), /^The request is too large for Quillmere: the arguments come to 1,6\d\d,\d{3} bytes as compact JSON, and the request line that carries them, where they are escaped once more, to 1,6\d\d,\d{3} bytes, \d{3},\d{3} bytes more than the 1,048,576/);
  // A filter in the schema's shape is read as given.
  const questions = await served('read_context', { id: context.id, filter: { questions: 'open', levels: null } });
  assert.equal(questions.structuredContent.mode, 'window', textOf(questions));

  const proposed = await served('propose_notes', {
    title: 'Launch notes',
    notes: [{ title: 'Beta', text: 'The beta ships on Friday.', sources: [thought.id] }],
  });
  const proposal = proposed.structuredContent;
  assert.ok(proposal && typeof proposal.proposal_id === 'string', textOf(proposed));
  const status = JSON.parse(textOf(await call('proposal_status', { id: proposal.proposal_id })));
  assert.equal(status.id, proposal.proposal_id);
  const proposals = await command('proposal_list', { context_id: context.id, include_archived: false });
  assert.ok(proposals.some((p) => p.id === proposal.proposal_id), 'the proposal waits in the main window');

  const log = await command('mcp_access_log', { client_id: config.client.id });
  assert.ok(log.some((e) => e.tool === 'read_context' && e.outcome === 'refused'));
  assert.ok(log.some((e) => e.tool === 'list_contexts' && e.outcome === 'ok'));

  // An unknown tool is a protocol error, not a call.
  await assert.rejects(client.callTool({ name: 'drop_tables', arguments: {} }));
  console.log('qm-mcp served the SDK client');
} finally {
  if (client) await client.close();
  await stop();
  // A clean exit takes the socket file with it.
  assert.ok(!existsSync(join(dir, 'mcp.sock')), 'the socket file is gone after the exit');
  rmSync(dir, { recursive: true, force: true });
}
