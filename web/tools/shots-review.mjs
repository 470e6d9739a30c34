// The screenshots of reviewing: an AI client's proposal of changes to a notebook, in its panel,
// with a replacement of a note the user edited (its comparison open), a section whose note
// changed since, one edited here with its comparison open, and one left out.

import { callThroughMcp, proposeThroughMcp } from "../e2e/mcp-client.mjs";

const q = (v) => JSON.stringify(v);
const SEEN = "qm.screenshot.proposal";

/** The example proposals, once: a notebook saved from the first, then changes proposed to it. */
async function seed(call, contextId) {
  await call("ai_set_enabled", { context_id: contextId, enabled: true });
  const t = await call("entry_add", { input: { context_id: contextId, kind: "decision", body: "Water the south bed in the mornings only" } });
  const first = await proposeThroughMcp(call, {
    client: "Desk assistant",
    title: "Garden care",
    notes: [
      { title: "Watering", text: "Water the south bed every morning.\nUse the drip line.\nSkip a day after rain.", sources: [t.id] },
      { title: "Soil", text: "Two parts loam, one part compost." },
      { title: "Tools", text: "A spade, a fork and a hose." },
    ],
  });
  await call("ai_conversion_approve", { id: first.proposalId });
  const nb = (await call("ai_conversion_get", { id: first.proposalId })).proposal.notebook_id;
  await call("exploration_set_knowledge", { id: nb, in_knowledge: true });
  const notes = Object.fromEntries((await call("exploration_get", { id: nb })).notes.map((n) => [n.title, n]));
  const save = async (n, body) => {
    const cur = await call("exploration_note_get", { id: n.id });
    await call("exploration_note_save", { id: n.id, patch: { body, expected_rev: cur.rev }, settle: true });
  };
  // The user's own words in Watering: the proposal below may replace them only once accepted.
  await save(notes.Watering, "Water the south bed every morning.\nUse the drip line, 20 minutes.\nSkip a day after rain.");
  const change = await callThroughMcp(first.config.json, "propose_notes", {
    title: "Garden care",
    notebook_id: nb,
    notes: [
      { title: "Watering", replaces: notes.Watering.id, text: "Water the south bed early in the morning.\nUse the drip line.\nSkip a day after rain.\nCheck the soil with a finger first.", sources: [t.id] },
      { title: "Soil", replaces: notes.Soil.id, text: "Two parts loam, one part compost, a handful of grit." },
      { title: "Tools", replaces: notes.Tools.id, text: "A spade, a fork, a hose and a trowel." },
      { title: "Compost", text: "Turn the heap every two weeks." },
    ],
  });
  if (change.isError) throw new Error(change.content.map((c) => c.text).join(""));
  const id = change.structuredContent.proposal_id;
  // Soil changes after the proposal was made: its section can no longer be applied.
  await save(notes.Soil, "Two parts loam, one part compost. Lime in autumn.");
  const sections = Object.fromEntries((await call("ai_conversion_get", { id })).sections.map((s) => [s.title, s]));
  await call("ai_conversion_draft_edit", { edit: { proposal_id: sections.Tools.id, reset: false, body: "A spade, a fork, a hose, a trowel and gloves." } });
  await call("ai_conversion_draft_edit", { edit: { proposal_id: sections.Compost.id, reset: false, included: false } });
  // Out of Knowledge again, so that the Knowledge view's own shots find it as they expect.
  await call("exploration_set_knowledge", { id: nb, in_knowledge: false });
  return id;
}

export async function reviewShots({ s, call, shot, pause, tag }) {
  const contextId = await s.run(`return document.querySelector("[data-testid=context-panel][data-primary]").dataset.context;`);
  let id = await s.run(`return localStorage.getItem(${q(SEEN)});`);
  if (!id) {
    id = await seed(call, contextId);
    await s.run(`localStorage.setItem(${q(SEEN)}, ${q(id)}); return true;`);
  }
  await s.until("the Proposals", `return !!document.querySelector("[data-testid=context-panel][data-primary] [data-testid=context-proposals]");`, 20_000);
  await s.run(`const t = document.querySelector("[data-testid=context-panel][data-primary] [data-testid=context-proposals] .qm-fold-toggle"); if (t.getAttribute("aria-expanded") !== "true") t.click(); return true;`);
  await s.until("the proposal's row", `return [...document.querySelectorAll("[data-testid=proposal-row]")].some((r) => r.textContent.includes("changes to a notebook"));`);
  await s.run(`[...document.querySelectorAll("[data-testid=proposal-row]")].find((r) => r.textContent.includes("changes to a notebook")).click(); return true;`);
  await s.until("the proposal panel", `return !!document.querySelector("[data-testid=proposal-panel] [data-testid=section-card]");`);
  // The panel fills the workspace, the replaced note's comparison and the edited one's open.
  await s.run(`document.querySelector("[data-testid=proposal-panel]").closest(".dv-groupview")?.querySelector("[aria-label='Maximize this panel']")?.click(); return true;`);
  const card = (title) => `[...document.querySelectorAll("[data-testid=proposal-panel] [data-testid=section-card]")].find((c) => c.querySelector("h3")?.textContent === ${q(title)})`;
  await s.run(`${card("Watering")}.querySelector("[data-testid=section-review-change]")?.click(); ${card("Tools")}.querySelector("[data-testid=section-diff-toggle]")?.click(); return true;`);
  await s.until("both comparisons", `return document.querySelectorAll("[data-testid=proposal-panel] [data-testid=section-diff]").length === 2;`);
  await pause(300);
  await shot(`proposal-review-${tag}`);
  await s.run(`${card("Tools")}.scrollIntoView({ block: "start" }); return true;`);
  await shot(`proposal-review-lower-${tag}`);
  await s.run(`document.querySelector("[aria-label='Put this panel back']")?.click(); document.querySelector("[data-testid=proposal-later]")?.click(); return true;`);
  await s.until("the panel closed", `return !document.querySelector("[data-testid=proposal-panel]");`);
}
