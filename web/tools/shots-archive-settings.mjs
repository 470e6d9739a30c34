// The screenshots of a checkpoint, a prompt built from thoughts, the Archive and each page of
// Settings, taken by tools/screenshot.mjs in each theme.

const q = (v) => JSON.stringify(v);

/** Example data for these screenshots, made once: archived contexts, a folder and tasks, a checkpoint. */
async function seed(call) {
  const contexts = await call("context_list", { filter: {} });
  const garden = contexts.find((c) => c.title.startsWith("Spring garden"));
  await call("checkpoint_create", { context_id: garden.id, kind: "manual", note: "Before the big dig" });
  const old = await call("folder_create", { input: { name: "Old projects" } });
  const y2025 = await call("folder_create", { input: { name: "2025", parent_id: old.id } });
  const kitchen = await call("context_create", { input: { title: "Kitchen renovation", folder_id: y2025.id, description: "Cabinets, tiles and the new sink." } });
  await call("entry_add", { input: { context_id: kitchen.id, kind: "decision", body: "Oak cabinets, not painted ones." } });
  await call("context_create", { input: { title: "Reading list", folder_id: old.id } });
  const tax = await call("context_create", { input: { title: "Tax return 2025", description: "Receipts are in the blue folder." } });
  await call("entry_add", { input: { context_id: tax.id, kind: "question", body: "Which receipts count for the home office?" } });
  await call("folder_archive", { id: old.id });
  await call("context_archive", { id: tax.id });
  const ids = [];
  for (const text of ["Call the plumber about the leak under the sink", "Buy new filters for the extractor hood"]) ids.push((await call("capture_create", { input: { text, source: "bar" } })).id);
  await call("capture_update", { id: ids[1], patch: { priority: true } });
  await call("capture_dismiss", { ids });
  const gone = await call("context_create", { input: { title: "Holiday ideas" } });
  await call("context_delete", { id: gone.id });
}

export async function shootArchiveAndSettings({ s, call, shot, click, clickText, closeDialog, pause, tag }) {
  if (tag === "light") await seed(call);

  // A checkpoint, and a prompt built from two thoughts.
  await s.until("the checkpoint row", `return !!document.querySelector("[data-testid=context-panel][data-primary] .qm-cp-row");`);
  await click("[data-testid=context-panel][data-primary] .qm-cp-row");
  await s.until("the checkpoint", `return !!document.querySelector("[data-testid=checkpoint-dialog] .qm-cp-view");`);
  await shot(`checkpoint-${tag}`);
  await closeDialog();
  await s.click(await s.findWhen("[aria-label='Context actions']"));
  await clickText("Build prompt…", "[role=menuitem]");
  await s.until("the prompt bar", `return !!document.querySelector("[data-testid=prompt-bar]");`);
  await s.run(`const chips = [...document.querySelectorAll("[data-testid=context-panel][data-primary] .qm-prompt-chip")]; chips[1].click(); chips[3].click(); return true;`);
  await shot(`prompt-selection-${tag}`);
  await clickText("Generate prompt", "[data-testid=prompt-bar] button");
  await s.until("the prompt dialog", `return !!document.querySelector("[data-testid=build-prompt-dialog] .qm-prompt-choice");`);
  await shot(`build-prompt-${tag}`);
  await clickText("Make a plan", ".qm-prompt-choice");
  await s.until("the prompt", `return !!document.querySelector("[aria-label='Prompt text']");`);
  await shot(`build-prompt-text-${tag}`);
  await closeDialog();
  await clickText("Cancel", "[data-testid=prompt-bar] button");

  // The Archive, with a folder open, and a search.
  await s.run(`document.querySelectorAll(".qm-nav-view")[3].click(); return true;`);
  await s.until("the Archive", `return !!document.querySelector("[data-testid=archive-view] [data-testid=archived-folder]");`);
  await s.run(`const t = document.querySelector("[data-testid=archived-folder] .qm-arch-toggle"); if (t.getAttribute("aria-expanded") !== "true") t.click(); return true;`);
  await shot(`archive-${tag}`);
  await s.run(
    `const i = document.querySelector("[aria-label='Search the Archive']"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, "receipts"); i.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
  );
  await s.until("the match", `return !!document.querySelector("[data-testid=archive-view] [data-testid=snippet]");`);
  await shot(`archive-search-${tag}`);
  await s.run(
    `const i = document.querySelector("[aria-label='Search the Archive']"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, ""); i.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
  );
  await s.run(`[...document.querySelectorAll("[data-testid=archived-folder] button")].find((b) => b.textContent === "Delete…").click(); return true;`);
  await s.until("the delete dialog", `return !!document.querySelector("[data-testid=delete-archived-dialog]");`);
  await shot(`archive-delete-${tag}`);
  await closeDialog();
  await s.run(`document.querySelectorAll(".qm-nav-view")[0].click(); return true;`);

  // Each page of Settings.
  await click("[aria-label=Settings]");
  await s.until("Settings", `return !!document.querySelector("[data-testid=settings-dialog] [data-testid=vault-facts]");`);
  for (const section of ["shortcuts", "zoom", "keys", "build-prompt", "data"]) {
    await s.run(`const el = document.querySelector(${q(`[data-section="${section}"]`)}); const box = el.closest(".qm-dialog-body"); box.scrollTop = el.offsetTop - box.offsetTop; return true;`);
    await pause(200);
    await shot(`settings-${section}-${tag}`);
  }
  await closeDialog();
}
