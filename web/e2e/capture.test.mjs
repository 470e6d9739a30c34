// End-to-end: the capture bar's page beside the main window, in Chromium against qm-dispatch:
// starting the first context, capturing into it and switching.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, until } from "./common.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;



/** The main window and the capture bar as two pages of one browser context (shared storage). */
async function withWindows(fn) {
  const harness = await startHarness({ dispatch, dist });
  const context = await suite.browser.newContext({ colorScheme: "light", viewport: { width: 1280, height: 800 } });
  const problems = [];
  try {
    const main = await context.newPage();
    main.on("pageerror", (e) => problems.push(String(e)));
    await main.addInitScript(harness.stub("main"));
    await main.goto(harness.origin + "/index.html");
    const bar = await context.newPage();
    bar.on("pageerror", (e) => problems.push(String(e)));
    await bar.addInitScript(harness.stub("capture"));
    await bar.setViewportSize({ width: 640, height: 200 });
    await bar.goto(harness.origin + "/capture.html");
    await bar.getByTestId("capture-bar").waitFor();
    await fn({ harness, main, bar, problems });
  } finally {
    await context.close();
    await harness.close();
  }
}

const panelTitle = (page) => page.locator("[data-testid=context-panel][data-primary] [data-testid=header-title]");
const mode = (bar) => bar.getByTestId("capture-bar").getAttribute("data-mode");

describe("capture bar", { skip: missing ?? false }, () => {
  it("starts the first context from the home view, captures into it, and switches", async () => {
    await withWindows(async ({ harness, main, bar, problems }) => {
      await main.getByTestId("home").waitFor();
      await main.getByRole("button", { name: "Start your first context" }).click();
      await until("the bar in new mode", async () => (await mode(bar)) === "new");
      const field = bar.getByTestId("bar-field");
      assert.equal(await field.getAttribute("placeholder"), "Name the new context");
      await field.pressSequentially("Garden");
      await field.press("Enter");
      await until("Started", async () => (await bar.getByTestId("bar-status").textContent()).includes("Started Garden"));
      await until("the context in the main window", async () => (await panelTitle(main).inputValue()) === "Garden");

      // Capture mode: the destination is the active context; a typed mark sends a question.
      await ok(harness, "bar_show", { mode: "capture" });
      await until("capture mode", async () => (await mode(bar)) === "capture");
      assert.equal((await bar.getByTestId("bar-destination").textContent()).trim(), "Garden");
      await field.pressSequentially("? which soil");
      await field.press("Enter");
      await until("the notice", async () => (await bar.getByTestId("bar-notice").textContent()).includes("Saved to Garden"));
      const thought = main.locator("[data-testid=context-panel][data-primary] [data-testid=thought][data-kind=question]");
      await until("the question in the stream", async () => (await thought.count()) === 1);

      // Ctrl+Enter sends it to the Inbox, mark written back as a prefix.
      await field.pressSequentially("; an idea");
      await field.press("Control+Enter");
      await until("the Inbox notice", async () => (await bar.getByTestId("bar-notice").textContent()).includes("Saved to Inbox"));
      const inbox = await ok(harness, "capture_list", { filter: {} });
      assert.equal(inbox.length ?? inbox.items?.length, 1);

      // Switch mode: a new name offers the new row; Ctrl+K from the field switches modes.
      await field.press("Control+k");
      await until("switch mode", async () => (await mode(bar)) === "switch");
      await field.pressSequentially("Kitchen");
      await until("the new row", async () => (await bar.getByTestId("bar-row").last().textContent()).includes("New context “Kitchen”"));
      await field.press("Enter");
      await until("Kitchen in the main window", async () => (await panelTitle(main).inputValue()) === "Kitchen");

      // And back to Garden through the list.
      await ok(harness, "bar_show", { mode: "switch" });
      await until("switch mode again", async () => (await mode(bar)) === "switch");
      await field.pressSequentially("gar");
      await until("the Garden row", async () => (await bar.getByTestId("bar-row").first().textContent()).startsWith("Garden"));
      await field.press("Enter");
      await until("Garden again", async () => (await panelTitle(main).inputValue()) === "Garden");
      assert.deepEqual(problems, []);
    });
  });

  it("a capture refused by the program keeps its text and says why", async () => {
    await withWindows(async ({ harness, bar, problems }) => {
      const c = await ok(harness, "context_create_and_switch", { title: "Soon gone" });
      await ok(harness, "bar_show", { mode: "capture" });
      await until("capture mode", async () => (await mode(bar)) === "capture");
      await ok(harness, "context_delete", { id: c.id });
      const field = bar.getByTestId("bar-field");
      await field.pressSequentially("keep me");
      await field.press("Enter");
      await until("the error", async () => (await bar.getByTestId("bar-error").count()) > 0);
      assert.notEqual((await bar.getByTestId("bar-error").textContent()).trim(), "");
      assert.equal(await field.inputValue(), "keep me");
      assert.ok((await bar.evaluate(() => localStorage.getItem("qm.capture.draft"))).includes("keep me"));
      assert.deepEqual(problems, []);
    });
  });
});
