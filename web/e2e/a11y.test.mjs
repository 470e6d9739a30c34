// End-to-end: axe-core over each view of the main window in every theme, in Chromium against
// qm-dispatch on example data; no critical or serious finding may be left. The search-and-pick
// lists, a notebook's tree, the bell and two docked panels are opened too: their structure must
// be sound, and what axe says of their colour contrast is kept apart (see below).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain, until } from "./common.mjs";
import { proposeThroughMcp } from "./mcp-client.mjs";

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
  return { ctx, thought: md };
}

const THEMES = ["paper-light", "paper-dark", "glass", "glass-dark"];

/** Findings about colour contrast apart from all the others. */
const byKind = (found) => ({
  structure: found.filter((f) => !f.startsWith("color-contrast:")),
  contrast: found.filter((f) => f.startsWith("color-contrast:")),
});

/** What the states below left of colour contrast, per theme and state. */
const contrastSeen = {};

/**
 * Opens each state on the page, one after another, and answers the findings in each. A state is
 * [name, open, close]: open brings it up and waits for it; close puts the page back.
 */
async function walk(page, states) {
  const seen = {};
  for (const [name, open, close] of states) {
    await open();
    seen[name] = await findings(page);
    await close?.();
  }
  return seen;
}

const escape = (page, gone) => async () => {
  await page.keyboard.press("Escape");
  await page.locator(gone).waitFor({ state: "detached" });
};

describe("accessibility", { skip: missing ?? false }, () => {
  for (const theme of THEMES) {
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

  for (const theme of THEMES) {
    it(`the pick lists, a notebook's tree, the bell and two panels in ${theme} are sound`, async () => {
      const harness = await startHarness({ dispatch, dist });
      try {
        const { ctx, thought } = await exampleData(harness);
        await ok(harness, "folder_create", { input: { name: "Outdoors" } });
        const nb = await ok(harness, "exploration_create", { thought_id: null });
        await ok(harness, "exploration_rename", { id: nb, title: "Roses", expected_rev: 1 });
        const parent = await ok(harness, "exploration_note_add", { exploration_id: nb, parent_id: null, title: "Pruning" });
        await ok(harness, "exploration_note_add", { exploration_id: nb, parent_id: parent.id, title: "In March" });
        let seen = {};
        await openMain(suite.browser, harness, async (page) => {
          await page.addInitScript((t) => localStorage.setItem("qm.theme", t), theme);
          await page.reload();
          await openContext(page, "Spring garden");
          await until("the thoughts", async () => (await page.locator("[data-testid=thought]").count()) === 3);
          const dialog = ".qm-dialog";
          const thoughtMenu = async (item) => {
            const first = page.locator("[data-testid=thought]").first();
            await first.hover();
            await first.getByTestId("note-actions").click();
            await page.getByRole("menuitem", { name: item }).click();
          };
          const contextMenu = async (item) => {
            await page.getByRole("button", { name: "Context actions" }).click();
            await page.getByRole("menuitem", { name: item }).click();
          };
          const options = (n) => until("the options", async () => (await page.locator(`${dialog} [role=option]`).count()) >= n);
          seen = await walk(page, [
            ["bell, empty", () => page.getByTestId("proposal-bell").click().then(() => page.getByTestId("bell-menu").waitFor()), escape(page, "[data-testid=bell-menu]")],
            [
              "Connect",
              async () => {
                await thoughtMenu("Connect…");
                await page.getByTestId("connect-dialog").getByRole("combobox").fill("Quarterly");
                await options(1);
              },
              escape(page, dialog),
            ],
            ["Move to another context", () => thoughtMenu("Move to another context…").then(() => options(1)), escape(page, dialog)],
            ["Move to folder", () => contextMenu("Move to folder…").then(() => options(2)), escape(page, dialog)],
            ["Edit history", () => contextMenu("Edit history").then(() => options(1)), escape(page, dialog)],
            ["Open a notebook", () => contextMenu("Open a notebook…").then(() => options(2)), null],
            [
              "a notebook's tree beside the context",
              async () => {
                await page.getByTestId("notebook-picker").getByRole("option", { name: /Roses/ }).click();
                await page.locator(".qm-nb-tree [role=treeitem]").first().waitFor();
              },
              null,
            ],
            [
              "Move under…",
              async () => {
                await page.keyboard.press("Control+2");
                const task = (text) => page.locator("[data-task-row]").filter({ hasText: text });
                await task("Call the plumber").click({ position: { x: 400, y: 8 } });
                await task("Renew the library card").click({ position: { x: 400, y: 8 }, modifiers: ["Shift"] });
                await page.getByTestId("inbox-bulk").getByRole("button", { name: "Move under…" }).click();
                await options(1);
              },
              async () => {
                await escape(page, dialog)();
                await page.keyboard.press("Control+1");
              },
            ],
            [
              "bell, with a proposal",
              async () => {
                await ok(harness, "ai_set_enabled", { context_id: ctx.id, enabled: true });
                await proposeThroughMcp((cmd, args) => ok(harness, cmd, args), { title: "Garden notes", notes: [{ title: "Watering", text: "Mornings only.", sources: [thought.id] }] });
                await until("the bell rung", async () => (await page.getByTestId("proposal-bell").getAttribute("aria-label")) === "1 new proposal from AI apps");
                await page.getByTestId("proposal-bell").click();
                await page.getByTestId("bell-notice").waitFor();
              },
              escape(page, "[data-testid=bell-menu]"),
            ],
          ]);
          // The capture bar is a page of its own, sharing the main window's storage and theme.
          const bar = await page.context().newPage();
          await bar.addInitScript(harness.stub("capture"));
          await bar.setViewportSize({ width: 640, height: 320 });
          await bar.goto(harness.origin + "/capture.html");
          await bar.getByTestId("capture-bar").waitFor();
          const field = bar.getByTestId("bar-field");
          Object.assign(
            seen,
            await walk(bar, [
              ["capture bar, other context", () => field.press("Tab").then(() => bar.getByTestId("bar-picker").getByRole("option").first().waitFor()), escape(bar, "[data-testid=bar-picker]")],
              [
                "capture bar, switch",
                async () => {
                  await field.press("Control+k");
                  await bar.getByTestId("bar-switch-list").waitFor();
                  await field.pressSequentially("Qu");
                  await bar.getByTestId("bar-row").first().waitFor();
                },
                null,
              ],
            ]),
          );
        });
        const structure = Object.fromEntries(Object.entries(seen).map(([k, v]) => [k, byKind(v).structure]));
        contrastSeen[theme] = Object.fromEntries(Object.entries(seen).flatMap(([k, v]) => (byKind(v).contrast.length ? [[k, byKind(v).contrast]] : [])));
        assert.deepEqual(structure, Object.fromEntries(Object.keys(seen).map((k) => [k, []])));
      } finally {
        await harness.close();
      }
    });
  }

  // The colours of these states belong to the themes' tokens; their findings are kept here, apart
  // from the structure above, until the tokens are settled. The views above keep their full check.
  it("the states above keep their colour contrast in every theme", () => {
    assert.deepEqual(contrastSeen, Object.fromEntries(THEMES.map((t) => [t, {}])));
  });
});
