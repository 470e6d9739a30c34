// End-to-end: notebooks and Knowledge in Chromium against qm-dispatch: writing a tree of notes
// and moving one with the keys, a note changed from another connection while it is typed, the
// writing aids with undo, filing a notebook in Knowledge and finding it, the model download.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain as openMainWith, until } from "./common.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;

async function withVault(fn) {
  const harness = await startHarness({ dispatch, dist });
  try {
    const ctx = await ok(harness, "context_create", { input: { title: "Garden" } });
    await openMainWith(suite.browser, harness, async (page, problems) => {
      await fn({ page, harness, ctx, problems });
    });
  } finally {
    await harness.close();
  }
}

const panel = (page) => page.getByTestId("notebook-panel");
const treeRows = (page) => panel(page).locator(".qm-nb-row");
const noteText = (page) => panel(page).getByTestId("note-text");
const noteTitleField = (page) => panel(page).getByTestId("note-title");

async function treeShape(page) {
  return treeRows(page).evaluateAll((rows) => rows.map((r) => `${r.dataset.depth}:${r.querySelector(".qm-nb-row-btn").textContent}`));
}

async function vaultNotes(harness, nb) {
  const n = await ok(harness, "exploration_get", { id: nb });
  return n.notes;
}

/** Opens a notebook through the context's menu and the picker. */
async function openFromPicker(page, title) {
  await page.getByRole("button", { name: "Context actions" }).click();
  await page.getByRole("menuitem", { name: "Open a notebook…" }).click();
  const picker = page.getByTestId("notebook-picker");
  await picker.waitFor();
  await picker.getByRole("option", { name: new RegExp(title) }).click();
  await panel(page).waitFor();
  await until("the notebook loaded", async () => (await noteText(page).count()) === 1);
}

async function setUpNotebook(harness, notes) {
  const nb = await ok(harness, "exploration_create", { thought_id: null });
  await ok(harness, "exploration_rename", { id: nb, title: "Roses", expected_rev: 1 });
  const [first] = await vaultNotes(harness, nb);
  await ok(harness, "exploration_note_save", { id: first.id, patch: { title: notes[0], body: "", expected_rev: first.rev }, settle: true });
  const ids = [first.id];
  for (const t of notes.slice(1)) ids.push((await ok(harness, "exploration_note_add", { exploration_id: nb, parent_id: null, title: t })).id);
  return { nb, ids };
}

