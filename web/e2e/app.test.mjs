// End-to-end: the built pages in Chromium against the real program (qm-dispatch) behind the
// test harness, a fresh data folder for every test.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { until } from "./common.mjs";

const dispatch = process.env.QM_DISPATCH;
const dist = process.env.QM_WEB_DIST ?? resolve(fileURLToPath(new URL("../dist", import.meta.url)));
const executablePath = findChromium();
// Without a dispatcher there is nothing to drive: the suites are skipped. Given one, anything
// else missing is a failure, not a silent pass.
const missing = dispatch ? null : "QM_DISPATCH is not set";
// The same program behind a shim that fills in the commands the Working view's start-up needs
// and the program does not serve yet.
const shimmed = fileURLToPath(new URL("./dispatch-shim.mjs", import.meta.url));

let browser;
before(async () => {
  if (missing) return;
  if (!existsSync(dispatch)) throw new Error(`no qm-dispatch at ${dispatch}`);
  if (!existsSync(resolve(dist, "index.html"))) throw new Error(`no built pages in ${dist}`);
  if (!executablePath) throw new Error("no chromium on PATH (scripts/setup installs Debian's)");
  browser = await launchChromium(executablePath);
});
after(async () => {
  await browser?.close();
});

async function withPage(label, path, fn, { colorScheme = "dark", harness: given } = {}) {
  const harness = given ?? (await startHarness({ dispatch, dist }));
  const context = await browser.newContext({ colorScheme });
  const problems = [];
  try {
    const page = await context.newPage();
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(harness.stub(label));
    await page.goto(harness.origin + path);
    await fn(page, harness, problems);
  } finally {
    await context.close();
    if (!given) await harness.close();
  }
}


describe("pages", { skip: missing ?? false }, () => {
  it("the main page loads its scripts, style sheets and all three typefaces under the policy", async () => {
    await withPage("main", "/index.html", async (page, _h, problems) => {
      assert.equal(await page.title(), "Quillmere");
      const faces = await page.evaluate(async () => {
        const out = {};
        for (const f of ['"Inter Variable"', '"JetBrains Mono Variable"', '"Patrick Hand"']) {
          const loaded = await document.fonts.load(`16px ${f}`, "Quillmere");
          out[f] = loaded.map((x) => x.status);
        }
        return out;
      });
      for (const [face, statuses] of Object.entries(faces)) {
        assert.ok(statuses.length > 0 && statuses.every((s) => s === "loaded"), `${face}: ${statuses}`);
      }
      const sheets = await page.evaluate(() => [...document.styleSheets].map((s) => new URL(s.href).pathname));
      assert.equal(sheets.length, 2);
      assert.ok(sheets.every((p) => /^\/assets\/(shared|main)-[\w-]+\.css$/.test(p)), sheets.join());
      assert.deepEqual(problems, []);
    });
  });

  it("the capture page loads with the shared style sheet only", async () => {
    await withPage("capture", "/capture.html", async (page, _h, problems) => {
      assert.equal(await page.title(), "Quick capture");
      await page.getByTestId("capture-bar").waitFor();
      assert.equal(await page.evaluate(() => document.body.className), "capture-body");
      const sheets = await page.evaluate(() => [...document.styleSheets].map((s) => new URL(s.href).pathname));
      assert.equal(sheets.length, 1);
      assert.match(sheets[0], /^\/assets\/shared-/);
      assert.deepEqual(problems, []);
    });
  });

  it("an inline script added to a page does not run; an inline style does", async () => {
    await withPage("main", "/index.html", async (page) => {
      const r = await page.evaluate(async () => {
        const violated = new Promise((res) => document.addEventListener("securitypolicyviolation", (e) => res(e.violatedDirective), { once: true }));
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true";
        document.body.appendChild(s);
        const st = document.createElement("div");
        st.setAttribute("style", "width: 123px");
        document.body.appendChild(st);
        return { ran: window.__inlineRan === true, directive: await violated, width: st.getBoundingClientRect().width };
      });
      assert.deepEqual(r, { ran: false, directive: "script-src-elem", width: 123 });
    });
  });

  it("a first start stores the theme that the system's preference asks for", async () => {
    for (const [scheme, theme, dark] of [
      ["light", "paper-light", false],
      ["dark", "paper-dark", true],
    ]) {
      await withPage(
        "main",
        "/index.html",
        async (page) => {
          const got = await page.evaluate(() => ({
            stored: localStorage.getItem("qm.theme"),
            theme: document.documentElement.dataset.theme,
            dark: document.documentElement.classList.contains("dark"),
          }));
          assert.deepEqual(got, { stored: theme, theme, dark });
        },
        { colorScheme: scheme },
      );
    }
  });
});

describe("bridge", { skip: missing ?? false }, () => {
  it("the quit sequence's flush request is answered with app_flush_done through the real program", async () => {
    await withPage("main", "/index.html", async (page, harness) => {
      await until("the page's first call", () => harness.calls.length > 0);
      const quitting = harness.command("app_quit");
      const flush = await harness.waitForEvent("qm://flush");
      const done = await until("app_flush_done", () => harness.calls.find((c) => c.cmd === "app_flush_done"));
      assert.equal(done.window, "main");
      assert.deepEqual(done.args, { id: flush.payload.id, failed: 0, message: null });
      assert.equal((await quitting).ok, true);
    });
  });

  it("the environment is read through the bridge, and shell operations keep to their window", async () => {
    await withPage("capture", "/capture.html", async (page, harness) => {
      await until("app_environment", () => harness.calls.find((c) => c.cmd === "app_environment"));
      const refused = await page.evaluate(() => window.__QM__.webview.setZoom(1.5).then(() => "ok", (e) => e));
      assert.equal(refused, "webview.set_zoom is not allowed for capture");
    });
  });
});

describe("application root", { skip: missing ?? false }, () => {
  it("starts on an empty vault, follows a new context through the change feed and an active-changed event", async () => {
    const harness = await startHarness({ dispatch: shimmed, dist });
    try {
      await withPage(
        "main",
        "/index.html",
        async (page, _h, problems) => {
          const home = page.getByTestId("home");
          const rows = page.getByTestId("context-row");
          await until("the start-up", async () => /Think freely\./.test((await home.textContent().catch(() => "")) ?? ""));
          assert.equal(await rows.count(), 0);
          assert.equal(await page.getByTestId("status").count(), 0, "the Working view shows no placeholder");

          const made = await harness.command("context_create", { input: { title: "Alpha" } });
          assert.equal(made.ok, true, JSON.stringify(made));
          await until("the new context", async () => (await rows.filter({ hasText: "Alpha" }).count()) === 1);
          const sw = await harness.command("context_switch", { to: made.value.id });
          assert.equal(sw.ok, true, JSON.stringify(sw));
          await until("the active context", async () => (await rows.filter({ hasText: "Alpha" }).getAttribute("aria-current")) === "true");
          const title = page.locator("[data-testid=context-panel][data-primary] [data-testid=header-title]");
          await until("the primary panel", async () => (await title.count()) === 1 && (await title.inputValue()) === "Alpha");

          // Another view takes the window's place and keeps the Working view hidden behind it.
          await page.locator(".qm-nav-view", { hasText: "Inbox" }).click();
          await page.getByTestId("inbox").waitFor();
          assert.equal(await page.locator(".qm-working").getAttribute("hidden"), "");
          assert.deepEqual(problems, []);
        },
        { harness },
      );
    } finally {
      await harness.close();
    }
  });
});
