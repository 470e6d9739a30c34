// A stand-in AI provider on 127.0.0.1 for the end-to-end suites. It speaks what the program's
// providers expect: the Responses API stream (POST /v1/responses), chat completions (POST
// /v1/chat/completions) and the model list (GET /v1/models). The program reaches it through
// QM_AI_BASE_URL (read only together with QM_DATA_DIR), or a connection's own address for the
// chat-completions kinds.
//
// In a test:
//   const fake = await startFakeProvider({ models: ["fake-model"], key: "sk-test" });
//   process.env.QM_AI_BASE_URL = fake.url;          // before the program starts
//   fake.script({ stall: true }, { status: 401 });  // the next replies, in order
//   await fake.waitRequests(1); fake.release();      // let a stalled reply finish
//   fake.close();
// Without a script, a condensing or merging request gets a short summary and a writing request
// the notebook of `notebook`. Run alone (`node fake-provider.mjs`), it prints its address and
// takes the same calls over HTTP: POST /_fake/script (a JSON list of steps), POST
// /_fake/release, GET /_fake/requests.
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";

export const DEFAULT_NOTEBOOK = "# Garden plan\n\n## Overview\nTomatoes go in the south bed [t1].\n\n## Watering\nWater them every morning [t2].\n";
export const DEFAULT_SUMMARY = "- The beds and the watering were planned [t1].\n";

const ERRORS = {
  400: { message: "bad request", type: "invalid_request_error", code: "invalid_prompt" },
  401: { message: "Incorrect API key provided", type: "invalid_request_error", code: "invalid_api_key" },
  403: { message: "not allowed", type: "permission_error", code: null },
  429: { message: "Rate limit reached", type: "requests", code: "rate_limit_exceeded" },
  500: { message: "The server had an error", type: "server_error", code: null },
  503: { message: "The engine is overloaded", type: "server_error", code: "server_is_overloaded" },
};

/**
 * One scripted reply. Every field is optional:
 * - `text`: the reply (a string, or a list of pieces sent one by one); default by the request's task;
 * - `pieces`: how many pieces a string is cut into (default 4);
 * - `delayMs`: the wait before answering, and between pieces (`pieceMs`, default 40);
 * - `stall`: after the pieces, keep the stream open until `release()` or the client goes;
 * - `status`: answer with that HTTP error (a JSON error body; `retryAfter` seconds for 429/503);
 * - `streamError`: send the Responses error event with this message after the pieces;
 * - `model`, `usage` ({input, output}): what the reply reports;
 * - `times`: how many requests this step answers (default 1; Infinity keeps it).
 */
