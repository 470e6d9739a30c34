#!/usr/bin/env node
// Screenshots of the main window in Chromium, against qm-dispatch on a fresh data folder: a
// context open with a stream of thoughts, in the light and the dark theme.
//   QM_DISPATCH=build/app/qm-dispatch node web/tools/screenshot.mjs [output folder]
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "../e2e/browser.mjs";
import { startHarness } from "../e2e/harness.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const out = resolve(process.argv[2] ?? resolve(here, "../../build/screenshots"));
if (!process.env.QM_DISPATCH) {
  console.error("QM_DISPATCH must name a built qm-dispatch");
  process.exit(2);
}
const dispatch = resolve(here, "../e2e/dispatch-shim.mjs");
const dist = process.env.QM_WEB_DIST ?? resolve(here, "../dist");
const chromium = findChromium();
if (!chromium) {
  console.error("no chromium on PATH");
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const call = async (h, cmd, args) => {
  const r = await h.command(cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.value;
};

const harness = await startHarness({ dispatch, dist });
const browser = await launchChromium(chromium);
try {
  const garden = await call(harness, "context_create", { input: { title: "Spring garden" } });
  await call(harness, "context_create", { input: { title: "Quarterly report" } });
  await call(harness, "context_autosave", { id: garden.id, patch: { next_action: "Order the seed potatoes", current_state: "Beds dug, compost spread" }, settle: true });
  const add = (kind, body, extra = {}) => call(harness, "entry_add", { input: { context_id: garden.id, kind, body, ...extra } });
  await add("thought", "The south bed gets sun from **nine until four**: tomatoes there this year.");
  const q = await add("question", "Do the raspberries need a second row of wire?");
  await call(harness, "entry_answer", { question_id: q.id, body: "Yes: the canes leaned over last summer." });
  await add("action", "Order the seed potatoes before the end of the month");
  await add("insight", "Watering in the evening halves what the slugs leave us.");
  await add("fact", "Last frost here is usually mid-April.");
  for (const [scheme, name] of [
    ["light", "main-light.png"],
    ["dark", "main-dark.png"],
  ]) {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(harness.stub("main"));
    await page.goto(harness.origin + "/index.html");
    const row = page.getByTestId("context-row").filter({ hasText: "Spring garden" });
    await row.waitFor();
    await row.click();
    await page.locator("[data-testid=thought]").first().waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: resolve(out, name) });
    await context.close();
    console.log(resolve(out, name));
  }
} finally {
  await browser.close();
  await harness.close();
}
