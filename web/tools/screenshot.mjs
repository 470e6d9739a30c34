#!/usr/bin/env node
// Screenshots of the real program: quillmere started by WebKitWebDriver on a fresh data folder
// with example data, each window and dialog a person meets on a first day, light and dark.
//   QM_APP=build/app/quillmere node web/tools/screenshot.mjs OUTDIR   (under a display)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { KEY, startDriver } from "../e2e/webdriver.mjs";
import { inboxShots } from "./shots-inbox.mjs";
import { shootArchiveAndSettings } from "./shots-archive-settings.mjs";
import { aiSettingsShots } from "./shots-ai-settings.mjs";
import { indexingShots, notebookShots } from "./screenshot-notebooks.mjs";
import { tutorialShots } from "./shots-tutorial.mjs";
import { reviewShots } from "./shots-review.mjs";
import { draftShots } from "./shots-draft.mjs";
import { convertShots } from "./shots-convert.mjs";
import { startFakeProvider } from "../e2e/fake-provider.mjs";

const out = resolve(process.argv[2] ?? "build/screenshots");
// The window's size, as WIDTHxHEIGHT (QM_SCREENSHOT_SIZE): the default window, or a larger one.
const [width, height] = (process.env.QM_SCREENSHOT_SIZE ?? "1200x800").split("x").map(Number);
if (!process.env.QM_APP) {
  console.error("QM_APP must name a built quillmere");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const home = mkdtempSync(join(tmpdir(), "qm-shots-"));
const fake = await startFakeProvider();
const driver = await startDriver({ app: resolve(process.env.QM_APP), driverPath: process.env.QM_WEBDRIVER, home });
let s = await driver.newSession();
const q = (v) => JSON.stringify(v);
const call = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const written = [];
// A dialog still fetching what it shows reads "Loading…": its picture waits for the content.
const dialogLoaded = `return ![...document.querySelectorAll(".qm-dialog .qm-muted")].some((e) => e.textContent.trim() === "Loading…");`;
async function shot(name) {
  await s.until("the dialog's content", dialogLoaded);
  await pause(400);
  const png = await s.screenshot();
  const file = join(out, `${name}.png`);
  writeFileSync(file, Buffer.from(png, "base64"));
  written.push(file);
}
const click = (css) => s.run(`const e = document.querySelector(${q(css)}); if (!e) throw new Error("no " + ${q(css)}); e.click(); return true;`);
/** A menu's button opens on the pointer's press, which a script's click() does not make. */
const press = async (css) => s.click(await s.findWhen(css));
const clickText = (text, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim().startsWith(${q(text)})); if (!b) throw new Error("no " + ${q(text)}); b.click(); return true;`);
const closeDialog = async () => {
  await s.run(`document.querySelector(".qm-dialog [aria-label=Close]")?.click(); return true;`);
  await s.until("the dialog closed", `return !document.querySelector(".qm-dialog");`);
};
const rect = (width, height) => s.raw("POST", "/window/rect", { width, height }).catch(() => undefined);

try {
  let main = await s.to("Quillmere");
  await s.until("the home view", `return !!document.querySelector("[data-testid=home]");`);
  for (const theme of ["paper-light", "paper-dark"]) {
    const tag = theme === "paper-light" ? "light" : "dark";
    await s.run(`localStorage.setItem("qm.theme", ${q(theme)}); location.reload(); return true;`).catch(() => undefined);
    await pause(1500);
    main = await s.to("Quillmere");
    await rect(width, height);
    await s.until("the page", `return !!document.querySelector(".qm-working");`);
    if (tag === "light") await shot(`home-${tag}`);

    // Example data, once.
    if (tag === "light") {
      const garden = await call("context_create_and_switch", { title: "Spring garden" });
      await call("context_create", { input: { title: "Quarterly report" } });
      const add = (kind, body, extra = {}) => call("entry_add", { input: { context_id: garden.id, kind, body, ...extra } });
      const md = await add("thought", "Watering plan for **the south bed**:\n\n```python\nfor bed in beds:\n    water(bed, litres=4)\n```\n\n- mornings only\n- skip after rain");
      await call("highlight_add", { entry_id: md.id, start: 19, end: 33, color: "yellow" });
      const qn = await add("question", "Do the raspberries need a second row of wire?");
      await call("entry_answer", { question_id: qn.id, body: "Yes: the canes leaned over last summer." });
      await add("action", "Order the seed potatoes before the end of the month");
      await add("insight", "Watering in the evening halves what the slugs leave us.");
      await add("fact", "Last frost here is usually mid-April.");
      await call("context_autosave", { id: garden.id, patch: { title: "Spring garden plans" }, settle: true });
      await call("work_start", { mode: "deep" });
    }
    await s.until("the stream", `return document.querySelectorAll("[data-testid=thought]").length >= 5;`);
    await shot(`context-${tag}`);

    // A thought being edited.
    await s.run(`document.querySelector("[data-kind=insight] [data-entry-text]").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`);
    await s.until("the editor", `return !!document.querySelector("[data-testid=thought-editor]");`);
    await shot(`editing-${tag}`);
    await s.run(`document.querySelector("[data-testid=thought-editor] textarea").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`);

    // The filter bar, and the timer's menu.
    await click("[data-testid=filters-button]");
    await s.until("the filter bar", `return !!document.querySelector("[data-testid=filter-bar]");`);
    await press("[data-testid=filter-bar] [data-chip=questions]");
    await shot(`filter-bar-${tag}`);
    await s.keys(KEY.Escape);
    await click("[data-testid=filters-button]");
    await s.run(`window.dispatchEvent(new Event("focus")); return true;`);
    await pause(300);
    await press("[data-testid=timer-button]");
    await shot(`timer-${tag}`);
    await press("[data-testid=timer-button]");

    // The history and folder dialogs.
    await press("[aria-label='Context actions']");
    await clickText("Edit history", "[role=menuitem]");
    await s.until("the versions", `return document.querySelectorAll("[data-testid=history-row]").length >= 2 && !!document.querySelector(".qm-history-view > *");`);
    await shot(`history-${tag}`);
    await closeDialog();
    await click("[aria-label='New folder']");
    await s.until("the folder dialog", `return !!document.querySelector("[data-testid=name-dialog]");`);
    await s.type(await s.findWhen("[aria-label='Folder name']"), "Outdoors");
    await shot(`folder-dialog-${tag}`);
    await closeDialog();
    await press("[aria-label='Context actions']");
    await clickText("Move to folder…", "[role=menuitem]");
    await s.until("the move dialog", `return !!document.querySelector("[data-testid=move-folder-dialog]");`);
    await shot(`move-to-folder-${tag}`);
    await closeDialog();

    await shootArchiveAndSettings({ s, call, shot, click, clickText, closeDialog, pause, tag });
    await aiSettingsShots({ s, call, shot, click, closeDialog, pause, tag });

    // Two panels side by side in a window 860 px wide (the context list hidden to make room, after
    // its row's menu opened the second panel).
    if (tag === "light") {
      await s.clickFound(`const row = [...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.textContent.includes("Quarterly")); return row.parentElement.querySelector("[aria-label='Move or archive']");`);
      await clickText("Open beside", "[role=menuitem]");
    }
    await click("[aria-label^='Quillmere: hide']");
    await rect(860, 700);
    await s.until("two panels", `return document.querySelectorAll("[data-testid=context-panel]").length === 2;`);
    await shot(`two-panels-860-${tag}`);
    await rect(width, height);
    await click("[aria-label^='Quillmere: show']");

    await notebookShots({ s, call, shot, pause, tag });
    await reviewShots({ s, call, shot, pause, tag });
    await convertShots({ s, call, shot, pause, tag, fake });
    await draftShots({ s, call, shot, pause, tag, fake });

    // The capture bar in each of its modes.
    for (const mode of ["capture", "switch", "new", "checkpoint"]) {
      await call("bar_show", { mode });
      await s.to("Quick capture");
      await s.run(`localStorage.setItem("qm.theme", ${q(theme)}); return true;`);
      await s.until(`${mode} mode`, `return document.querySelector("[data-testid=capture-bar]")?.dataset.mode === ${q(mode)};`);
      if (mode === "switch") await s.type(await s.findWhen("[data-testid=bar-field]"), "sp");
      await shot(`capture-${mode}-${tag}`);
      await s.run(`return await window.__QM__.invoke("capture_window_hide", {});`);
      main = await s.to("Quillmere");
    }

    // The Inbox as a tree of 30 tasks, a context's pictures and the viewer.
    await inboxShots({ s, call, shot, tag, pause });
  }
} finally {
  await s.end();
  driver.stop();
  await fake.close();
  await pause(500);
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
written.push(...(await tutorialShots(out, process.env.QM_APP)));
if (process.env.QM_DISPATCH) written.push(...(await indexingShots(out, process.env.QM_DISPATCH)));
for (const f of written) console.log(f);
