// End-to-end: reviewing in Chromium against qm-dispatch. An AI client's proposals come through
// qm-mcp as an outside client sends them: opened from the context's Proposals, arranged, edited,
// left out, compared with the note they replace, archived and brought back, saved as a notebook,
// and deleted. A conversion's draft, written by the stand-in provider, is edited, a section left
// out, renamed and approved from the conversion dialog.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { findChromium, launchChromium } from "./browser.mjs";
import { startHarness } from "./harness.mjs";
import { suiteBrowser, ok, openContext, openMain, until } from "./common.mjs";
import { callThroughMcp, proposeThroughMcp } from "./mcp-client.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { FAKE_KEY, allowContext, setupConnection } from "./ai-setup.mjs";

const suite = suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve });
const { missing } = suite;

const panel = (page) => page.getByTestId("proposal-panel");
const cards = (page) => panel(page).getByTestId("section-card");
const card = (page, title) => cards(page).filter({ has: page.getByRole("heading", { name: title, exact: true }) });
const toasts = (page) => page.locator(".qm-toast").allTextContents();
const edits = (harness) => harness.calls.filter((c) => c.cmd === "ai_conversion_draft_edit").map((c) => c.args.edit);

async function withProposal(notes, fn) {
  const harness = await startHarness({ dispatch: suite.dispatch, dist: suite.dist });
  try {
    const call = (cmd, args) => ok(harness, cmd, args);
    const ctx = await call("context_create", { input: { title: "Launch plan" } });
    await call("ai_set_enabled", { context_id: ctx.id, enabled: true });
    const thought = await call("entry_add", { input: { context_id: ctx.id, kind: "decision", body: "Ship the beta on Friday" } });
    const { proposalId: id, config } = await proposeThroughMcp(call, { title: "Launch notes", notes: notes(thought.id) });
    await openMain(suite.browser, harness, async (page, problems) => {
      await page.evaluate(() => {
        window.__edited = [];
        window.addEventListener("qm:draft-edited", (e) => window.__edited.push(e.detail));
      });
      await fn({ page, harness, call, ctx, id, config, thought: thought.id, problems });
    });
  } finally {
    await harness.close();
  }
}

async function openFromContext(page) {
  await openContext(page, "Launch plan");
  const fold = page.getByTestId("context-proposals");
  await fold.getByRole("button", { name: /Proposals/ }).click();
  await fold.getByTestId("proposal-row").first().click();
  await panel(page).waitFor();
}

const order = async (call, id) => (await call("ai_conversion_get", { id })).sections.map((s) => `${s.depth}:${s.edited_title ?? s.title}`).join(",");

