// The browser tests' stand-in for the desktop shell: serves the built pages on 127.0.0.1 with
// the production content-security policy, and passes every bridge call of the pages to a
// qm-dispatch running on a fresh data folder, sending its events back to every page.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { WebSocketServer } from "ws";

const here = fileURLToPath(new URL(".", import.meta.url));
export const stubSource = readFileSync(join(here, "shell-stub.js"), "utf8");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export const POLICY = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "media-src 'self' blob: data:",
  "font-src 'self' data:",
  "connect-src 'self' ipc:",
].join("; ");

// What each window may call of the shell's own operations; the rest answer as the shell would.
const MAIN_ONLY = new Set(["webview.set_zoom", "dialog.open", "window.minimize", "window.toggle_maximize", "window.close"]);

/** A call the dispatcher has not answered by then fails, so a stuck program fails the test. */
export const ANSWER_LIMIT_MS = 30_000;

export async function startHarness({ dispatch, dist, keepData = false, dataDir: reuse = null }) {
  // A given data folder (a restart on the same vault) is kept for its owner to remove.
  const dataDir = reuse ?? mkdtempSync(join(tmpdir(), "qm-e2e-"));
  if (reuse) keepData = true;
  const child = spawn(dispatch, ["--data-dir", dataDir, "--memory-keychain"], { stdio: ["pipe", "pipe", "pipe"] });
  const stderr = [];
  child.stderr.on("data", (d) => stderr.push(String(d)));
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));

  const sockets = new Set();
  const owed = new Map(); // dispatcher id -> (reply) => void
  let nextId = 1;
  /** Every command the pages sent, in order: {window, cmd, args}. */
  const calls = [];
  /** Every event the dispatcher emitted: {event, payload}. */
  const events = [];
  const ops = [];

  createInterface({ input: child.stdout }).on("line", (line) => {
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if ("event" in msg) {
      events.push(msg);
      for (const ws of sockets) ws.send(JSON.stringify({ event: msg.event, payload: msg.payload }));
      return;
    }
    const done = owed.get(msg.id);
    if (done) {
      owed.delete(msg.id);
      done(msg);
    }
  });

  // Calls still owed when the dispatcher ends are answered with the bridge's own failure.
  void exited.then((code) => {
    for (const [id, done] of owed) done({ id, ok: false, error: `qm-dispatch ended (${code}) before it answered` });
    owed.clear();
  });

  function toDispatch(cmd, args, window, bodyBase64) {
    const id = nextId++;
    const line = { id, cmd, window };
    if (bodyBase64 !== undefined) line.body_base64 = bodyBase64;
    else line.args = args ?? {};
    return new Promise((resolveReply) => {
      const timer = setTimeout(() => {
        if (!owed.delete(id)) return;
        resolveReply({ id, ok: false, error: `qm-dispatch did not answer ${cmd} within ${ANSWER_LIMIT_MS} ms` });
      }, ANSWER_LIMIT_MS);
      owed.set(id, (reply) => {
        clearTimeout(timer);
        resolveReply(reply);
      });
      if (child.exitCode !== null || !child.stdin.writable) {
        owed.get(id)({ id, ok: false, error: "qm-dispatch is not running" });
        owed.delete(id);
        return;
      }
      child.stdin.write(JSON.stringify(line) + "\n");
    });
  }

  const root = resolve(dist);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = normalize(join(root, path === "/" ? "/index.html" : path));
    let ok = file.startsWith(root + "/");
    try {
      ok = ok && statSync(file).isFile();
    } catch {
      ok = false;
    }
    if (!ok) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": POLICY,
      "Cache-Control": "no-store",
    });
    res.end(readFileSync(file));
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname !== "/bridge") return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      const label = url.searchParams.get("window") ?? "main";
      sockets.add(ws);
      ws.on("close", () => sockets.delete(ws));
      ws.on("message", async (data) => {
        const msg = JSON.parse(String(data));
        const answer = (body) => ws.readyState === ws.OPEN && ws.send(JSON.stringify({ id: msg.id, ...body }));
        if (msg.kind === "op") {
          ops.push({ window: label, op: msg.op, args: msg.args });
          if (MAIN_ONLY.has(msg.op) && label !== "main") return answer({ ok: false, error: `${msg.op} is not allowed for ${label}` });
          if (msg.op === "event.emit") {
            for (const s of sockets) s.send(JSON.stringify({ event: msg.args.event, payload: msg.args.payload }));
          }
          return answer({ ok: true, value: null });
        }
        calls.push({ window: label, cmd: msg.cmd, args: msg.args });
        const reply = await toDispatch(msg.cmd, msg.args, label, msg.body_base64);
        const { id: _drop, ...rest } = reply;
        answer(rest);
      });
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;

  return {
    origin,
    dataDir,
    calls,
    events,
    ops,
    stderr,
    /** The init script a page of the given window needs. */
    stub(label) {
      return stubSource.replace(
        "__QM_STUB_CONFIG__",
        JSON.stringify({ url: `ws://127.0.0.1:${port}/bridge?window=${label}`, label }),
      );
    },
    /** Calls a command as the program's own caller would (not through a page). */
    command(cmd, args = {}, window = "main") {
      return toDispatch(cmd, args, window);
    },
    /** Resolves with the first emitted event of that name (already seen or still to come). */
    async waitForEvent(name, timeoutMs = 10_000) {
      const t0 = Date.now();
      for (;;) {
        const e = events.find((x) => x.event === name);
        if (e) return e;
        if (Date.now() - t0 > timeoutMs) throw new Error(`no ${name} within ${timeoutMs} ms`);
        await new Promise((r) => setTimeout(r, 25));
      }
    },
    exited,
    async close() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      await new Promise((r) => server.close(r));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await exited;
      clearTimeout(timer);
      if (!keepData) rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
