// End-to-end: the conversion dialog in Chromium against qm-dispatch and the stand-in provider:
// allowing the connection, the preview, a streamed conversion stopped and resumed into a draft,
// a notebook updated with another context answered for, a provider's refusal in the dialog's
// words, and the form without a usable connection.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain, until } from "./common.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { FAKE_KEY, allowContext, setupConnection } from "./ai-setup.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { dispatch, dist, missing } = suite;
let fake;

before(async () => {
  if (missing) return;
  fake = await startFakeProvider({ key: FAKE_KEY });
  // qm-dispatch reads it when it starts: every harness of this file sends to the stand-in.
  process.env.QM_AI_BASE_URL = fake.url;
});
after(async () => {
  await fake?.close();
});

async function withVault({ connection = true } = {}, fn) {
  const harness = await startHarness({ dispatch, dist });
  try {
    const call = (cmd, args) => ok(harness, cmd, args);
    const conn = connection ? await setupConnection(call) : null;
    const ctx = (await call("context_create", { input: { title: "Garden" } })).id;
    for (const body of ["Tomatoes go in the south bed", "Water them every morning"]) await call("entry_add", { input: { context_id: ctx, kind: "thought", body } });
    await openMain(suite.browser, harness, async (page, problems) => {
      await fn({ page, harness, call, ctx, conn, problems });
    });
  } finally {
    await harness.close();
  }
}

const dialog = (page) => page.getByTestId("convert-dialog");

async function openConvert(page) {
  await openContext(page, "Garden");
  await page.getByRole("button", { name: "Context actions" }).click();
  await page.getByRole("menuitem", { name: "Convert to notebook…" }).click();
  await dialog(page).waitFor();
}

const text = (loc) => loc.evaluate((el) => el.textContent);

