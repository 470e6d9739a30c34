// End-to-end: the Working view (context list, context panels, header autosave, stream and
// composer) in Chromium against qm-dispatch, a fresh data folder for every test.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync, rmSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { ok, openContext, openMain as openMainWith, panelTitle, rows, until } from "./common.mjs";
import { holdWrites } from "./vault-lock.mjs";

// The shim runs QM_DISPATCH and fills in the few commands other parts of the program add later.
const dispatch = process.env.QM_DISPATCH ? fileURLToPath(new URL("./dispatch-shim.mjs", import.meta.url)) : undefined;
const dist = process.env.QM_WEB_DIST ?? resolve(fileURLToPath(new URL("../dist", import.meta.url)));
const executablePath = findChromium();
const missing = dispatch ? null : "QM_DISPATCH is not set";

let browser;
before(async () => {
  if (missing) return;
  if (!existsSync(process.env.QM_DISPATCH)) throw new Error(`no qm-dispatch at ${process.env.QM_DISPATCH}`);
  if (!existsSync(resolve(dist, "index.html"))) throw new Error(`no built pages in ${dist}`);
  if (!executablePath) throw new Error("no chromium on PATH (scripts/setup installs Debian's)");
  browser = await launchChromium(executablePath);
});
after(async () => {
  await browser?.close();
});



const openMain = (harness, fn, opts) => openMainWith(browser, harness, fn, opts);

async function withHarness(fn) {
  const harness = await startHarness({ dispatch, dist });
  try {
    await fn(harness);
  } finally {
    await harness.close();
  }
}

const thoughts = (page) => page.locator("[data-testid=context-panel][data-primary] [data-testid=stream] [data-testid=thought] .qm-thought-body");

async function write(page, text) {
  const box = page.locator("[data-testid=composer] textarea");
  await box.click();
  await box.pressSequentially(text);
  await box.press("Enter");
}

