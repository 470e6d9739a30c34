// The screenshots of a draft under review in the conversion dialog: an update of a notebook from
// its context, written by the stand-in provider, with a replacement of a note the user edited
// (its comparison open), a section whose note changed since, one edited here with its comparison
// open, and a new one left out.

const q = (v) => JSON.stringify(v);
const SEEN = "qm.screenshot.draft";

const FIRST = "# Garden plan\n\n## Beds\nThree raised beds along the south wall.\n\n## Watering\nWater every morning.\nUse the drip line.\n\n## Tools\nA spade and a fork.\n";
// An update names the notes it replaces by their tags ({n1} is the first of the notebook's notes).
const UPDATE =
  "# Garden plan\n\n## Beds {n1}\nThree raised beds along the south wall, 120 cm wide.\n\n## Watering {n2}\nWater early in the morning.\nUse the drip line.\nCheck the soil with a finger first.\n\n## Tools {n3}\nA spade, a fork and a trowel.\n\n## Compost\nTurn the heap every two weeks.\n";

async function converted(call, pause, options, connectionId) {
  const g = await call("ai_conversion_start", { options, connection_id: connectionId });
  for (let i = 0; i < 200; i++) {
    const d = await call("ai_conversion_get", { id: g.id });
    if (d.status === "review") return d;
    if (d.status !== "running") throw new Error(`the conversion ended ${d.status}: ${d.error}`);
    await pause(100);
  }
  throw new Error("the conversion did not reach its draft");
}

/** The example update, once: a notebook converted from the context, then an update of it. */
async function seed(call, pause, fake, contextId) {
  // The stand-in's connection, which the conversion dialog's shots added and allowed.
  const conn = (await call("ai_settings_get")).connections.find((c) => c.kind === "lm_studio" && c.address.startsWith(fake.url)).id;
  const options = (notebook) => ({ context_id: contextId, answers: [], excluded_notebooks: [], notebook_id: notebook, extra_contexts: [], branches: [], input_notebooks: [] });
  fake.script({ text: FIRST });
  const first = await converted(call, pause, options(null), conn);
  const nb = await call("ai_conversion_approve", { id: first.id });
  const notes = Object.fromEntries((await call("exploration_get", { id: nb })).notes.map((n) => [n.title, n]));
  const save = async (n, body) => {
    const cur = await call("exploration_note_get", { id: n.id });
    await call("exploration_note_save", { id: n.id, patch: { body, expected_rev: cur.rev }, settle: true });
  };
  await save(notes.Watering, "Water every morning.\nUse the drip line, 20 minutes.");
  fake.script({ text: UPDATE });
  const update = await converted(call, pause, options(nb), conn);
  await save(notes.Beds, "Three raised beds along the south wall. Lime in autumn.");
  const sections = Object.fromEntries(update.sections.map((s) => [s.title, s]));
  await call("ai_conversion_draft_edit", { edit: { proposal_id: sections.Tools.id, reset: false, body: "A spade, a fork, a trowel and gloves." } });
  await call("ai_conversion_draft_edit", { edit: { proposal_id: sections.Compost.id, reset: false, included: false } });
  return nb;
}

export async function draftShots({ s, call, shot, pause, tag, fake }) {
  const contextId = await s.run(`return document.querySelector("[data-testid=context-panel][data-primary]").dataset.context;`);
  let nb = await s.run(`return localStorage.getItem(${q(SEEN)});`);
  if (!nb) {
    nb = await seed(call, pause, fake, contextId);
    await s.run(`localStorage.setItem(${q(SEEN)}, ${q(nb)}); return true;`);
  }
  // The notebook's panel offers its update, which the dialog opens on the waiting draft.
  await s.run(`[...document.querySelectorAll("[data-testid=context-panel][data-primary] [data-testid=context-notebooks] .qm-fold-toggle")].forEach((t) => t.getAttribute("aria-expanded") !== "true" && t.click()); return true;`);
  await s.until("the notebook's row", `return [...document.querySelectorAll("[data-testid=context-notebooks] .qm-fold-name")].some((b) => b.textContent.includes("Garden plan"));`);
  await s.run(`[...document.querySelectorAll("[data-testid=context-notebooks] .qm-fold-name")].find((b) => b.textContent.includes("Garden plan")).click(); return true;`);
  await s.until("the notebook", `return !!document.querySelector("[data-testid=notebook-panel]");`);
  await s.clickFound(`return document.querySelector("[data-testid=notebook-panel] [aria-label='Notebook actions']");`);
  await s.until("the notebook's menu", `return [...document.querySelectorAll("[role=menuitem]")].some((b) => b.textContent === "Update from its contexts…");`);
  await s.run(`[...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Update from its contexts…").click(); return true;`);
  await s.until("the draft review", `return !!document.querySelector("[data-testid=convert-dialog] [data-testid=draft-review] [data-testid=section-card]");`, 20_000);
  const card = (title) => `[...document.querySelectorAll("[data-testid=draft-review] [data-testid=section-card]")].find((c) => c.querySelector("h3")?.textContent === ${q(title)})`;
  for (const title of ["Watering", "Tools"]) {
    await s.run(`const c = ${card(title)}; (c?.querySelector("[data-testid=section-review-change]") ?? c?.querySelector("[data-testid=section-diff-toggle]"))?.click(); return true;`);
  }
  // The stand-in names notes by the tags of a vault without other notebooks; where the example
  // data holds more, its sections come as new notes and show no comparison.
  await s.until("the comparisons", `return document.querySelectorAll("[data-testid=draft-review] [data-testid=section-diff]").length === 2;`, 5000).catch(() => undefined);
  await pause(300);
  await shot(`draft-review-${tag}`);
  await s.run(`(${card("Tools")} ?? document.querySelector("[data-testid=draft-count]")).scrollIntoView({ block: "start" }); return true;`);
  await shot(`draft-review-lower-${tag}`);
  await s.run(`document.querySelector(".qm-dialog [aria-label=Close]").click(); return true;`);
  await s.until("the dialog closed", `return !document.querySelector(".qm-dialog");`);
}
