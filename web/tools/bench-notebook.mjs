#!/usr/bin/env node
// A figure of the notebook panel in Chromium against qm-dispatch, beside its reference taken in
// the same run:
//   note_key_20k   a key typed at the end of a note of 20,000 characters until the next frame is
//                  painted, beside the same key in a bare text area holding the same text.
//   QM_DISPATCH=build/app/qm-dispatch node web/tools/bench-notebook.mjs [samples]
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
const samples = Number(process.argv[2] ?? 40);
const dispatch = resolve(here, "../e2e/dispatch-shim.mjs");
const dist = process.env.QM_WEB_DIST ?? resolve(here, "../dist");


// Prose in lines of about 70 characters, as a long note is written.
function longText(chars) {
  const words = "the beds along the south wall want compost loam grit and water in the morning before the sun".split(" ");
  let out = "";
  let line = "";
  for (let i = 0; out.length + line.length < chars; i++) {
    line += (line ? " " : "") + words[i % words.length];
    if (line.length > 70) {
      out += line + "\n";
      line = "";
    }
  }
  return (out + line).slice(0, chars);
}

/** From the key going down to the second frame after it: the frame that shows the character. */
async function keyToPaint(page, selector) {
  await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    window.__painted = new Promise((done) => {
      el.addEventListener(
        "keydown",
        (e) => {
          const t0 = e.timeStamp;
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
        },
        { once: true },
      );
    });
  }, selector);
  await page.keyboard.press("x");
  return page.evaluate(() => window.__painted);
}

const text = longText(20_000);
const harness = await startHarness({ dispatch, dist });
const browser = await launchChromium(findChromium());
try {
  await call(harness, "context_create", { input: { title: "Notes" } });
  const nb = await call(harness, "exploration_create", { thought_id: null });
  await call(harness, "exploration_rename", { id: nb, title: "Long note", expected_rev: 1 });
  const [note] = (await call(harness, "exploration_get", { id: nb })).notes;
  await call(harness, "exploration_note_save", { id: note.id, patch: { title: "Long", body: text, expected_rev: note.rev }, settle: true });

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript(harness.stub("main"));
  page.on("pageerror", (e) => console.error("page error:", String(e)));
  await page.goto(harness.origin + "/index.html");
  await page.getByTestId("context-row").filter({ hasText: "Notes" }).click();
  await page.getByRole("button", { name: "Context actions" }).click();
  await page.getByRole("menuitem", { name: "Open a notebook…" }).click();
  await page.getByTestId("notebook-picker").getByRole("option", { name: /Long note/ }).click();
  const area = "[data-testid=notebook-panel] [data-testid=note-text]";
  await page.locator(area).waitFor();
  await page.locator(area).evaluate((el) => {
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  });
  const ours = [];
  for (let i = 0; i < samples; i++) ours.push(await keyToPaint(page, area));
  if ((await page.locator(area).inputValue()).length !== text.length + samples) throw new Error("the note did not take every key");

  const bare = await context.newPage();
  await bare.setContent(`<textarea style="width:600px;height:600px;font:13px monospace"></textarea>`);
  await bare.locator("textarea").evaluate((el, t) => {
    el.value = t;
    el.focus();
    el.setSelectionRange(t.length, t.length);
  }, text);
  const ref = [];
  for (let i = 0; i < samples; i++) ref.push(await keyToPaint(bare, "textarea"));

  console.log(`median of ${samples} samples each`);
  console.log(figureLine("note_key_20k", ours, ref, 14));
  await context.close();
} finally {
  await browser.close();
  await harness.close();
}
