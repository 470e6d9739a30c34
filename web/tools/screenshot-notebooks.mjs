// The screenshots of notebooks and Knowledge: a notebook panel beside its context, written and
// read, and the Knowledge view empty, while indexing and with results.

import { join } from "node:path";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "../e2e/browser.mjs";
import { startHarness } from "../e2e/harness.mjs";

const q = (v) => JSON.stringify(v);

/** Example notebook data, once: three nested notes linked to a thought of the context. */
async function seed(call, contextId) {
  const e = await call("entry_add", { input: { context_id: contextId, kind: "thought", body: "Plan the beds for the new greenhouse" } });
  const nb = await call("exploration_create", { thought_id: e.id });
  await call("exploration_rename", { id: nb, title: "Greenhouse beds", expected_rev: 1 });
  const [first] = (await call("exploration_get", { id: nb })).notes;
  const body =
    "# Layout\n\nThree raised beds along the **south wall**, each 120 cm wide.\n\n- [x] measure the floor\n- [ ] order the timber\n- [ ] fill with compost and loam\n\n> Keep a path wide enough for the wheelbarrow.";
  await call("exploration_note_save", { id: first.id, patch: { title: "Layout", body, expected_rev: first.rev }, settle: true });
  const soil = await call("exploration_note_add", { exploration_id: nb, parent_id: first.id, title: "Soil mix" });
  await call("exploration_note_save", { id: soil.id, patch: { body: "Two parts loam, one part compost, a handful of grit per bed.", expected_rev: soil.rev }, settle: true });
  const water = await call("exploration_note_add", { exploration_id: nb, parent_id: soil.id, title: "Watering" });
  await call("exploration_note_save", { id: water.id, patch: { body: "Drip line on a timer, mornings only.", expected_rev: water.rev }, settle: true });
  await call("exploration_note_add", { exploration_id: nb, parent_id: null, title: "Heating" });
  return nb;
}

export async function notebookShots({ s, call, shot, pause, tag }) {
  const contextId = await s.run(`return document.querySelector("[data-testid=context-panel][data-primary]").dataset.context;`);
  let nb = await s.run(`return localStorage.getItem("qm.screenshot.notebook");`);
  if (!nb) {
    nb = await seed(call, contextId);
    await s.run(`localStorage.setItem("qm.screenshot.notebook", ${q(nb)}); return true;`);
  }
  const showView = (label) => s.run(`[...document.querySelectorAll(".qm-nav-view")].find((b) => b.textContent.includes(${q(label)})).click(); return true;`);

  // The notebook beside its context, writing and reading.
  await s.clickFound(`return document.querySelector("[aria-label='Context actions']");`);
  // The menu opens in a portal a frame or two after the click.
  await s.until("the menu", `return [...document.querySelectorAll("[role=menuitem]")].some((b) => b.textContent === "Open a notebook…");`);
  await s.run(`[...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Open a notebook…").click(); return true;`);
  await s.until("the picker", `return [...document.querySelectorAll("[data-testid=notebook-picker] [role=option]")].some((o) => o.textContent.includes("Greenhouse beds"));`);
  await s.run(`[...document.querySelectorAll("[data-testid=notebook-picker] [role=option] button")].find((o) => o.textContent.includes("Greenhouse beds")).click(); return true;`);
  await s.until("the notebook", `return !!document.querySelector("[data-testid=notebook-panel] [data-testid=note-text]");`);
  await s.run(`document.querySelector("[data-testid=notebook-panel] .qm-nb-toggle[aria-expanded=false]")?.click(); return true;`);
  await s.run(`document.querySelector("[data-testid=note-text]").blur(); return true;`);
  await shot(`notebook-${tag}`);
  await s.run(`[...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-switch button")].find((b) => b.textContent === "read").click(); return true;`);
  await s.until("read mode", `return !!document.querySelector("[data-testid=note-read]");`);
  await shot(`notebook-read-${tag}`);
  await s.run(`[...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-switch button")].find((b) => b.textContent === "write").click(); return true;`);

  // Knowledge: empty (the notebook taken out for a moment), indexing, and with results.
  await call("exploration_set_knowledge", { id: nb, in_knowledge: false });
  await showView("Knowledge");
  await s.until("the empty list", `return !!document.querySelector("[data-testid=knowledge-empty]");`);
  await shot(`knowledge-empty-${tag}`);
  await call("exploration_set_knowledge", { id: nb, in_knowledge: true });
  await s.until("the notebook listed", `return !!document.querySelector("[data-testid=knowledge-notebook]");`);
  const field = await s.findWhen("[data-testid=knowledge-search]");
  await s.type(field, "compost");
  await s.until("the results", `return document.querySelectorAll("[data-testid=knowledge-hit]").length > 0;`);
  await shot(`knowledge-results-${tag}`);
  await s.run(`const f = document.querySelector("[data-testid=knowledge-search]"); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; set.call(f, ""); f.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
  await showView("Working");
  // The notebook panel goes again so that the rest of the pictures show what they always did.
  await s.run(`document.querySelector(".dv-tab .qm-tab-icon")?.closest(".dv-tab") && [...document.querySelectorAll(".qm-tab")].find((t) => t.querySelector(".qm-tab-title")?.textContent === "Greenhouse beds")?.querySelector(".qm-tab-close").click(); return true;`);
  await pause(300);
}

/** The Knowledge view while the index fills, light and dark; answers the files written. */
// Without the search model the index never reads as under way, and the program's bridge is not
// to be stood in for: that picture is taken in Chromium on the browser tests' harness, over a
// qm-dispatch whose knowledge_state answers an index that is filling.
export async function indexingShots(out, dispatch) {
  const dist = fileURLToPath(new URL("../dist", import.meta.url));
  process.env.QM_DISPATCH = dispatch;
  const harness = await startHarness({ dispatch: fileURLToPath(new URL("./indexing-shim.mjs", import.meta.url)), dist });
  const browser = await launchChromium(findChromium());
  const written = [];
  try {
    const c = await harness.command("context_create_and_switch", { title: "Spring garden plans" });
    await seed(async (cmd, args) => (await harness.command(cmd, args)).value, c.value.id);
    for (const [tag, theme] of [
      ["light", "paper-light"],
      ["dark", "paper-dark"],
    ]) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: tag });
      const page = await context.newPage();
      await page.addInitScript(harness.stub("main"));
      await page.addInitScript((t) => localStorage.setItem("qm.theme", t), theme);
      await page.goto(harness.origin + "/index.html");
      await page.getByRole("button", { name: /^Knowledge/ }).first().click();
      await page.getByText("Indexing your notebooks for search by meaning: 9 of 24 sections").waitFor();
      await page.getByTestId("knowledge-notebook").first().waitFor();
      const file = join(out, `knowledge-indexing-${tag}.png`);
      writeFileSync(file, await page.screenshot());
      written.push(file);
      await context.close();
    }
  } finally {
    await browser.close();
    await harness.close();
  }
  return written;
}
