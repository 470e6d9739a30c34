// An AI client as the suites need one: the companion program launched as the client
// configuration that Quillmere gave out says (its command and environment), spoken to in the
// protocol's JSON-RPC lines over its standard input and output, as a desktop AI assistant does.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

/** Calls one tool through qm-mcp; answers the tool's result ({content, isError, structuredContent}). */
export async function callThroughMcp(configJson, tool, args) {
  const { command, args: argv, env } = JSON.parse(configJson).mcpServers.quillmere;
  const child = spawn(command, argv ?? [], { env: { PATH: process.env.PATH ?? "", ...env }, stdio: ["pipe", "pipe", "pipe"] });
  const stderr = [];
  child.stderr.on("data", (d) => stderr.push(String(d)));
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    waiting.get(msg.id)?.(msg);
    waiting.delete(msg.id);
  });
  let nextId = 1;
  const request = (method, params) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      const timer = setTimeout(() => reject(new Error(`qm-mcp did not answer ${method}: ${stderr.join("")}`)), 20_000);
      waiting.set(id, (msg) => {
        clearTimeout(timer);
        if (msg.error) reject(new Error(`${method}: ${JSON.stringify(msg.error)}`));
        else resolve(msg.result);
      });
      child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  try {
    await request("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "qm-e2e", version: "1.0.0" } });
    child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
    return await request("tools/call", { name: tool, arguments: args });
  } finally {
    child.stdin.end();
    await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
  }
}

/** Registers a client allowed to propose and has it propose the given notes; answers the proposal's id and the client's configuration. */
export async function proposeThroughMcp(call, { client = "Desk AI", title, notes }) {
  const config = await call("mcp_client_add", { name: client });
  await call("mcp_client_allow_proposals", { id: config.client.id, allowed: true });
  const result = await callThroughMcp(config.json, "propose_notes", { title, notes });
  if (result.isError) throw new Error(`propose_notes: ${result.content.map((c) => c.text).join("")}`);
  return { proposalId: result.structuredContent.proposal_id, config };
}