describe("working view", { skip: missing ?? false }, () => {
  it("a context made elsewhere shows in the list; choosing it opens it in the primary panel", async () => {
    await withHarness(async (harness) => {
      await openMain(harness, async (page, problems) => {
        await page.getByTestId("home").waitFor();
        assert.match(await page.getByTestId("home").textContent(), /Think freely\./);
        await ok(harness, "context_create", { input: { title: "Garden plans" } });
        await openContext(page, "Garden plans");
        assert.equal(await rows(page).filter({ hasText: "Garden plans" }).getAttribute("aria-current"), "true");
        assert.deepEqual(problems, []);
      });
    });
  });

  it("three thoughts of different kinds stay in order after a reload, and user text is never HTML", async () => {
    await withHarness(async (harness) => {
      await ok(harness, "context_create", { input: { title: "Kinds" } });
      await openMain(harness, async (page) => {
        await openContext(page, "Kinds");
        // Typed while the vault holds every write back, as on a loaded machine: each Enter's
        // text waits its turn, none is merged into the next.
        const release = await holdWrites(harness.dataDir);
        try {
          await write(page, "plain <b>words</b> <img src=x onerror=alert(1)>");
          await write(page, "? what next");
          await write(page, "[] buy seeds");
          assert.equal(await page.locator("[data-testid=composer] textarea").inputValue(), "");
        } finally {
          await release();
        }
        const expect = ["plain <b>words</b> <img src=x onerror=alert(1)>", "what next", "buy seeds"];
        const check = async () => {
          await until("three thoughts", async () => (await thoughts(page).count()) === 3);
          const texts = await thoughts(page).allTextContents();
          assert.equal(texts.length, 3);
          // Typed markup is shown as the text it is, not left out.
          assert.equal(texts[0], expect[0]);
          assert.equal(texts[1], expect[1]);
          assert.equal(texts[2], expect[2]);
          const kinds = await page.locator("[data-testid=context-panel][data-primary] [data-testid=thought]").evaluateAll((els) => els.map((e) => e.dataset.kind));
          assert.deepEqual(kinds, ["thought", "question", "action"]);
          // Typed markup is shown as text: no element came out of it.
          assert.equal(await page.locator("[data-testid=stream] b, [data-testid=stream] img").count(), 0);
        };
        await check();
        await page.reload();
        await until("the panel after the reload", async () => (await panelTitle(page).inputValue()) === "Kinds");
        await check();
      });
    });
  });

  it("an answer written under a question shows beneath it", async () => {
    await withHarness(async (harness) => {
      const ctx = await ok(harness, "context_create", { input: { title: "Q" } });
      await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "question", body: "Which soil?" } });
      await openMain(harness, async (page) => {
        await openContext(page, "Q");
        const q = page.locator("[data-testid=thought][data-kind=question]");
        await q.waitFor();
        await q.locator(".qm-thought-line").hover();
        await q.getByRole("button", { name: "Answer" }).click();
        const box = page.getByLabel("Your answer");
        await box.pressSequentially("Loam, well drained");
        await box.press("Enter");
        const answer = q.locator(".qm-answers [data-testid=thought]");
        await until("the answer", async () => (await answer.count()) === 1);
        assert.equal(await answer.locator(".qm-thought-body").textContent(), "Loam, well drained");
        assert.equal(await box.count(), 0, "the answer box closes on success");
      });
    });
  });

  it("a branch opened just before the page unloads is open again after the reload", async () => {
    await withHarness(async (harness) => {
      const ctx = await ok(harness, "context_create", { input: { title: "Branches" } });
      const root = await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "thought", body: "root thought" } });
      await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "thought", body: "child thought", parent_id: root.id } });
      await openMain(harness, async (page) => {
        await openContext(page, "Branches");
        const toggle = page.locator("[data-testid=context-panel][data-primary] .qm-branch-toggle");
        await toggle.waitFor();
        assert.equal(await toggle.getAttribute("aria-expanded"), "false");
        // Open and reload in one go, long before the delayed write would have run.
        const loaded = page.waitForEvent("load");
        await page.evaluate(() => {
          document.querySelector("[data-testid=context-panel][data-primary] .qm-branch-toggle").click();
          location.reload();
        });
        await loaded;
        assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("qm.branches") ?? "[]")), [root.id]);
        await until("the panel after the reload", async () => (await panelTitle(page).inputValue()) === "Branches");
        await toggle.waitFor();
        assert.equal(await toggle.getAttribute("aria-expanded"), "true");
        await until("the child", async () => (await thoughts(page).allTextContents()).includes("child thought"));
      });
    });
  });

  it("header edits are saved and still there after qm-dispatch restarts", async () => {
    const first = await startHarness({ dispatch, dist, keepData: true });
    const dataDir = first.dataDir;
    try {
      const ctx = await ok(first, "context_create", { input: { title: "Draft title" } });
      await openMain(first, async (page) => {
        await openContext(page, "Draft title");
        const title = panelTitle(page);
        await title.fill("Final title");
        await page.getByRole("button", { name: "Context actions" }).click();
        await page.getByRole("menuitem", { name: /Show details/ }).click();
        const next = page.getByTestId("header-next");
        await next.fill("water the beds");
        // Leaving the field settles at once; the title saved 600 ms after typing stopped.
        await next.press("Enter");
        await until("both saves", async () => {
          const c = await ok(first, "context_get", { id: ctx.id });
          return c.title === "Final title" && c.next_action === "water the beds";
        });
        const settled = first.calls.filter((c) => c.cmd === "context_autosave");
        assert.ok(settled.some((c) => c.args.settle === true && c.args.patch.next_action === "water the beds"), JSON.stringify(settled));
        // Clearing the title and leaving it brings the stored one back and sends nothing.
        const before = first.calls.length;
        await title.fill("   ");
        await title.press("Enter");
        assert.equal(await title.inputValue(), "Final title");
        await new Promise((r) => setTimeout(r, 800));
        assert.equal(first.calls.slice(before).filter((c) => c.cmd === "context_autosave").length, 0);
      });
      await first.close();
      const second = await startHarness({ dispatch, dist, dataDir });
      try {
        await openMain(second, async (page) => {
          await openContext(page, "Final title");
          await page.getByRole("button", { name: "Context actions" }).click();
          await page.getByRole("menuitem", { name: /Show details/ }).click();
          assert.equal(await page.getByTestId("header-next").inputValue(), "water the beds");
        });
      } finally {
        await second.close();
      }
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it("two panels show two contexts side by side, each with its own stream", async () => {
    await withHarness(async (harness) => {
      const a = await ok(harness, "context_create", { input: { title: "Alpha" } });
      const b = await ok(harness, "context_create", { input: { title: "Beta" } });
      await ok(harness, "entry_add", { input: { context_id: a.id, kind: "thought", body: "from alpha" } });
      await ok(harness, "entry_add", { input: { context_id: b.id, kind: "thought", body: "from beta" } });
      await openMain(harness, async (page) => {
        await openContext(page, "Alpha");
        const row = rows(page).filter({ hasText: "Beta" });
        await row.hover();
        await row.locator("xpath=..").getByRole("button", { name: "Move or archive" }).click();
        await page.getByRole("menuitem", { name: "Open beside" }).click();
        const panels = page.getByTestId("context-panel");
        await until("two panels", async () => (await panels.count()) === 2);
        const shown = async () =>
          panels.evaluateAll((els) =>
            els.map((el) => ({
              title: el.querySelector("[data-testid=header-title]")?.value ?? null,
              body: [...el.querySelectorAll("[data-testid=thought] .qm-thought-body")].map((x) => x.textContent),
            })),
          );
        await until("both streams", async () => (await shown()).every((p) => p.body.length === 1));
        const got = (await shown()).sort((x, y) => (x.title < y.title ? -1 : 1));
        assert.deepEqual(got, [
          { title: "Alpha", body: ["from alpha"] },
          { title: "Beta", body: ["from beta"] },
        ]);
        // The panel without the composer offers to take it.
        assert.equal(await page.getByRole("button", { name: /Write in this context/ }).count(), 1);
        // A thought written elsewhere into the second panel's context shows there.
        await ok(harness, "entry_add", { input: { context_id: b.id, kind: "fact", body: "beta grows" } });
        await until("the second panel's new thought", async () => (await shown()).some((p) => p.title === "Beta" && p.body.length === 2));
        const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("qm.open-contexts") ?? "[]"));
        assert.deepEqual(saved, [a.id, b.id]);
        // The arrangement is saved and comes back as it was, without any repair.
        await page.waitForTimeout(500);
        await page.reload();
        await until("both panels again", async () => (await shown()).length === 2 && (await shown()).every((p) => p.body.length >= 1));
        assert.deepEqual((await shown()).map((p) => p.title).sort(), ["Alpha", "Beta"]);
        assert.equal(await page.evaluate(() => localStorage.getItem("qm.workspace.broken")), null);
      });
    });
  });

  it("a panel collapses into the strip below the dock and comes back, and gives way when the window is too narrow", async () => {
    await withHarness(async (harness) => {
      await ok(harness, "context_create", { input: { title: "Alpha" } });
      await ok(harness, "context_create", { input: { title: "Beta" } });
      await openMain(harness, async (page, problems) => {
        await openContext(page, "Alpha");
        const row = rows(page).filter({ hasText: "Beta" });
        await row.hover();
        await row.locator("xpath=..").getByRole("button", { name: "Move or archive" }).click();
        await page.getByRole("menuitem", { name: "Open beside" }).click();
        const panels = page.getByTestId("context-panel");
        await until("two panels", async () => (await panels.count()) === 2);
        const visiblePanels = () => panels.evaluateAll((els) => els.filter((el) => el.getBoundingClientRect().width > 0).length);
        const strip = page.getByRole("group", { name: "Collapsed" });
        assert.equal(await strip.count(), 0);
        assert.equal(await page.locator(".qm-tab-icon svg").count(), 2);
        await page.getByRole("button", { name: "Collapse this panel" }).last().click();
        await until("one panel left in view", async () => (await visiblePanels()) === 1);
        const chip = strip.getByRole("button");
        assert.equal(await chip.getAttribute("title"), "Show it again, where it was");
        // The last visible group cannot be collapsed.
        assert.equal(await page.getByRole("button", { name: "Collapse this panel" }).first().isDisabled(), true);
        await chip.click();
        await until("both panels in view", async () => (await visiblePanels()) === 2);
        assert.equal(await strip.count(), 0);
        // Narrower than two panels side by side: one gives way, and comes back with room.
        await page.setViewportSize({ width: 700, height: 800 });
        await until("a group hidden for lack of room", async () => (await strip.getByText("no room").count()) === 1);
        await page.setViewportSize({ width: 1280, height: 800 });
        await until("the group back", async () => (await strip.count()) === 0 && (await visiblePanels()) === 2);
        const menuItems = async () => {
          await page.getByRole("button", { name: "Open a panel" }).first().click();
          const items = await page.getByRole("menuitem").allTextContents();
          await page.keyboard.press("Escape");
          return items;
        };
        assert.deepEqual(await menuItems(), ["Open a context beside…", "New notebook", "Open a notebook…"]);
        // A closed panel is offered again, by its title, and comes back from the menu.
        await page.getByTitle("Close (Ctrl+W). It can be reopened; nothing in it is deleted").last().click();
        await until("one panel", async () => (await panels.count()) === 1);
        // With one panel the headers are hidden, so a second one is opened to reach the menu.
        await row.hover();
        await row.locator("xpath=..").getByRole("button", { name: "Move or archive" }).click();
        await page.getByRole("menuitem", { name: "Open beside" }).click();
        await until("two panels", async () => (await panels.count()) === 2);
        const items = await menuItems();
        assert.equal(items.length, 4);
        assert.match(items[3], /^Reopen “(Alpha|Beta)”Ctrl\+Shift\+T$/);
        await page.getByRole("button", { name: "Open a panel" }).first().click();
        await page.getByRole("menuitem", { name: /^Reopen/ }).click();
        await until("three panels", async () => (await panels.count()) === 3);
        assert.deepEqual(problems, []);
      });
    });
  });

  it("a change through a second connection shows up without a reload", async () => {
    await withHarness(async (harness) => {
      const ctx = await ok(harness, "context_create", { input: { title: "Live" } });
      await openMain(harness, async (page) => {
        await openContext(page, "Live");
        const loads = () => harness.calls.filter((c) => c.cmd === "stream_page").length;
        const pagesBefore = loads();
        await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "insight", body: "arrived from elsewhere" } });
        await until("the new thought", async () => (await thoughts(page).allTextContents()).includes("arrived from elsewhere"));
        await ok(harness, "context_autosave", { id: ctx.id, patch: { title: "Live, renamed" }, settle: true });
        await until("the new title", async () => (await panelTitle(page).inputValue()) === "Live, renamed");
        await until("the list row", async () => (await rows(page).filter({ hasText: "Live, renamed" }).count()) === 1);
        // Only the stale thread and head were fetched, not the stream again.
        assert.equal(loads(), pagesBefore);
        assert.ok(harness.calls.some((c) => c.cmd === "entry_threads"));
      });
    });
  });

  it("a failed write gives the composer its text back", async () => {
    await withHarness(async (harness) => {
      const ctx = await ok(harness, "context_create", { input: { title: "Soon gone" } });
      await openMain(harness, async (page) => {
        await openContext(page, "Soon gone");
        // Archived elsewhere: the program refuses new thoughts, the page does not know yet.
        await ok(harness, "context_archive", { id: ctx.id });
        await write(page, "; keep this");
        await until("the error toast", async () => (await page.locator(".qm-toast[data-kind=error]").count()) > 0);
        const box = page.locator("[data-testid=composer] textarea");
        await until("the text back", async () => (await box.inputValue()) === "keep this");
        assert.equal(await page.locator("[data-testid=composer] .qm-mark-chip").textContent(), "Insight ×");
        const stored = await page.evaluate((id) => localStorage.getItem(`qm.note.${id}`), ctx.id);
        assert.deepEqual(JSON.parse(stored), { qm: 1, text: "keep this", mark: "insight" });
      });
    });
  });

  it("a stream of 1,000 thoughts loads older pages as the reader scrolls up and keeps the place", async () => {
    await withHarness(async (harness) => {
      const ctx = await ok(harness, "context_create", { input: { title: "Long" } });
      for (let i = 0; i < 1000; i++) {
        await ok(harness, "entry_add", { input: { context_id: ctx.id, kind: "thought", body: `thought ${String(i).padStart(4, "0")}` } });
      }
      await openMain(harness, async (page) => {
        await openContext(page, "Long");
        const stream = page.locator("[data-testid=context-panel][data-primary] [data-testid=stream]");
        await until("the newest page", async () => (await thoughts(page).count()) === 100);
        assert.equal((await thoughts(page).allTextContents()).at(-1), "thought 0999");
        const pages = () => harness.calls.filter((c) => c.cmd === "stream_page" && c.args.query.before).length;
        for (let round = 1; round <= 3; round++) {
          // The first thought on screen, and where it sits, before the older page arrives.
          const anchor = await stream.evaluate((box) => {
            box.scrollTop = 0;
            const top = box.getBoundingClientRect().top;
            const el = [...box.querySelectorAll("[data-item]")].find((x) => x.getBoundingClientRect().bottom > top);
            return { key: el.dataset.key, at: el.getBoundingClientRect().top - top };
          });
          await until(`older page ${round}`, async () => pages() >= round && (await thoughts(page).count()) === Math.min(300, 100 * (round + 1)));
          await page.waitForTimeout(150);
          const now = await stream.evaluate((box, key) => {
            const el = box.querySelector(`[data-key="${key}"]`);
            return el ? el.getBoundingClientRect().top - box.getBoundingClientRect().top : null;
          }, anchor.key);
          assert.notEqual(now, null, "the anchor stays loaded");
          assert.ok(Math.abs(now - anchor.at) <= 2, `round ${round}: the thought moved from ${anchor.at} to ${now}`);
        }
        // Three older pages on a window of 100 keep 300 roots and offer newer ones again.
        const texts = await thoughts(page).allTextContents();
        assert.equal(texts.length, 300);
        assert.equal(texts[0], "thought 0600");
        assert.equal(texts.at(-1), "thought 0899");
        await page.getByRole("button", { name: "Jump to latest" }).click();
        await until("the live end", async () => (await thoughts(page).allTextContents()).at(-1) === "thought 0999");
      });
    });
  });
});
