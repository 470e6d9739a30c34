#!/usr/bin/env node
// Figures of the Working view in Chromium against qm-dispatch, each beside its reference taken
// in the same run:
//   open_1000   choosing a context of 1,000 thoughts in the list until its stream's first paint,
//               beside a bare stream_page + context_head round trip to qm-dispatch;
//   entry_add   Enter in the composer until the new thought is painted, beside a bare
//               entry_add round trip to qm-dispatch.
//   QM_DISPATCH=build/app/qm-dispatch node web/tools/bench-working.mjs [samples]
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "../e2e/browser.mjs";
import { startHarness } from "../e2e/harness.mjs";
import { call, figureLine } from "./bench-common.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
if (!process.env.QM_DISPATCH) {
  console.error("QM_DISPATCH must name a built qm-dispatch");
  process.exit(2);
}
const samples = Number(process.argv[2] ?? 15);
const dispatch = resolve(here, "../e2e/dispatch-shim.mjs");
const dist = process.env.QM_WEB_DIST ?? resolve(here, "../dist");


const harness = await startHarness({ dispatch, dist });
const browser = await launchChromium(findChromium());
try {
  const long = await call(harness, "context_create", { input: { title: "Long stream" } });
  const write = await call(harness, "context_create", { input: { title: "Writing" } });
  for (let i = 0; i < 1000; i++) await call(harness, "entry_add", { input: { context_id: long.id, kind: "thought", body: `thought number ${i}` } });

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(harness.stub("main"));
  page.on("pageerror", (e) => console.error("page error:", String(e)));

  // In the page: from the click (or the Enter) to the first frame painted after the stream shows it.
  const timeUntilPainted = (action, probe) =>
    page.evaluate(
      ({ action, probe }) =>
        new Promise((done) => {
          const seen = () => {
            const el = [...document.querySelectorAll("[data-testid=context-panel][data-primary] [data-testid=thought] .qm-thought-body")];
            return probe.text ? el.some((x) => x.textContent === probe.text) : el.length >= probe.count;
          };
          const t0 = performance.now();
          const mo = new MutationObserver(() => {
            if (!seen()) return;
            mo.disconnect();
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
          });
          mo.observe(document.body, { subtree: true, childList: true, characterData: true });
          if (action.click) [...document.querySelectorAll("[data-testid=context-row]")].find((b) => b.textContent.includes(action.click)).click();
          else {
            const box = document.querySelector("[data-testid=composer] textarea");
            box.focus();
            const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
            set.call(box, action.type);
            box.dispatchEvent(new Event("input", { bubbles: true }));
            box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
          }
        }),
      { action, probe },
    );

  const open = [];
  for (let i = 0; i < samples; i++) {
    // A fresh page on no context each time: no session is cached and the click opens it.
    await call(harness, "active_context_set", { id: null });
    await page.goto(harness.origin + "/index.html");
    await page.getByTestId("context-row").filter({ hasText: "Long stream" }).waitFor();
    open.push(await timeUntilPainted({ click: "Long stream" }, { count: 100 }));
  }
  const openRef = [];
  for (let i = 0; i < samples; i++) {
    const t0 = performance.now();
    await Promise.all([
      call(harness, "stream_page", { query: { context_id: long.id, limit: 100 } }),
      call(harness, "context_head", { id: long.id }),
    ]);
    openRef.push(performance.now() - t0);
  }

  await page.goto(harness.origin + "/index.html");
  await page.getByTestId("context-row").filter({ hasText: "Writing" }).click();
  await page.locator("[data-testid=composer] textarea").waitFor();
  const add = [];
  for (let i = 0; i < samples; i++) add.push(await timeUntilPainted({ type: `composed ${i}` }, { text: `composed ${i}` }));
  const addRef = [];
  for (let i = 0; i < samples; i++) {
    const t0 = performance.now();
    await call(harness, "entry_add", { input: { context_id: write.id, kind: "thought", body: `bare ${i}` } });
    addRef.push(performance.now() - t0);
  }

  const row = (name, ours, ref) => console.log(figureLine(name, ours, ref));
  console.log(`median of ${samples} samples each`);
  row("open_1000", open, openRef);
  row("entry_add", add, addRef);
  await context.close();
} finally {
  await browser.close();
  await harness.close();
}