describe("reviewing an AI client's proposal", { skip: missing ?? false }, () => {
  it("opened from the context, arranged, edited, left out, archived and brought back, then saved as a notebook", async () => {
    const notes = (thought) => [
      { title: "Beta", text: "The beta ships on Friday.", sources: [thought] },
      { title: "Risks", text: "Late sign-off." },
      { title: "Later", text: "A public launch after the beta." },
    ];
    await withProposal(notes, async ({ page, harness, call, id, problems }) => {
      await openFromContext(page);
      await until("the proposal marked seen", async () => harness.calls.some((c) => c.cmd === "proposal_mark_seen" && c.args.id === id));
      await until("the tab title", async () => (await page.locator(".qm-tab-title").allTextContents()).includes("Proposal: Launch notes"));
      assert.equal(await panel(page).getByText("New", { exact: true }).count(), 0, "seen on opening");
      await panel(page).getByText("From Desk AI, an AI app you allowed to propose notes · a new notebook").waitFor();
      await panel(page).getByRole("button", { name: "Launch plan (started here)" }).waitFor();
      assert.equal(await panel(page).getByTestId("proposal-count").textContent(), "3 of 3 notes will be saved");

      // The first note cannot go up or beneath anything; Risks goes beneath Beta, then Later moves up.
      const beta = card(page, "Beta");
      assert.equal(await beta.getByTestId("section-up").isDisabled(), true);
      assert.equal(await beta.getByTestId("section-indent").isDisabled(), true);
      assert.equal(await beta.getByTestId("section-outdent").isDisabled(), true);
      await card(page, "Risks").getByTestId("section-indent").click();
      await until("Risks beneath Beta", async () => (await order(call, id)) === "0:Beta,1:Risks,0:Later");
      await until("the card indented", async () => (await card(page, "Risks").evaluate((el) => el.style.marginLeft)) === "20px");
      await card(page, "Later").getByTestId("section-up").click();
      await until("Later first", async () => (await order(call, id)) === "0:Later,0:Beta,1:Risks");
      const moves = harness.calls.filter((c) => c.cmd === "proposal_move").map((c) => c.args);
      assert.equal(moves[0].index, 9007199254740991);

      // The sources of Beta name the thought it cites.
      await beta.getByTestId("section-sources").click();
      await beta.getByRole("button", { name: "Decision · Launch plan: Ship the beta on Friday" }).waitFor();
      assert.equal(await card(page, "Later").getByTestId("section-sources").textContent(), "Sources: No sources");

      // Edited: the new title and text are shown, marked, and undone again.
      await beta.getByTestId("section-edit").click();
      await beta.getByTestId("section-title-input").fill("Beta release");
      await beta.getByTestId("section-body-input").fill("The beta ships on Friday at noon.");
      await beta.getByTestId("section-save").click();
      const edited = card(page, "Beta release");
      await edited.getByText("edited by you").waitFor();
      await edited.getByText("The beta ships on Friday at noon.").waitFor();
      // Left out: the count follows.
      await card(page, "Later").getByTestId("section-leave-out").check();
      await until("the count", async () => (await panel(page).getByTestId("proposal-count").textContent()) === "2 of 3 notes will be saved");
      const sections = (await call("ai_conversion_get", { id })).sections;
      const later = sections.find((s) => s.title === "Later");
      const betaId = sections.find((s) => s.title === "Beta").id;
      assert.deepEqual(edits(harness), [
        { proposal_id: betaId, reset: false, title: "Beta release", body: "The beta ships on Friday at noon." },
        { proposal_id: later.id, reset: false, included: false },
      ]);
      assert.equal(later.included, false);
      assert.deepEqual(await page.evaluate(() => window.__edited), [
        { conversionId: id, sectionId: betaId },
        { conversionId: id, sectionId: later.id },
      ]);

      // Archived, it is read-only; brought back, it can be changed again.
      await panel(page).getByTestId("proposal-archive").click();
      await panel(page).getByText("Archived: you can read it, and bring it back to change or save it.").waitFor();
      assert.equal(await panel(page).getByTestId("section-edit").count(), 0);
      assert.equal(await panel(page).getByTestId("section-up").count(), 0);
      assert.equal(await card(page, "Later").getByTestId("section-leave-out").isDisabled(), true);
      await edited.locator(".qm-review-body").dblclick();
      assert.equal(await panel(page).getByTestId("section-title-input").count(), 0, "no editor while archived");
      await panel(page).getByRole("button", { name: "Bring it back" }).click();
      await panel(page).getByTestId("proposal-save").waitFor();

      // Saved: a notebook of the two notes that count, with the edited title.
      await panel(page).getByTestId("proposal-save").click();
      await panel(page).getByText("Saved as a notebook", { exact: true }).waitFor();
      await until("the saved toast", async () =>
        (await toasts(page)).includes("Saved as a notebook. It is under the Notebooks of its contexts: add it to Knowledge, or archive it, from there."),
      );
      const after = await call("ai_conversion_get", { id });
      assert.equal(after.status, "applied");
      const nb = await call("exploration_get", { id: after.proposal.notebook_id });
      assert.deepEqual(nb.notes.map((n) => n.title).sort(), ["Beta release", "Risks"]);
      assert.equal(await panel(page).getByTestId("section-leave-out").count(), 0, "no Leave out once saved");
      await panel(page).getByTestId("proposal-open-notebook").click();
      await page.getByTestId("notebook-panel").waitFor();
      assert.deepEqual(problems, []);
    });
  });

  it("a replacement of a note you edited waits for your look at the change; a deleted proposal closes its panel", async () => {
    const notes = (thought) => [{ title: "Plan", text: "one\ntwo\nthree", sources: [thought] }];
    await withProposal(notes, async ({ page, call, id, config, thought, problems }) => {
      // The first proposal saved makes the notebook; the client then proposes a change to its note.
      await call("ai_conversion_approve", { id });
      const notebook = (await call("ai_conversion_get", { id })).proposal.notebook_id;
      // A client may propose changes only to a notebook filed in Knowledge.
      await call("exploration_set_knowledge", { id: notebook, in_knowledge: true });
      const note = (await call("exploration_get", { id: notebook })).notes[0];
      await call("exploration_note_save", { id: note.id, patch: { body: "one\nmine\nthree", expected_rev: note.rev }, settle: true });
      const change = await callThroughMcp(config.json, "propose_notes", {
        title: "Launch notes",
        notebook_id: notebook,
        notes: [{ title: "Plan", text: "one\ntwo\nfour", replaces: note.id, sources: [thought] }],
      });
      assert.equal(Boolean(change.isError), false, JSON.stringify(change));
      const second = change.structuredContent.proposal_id;

      await openContext(page, "Launch plan");
      const fold = page.getByTestId("context-proposals");
      await fold.getByRole("button", { name: /Proposals/ }).click();
      await fold.getByTestId("proposal-row").filter({ hasText: "changes to a notebook" }).click();
      await panel(page).waitFor();
      const plan = card(page, "Plan");
      await plan.getByText("replaces your edits", { exact: true }).waitFor();
      await plan.getByText("This replaces a note you edited. It is left out unless you look at the change and accept it.").waitFor();
      assert.equal(await plan.getByTestId("section-leave-out").count(), 0, "no Leave out on a protected section");
      assert.equal(await panel(page).getByTestId("proposal-count").textContent(), "0 of 1 note will be saved");
      assert.equal(await panel(page).getByTestId("proposal-save").isDisabled(), true);

      await plan.getByTestId("section-review-change").click();
      const diff = plan.getByTestId("section-diff");
      await diff.waitFor();
      assert.deepEqual(await diff.locator("div").allTextContents(), ["  one", "− mine", "− three", "+ two", "+ four"]);
      await plan.getByTestId("section-accept").click();
      await plan.getByText("Accepted: this change replaces the note you edited (your text stays in its history).").waitFor();
      await until("counted", async () => (await panel(page).getByTestId("proposal-count").textContent()) === "1 of 1 note will be saved");
      await plan.getByTestId("section-keep").click();
      await until("kept out again", async () => (await panel(page).getByTestId("proposal-count").textContent()) === "0 of 1 note will be saved");

      await panel(page).getByTestId("proposal-delete").click();
      await panel(page).getByText("Delete this proposal? Its notes are not saved anywhere. Notebooks already made, and your contexts, are not touched.").waitFor();
      await panel(page).getByTestId("proposal-delete-confirm").click();
      await until("the panel closed", async () => (await panel(page).count()) === 0);
      assert.ok((await toasts(page)).includes("Proposal deleted. Notebooks already made, and your contexts, are untouched."));
      assert.equal((await call("ai_conversion_get", { id: second })).status, "discarded");
      assert.deepEqual(problems, []);
    });
  });
});

