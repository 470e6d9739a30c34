// End-to-end: the Inbox in Chromium against qm-dispatch: captures made elsewhere showing up,
// steps, stars and nesting from the keyboard, dragging, rewording against a change made
// elsewhere, filing into a context, and deleting and moving with their dialogs.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openMain, until } from "./common.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;

const taskRow = (page, text) => page.locator("[data-task-row]").filter({ has: page.locator(".qm-task-text", { hasText: text }) }).first();
const rowTexts = (page) => page.locator("[data-task-row] .qm-task-text").allTextContents();

async function inbox(harness) {
  return (await ok(harness, "capture_list", { filter: { state: "inbox", limit: -1 } })).map((v) => v.capture);
}
const byText = async (harness, text) => (await inbox(harness)).find((c) => c.text === text);

/** A fresh vault with the given tasks (a parent by its index), the Inbox open. */
async function withInbox(tasks, fn) {
  const harness = await startHarness({ dispatch, dist });
  try {
    // The program puts a new top-level task first and a new subtask last: parents first, the
    // top level from its end, so the list reads in the given order.
    const ids = [];
    const depth = (t) => (t.parent === undefined ? 0 : 1 + depth(tasks[t.parent]));
    const order = tasks.map((t, i) => i).sort((a, b) => depth(tasks[a]) - depth(tasks[b]) || (depth(tasks[a]) === 0 ? b - a : a - b));
    for (const i of order) {
      const t = tasks[i];
      const parent = t.parent === undefined ? undefined : ids[t.parent];
      const c = await ok(harness, "capture_create", { input: { text: t.text, source: "app", ...(parent ? { parent_id: parent } : {}) } });
      ids[i] = c.id;
    }
    await openMain(suite.browser, harness, async (page, problems) => {
      await page.getByTestId("status").or(page.getByTestId("home")).first().waitFor();
      await page.getByRole("navigation", { name: "Views" }).getByTitle(/^Inbox/).click();
      await page.getByTestId("inbox-list").waitFor();
      await fn({ page, harness });
      assert.deepEqual(problems, []);
    });
  } finally {
    await harness.close();
  }
}

