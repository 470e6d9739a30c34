// End-to-end: a context's files in Chromium against qm-dispatch: files dropped from another
// program (as the shell reports them), the overlay while they hover, thumbnails and the viewer.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain } from "./common.mjs";
import { png } from "./png.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;

describe("files", { skip: missing ?? false }, () => {
  it("attaches files dropped on a context panel, shows the overlay while they hover, and views a picture", async () => {
    const harness = await startHarness({ dispatch, dist });
    const folder = mkdtempSync(join(tmpdir(), "qm-drop-"));
    try {
      const picture = join(folder, "plan.png");
      writeFileSync(picture, png(1200, 800, [60, 120, 200], [220, 220, 160]));
      writeFileSync(join(folder, "notes.txt"), "dimensions");
      await ok(harness, "context_create_and_switch", { title: "Garden" });
      await openMain(suite.browser, harness, async (page, problems) => {
        await openContext(page, "Garden");
        const drag = (type, at, paths) => page.evaluate(([type, at, paths]) => window.__QM__.emit("qm://file-drag", { type, position: at, paths }), [type, at, paths]);
        const box = await page.getByTestId("stream").boundingBox();
        const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + 40) };
        await drag("enter", at);
        await page.getByText("Drop to attach to “Garden”").waitFor();
        await drag("leave");
        await page.getByTestId("drop-overlay").waitFor({ state: "detached" });
        await drag("drop", at, [picture, join(folder, "notes.txt")]);
        await page.getByText("Attached 2 files. Copied into your vault.").waitFor();
        const thumb = page.locator("[data-testid=file-row] [data-testid=thumbnail]");
        await thumb.waitFor();
        assert.deepEqual(await page.locator("[data-testid=file-row] .qm-thumb").evaluate((b) => [b.offsetWidth, b.offsetHeight]), [360, 240]);
        await page.locator("[data-testid=file-row] .qm-file-btn", { hasText: "notes.txt" }).waitFor();
        await page.locator("[data-testid=file-row] .qm-thumb").click();
        const viewer = page.getByTestId("file-viewer");
        await viewer.getByText("1200×800").waitFor();
        await page.waitForFunction(() => document.querySelector("[data-testid=viewer-image]")?.naturalWidth === 1200);
        await viewer.getByText("Close", { exact: true }).click();
        await viewer.waitFor({ state: "detached" });
        assert.equal(harness.calls.filter((c) => c.cmd === "blob_get").length, 1);
        assert.deepEqual(problems, []);
      });
    } finally {
      await harness.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
