// Smoke test of the real program: quillmere started by WebKitWebDriver (under Xvfb, see the
// ctest entry) on a fresh data folder. It proves that the embedded pages load with their fonts,
// that the content-security policy blocks an inline script, and that a command and an event go
// through the real bridge (the quit sequence's flush request and its answer).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";

const app = process.env.QM_APP;
const driverPath = process.env.QM_WEBDRIVER ?? "WebKitWebDriver";

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// Every WebDriver call has its own deadline: a program that never comes up must not hang ctest.
async function wd(base, method, path, body, timeoutMs = 30_000) {
  const res = await fetch(base + path, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

let driver;
let base;
let session;
let home;
const driverLog = [];

before(async () => {
  assert.ok(app, "QM_APP names the program to start");
  home = mkdtempSync(join(tmpdir(), "qm-smoke-"));
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  driver = spawn(driverPath, [`--port=${port}`], {
    env: {
      ...process.env,
      HOME: home,
      QM_DATA_DIR: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "share"),
      XDG_CACHE_HOME: join(home, "cache"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (d) => driverLog.push(String(d)));
  driver.stderr.on("data", (d) => driverLog.push(String(d)));
  // The program the driver starts inherits these pipes; they must not keep this process alive.
  driver.unref();
  for (let i = 0; ; i++) {
    try {
      const s = await wd(base, "GET", "/status", undefined, 1000);
      if (s.ready) break;
    } catch (e) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${e}\n${driverLog.join("")}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  const created = await wd(base, "POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
  });
  session = created.sessionId;
});

after(async () => {
  // The program has quit by now; ending the session may find it gone.
  if (session) await wd(base, "DELETE", `/session/${session}`, undefined, 15_000).catch(() => undefined);
  driver?.kill();
  driver?.stdout.destroy();
  driver?.stderr.destroy();
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
});

const run = (script, timeoutMs = 20_000) =>
  wd(base, "POST", `/session/${session}/execute/async`, { script, args: [] }, timeoutMs + 5000);

it("the embedded pages load with their fonts, refuse inline scripts and carry a command and an event", async () => {
  // The page may still be loading when the session starts.
  for (let i = 0; i < 100; i++) {
    const title = await wd(base, "GET", `/session/${session}/title`);
    if (title === "Quillmere") break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const url = await wd(base, "GET", `/session/${session}/url`);
  assert.match(url, /\/index\.html$/);
  const r = await run(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const out = {};
      out.faces = {};
      for (const f of ['"Inter Variable"', '"JetBrains Mono Variable"', '"Patrick Hand"']) {
        try {
          const loaded = await document.fonts.load("16px " + f, "Quillmere");
          out.faces[f] = loaded.length > 0 && loaded.every((x) => x.status === "loaded") ? true : loaded.map((x) => x.status).join() || "none";
        } catch (e) {
          out.faces[f] = String(e);
        }
      }
      out.rules = [...document.styleSheets].map((sheet) => sheet.cssRules.length);
      out.cssType = (await fetch(document.styleSheets[0].href)).headers.get("content-type");
      out.sheets = document.styleSheets.length;
      const violated = new Promise((res) => {
        document.addEventListener("securitypolicyviolation", (e) => res(e.violatedDirective), { once: true });
        setTimeout(() => res(null), 3000);
      });
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.body.appendChild(s);
      out.inlineRan = window.__inlineRan === true;
      out.violated = await violated;
      const env = await window.__QM__.invoke("app_environment", {});
      out.envKeys = Object.keys(env).sort();
      // Last, as it ends the program: the quit sequence asks the main window to save and waits
      // for its app_flush_done, which the page's root sends through the same bridge.
      out.event = await new Promise((res) => {
        window.__QM__.listen("qm://flush", (e) => res(e)).then(() => window.__QM__.invoke("app_quit", {}));
        setTimeout(() => res("no event"), 5000);
      });
      return out;
    })().then(done, (e) => done({ error: String(e && e.message ? e.message : e) }));
  `);
  assert.equal(r.error, undefined, r.error);
  assert.ok(r.rules.every((n) => n > 0), `style sheets with no rules: ${r.rules} (served as ${r.cssType})`);
  assert.deepEqual(r.faces, { '"Inter Variable"': true, '"JetBrains Mono Variable"': true, '"Patrick Hand"': true });
  assert.equal(r.sheets, 2);
  assert.equal(r.inlineRan, false);
  assert.match(String(r.violated), /^script-src/);
  assert.deepEqual(r.envKeys, ["fresh", "tutorial", "tutorial_supported"]);
  assert.equal(r.event.event, "qm://flush", JSON.stringify(r.event));
  assert.ok(r.event.payload && "id" in r.event.payload, JSON.stringify(r.event));
});
