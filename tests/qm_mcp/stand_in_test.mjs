// qm-mcp as the protocol's own TypeScript client sees it, against a stand-in for Quillmere's
// socket that answers what the real one cannot be made to: a call that never ends, a refusal
// written before the request was read whole, a keychain that cannot be read.
// usage: node stand_in_test.mjs QM_MCP
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [mcpBin] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), 'qm-mcp-stand-in-'));
const pipe = join(dir, 'mcp.sock');

const refusal = (code, message) =>
  JSON.stringify({ v: 1, ok: false, body: JSON.stringify({ code, message }), proof: '' }) + '\n';

// What the stand-in does, by the tool named in the request.
const held = [];
const server = createServer({ allowHalfOpen: true }, (sock) => {
  let text = '';
  let done = false;
  sock.on('error', () => {});
  sock.on('data', (chunk) => {
    if (done) return;
    text += chunk.toString('latin1');
    if (text.includes('"tool":"list_contexts"')) {
      done = true;
      // Whether qm-mcp has closed its end: a write to it then fails.
      held.push({ gone: () => new Promise((resolve) => sock.write(' ', (err) => resolve(Boolean(err)))) });
    } else if (text.includes('"tool":"search"') && text.includes('\n')) {
      done = true;
      sock.end(refusal('key_store', "this client's token could not be read: the keychain is locked: unlock it and try again"));
    } else if (text.includes('"tool":"propose_notes"') && text.length > 4096) {
      // Refused before the line was read whole, as the real socket refuses an overlong one;
      // the connection is then closed while qm-mcp is still sending.
      done = true;
      sock.write(refusal('bad_request', 'no request, or one too long'), () => sock.destroy());
    }
  });
});
await new Promise((resolve) => server.listen(pipe, resolve));

const textOf = (result) => result.content.map((c) => c.text).join('');
const env = { QM_MCP_CLIENT: 'stand-in', QM_MCP_PIPE: pipe, QM_MCP_TOKEN: 'ab'.repeat(32) };
const transport = new StdioClientTransport({ command: mcpBin, args: [], env, stderr: 'inherit' });
const client = new Client({ name: 'qm-stand-in-test', version: '1.0.0' });
try {
  await client.connect(transport);
  const seen = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message) => { seen.push(message); deliver(message); };

  // A call that never ends holds up neither a ping nor another call.
  const slow = new AbortController();
  const pending = client.callTool({ name: 'list_contexts', arguments: {} }, undefined, { signal: slow.signal });
  pending.catch(() => {});
  while (held.length < 1) await new Promise((r) => setTimeout(r, 10));
  const began = Date.now();
  await client.ping();
  const locked = await client.callTool({ name: 'search', arguments: { query: 'beta' } });
  assert.ok(Date.now() - began < 1000, `answered beside the slow call in ${Date.now() - began} ms`);
  assert.equal(locked.isError, true);
  assert.match(textOf(locked), /^Quillmere refused the call \(key_store\): .*the keychain is locked/);
  assert.match(textOf(locked), /no need to register the client again/);

  // Cancelled, the call gives up its connection and its answer never comes.
  const requests = seen.length;
  slow.abort('no longer needed');
  await assert.rejects(pending);
  const until = Date.now() + 2000;
  let gone = false;
  while (!(gone = await held[0].gone()) && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
  assert.ok(gone, 'the cancelled call closed its connection');
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(seen.length, requests, `nothing answered the cancelled call: ${JSON.stringify(seen.slice(requests))}`);

  // A refusal written before the request was read whole is what the model hears, not the
  // broken pipe that follows it.
  const big = await client.callTool({
    name: 'propose_notes',
    arguments: { notes: [{ text: 'x'.repeat(900_000) }] },
  });
  assert.equal(big.isError, true);
  assert.match(textOf(big), /^Quillmere refused the call \(bad_request\): no request, or one too long/);

  // Standard input's end ends qm-mcp at once, although a call is still waiting.
  client.callTool({ name: 'list_contexts', arguments: {} }).catch(() => {});
  while (held.length < 2) await new Promise((r) => setTimeout(r, 10));
  const closing = Date.now();
  await client.close();
  assert.ok(Date.now() - closing < 1000, `qm-mcp ended ${Date.now() - closing} ms after its input`);
  console.log('qm-mcp told the stand-in client the truth');
} finally {
  await client.close().catch(() => {});
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
