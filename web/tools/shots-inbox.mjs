// Screenshots of the Inbox with a tree of 30 tasks, and of a context's attached pictures with
// the viewer; called once per theme by screenshot.mjs with its helpers.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { png } from "../e2e/png.mjs";

const TASKS = [
  ["Plan the vegetable beds", [["Measure the south bed", []], ["Order seeds", [["Tomatoes: two kinds", []], ["Beans", []]]], ["Buy compost", []]]],
  ["Fix the fence\nThe north side leans after the storm; two posts need replacing.", [["Ask the neighbour about the shared side", []], ["Get posts from the timber yard", []]]],
  ["Call the plumber about the outdoor tap", []],
  ["Renew the library card", []],
  ["Prepare the quarterly report", [["Collect the numbers", [["Sales by region", []], ["Costs", []]]], ["Draft the summary", []], ["Send to Ana for review", []]]],
  ["Book the dentist", []],
  ["Read “Soil and its life”", [["Chapter 3 notes", []]]],
  ["Clean the gutters", []],
  ["Write to the school about the trip", []],
  ["Sort the photos from spring", [["Pick twenty for the album", []], ["Back them up", []]]],
  ["Return the borrowed ladder", []],
  ["Plan the weekend", [["Saturday market", []], ["Visit grandma", []]]],
  ["Oil the bike chain", []],
];

async function makeTasks(call) {
  let n = 0;
  // A new top-level task goes first and a new subtask last: make the top level from its end.
  const make = async (list, parent) => {
    for (const [text, children] of parent ? list : [...list].reverse()) {
      const c = await call("capture_create", { input: { text, source: "app", ...(parent ? { parent_id: parent } : {}) } });
      n++;
      await make(children, c.id);
    }
  };
  await make(TASKS, null);
  const all = (await call("capture_list", { filter: { state: "inbox", limit: -1 } })).map((v) => v.capture);
  const id = (text) => all.find((c) => c.text.startsWith(text)).id;
  await call("capture_update", { id: id("Measure the south bed"), patch: { step: "done" } });
  await call("capture_update", { id: id("Order seeds"), patch: { step: "in_progress" } });
  await call("capture_update", { id: id("Fix the fence"), patch: { priority: true } });
  await call("capture_update", { id: id("Collect the numbers"), patch: { step: "in_progress" } });
  for (const t of ["Renew the library card", "Clean the gutters", "Sales by region"]) await call("capture_update", { id: id(t), patch: { step: "done" } });
  await call("capture_update", { id: id("Book the dentist"), patch: { step: "done", priority: true } });
  await call("capture_edit", { id: id("Write to the school"), text: "Write to the school about the May trip" });
  return n;
}

export async function inboxShots({ s, call, shot, tag, pause }) {
  const q = JSON.stringify;
  if (tag === "light") {
    const n = await makeTasks(call);
    if (n !== 30) throw new Error(`the example Inbox has ${n} tasks, not 30`);
    // Two tasks folded, so that the Done section shows too; the Inbox reads the set when the page loads.
    const all = (await call("capture_list", { filter: { state: "inbox", limit: -1 } })).map((v) => v.capture);
    const folded = ["Prepare the quarterly report", "Sort the photos from spring"].map((t) => all.find((c) => c.text === t).id);
    await s.run(`localStorage.setItem("qm.inbox.collapsed", ${q(JSON.stringify(folded))}); location.reload(); return true;`).catch(() => undefined);
    await pause(1500);
    await s.until("the page again", `return !!document.querySelector('nav[aria-label="Views"]');`);
  }
  await s.run(`document.querySelector('nav[aria-label="Views"] button[title^="Inbox"]').click(); return true;`);
  // Every task but the seven under the two folded ones.
  await s.until("the Inbox", `return document.querySelectorAll("[data-task-row]").length === 23;`);
  await s.run(`document.querySelector("[data-testid=inbox-list]").scrollTop = 0; return true;`);
  await shot(`inbox-${tag}`);
  // Several selected, with the bulk bar.
  await s.run(`
    const rows = [...document.querySelectorAll("[data-task-row]")];
    rows[1].click();
    rows[3].dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true }));
    return true;`);
  await s.until("the bulk bar", `return !!document.querySelector("[data-testid=inbox-bulk]");`);
  await shot(`inbox-selected-${tag}`);
  await s.run(`document.querySelector("[data-testid=inbox-bulk] [aria-label='Clear the selection']").click(); return true;`);

  // A context's pictures in its stream, and the viewer.
  if (tag === "light") {
    const ctx = await call("context_create", { input: { title: "Kitchen redesign" } });
    await call("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "The two layouts the designer sent, and a sketch of the window wall." } });
    for (const [name, w, h, a, b] of [
      ["Layout A.png", 1200, 800, [222, 196, 160], [120, 150, 120]],
      ["Window wall sketch.png", 640, 900, [190, 205, 225], [90, 110, 160]],
    ]) {
      const bytes = png(w, h, a, b).toString("base64");
      await s.run(`const b = Uint8Array.from(atob(${q(bytes)}), (c) => c.charCodeAt(0)); const put = await window.__QM__.invoke("blob_put", b); return await window.__QM__.invoke("ref_attach_blob", { context_id: ${q(ctx.id)}, sha256: put.sha256, name: ${q(name)} });`);
    }
    const folder = mkdtempSync(join(tmpdir(), "qm-shots-files-"));
    const notes = join(folder, "Measurements.txt");
    writeFileSync(notes, "Window wall: 3.2 m\nSink to corner: 1.1 m\n");
    await call("ref_add_attachments", { context_id: ctx.id, paths: [notes] });
    rmSync(folder, { recursive: true, force: true });
  }
  await s.run(`document.querySelector('nav[aria-label="Views"] button[title^="Working"]').click(); return true;`);
  await openRow(s, "Kitchen redesign");
  await s.until("the thumbnails", `return [...document.querySelectorAll("[data-testid=thumbnail]")].filter((i) => i.complete && i.naturalWidth > 0).length === 2;`, 30_000);
  await s.run(`document.querySelector("[data-testid=stream]").scrollTop = 1e6; return true;`);
  await shot(`files-${tag}`);
  await s.run(`document.querySelector("[data-testid=file-row] .qm-thumb").click(); return true;`);
  await s.until("the viewer", `const i = document.querySelector("[data-testid=viewer-image]"); return !!i && i.complete && i.naturalWidth > 0;`);
  await pause(200);
  await shot(`viewer-${tag}`);
  await s.run(`document.querySelector(".qm-dialog [aria-label=Close]")?.click(); return true;`);
  // The passes after this one expect the garden.
  await openRow(s, "Spring garden");
}

async function openRow(s, title) {
  await s.until(`the row of ${title}`, `const r = [...document.querySelectorAll("[data-testid=context-row]")].find((x) => x.textContent.startsWith(${JSON.stringify(title)})); r?.click(); return !!r;`);
  await s.until(`${title} open`, `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value.startsWith(${JSON.stringify(title)});`);
}
