// End-to-end: the contrast of every piece of text as it is drawn, in Chromium against qm-dispatch,
// in each theme: the stream with thoughts of every kind and state, a hovered thought and context
// row, an open menu, a thought's notebooks, the Inbox with its count, Knowledge, the Archive,
// Settings and the capture bar.
// axe-core cannot judge these pages: the paper texture and the glass picture are background
// images, and the floated kind tags count as covered, so it leaves them undecided.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMainInTheme, until } from "./common.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;

/**
 * Each visible text below 4.5:1 against the colours painted under it: its own and its ancestors'
 * backgrounds laid over the theme's page colour, with every ancestor's opacity applied to the
 * text. Background images (the texture, the glass picture) are left out. Disabled controls are
 * exempt.
 */
function lowContrast() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ink = canvas.getContext("2d", { willReadFrequently: true });
  const rgba = (css) => {
    ink.clearRect(0, 0, 1, 1);
    ink.fillStyle = "#000";
    ink.fillStyle = css;
    ink.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ink.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const page = rgba(getComputedStyle(document.documentElement).getPropertyValue("--background").trim());
  const low = [];
  for (const el of document.querySelectorAll("body *")) {
    if (![...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())) continue;
    if (el.closest("[disabled], [aria-disabled=true], [aria-hidden=true]")) continue;
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    if (style.visibility !== "visible" || box.width === 0 || box.height === 0) continue;
    if (box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) continue;
    const layers = [];
    let opacity = 1;
    for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
      const s = getComputedStyle(e);
      opacity *= Number(s.opacity);
      const fill = rgba(s.backgroundColor);
      if (fill[3] > 0) layers.unshift(fill);
      if (fill[3] === 1) break;
    }
    const ground = layers.reduce((under, layer) => over(layer, under), page);
    const text = rgba(style.color);
    const drawn = over([text[0], text[1], text[2], text[3] * opacity], ground);
    const [hi, lo] = [lum(drawn), lum(ground)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < 4.5) low.push(`${ratio.toFixed(2)} “${el.textContent.trim().slice(0, 40)}” (${el.className || el.tagName.toLowerCase()})`);
  }
  return [...new Set(low)];
}

async function exampleData(harness) {
  const ctx = await ok(harness, "context_create_and_switch", { title: "Spring garden" });
  await ok(harness, "context_create", { input: { title: "Quarterly report" } });
  const add = (kind, body) => ok(harness, "entry_add", { input: { context_id: ctx.id, kind, body } });
  const plain = await add("thought", "Watering plan with `code` and [a link](https://example.org)");
  await ok(harness, "exploration_create", { thought_id: plain.id });
  await ok(harness, "exploration_create", { thought_id: plain.id });
  const question = await add("question", "Do the raspberries need a second row of wire?");
  await ok(harness, "entry_answer", { question_id: question.id, body: "Yes, by June." });
  await add("action", "Order the seed potatoes");
  await add("insight", "Watering in the evening halves what the slugs leave us.");
  await add("fact", "Last frost here is usually mid-April.");
  for (const [kind, state] of [["action", "resolved"], ["question", "resolved"], ["thought", "dropped"]]) {
    const e = await add(kind, `A thought ${state}`);
    await ok(harness, "entry_set_state", { id: e.id, entry_state: state });
  }
  await ok(harness, "capture_create", { input: { text: "Call the plumber", source: "app" } });
}

describe("text contrast", { skip: missing ?? false }, () => {
  for (const theme of ["paper-light", "paper-dark", "glass", "glass-dark"]) {
    it(`every text in ${theme} reads at 4.5:1, hovered, selected and in menus too`, async () => {
      const harness = await startHarness({ dispatch, dist });
      try {
        await exampleData(harness);
        await openMainInTheme(suite.browser, harness, theme, async (page) => {
          await openContext(page, "Spring garden");
          await until("the thoughts", async () => (await page.locator("[data-testid=thought]").count()) === 9);
          const seen = {};
          const look = async (state) => (seen[state] = await page.evaluate(lowContrast));
          await look("the stream");
          const first = page.locator("[data-testid=thought]").first().locator(".qm-thought-line").first();
          await first.hover();
          await look("a hovered thought");
          await page.getByTestId("context-row").filter({ hasText: "Quarterly report" }).hover();
          await look("a hovered context row");
          await first.hover();
          await page.getByTestId("note-actions").first().click();
          await page.keyboard.press("ArrowDown");
          await look("a menu with an item highlighted");
          await page.keyboard.press("Escape");
          await page.getByRole("button", { name: "2 notebooks", exact: true }).click();
          await page.getByRole("menu", { name: "Linked notebooks" }).waitFor();
          await look("a thought's notebooks");
          await page.keyboard.press("Escape");
          await page.keyboard.press("Control+2");
          await page.locator("[data-task-row]").first().waitFor();
          await look("the Inbox");
          for (const [view, key, ready] of [
            ["Knowledge", "3", "[data-testid=knowledge-search]"],
            ["the Archive", "4", ".qm-archive, [data-testid=archive]"],
          ]) {
            await page.keyboard.press(`Control+${key}`);
            await page.locator(ready).first().waitFor();
            await look(view);
          }
          await page.keyboard.press("Control+1");
          await page.keyboard.press("Control+,");
          await page.locator("[data-section=appearance]").waitFor();
          await look("Settings");
          await page.keyboard.press("Escape");

          const bar = await page.context().newPage();
          try {
            await bar.addInitScript(harness.stub("capture"));
            await bar.setViewportSize({ width: 640, height: 200 });
            await bar.goto(harness.origin + "/capture.html");
            await bar.getByTestId("capture-bar").waitFor();
            seen["the capture bar"] = await bar.evaluate(lowContrast);
          } finally {
            await bar.close();
          }
          for (const state of Object.keys(seen)) if (seen[state].length === 0) delete seen[state];
          assert.deepEqual(seen, {});
        });
      } finally {
        await harness.close();
      }
    });
  }
});
