// End-to-end: the controls of a context's daily use in Chromium against qm-dispatch: editing a
// thought (and meeting a change made elsewhere), ticking, deleting and undoing, the boxes under
// a thought, the dialogs of a context and of folders, and how thought text is laid out.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain as openMainWith, panelTitle, rows, thoughtItems, until } from "./common.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;

/** A fresh vault with one context and the given thoughts, open in the main window. */
async function withContext(title, thoughts, fn, opts) {
  const harness = await startHarness({ dispatch, dist });
  try {
    const ctx = await ok(harness, "context_create", { input: { title } });
    const ids = [];
    for (const t of thoughts) {
      const parent = t.parent === undefined ? undefined : ids[t.parent];
      const e = await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: t.kind ?? "thought", body: t.body, ...(parent ? { parent_id: parent } : {}) } });
      ids.push(e.id);
    }
    await openMainWith(
      suite.browser,
      harness,
      async (page, problems) => {
        await openContext(page, title);
        await until("the thoughts", async () => (await thoughtItems(page).count()) >= Math.min(1, thoughts.length));
        await fn({ page, harness, ctx, ids });
        assert.deepEqual(problems, []);
      },
      opts,
    );
  } finally {
    await harness.close();
  }
}

const item = (page, id) => page.locator(`[data-testid=thought][data-entry="${id}"]`);
const entry = async (harness, ctx, id) => (await ok(harness, "entry_list", { context_id: ctx.id })).find((e) => e.id === id);