export async function startFakeProvider({ models = ["fake-model", "fake-model-large"], key = null, notebook = DEFAULT_NOTEBOOK, summary = DEFAULT_SUMMARY } = {}) {
  let steps = [];
  const requests = [];
  const held = new Set();
  const waiters = [];

  const nextStep = () => {
    const s = steps[0];
    if (!s) return {};
    s.left = (s.left ?? s.times ?? 1) - 1;
    if (s.left <= 0) steps.shift();
    return s;
  };
  const byTask = (body) => (body.includes("Condense it into a faithful summary") || body.includes("Merge them into one summary") ? summary : notebook);
  const pieces = (step, text) => {
    if (Array.isArray(step.text)) return step.text;
    const n = Math.max(1, step.pieces ?? 4);
    const size = Math.ceil(text.length / n) || 1;
    const out = [];
    for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
    return out;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  function sendError(res, step) {
    const headers = { "Content-Type": "application/json" };
    if (step.retryAfter !== undefined) headers["Retry-After"] = String(step.retryAfter);
    res.writeHead(step.status, headers);
    res.end(JSON.stringify({ error: step.error ?? ERRORS[step.status] ?? { message: `status ${step.status}`, type: "server_error", code: null } }));
  }

  async function stream(req, res, step, body, kind) {
    if (step.delayMs) await sleep(step.delayMs);
    if (res.destroyed) return;
    if (step.status) return sendError(res, step);
    const model = step.model ?? (() => {
      try {
        return JSON.parse(body).model;
      } catch {
        return models[0];
      }
    })();
    const usage = step.usage ?? { input: Math.ceil(body.length / 4), output: 50 };
    const text = typeof step.text === "string" ? step.text : byTask(body);
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
    const send = (event, data) => res.write(kind === "responses" ? `event: ${event}\ndata: ${JSON.stringify({ type: event, ...data })}\n\n` : `data: ${typeof data === "string" ? data : JSON.stringify(data)}\n\n`);
    if (kind === "responses") send("response.created", { response: { id: "resp_fake", model, status: "in_progress" } });
    for (const p of pieces(step, text)) {
      if (res.destroyed) return;
      if (kind === "responses") send("response.output_text.delta", { delta: p, output_index: 0, content_index: 0 });
      else send("", { model, choices: [{ index: 0, delta: { content: p } }] });
      await sleep(step.pieceMs ?? 40);
    }
    if (step.stall) {
      await new Promise((resolve) => {
        const h = { resolve };
        held.add(h);
        res.on("close", () => {
          held.delete(h);
          resolve();
        });
      });
      if (res.destroyed) return;
    }
    if (step.streamError) {
      send("error", { error: { message: step.streamError, type: "server_error", code: null } });
      return res.end();
    }
    if (kind === "responses") {
      send("response.completed", { response: { id: "resp_fake", model, status: "completed", usage: { input_tokens: usage.input, output_tokens: usage.output } } });
    } else {
      send("", { model, choices: [{ index: 0, delta: {}, finish_reason: "stop" }], usage: { prompt_tokens: usage.input, completion_tokens: usage.output } });
      send("", "[DONE]");
    }
    res.end();
  }

  const authorized = (req) => !key || req.headers.authorization === `Bearer ${key}` || req.headers["x-api-key"] === key;

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      const path = (req.url ?? "").split("?")[0];
      if (path.startsWith("/_fake/")) return control(req, res, path, body);
      const record = { method: req.method, path, body, headers: req.headers, at: Date.now() };
      requests.push(record);
      for (const w of [...waiters]) if (requests.length >= w.n) (waiters.splice(waiters.indexOf(w), 1), w.resolve());
      if (!authorized(req)) return sendError(res, { status: 401 });
      if (req.method === "GET" && path.endsWith("/models")) {
        res.writeHead(200, { "Content-Type": "application/json" });
        return res.end(JSON.stringify({ object: "list", data: models.map((id) => ({ id, object: "model", owned_by: "fake" })) }));
      }
      if (req.method === "POST" && path.endsWith("/responses")) return void stream(req, res, nextStep(), body, "responses");
      if (req.method === "POST" && path.endsWith("/chat/completions")) return void stream(req, res, nextStep(), body, "chat");
      res.writeHead(404, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: { message: `no route ${req.method} ${path}`, type: "invalid_request_error", code: null } }));
    });
  });

  function control(req, res, path, body) {
    let out = { ok: true };
    if (path === "/_fake/script") api.script(...JSON.parse(body || "[]"));
    else if (path === "/_fake/release") api.release();
    else if (path === "/_fake/requests") out = requests.map(({ method, path: p, body: b }) => ({ method, path: p, body: b }));
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(out));
  }

  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const port = server.address().port;
  const api = {
    port,
    url: `http://127.0.0.1:${port}`,
    /** Every request received (model lists included), oldest first. */
    requests,
    /** The replies of the next requests; replaces what was scripted before. */
    script: (...list) => {
      steps = list.map((s) => ({ ...s }));
    },
    /** Lets every stalled reply finish. */
    release: () => {
      for (const h of [...held]) (held.delete(h), h.resolve());
    },
    /** Resolves once `n` requests in all have arrived. */
    waitRequests: (n, timeoutMs = 20_000) =>
      requests.length >= n
        ? Promise.resolve()
        : new Promise((resolve, reject) => {
            const w = { n, resolve };
            waiters.push(w);
            setTimeout(() => reject(new Error(`the fake provider saw ${requests.length} of ${n} requests`)), timeoutMs).unref();
          }),
    /** The requests that asked for a reply (not model lists). */
    replies: () => requests.filter((r) => r.method === "POST"),
    close: () =>
      new Promise((r) => {
        api.release();
        server.closeAllConnections?.();
        server.close(() => r());
      }),
  };
  return api;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const fake = await startFakeProvider({ key: process.env.FAKE_PROVIDER_KEY || null });
  process.stdout.write(`${fake.url}\n`);
  process.on("SIGTERM", () => fake.close().then(() => process.exit(0)));
}