describe("reviewing a conversion's draft", { skip: missing ?? false }, () => {
  let fake;
  before(async () => {
    if (missing) return;
    fake = await startFakeProvider({ key: FAKE_KEY });
    process.env.QM_AI_BASE_URL = fake.url;
  });
  after(async () => {
    delete process.env.QM_AI_BASE_URL;
    await fake?.close();
  });

  it("a converted context's draft: a section edited, one left out, the title changed, approved into a notebook", async () => {
    const harness = await startHarness({ dispatch: suite.dispatch, dist: suite.dist });
    try {
      const call = (cmd, args) => ok(harness, cmd, args);
      const conn = await setupConnection(call);
      const ctx = (await call("context_create", { input: { title: "Garden" } })).id;
      for (const body of ["Tomatoes go in the south bed", "Water them every morning"]) await call("entry_add", { input: { context_id: ctx, kind: "thought", body } });
      await allowContext(call, ctx, conn);
      const options = { context_id: ctx, answers: [], excluded_notebooks: [], notebook_id: null, extra_contexts: [], branches: [], input_notebooks: [] };
      const started = await call("ai_conversion_start", { options, connection_id: conn });
      await until("the draft", async () => (await call("ai_conversion_get", { id: started.id })).status === "review", 20_000);
      await openMain(suite.browser, harness, async (page, problems) => {
        await page.evaluate(() => {
          window.__edited = 0;
          window.addEventListener("qm:draft-edited", () => window.__edited++);
        });
        await openContext(page, "Garden");
        await page.getByRole("button", { name: "Context actions" }).click();
        await page.getByRole("menuitem", { name: "Convert to notebook…" }).click();
        const review = page.getByTestId("draft-review");
        await review.waitFor();
        await review.getByText("Draft — not saved yet.").waitFor();
        const card = (title) => review.getByTestId("section-card").filter({ has: page.getByRole("heading", { name: title, exact: true }) });
        assert.equal(await review.getByTestId("draft-count").textContent(), "2 of 2 sections will be written");
        await card("Overview").getByTestId("section-edit").click();
        await card("Overview").getByTestId("section-title-input").fill("Where things grow");
        await card("Overview").getByTestId("section-body-input").fill("Tomatoes go in the south bed, beans by the fence.");
        await card("Overview").getByTestId("section-save").click();
        await card("Where things grow").getByText("edited by you").waitFor();
        await card("Watering").getByTestId("section-leave-out").check();
        await until("the count", async () => (await review.getByTestId("draft-count").textContent()) === "1 of 2 sections will be written");
        await review.getByTestId("draft-title").fill("  Garden beds ");
        await review.getByTestId("draft-title").blur();
        await until("renamed", async () => (await call("ai_conversion_get", { id: started.id })).edited_title === "Garden beds");
        assert.equal(await page.evaluate(() => window.__edited), 2);
        await review.getByTestId("draft-approve").click();
        await until("the dialog closed", async () => (await page.getByTestId("convert-dialog").count()) === 0);
        assert.ok((await page.locator(".qm-toast").allTextContents()).includes("The notebook was created."));
        const nbPanel = page.getByTestId("notebook-panel");
        await nbPanel.waitFor();
        const nb = await nbPanel.getAttribute("data-notebook");
        const got = await call("exploration_get", { id: nb });
        assert.equal(got.title, "Garden beds");
        assert.deepEqual(got.notes.map((n) => [n.title, n.body]), [["Where things grow", "Tomatoes go in the south bed, beans by the fence."]]);
        assert.deepEqual(problems, []);
      });
    } finally {
      await harness.close();
    }
  });
});