describe("thought items", { skip: missing ?? false }, () => {
  it("an edit meets a change made elsewhere: nothing is overwritten until the user says so", async () => {
    await withContext("Edits", [{ body: "first words" }], async ({ page, harness, ctx, ids }) => {
      const it = item(page, ids[0]);
      await it.locator(".qm-thought-body").dblclick();
      const editor = it.getByRole("textbox", { name: "Edit the thought" });
      await editor.fill("my words");
      await ok(harness, "entry_update", { id: ids[0], patch: { body: "their words" } });
      await editor.press("Enter");
      await it.getByTestId("edit-conflict").waitFor();
      assert.equal((await entry(harness, ctx, ids[0])).body, "their words");
      await it.getByRole("button", { name: "Use the current version" }).click();
      await until("their text shown", async () => (await it.locator(".qm-thought-body").textContent()) === "their words");

      // Again, and this time keep mine: Enter in the conflict does the same as the button.
      await it.locator(".qm-thought-body").dblclick();
      await editor.fill("mine after all");
      await ok(harness, "entry_update", { id: ids[0], patch: { body: "theirs again" } });
      await editor.press("Enter");
      await it.getByTestId("edit-conflict").waitFor();
      await editor.press("Enter");
      await until("mine stored", async () => (await entry(harness, ctx, ids[0])).body === "mine after all");
      await until("mine shown", async () => (await it.locator(".qm-thought-body").textContent()) === "mine after all");
    });
  });

  it("an action's box walks not started → in progress → done → not started", async () => {
    await withContext("Tasks", [{ kind: "action", body: "buy seeds" }], async ({ page, harness, ctx, ids }) => {
      const box = item(page, ids[0]).getByRole("checkbox");
      const states = [];
      for (const want of ["mixed", "true", "false"]) {
        await box.click();
        await until(`aria-checked ${want}`, async () => (await box.getAttribute("aria-checked")) === want);
        const e = await entry(harness, ctx, ids[0]);
        states.push(`${e.state}/${e.in_progress}`);
      }
      assert.deepEqual(states, ["open/true", "resolved/false", "open/false"]);
    });
  });

  it("Reader mode deletes a branch after asking, and Ctrl+Z brings it back once", async () => {
    await withContext("Reading", [{ body: "root" }, { body: "child", parent: 0 }, { body: "after" }], async ({ page, harness, ctx, ids }) => {
      await page.getByRole("button", { name: "Reader mode" }).click();
      await until("the mark", async () => (await page.locator("[data-marked]").count()) === 1);
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      await until("root marked", async () => (await page.locator("[data-marked]").getAttribute("data-entry")) === ids[0]);
      await page.keyboard.press("d");
      const dialog = page.getByTestId("delete-thought-dialog");
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /Delete this thought and everything below it\?/);
      assert.match(await dialog.textContent(), /1 thought below will be deleted too\./);
      await dialog.getByRole("button", { name: "Delete" }).click();
      await until("root gone", async () => (await item(page, ids[0]).count()) === 0);
      assert.equal(await entry(harness, ctx, ids[0]), undefined);
      await until("mark moved on", async () => (await page.locator("[data-marked]").getAttribute("data-entry")) === ids[2]);
      await page.keyboard.press("Control+z");
      await until("root back", async () => (await item(page, ids[0]).count()) === 1);
      await page.getByText("Restored the last thought you deleted here.").waitFor();
      const before = harness.calls.filter((c) => c.cmd === "trash_restore").length;
      await page.keyboard.press("Control+z");
      await new Promise((r) => setTimeout(r, 400));
      assert.equal(harness.calls.filter((c) => c.cmd === "trash_restore").length, before);
    });
  });

  it("a thought added below a closed branch shows; an answered question offers another answer", async () => {
    await withContext("Boxes", [{ body: "parent" }, { body: "hidden child", parent: 0 }, { kind: "question", body: "which soil?" }], async ({ page, harness, ids }) => {
      const parent = item(page, ids[0]);
      await parent.locator(".qm-thought-line").hover();
      await parent.locator(".qm-thought-line").getByRole("button", { name: "Add thought below" }).click();
      const box = parent.getByTestId("below-box").getByRole("textbox");
      await box.fill("new child");
      await box.press("Enter");
      await until("the new child shown", async () => (await parent.locator(".qm-children").textContent())?.includes("new child"));

      const q = item(page, ids[2]);
      assert.equal((await q.locator(".qm-answer-btn").textContent()).trim(), "Answer");
      await ok(harness, "entry_answer", { question_id: ids[2], body: "loam" });
      await until("answered", async () => (await q.getAttribute("data-step")) === "done");
      assert.equal((await q.locator(":scope > .qm-answer-btn").textContent()).trim(), "Add another answer");
      // The answer's own row offers no answer button.
      assert.equal(await q.locator(".qm-answers .qm-answer-btn").count(), 0);
    });
  });

  it("plain text keeps its line breaks and right-to-left text runs right to left", async () => {
    await withContext("Text", [{ body: "Two lines:\nsecond line" }, { body: "שלום עולם" }], async ({ page, ids }) => {
      const body = item(page, ids[0]).locator(".qm-plain");
      const lineHeight = await body.evaluate((el) => parseFloat(getComputedStyle(el).lineHeight) || 20);
      assert.ok((await body.boundingBox()).height > lineHeight * 1.5);
      const dir = await item(page, ids[1]).locator(".qm-plain").evaluate((el) => getComputedStyle(el).direction);
      assert.equal(dir, "rtl");
    });
  });

  it("a huge thought is folded and the page stays responsive", async () => {
    const huge = Array.from({ length: 20000 }, (_, i) => `line ${i} ${"x".repeat(40)}`).join("\n");
    await withContext("Huge", [{ body: huge }], async ({ page, ids }) => {
      const it = item(page, ids[0]);
      await it.getByRole("button", { name: "Show all" }).waitFor();
      const h = (await it.locator(".qm-thought-body").boundingBox()).height;
      assert.ok(h < 400, `folded height ${h}`);
      const t0 = Date.now();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
      assert.ok(Date.now() - t0 < 1000);
    });
  });

  it("two panels side by side at 860 px leave a thought's text its width", async () => {
    const body = "A sentence long enough to wrap a few times in a narrow panel, to see how wide it is.";
    await withContext(
      "Narrow",
      [{ body }, { body: "child", parent: 0 }],
      async ({ page, harness, ids }) => {
        const other = await ok(harness, "context_create", { input: { title: "Other" } });
        await rows(page).filter({ hasText: "Other" }).hover();
        await rows(page).filter({ hasText: "Other" }).locator("..").getByRole("button", { name: "Move or archive" }).click();
        await page.getByRole("menuitem", { name: "Open beside" }).click();
        await until("two panels", async () => (await page.getByTestId("context-panel").count()) === 2);
        void other;
        const w = (await item(page, ids[0]).locator(".qm-thought-body").boundingBox()).width;
        assert.ok(w > 200, `text width ${w}`);
      },
      { viewport: { width: 860, height: 700 } },
    );
  });
});

