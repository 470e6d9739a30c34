// The protocol's conformance scenarios that apply to a stdio server with tools only, run against
// qm-mcp: server-initialize, ping and tools-list. The scenarios speak Streamable HTTP, so a relay
// built from the SDK's own transports carries each session's messages to a qm-mcp of its own
// over stdio, unchanged. The other scenarios need tools, resources, prompts or HTTP behaviour
// that qm-mcp does not have by design.
// usage: node conformance_test.mjs QM_MCP
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';

const [mcpBin] = process.argv.slice(2);
const sessions = new Map();

async function newSession() {
  const child = new StdioClientTransport({
    command: mcpBin,
    args: [],
    env: { QM_MCP_CLIENT: 'conformance', QM_MCP_PIPE: '/nonexistent/mcp.sock', QM_MCP_TOKEN: '0'.repeat(64) },
    stderr: 'inherit',
  });
  const http = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    onsessioninitialized: (id) => sessions.set(id, http),
  });
  http.onmessage = (message) => child.send(message);
  child.onmessage = (message) => http.send(message);
  http.onclose = () => child.close();
  await child.start();
  await http.start();
  return http;
}

const server = createServer(async (req, res) => {
  let body = '';
  for await (const chunk of req) body += chunk;
  const parsed = body ? JSON.parse(body) : undefined;
  const id = req.headers['mcp-session-id'];
  let transport = id ? sessions.get(id) : undefined;
  if (!transport) {
    if (id || parsed?.method !== 'initialize') {
      res.writeHead(404).end();
      return;
    }
    transport = await newSession();
  }
  await transport.handleRequest(req, res, parsed);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/mcp`;

const cli = fileURLToPath(new URL('node_modules/@modelcontextprotocol/conformance/dist/index.js', import.meta.url));
const hook = fileURLToPath(new URL('node20_fs.mjs', import.meta.url));
let failed = false;
try {
  for (const scenario of ['server-initialize', 'ping', 'tools-list']) {
    // Run apart from this process, which serves the relay meanwhile.
    const run = await new Promise((resolve) => {
      const p = spawn(process.execPath, ['--import', hook, cli, 'server', '--url', url, '--scenario', scenario],
                      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1' } });
      let out = '';
      p.stdout.on('data', (d) => (out += d));
      p.stderr.on('data', (d) => (out += d));
      p.on('exit', (code) => resolve({ code, out }));
    });
    console.log(`== ${scenario}\n${run.out}`);
    const passed = /Passed: (\d+)\/\1, 0 failed/.test(run.out);
    if (run.code !== 0 || !passed) failed = true;
  }
} finally {
  for (const t of sessions.values()) await t.close();
  server.close();
}
assert.equal(failed, false, 'a conformance scenario failed');
