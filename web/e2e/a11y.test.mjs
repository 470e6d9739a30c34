// End-to-end: axe-core over each view of the main window in every theme, in Chromium against
// qm-dispatch on example data; no critical or serious finding may be left.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain, until } from "./common.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** The critical and serious findings on the page as it stands, one line each. */
async function findings(page) {
  // Evaluated through the driver, which the page's content-security policy does not govern.
  await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "critical" || v.impact === "serious")
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} ${n.failureSummary?.split("\n")[1]?.trim() ?? ""}`));
  });
  return result;
}

async function exampleData(harness) {
  const ctx = await ok(harness, "context_create_and_switch", { title: "Spring garden" });
  await ok(harness, "context_create", { input: { title: "Quarterly report" } });
  const add = (kind, body) => ok(harness, "entry_add", { input: { context_id: ctx.id, kind, body } });
  const md = await add("thought", "Watering plan for **the south bed**\n\n- [ ] mornings\n- [x] evenings");
  await ok(harness, "highlight_add", { entry_id: md.id, start: 18, end: 32, color: "yellow" });
  await add("question", "Do the raspberries need a second row of wire?");
  await add("action", "Order the seed potatoes");
  for (const text of ["Call the plumber", "Renew the library card"]) await ok(harness, "capture_create", { input: { text, source: "app" } });
}

describe("accessibility", { skip: missing ?? false }, () => {
  for (const theme of ["paper-light", "paper-dark", "glass", "glass-dark"]) {
    it(`every view in ${theme} has no critical or serious finding`, async () => {
      const harness = await startHarness({ dispatch, dist });
      try {
        await exampleData(harness);
        await openMain(suite.browser, harness, async (page) => {
          await page.addInitScript((t) => localStorage.setItem("qm.theme", t), theme);
          await page.reload();
          await openContext(page, "Spring garden");
          await until("the thoughts", async () => (await page.locator("[data-testid=thought]").count()) === 3);
          const seen = { working: await findings(page) };
          for (const [view, key, ready] of [
            ["inbox", "2", "[data-task-row]"],
            ["knowledge", "3", "[data-testid=knowledge-search]"],
            ["archive", "4", ".qm-archive, [data-testid=archive]"],
          ]) {
            await page.keyboard.press(`Control+${key}`);
            await page.locator(ready).first().waitFor();
            seen[view] = await findings(page);
          }
          await page.keyboard.press("Control+1");
          await page.keyboard.press("Control+,");
          await page.locator(".qm-dialog").waitFor();
          seen.settings = await findings(page);
          assert.deepEqual(seen, { working: [], inbox: [], knowledge: [], archive: [], settings: [] });
        });
      } finally {
        await harness.close();
      }
    });
  }
});
