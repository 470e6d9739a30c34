// The screenshots of notebooks and Knowledge: a notebook panel beside its context, written and
// read, and the Knowledge view empty, while indexing and with results.

const q = (v) => JSON.stringify(v);

/** Example notebook data, once: three nested notes linked to a thought of the context. */
async function seed(call, contextId) {
  const e = await call("entry_add", { input: { context_id: contextId, kind: "thought", body: "Plan the beds for the new greenhouse" } });
  const nb = await call("exploration_create", { thought_id: e.id });
  await call("exploration_rename", { id: nb, title: "Greenhouse beds", expected_rev: 1 });
  const [first] = (await call("exploration_get", { id: nb })).notes;
  const body =
    "# Layout\n\nThree raised beds along the **south wall**, each 120 cm wide.\n\n- [x] measure the floor\n- [ ] order the timber\n- [ ] fill with compost and loam\n\n> Keep a path wide enough for the wheelbarrow.";
  await call("exploration_note_save", { id: first.id, patch: { title: "Layout", body, expected_rev: first.rev }, settle: true });
  const soil = await call("exploration_note_add", { exploration_id: nb, parent_id: first.id, title: "Soil mix" });
  await call("exploration_note_save", { id: soil.id, patch: { body: "Two parts loam, one part compost, a handful of grit per bed.", expected_rev: soil.rev }, settle: true });
  const water = await call("exploration_note_add", { exploration_id: nb, parent_id: soil.id, title: "Watering" });
  await call("exploration_note_save", { id: water.id, patch: { body: "Drip line on a timer, mornings only.", expected_rev: water.rev }, settle: true });
  await call("exploration_note_add", { exploration_id: nb, parent_id: null, title: "Heating" });
  return nb;
}

// Without the search model the index never reads as under way; for its picture the state the
// window reads is stood in for while the shot is taken.
const INDEXING = {
  model: { state: "ready", downloaded: 133698555, total: 133698555, error: null },
  index: { model: "bge-small-en-v1.5", ready: true, sections: 24, indexed: 9, pending: 15 },
};

export async function notebookShots({ s, call, shot, pause, tag }) {
  const contextId = await s.run(`return document.querySelector("[data-testid=context-panel][data-primary]").dataset.context;`);
  let nb = await s.run(`return localStorage.getItem("qm.screenshot.notebook");`);
  if (!nb) {
    nb = await seed(call, contextId);
    await s.run(`localStorage.setItem("qm.screenshot.notebook", ${q(nb)}); return true;`);
  }
  const showView = (label) => s.run(`[...document.querySelectorAll(".qm-nav-view")].find((b) => b.textContent.includes(${q(label)})).click(); return true;`);

  // The notebook beside its context, writing and reading.
  await s.run(`document.querySelector("[aria-label='Context actions']").click(); return true;`);
  await s.run(`[...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Open a notebook…").click(); return true;`);
  await s.until("the picker", `return [...document.querySelectorAll("[data-testid=notebook-picker] [role=option]")].some((o) => o.textContent.includes("Greenhouse beds"));`);
  await s.run(`[...document.querySelectorAll("[data-testid=notebook-picker] [role=option] button")].find((o) => o.textContent.includes("Greenhouse beds")).click(); return true;`);
  await s.until("the notebook", `return !!document.querySelector("[data-testid=notebook-panel] [data-testid=note-text]");`);
  await s.run(`document.querySelector("[data-testid=notebook-panel] .qm-nb-toggle")?.click(); return true;`);
  await s.run(`document.querySelector("[data-testid=note-text]").blur(); return true;`);
  await shot(`notebook-${tag}`);
  await s.run(`[...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-switch button")].find((b) => b.textContent === "read").click(); return true;`);
  await s.until("read mode", `return !!document.querySelector("[data-testid=note-read]");`);
  await shot(`notebook-read-${tag}`);
  await s.run(`[...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-switch button")].find((b) => b.textContent === "write").click(); return true;`);

  // Knowledge: empty (the notebook taken out for a moment), indexing, and with results.
  await call("exploration_set_knowledge", { id: nb, in_knowledge: false });
  await showView("Knowledge");
  await s.until("the empty list", `return !!document.querySelector("[data-testid=knowledge-empty]");`);
  await shot(`knowledge-empty-${tag}`);
  await call("exploration_set_knowledge", { id: nb, in_knowledge: true });
  await s.until("the notebook listed", `return !!document.querySelector("[data-testid=knowledge-notebook]");`);
  await s.run(
    `const shell = window.__QM__; const real = shell.invoke.bind(shell); window.__qmRealInvoke = real;
     shell.invoke = (cmd, args) => (cmd === "knowledge_state" ? Promise.resolve(${q(INDEXING)}) : real(cmd, args)); return true;`,
  );
  await showView("Working");
  await pause(200);
  await showView("Knowledge");
  await s.until("the indexing notice", `return document.querySelector("[data-testid=knowledge-notice]")?.textContent.startsWith("Indexing");`);
  await shot(`knowledge-indexing-${tag}`);
  await s.run(`window.__QM__.invoke = window.__qmRealInvoke; return true;`);
  await showView("Working");
  await pause(200);
  await showView("Knowledge");
  const field = await s.findWhen("[data-testid=knowledge-search]");
  await s.type(field, "compost");
  await s.until("the results", `return document.querySelectorAll("[data-testid=knowledge-hit]").length > 0;`);
  await shot(`knowledge-results-${tag}`);
  await s.run(`const f = document.querySelector("[data-testid=knowledge-search]"); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set; set.call(f, ""); f.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
  await showView("Working");
  // The notebook panel goes again so that the rest of the pictures show what they always did.
  await s.run(`document.querySelector(".dv-tab .qm-tab-icon")?.closest(".dv-tab") && [...document.querySelectorAll(".qm-tab")].find((t) => t.querySelector(".qm-tab-title")?.textContent === "Greenhouse beds")?.querySelector(".qm-tab-close").click(); return true;`);
  await pause(300);
}
