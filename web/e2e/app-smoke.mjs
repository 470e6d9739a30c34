// Smoke test of the real program: quillmere started by WebKitWebDriver (under Xvfb, see the
// ctest entry) on a fresh data folder. It proves that the embedded pages load with their fonts,
// that the content-security policy blocks an inline script, and that a command and an event go
// through the real bridge (the quit sequence's flush request and its answer).
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { programSuite } from "./webdriver.mjs";

// The test ends with the program's quit sequence; ending the session afterwards may find it gone.
const suite = programSuite({ before, after, prefix: "qm-smoke-" });
let session;

const run = (script, timeoutMs = 20_000) => session.raw("POST", "/execute/async", { script, args: [] }, timeoutMs + 5000);

it("the embedded pages load with their fonts, refuse inline scripts and carry a command and an event", async () => {
  session = suite.s;
  // The page may still be loading when the session starts.
  for (let i = 0; i < 100; i++) {
    const title = await session.title();
    if (title === "Quillmere") break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const url = await session.raw("GET", "/url");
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