describe("the conversion dialog", { skip: missing ?? false }, () => {
  it("allows the connection, previews, streams, stops and resumes into a draft that the dialog opens on again", async () => {
    await withVault({}, async ({ page, call, ctx, conn, problems }) => {
      await openConvert(page);
      const d = dialog(page);
      assert.equal(await text(d.locator(".qm-dialog-desc")), "An AI provider writes a notebook from this context; you review the draft before anything is saved.");
      const reach = `A program on this computer. It may pass your text on. ${fake.url}`;
      await until("the reach line", async () => (await text(d.getByTestId("convert-reach"))) === reach);
      const notice = d.getByTestId("convert-permission");
      await notice.waitFor();
      assert.equal(await text(notice.locator("strong")), "AI is off for “Garden”.");
      await notice.getByRole("button", { name: "Turn AI on and allow “Test provider”" }).click();

      const sent = d.getByTestId("convert-sent");
      await sent.waitFor();
      assert.equal(
        await text(sent.locator("p").first()),
        "2 thoughts, 0 answers, 0 notebook notes, 0 links and the context’s own fields: about 31 tokens, to fake-model.",
      );
      assert.equal(await text(sent.locator("p").nth(1)), "It fits in one request.");
      const setting = await call("ai_setting", { context_id: ctx });
      assert.equal(setting.enabled, true);
      assert.deepEqual(setting.destinations.map((x) => x.connection_id), [conn]);
      assert.equal(await text(d.getByTestId("convert-material")), "Material: whole contexts ▸");

      // The first request stalls after its first pieces: the running view shows them arriving.
      fake.script({ stall: true, pieces: 2 });
      const asked = fake.replies().length;
      await d.getByTestId("convert-start").click();
      await d.getByTestId("convert-running").waitFor();
      await until("characters received", async () => /^\d+ characters received$/.test((await text(d.getByTestId("convert-chars"))) ?? ""));
      assert.equal(await text(d.getByTestId("convert-progress")), "Writing the notebook · request 1 of 1");
      assert.equal(await page.evaluate(() => localStorage.getItem("qm.ai.connection")), conn);
      assert.equal(fake.replies().length, asked + 1);
      assert.match(fake.replies().at(-1).body, /Tomatoes go in the south bed/);
      assert.equal(fake.replies().at(-1).headers.authorization, `Bearer ${FAKE_KEY}`);

      await d.getByTestId("convert-stop").click();
      await d.getByTestId("convert-stopped").waitFor();
      assert.equal(await text(d.getByTestId("convert-stopped-line")), "Stopped. You stopped it.");
      assert.equal(await text(d.locator(".qm-dialog-desc")), "Garden · Stopped");
      const resume = d.getByTestId("convert-resume");
      await until("Resume enabled (no questions)", () => resume.isEnabled());
      await resume.click();
      await until("the draft in review", async () => (await text(d.locator(".qm-dialog-desc"))) === "Garden · Draft ready for review", 20_000);
      await d.getByTestId("draft-review").waitFor();

      // Opened again for the same context, the dialog shows that draft, not a new form.
      await d.getByRole("button", { name: "Close" }).click();
      await page.getByRole("button", { name: "Context actions" }).click();
      await page.getByRole("menuitem", { name: "Convert to notebook…" }).click();
      await until("the same draft", async () => (await text(dialog(page).locator(".qm-dialog-desc"))) === "Garden · Draft ready for review");
      assert.equal(await dialog(page).getByTestId("convert-form").count(), 0);
      assert.deepEqual(problems, []);
    });
  });

  it("updates a notebook from its context with a second context added as material, once its question is answered", async () => {
    await withVault({}, async ({ page, call, ctx, conn, problems }) => {
      await allowContext(call, ctx, conn);
      const first = await call("ai_conversion_start", { options: { context_id: ctx }, connection_id: conn });
      await until("the first draft", async () => (await call("ai_conversion_get", { id: first.id })).status === "review", 20_000);
      const notebook = await call("ai_conversion_approve", { id: first.id });
      await call("entry_add", { input: { context_id: ctx, kind: "thought", body: "Mulch the beds in June" } });
      const orchard = (await call("context_create", { input: { title: "Orchard" } })).id;
      await call("entry_add", { input: { context_id: orchard, kind: "thought", body: "Prune the apples in March" } });

      await openContext(page, "Garden");
      await page.getByRole("button", { name: "Context actions" }).click();
      await page.getByRole("menuitem", { name: "Open a notebook…" }).click();
      await page.getByTestId("notebook-picker").getByRole("option", { name: /Garden plan/ }).click();
      await page.getByTestId("notebook-panel").waitFor();
      await page.getByRole("button", { name: "Notebook actions" }).click();
      await page.getByRole("menuitem", { name: "Update from its contexts…" }).click();
      const d = dialog(page);
      await d.waitFor();
      assert.equal(await text(d.locator(".qm-dialog-title")), "Update notebook");
      assert.equal(await d.getByTestId("convert-start-context").inputValue(), ctx);
      const target = d.getByTestId("convert-target");
      await target.waitFor();
      const lines = await target.locator("p").allTextContents();
      assert.match(lines[0], /^Updating “Garden plan”: \d+ notes?$/);
      assert.equal(lines.at(-1), "1 thought was added, changed or deleted in its contexts since it was last updated.");

      await d.getByTestId("convert-material").click();
      await d.getByTestId("convert-add-context").selectOption({ label: "Orchard" });
      const question = d.getByTestId("convert-question");
      await question.waitFor();
      assert.match(await text(question), /^Orchard/);
      assert.equal(await text(d.getByTestId("convert-material")), "Material: whole contexts, 1 more context ▾");
      assert.equal(await text(d.getByTestId("convert-foot-note")), "Answer each question above first.");
      const propose = d.getByTestId("convert-start");
      assert.equal(await propose.textContent(), "Propose changes");
      assert.equal(await propose.isEnabled(), false);
      await question.getByRole("button", { name: "Allow for this conversion" }).click();
      await until("Propose changes enabled", () => propose.isEnabled());
      await propose.click();
      await until("the update's draft", async () => (await text(d.locator(".qm-dialog-desc"))) === "“Garden plan” from Garden · Draft ready for review", 20_000);
      assert.match(fake.replies().at(-1).body, /Prune the apples in March/);
      const view = (await call("ai_conversion_list", { all: false })).find((c) => c.updates);
      assert.equal(view.exploration_id, notebook);
      // The other context's own setting is untouched by the answer.
      assert.equal((await call("ai_setting", { context_id: orchard })).enabled, false);
      assert.deepEqual(problems, []);
    });
  });

  it("shows a provider's refusal in the stopped view's words and goes back to a new form", async () => {
    await withVault({}, async ({ page, ctx, conn, call, problems }) => {
      await allowContext(call, ctx, conn);
      fake.script({ status: 401 });
      await openConvert(page);
      const d = dialog(page);
      const start = d.getByTestId("convert-start");
      await until("Convert enabled", () => start.isEnabled());
      await start.click();
      const line = d.getByTestId("convert-stopped-line");
      await line.waitFor({ timeout: 20_000 });
      assert.equal(await text(line), "Failed. OpenAI answered 401: Incorrect API key provided");
      assert.equal(await text(d.locator(".qm-dialog-desc")), "Garden · Failed");
      await d.getByTestId("convert-new").click();
      await d.getByTestId("convert-form").waitFor();
      await until("the preview again", async () => (await d.getByTestId("convert-sent").count()) === 1);
      assert.deepEqual(problems, []);
    });
  });

  it("without a usable connection says how to add one and opens Settings", async () => {
    await withVault({ connection: false }, async ({ page, problems }) => {
      await openConvert(page);
      const d = dialog(page);
      await d.getByTestId("convert-no-connection").waitFor();
      assert.equal(
        await text(d.getByTestId("convert-no-connection")),
        "No AI connection is ready. Add one in Settings → AI connections (Anthropic, OpenAI, LM Studio or an OpenAI-compatible server), with a model and, where needed, a key.",
      );
      await d.getByRole("button", { name: "Open Settings" }).click();
      await until("the Settings dialog", async () => (await dialog(page).count()) === 0 && (await page.getByRole("dialog").count()) === 1);
      assert.deepEqual(problems, []);
    });
  });
});