describe("dialogs", { skip: missing ?? false }, () => {
  it("a folder is made from the list and the context moved into it", async () => {
    await withContext("Filing", [], async ({ page, harness, ctx }) => {
      await page.getByRole("button", { name: "New folder" }).click();
      const name = page.getByRole("textbox", { name: "Folder name" });
      await name.fill("Work");
      await name.press("Enter");
      await page.getByText("Created “Work”.").waitFor();
      await page.getByRole("button", { name: "Context actions" }).click();
      await page.getByRole("menuitem", { name: "Move to folder…" }).click();
      const dialog = page.getByTestId("move-folder-dialog");
      assert.match(await dialog.getByTestId("move-destination").first().textContent(), /Top level\s*current/);
      await dialog.getByTestId("move-destination").filter({ hasText: "Work" }).click();
      await page.getByText("Moved “Filing” to Work.").waitFor();
      const list = await ok(harness, "context_list", { filter: {} });
      const folders = await ok(harness, "folder_list", {});
      assert.equal(list.find((c) => c.id === ctx.id).folder_id, folders[0].id);
    });
  });

  it("the history dialog restores an older header", async () => {
    await withContext("Old title", [], async ({ page, harness, ctx }) => {
      await ok(harness, "context_autosave", { id: ctx.id, patch: { title: "New title" }, settle: true });
      await until("the new title", async () => (await panelTitle(page).inputValue()) === "New title");
      await page.getByRole("button", { name: "Context actions" }).click();
      await page.getByRole("menuitem", { name: "Edit history" }).click();
      const dialog = page.getByTestId("history-dialog");
      await until("two versions", async () => (await dialog.getByTestId("history-row").count()) === 2);
      assert.equal(await dialog.getByRole("button", { name: "Restore this version" }).isDisabled(), true);
      // The list of versions is reached with the keys too, and names the version they chose.
      const versions = dialog.getByRole("listbox", { name: "Versions" });
      await versions.focus();
      await versions.press("ArrowDown");
      const chosen = () => versions.evaluate((l) => document.getElementById(l.getAttribute("aria-activedescendant"))?.getAttribute("aria-selected"));
      assert.equal(await chosen(), "true");
      assert.equal(await dialog.getByTestId("history-row").nth(1).getAttribute("aria-selected"), "true");
      assert.equal(await dialog.getByRole("button", { name: "Restore this version" }).isDisabled(), false);
      await versions.press("ArrowUp");
      assert.equal(await dialog.getByTestId("history-row").nth(0).getAttribute("aria-selected"), "true");
      await dialog.getByTestId("history-row").nth(1).click();
      await dialog.getByRole("button", { name: "Restore this version" }).click();
      await page.getByText("Restored. The version you replaced is still in this history.").waitFor();
      await until("the old title back", async () => (await panelTitle(page).inputValue()) === "Old title");
    });
  });

  it("completing a context asks what came of it and saves the checkpoint", async () => {
    await withContext("Finish me", [], async ({ page, harness, ctx }) => {
      await page.getByRole("button", { name: "Context actions" }).click();
      await page.getByRole("menuitem", { name: "Complete…" }).click();
      await page.getByRole("textbox", { name: /What came of it/ }).fill("  it worked  ");
      await page.getByRole("button", { name: "Complete", exact: true }).click();
      await page.getByText("Marked completed. Checkpoint saved. It is in Knowledge.").waitFor();
      const c = await ok(harness, "context_get", { id: ctx.id });
      assert.equal(c.finished, "completed");
      assert.equal(c.outcome, "it worked");
    });
  });
});