describe("notebooks", { skip: missing ?? false }, () => {
  it("a notebook of three nested notes, one moved out a level with Alt+Left, is found the same after a reload", async () => {
    await withVault(async ({ page, harness, problems }) => {
      await openContext(page, "Garden");
      await page.getByRole("button", { name: "Context actions" }).click();
      await page.getByRole("menuitem", { name: "New notebook" }).click();
      await panel(page).waitFor();
      const title = panel(page).getByTestId("notebook-title");
      // A new notebook without a thought takes the focus in its title.
      await until("the title focused", async () => await title.evaluate((el) => document.activeElement === el));
      await page.keyboard.type("Garden notebook");
      await page.keyboard.press("Enter");
      await noteTitleField(page).fill("Beds");
      await noteText(page).fill("Where the beds go");
      const add = async (parentLabel, name) => {
        const row = treeRows(page).filter({ hasText: parentLabel });
        await row.hover();
        await row.getByRole("button", { name: "New note inside this one" }).click();
        await until(`a note inside ${parentLabel}`, async () => (await noteTitleField(page).inputValue()) === "");
        await until("the editor focused", async () => await noteText(page).evaluate((el) => document.activeElement === el));
        await noteTitleField(page).fill(name);
        await noteTitleField(page).press("Enter");
        await page.keyboard.type(`About ${name.toLowerCase()}`);
      };
      await add("Beds", "Soil");
      await add("Soil", "Compost");
      await until("three nested notes", async () => (await treeShape(page)).join() === "0:Beds,1:Soil,2:Compost").catch(async (e) => {
        throw new Error(`${e.message}: ${(await treeShape(page)).join()}`);
      });
      const compost = treeRows(page).filter({ hasText: "Compost" }).locator(".qm-nb-row-btn");
      await compost.focus();
      await page.keyboard.press("Alt+ArrowLeft");
      await until("moved out a level", async () => (await treeShape(page)).join() === "0:Beds,1:Soil,1:Compost");
      await until("the row keeps the focus", async () => await compost.evaluate((el) => document.activeElement === el));
      const nb = await panel(page).getAttribute("data-notebook");
      await until("everything saved", async () => (await panel(page).getByTestId("note-status").textContent()) === "Saved");
      await page.waitForTimeout(700);
      await page.reload();
      await panel(page).waitFor();
      await until("the tree after the reload", async () => (await treeShape(page)).join() === "0:Beds,1:Soil,1:Compost");
      assert.equal(await panel(page).getByTestId("notebook-title").inputValue(), "Garden notebook");
      const notes = await vaultNotes(harness, nb);
      const by = Object.fromEntries(notes.map((n) => [n.title, n]));
      assert.equal(by.Soil.parent_id, by.Beds.id);
      assert.equal(by.Compost.parent_id, by.Beds.id);
      assert.equal(by.Compost.body, "About compost");
      assert.equal(by.Beds.body, "Where the beds go");
      assert.deepEqual(problems, []);
    });
  });

  it("a note changed from another connection while it is typed shows the conflict and keeps the typing; a move elsewhere does not", async () => {
    await withVault(async ({ page, harness }) => {
      const { nb, ids } = await setUpNotebook(harness, ["First", "Second"]);
      await openContext(page, "Garden");
      await openFromPicker(page, "Roses");
      // Only the rev moves: another window moves the note being typed.
      await treeRows(page).filter({ hasText: "Second" }).locator(".qm-nb-row-btn").click();
      await noteText(page).click();
      await page.keyboard.type("typed while it moved");
      await ok(harness, "exploration_note_move", { id: ids[1], parent_id: null, index: 0 });
      await until("saved without asking", async () => (await vaultNotes(harness, nb)).find((n) => n.id === ids[1]).body === "typed while it moved", 5000);
      assert.equal(await panel(page).getByRole("alert").count(), 0);

      // The text changes elsewhere: nothing is overwritten until the user chooses.
      await page.keyboard.type(", and more");
      const cur = (await vaultNotes(harness, nb)).find((n) => n.id === ids[1]);
      await ok(harness, "exploration_note_save", { id: ids[1], patch: { body: "theirs", expected_rev: cur.rev }, settle: true });
      const alert = panel(page).getByRole("alert");
      await alert.waitFor();
      assert.equal((await alert.locator("span").textContent()).trim(), "This note was changed elsewhere while you were writing. Nothing was overwritten.");
      assert.equal(await noteText(page).inputValue(), "typed while it moved, and more");
      assert.equal((await vaultNotes(harness, nb)).find((n) => n.id === ids[1]).body, "theirs");
      await alert.getByRole("button", { name: "Keep mine" }).click();
      await until("mine kept", async () => (await vaultNotes(harness, nb)).find((n) => n.id === ids[1]).body === "typed while it moved, and more");
      await until("the conflict gone", async () => (await panel(page).getByRole("alert").count()) === 0);
    });
  });

  it("a thought in two notebooks lists both with their notes under its chip, and the keys alone open one", async () => {
    await withVault(async ({ page, harness, ctx }) => {
      const thought = await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "thought", body: "Prune in March" } });
      const { nb } = await setUpNotebook(harness, ["Pruning", "Tools", "Timing"]);
      await ok(harness, "exploration_link", { id: nb, thought_id: thought.id });
      const other = await ok(harness, "exploration_create", { thought_id: thought.id });
      const otherTitle = (await ok(harness, "exploration_get", { id: other })).title || "Untitled notebook";
      await openContext(page, "Garden");
      const chip = page.getByRole("button", { name: "2 notebooks", exact: true });
      await chip.focus();
      assert.equal(await chip.evaluate((el) => document.activeElement === el && el.tabIndex >= 0), true);
      await page.keyboard.press("Enter");
      const menu = page.getByRole("menu", { name: "Linked notebooks" });
      await menu.waitFor();
      const items = await menu.getByRole("menuitem").allTextContents();
      assert.deepEqual([...items].sort(), [`${otherTitle} 1 note`, "Roses 3 notes"].sort());
      const focused = () => page.evaluate(() => document.activeElement?.textContent);
      await until("the first notebook focused", async () => (await focused()) === items[0]);
      if (items[0] !== "Roses 3 notes") await page.keyboard.press("ArrowDown");
      assert.equal(await focused(), "Roses 3 notes");
      await page.keyboard.press("Enter");
      await until("Roses open", async () => (await panel(page).getAttribute("data-notebook")) === nb);
      assert.equal(await menu.count(), 0);
    });
  });

  it("the writing aids go through the editor's own undo", async () => {
    await withVault(async ({ page, harness }) => {
      await setUpNotebook(harness, ["Aids"]);
      await openContext(page, "Garden");
      await openFromPicker(page, "Roses");
      await noteText(page).click();
      await page.keyboard.type("- milk");
      await page.keyboard.press("Enter");
      await page.keyboard.type("eggs");
      assert.equal(await noteText(page).inputValue(), "- milk\n- eggs");
      await page.keyboard.press("Shift+Home");
      await page.keyboard.press("Control+b");
      assert.equal(await noteText(page).inputValue(), "- milk\n**- eggs**");
      await page.keyboard.press("Control+z");
      assert.equal(await noteText(page).inputValue(), "- milk\n- eggs");
    });
  });
});