describe("inbox", { skip: missing ?? false }, () => {
  it("shows a capture made elsewhere without a reload, adds from its field, and says when it is empty", async () => {
    await withInbox([], async ({ page, harness }) => {
      await page.getByText("Nothing waiting.").waitFor();
      await ok(harness, "capture_create", { input: { text: "Captured in the bar", source: "bar" } });
      await taskRow(page, "Captured in the bar").waitFor();
      await page.getByPlaceholder("Add to the Inbox…").fill("Typed here");
      await page.getByPlaceholder("Add to the Inbox…").press("Enter");
      await taskRow(page, "Typed here").waitFor();
      assert.equal(await page.getByPlaceholder("Add to the Inbox…").inputValue(), "");
    });
  });

  it("cycles steps, stars, nests and reorders from the keyboard, one command per move", async () => {
    await withInbox([{ text: "First" }, { text: "Second" }, { text: "Third" }], async ({ page, harness }) => {
      await taskRow(page, "Third").waitFor();
      const list = page.getByTestId("inbox-list");
      await list.focus();
      await page.keyboard.press("j");
      // A second Space before the list has caught up would send the same step again.
      await page.keyboard.press("Space");
      await page.keyboard.press("Space");
      await until("Second in progress", async () => (await taskRow(page, "Second").getAttribute("data-step")) === "in_progress");
      await page.waitForTimeout(200);
      assert.equal(harness.calls.filter((c) => c.cmd === "capture_update").length, 1);
      await page.keyboard.press("Shift+p");
      await until("Second starred", async () => (await byText(harness, "Second"))?.priority === true);
      const moves = () => harness.calls.filter((c) => c.cmd === "capture_move").length;
      await page.keyboard.press("Control+]");
      await until("Second under First", async () => (await byText(harness, "Second"))?.parent_id === (await byText(harness, "First")).id);
      assert.equal(moves(), 1);
      await until("the progress of First", async () => (await taskRow(page, "First").locator(".qm-task-progress").textContent()) === "0/1");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      await until("First collapsed", async () => (await page.locator("[data-task-row]").count()) === 2);
      assert.equal(await page.evaluate(() => localStorage.getItem("qm.inbox.collapsed")), JSON.stringify([(await byText(harness, "First")).id]));
      await page.keyboard.press("j");
      await page.keyboard.press("Control+ArrowUp");
      await until("Third first", async () => (await rowTexts(page))[0] === "Third");
      assert.equal(moves(), 2);
      // Done tasks go to their own section, and the first of them does not move up into the open ones.
      await page.keyboard.press("Space");
      await until("Third in progress", async () => (await taskRow(page, "Third").getAttribute("data-step")) === "in_progress");
      await page.keyboard.press("Space");
      await until("Third done", async () => (await page.locator("[data-section=done] [data-task-row]").count()) === 1);
      await page.locator("[data-section=done] [data-task-row]").click({ position: { x: 400, y: 8 } });
      await page.keyboard.press("Control+ArrowUp");
      await page.waitForTimeout(200);
      assert.equal(moves(), 2);
    });
  });

  it("drags a task to reorder it and into another to nest it", async () => {
    await withInbox([{ text: "Alpha" }, { text: "Beta" }, { text: "Gamma" }], async ({ page, harness }) => {
      await taskRow(page, "Gamma").waitFor();
      const drag = async (from, to, fraction) => {
        const grip = taskRow(page, from).locator("[data-grip]");
        await taskRow(page, from).hover();
        const g = await grip.boundingBox();
        const t = await taskRow(page, to).boundingBox();
        await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2);
        await page.mouse.down();
        await page.mouse.move(g.x + 20, g.y + 20, { steps: 4 });
        await page.mouse.move(t.x + 300, t.y + t.height * fraction, { steps: 6 });
        await page.getByText("Moving 1 task").waitFor();
        await page.waitForTimeout(100);
        await page.mouse.up();
      };
      await drag("Gamma", "Alpha", 0.1);
      await until("Gamma on top", async () => (await rowTexts(page)).join() === "Gamma,Alpha,Beta");
      await drag("Beta", "Alpha", 0.5);
      await until("Beta under Alpha", async () => (await byText(harness, "Beta"))?.parent_id === (await byText(harness, "Alpha")).id);
      assert.equal(harness.calls.filter((c) => c.cmd === "capture_move").length, 2);
    });
  });

  it("rewords a task, meets a change made elsewhere, and keeps mine without the check", async () => {
    await withInbox([{ text: "Buy milk" }], async ({ page, harness }) => {
      await taskRow(page, "Buy milk").locator(".qm-task-text").dblclick();
      const editor = page.getByRole("textbox", { name: "Edit this task" });
      await editor.fill("Buy oat milk");
      const id = (await byText(harness, "Buy milk")).id;
      await ok(harness, "capture_edit", { id, text: "Buy soy milk" });
      await editor.press("Enter");
      await page.getByText("This task was reworded elsewhere while you were editing it. Nothing was overwritten.").waitFor();
      await page.getByRole("button", { name: "Keep mine" }).click();
      await until("mine kept", async () => (await byText(harness, "Buy oat milk")) !== undefined);
      const last = harness.calls.filter((c) => c.cmd === "capture_edit").at(-1);
      assert.deepEqual(last.args, { id, text: "Buy oat milk" });
      await taskRow(page, "Buy oat milk").getByText("edited").waitFor();
    });
  });

  it("files a task into a context, refuses one with subtasks, and starts a context from another", async () => {
    await withInbox([{ text: "Parent" }, { text: "Child", parent: 0 }, { text: "Loose end" }, { text: "New work" }], async ({ page, harness }) => {
      await ok(harness, "context_create", { input: { title: "Garden plans" } });
      await taskRow(page, "Parent").click({ position: { x: 400, y: 8 } });
      await page.keyboard.press("Enter");
      await page.getByText("This task has subtasks, so it can’t be filed. Move or archive them first.").waitFor();
      await taskRow(page, "Loose end").click({ position: { x: 400, y: 8 } });
      await page.keyboard.press("f");
      const picker = page.getByTestId("picker-dialog");
      await picker.getByRole("combobox").fill("Garden");
      await picker.getByTestId("picker-row").filter({ hasText: "Garden plans" }).click();
      await page.getByText("Filed into “Garden plans”").waitFor();
      await until("Loose end gone", async () => (await byText(harness, "Loose end")) === undefined);
      await taskRow(page, "New work").click({ position: { x: 400, y: 8 } });
      await page.keyboard.press("n");
      await page.getByText(/^Started “/).waitFor();
    });
  });

  it("deletes a task with its subtasks through the dialog and moves tasks under another", async () => {
    await withInbox([{ text: "Top" }, { text: "Under", parent: 0 }, { text: "Other" }, { text: "Last" }], async ({ page, harness }) => {
      await taskRow(page, "Other").click({ position: { x: 400, y: 8 } });
      await taskRow(page, "Last").click({ position: { x: 400, y: 8 }, modifiers: ["Shift"] });
      await page.getByTestId("inbox-bulk").getByRole("button", { name: "Move under…" }).click();
      const dialog = page.getByTestId("move-tasks-dialog");
      await dialog.getByRole("heading", { name: "Move 2 tasks under…" }).waitFor();
      await dialog.getByRole("combobox", { name: "Search tasks" }).fill("top");
      await dialog.getByRole("combobox", { name: "Search tasks" }).press("Enter");
      await until("both under Top", async () => {
        const top = (await byText(harness, "Top")).id;
        return (await byText(harness, "Other")).parent_id === top && (await byText(harness, "Last")).parent_id === top;
      });
      // The list shows the move after its next read; a Delete pressed before then counts the old tree.
      const indent = (text) => taskRow(page, text).evaluate((el) => el.style.paddingLeft);
      await until("both shown under Top", async () => {
        const top = await indent("Top");
        return (await indent("Other")) !== top && (await indent("Last")) !== top;
      });
      await taskRow(page, "Top").click({ position: { x: 400, y: 8 } });
      await page.keyboard.press("Delete");
      await page.getByTestId("delete-tasks-dialog").getByRole("heading", { name: "Delete 4 tasks?" }).waitFor();
      await page.getByTestId("delete-tasks-dialog").getByRole("button", { name: "Delete" }).click();
      await page.getByText("Deleted 4 tasks. You can restore them from Settings → Recently deleted.").waitFor();
      await page.getByText("Nothing waiting.").waitFor();
    });
  });
});