describe("knowledge", { skip: missing ?? false }, () => {
  it("a notebook added to Knowledge from its context is found by a word in it", async () => {
    await withVault(async ({ page, harness, ctx, problems }) => {
      const { nb, ids } = await setUpNotebook(harness, ["Pruning"]);
      const [note] = await vaultNotes(harness, nb);
      await ok(harness, "exploration_note_save", { id: ids[0], patch: { body: "Cut the old canes back in early spring", expected_rev: note.rev }, settle: true });
      const e = await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "thought", body: "roses again" } });
      await ok(harness, "exploration_link", { id: nb, thought_id: e.id });
      await openContext(page, "Garden");
      const list = page.getByTestId("context-notebooks");
      await list.getByRole("button", { name: /Notebooks/ }).click();
      // A notebook made beside a context is in Knowledge from the start: take it out, then file it again.
      await list.getByRole("button", { name: "Remove from Knowledge" }).click();
      await page.getByText("“Roses” is out of Knowledge. It stays with its contexts.").waitFor();
      await until("the list follows the change feed", async () => (await list.getByRole("button", { name: "Add to Knowledge" }).count()) === 1);
      assert.equal((await ok(harness, "exploration_list", { query: "", thought_id: null }))[0].in_knowledge, false);
      await list.getByRole("button", { name: "Add to Knowledge" }).click();
      await page.getByText("“Roses” is in Knowledge.").waitFor();
      await until("filed again", async () => (await list.getByRole("button", { name: "Remove from Knowledge" }).count()) === 1);

      await page.getByRole("button", { name: /^Knowledge/ }).first().click();
      const view = page.getByTestId("knowledge-view");
      await view.waitFor();
      await view.getByTestId("knowledge-notebook").filter({ hasText: "Roses" }).waitFor();
      assert.equal(await view.getByTestId("knowledge-search").evaluate((el) => document.activeElement === el), true);
      await page.keyboard.type("canes");
      const hit = view.getByTestId("knowledge-hit").first();
      await hit.waitFor();
      assert.match(await hit.textContent(), /Pruning in Roses/);
      assert.equal(await hit.locator("mark").first().textContent(), "canes");
      await page.keyboard.press("Control+a");
      await page.keyboard.type("zzzqqq");
      await view.getByTestId("knowledge-none").waitFor();
      assert.match(await view.getByTestId("knowledge-none").textContent(), /Nothing found for “zzzqqq” in your notebooks\./);

      // The hit opens its note in the Working view.
      await page.keyboard.press("Control+a");
      await page.keyboard.type("canes");
      await hit.getByRole("button").first().click();
      await until("the note open", async () => (await noteTitleField(page).inputValue()) === "Pruning");
      assert.deepEqual(problems, []);
    });
  });

  it("adding the search model says clearly why it could not be added, with a way to try again", async () => {
    // The model's address is a loopback server of this test that refuses every file.
    const refusing = createServer((req, res) => {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("no such file");
    });
    await new Promise((r) => refusing.listen(0, "127.0.0.1", r));
    const saved = process.env.QM_EMBED_BASE_URL;
    process.env.QM_EMBED_BASE_URL = `http://127.0.0.1:${refusing.address().port}/`;
    try {
      await refusedDownload();
    } finally {
      refusing.close();
      if (saved === undefined) delete process.env.QM_EMBED_BASE_URL;
      else process.env.QM_EMBED_BASE_URL = saved;
    }
  });
});

async function refusedDownload() {
  await withVault(async ({ page }) => {
    await page.getByRole("button", { name: /^Knowledge/ }).first().click();
    const notice = page.getByTestId("knowledge-notice");
    await until("the words-only notice", async () => /Searching by words only\. Add the search model \(a one-time 134 MB download\)/.test(await notice.textContent()));
    await notice.getByRole("button", { name: "Add the search model" }).click();
    await until("the failure", async () => (await notice.getByRole("button", { name: "Try again" }).count()) === 1);
    assert.equal(await notice.textContent(), "the download of config.json was refused (404 Not Found)Try again");
  });
}
