// Notebooks and Knowledge in the real program: quillmere started by WebKitWebDriver under Xvfb
// on a fresh data folder, with the model's address on a loopback server of this test.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, it } from "node:test";
import { KEY, barShown, programSuite } from "./webdriver.mjs";

let s;
/** The paths the program asked the model server for. */
const asked = [];

// The program reads the model server's address when it starts: the server runs before it. A
// server that answers every model file with the wrong bytes, slowly enough to be watched.
const server = createServer((req, res) => {
  asked.push(req.url);
  res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(4 * 65536) });
  let sent = 0;
  const t = setInterval(() => {
    res.write(Buffer.alloc(65536, 7));
    if (++sent === 4) {
      clearInterval(t);
      res.end();
    }
  }, 250);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
process.env.QM_EMBED_BASE_URL = `http://127.0.0.1:${server.address().port}`;
const suite = programSuite({ before, after, prefix: "qm-notebook-" });
after(() => server.close());

const q = (css) => JSON.stringify(css);
const clickCss = async (css) => s.click(await s.findWhen(css));
const clickText = (text, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(text)}); if (!b) throw new Error("no " + ${q(text)}); b.click(); return true;`);
const command = (cmd, args) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${JSON.stringify(args)});`);
const shape = `[...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-row")].map((r) => r.dataset.depth + ":" + r.querySelector(".qm-nb-row-btn").textContent).join()`;
const row = (label) => `[...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-row")].find((r) => r.querySelector(".qm-nb-row-btn").textContent === ${q(label)})`;
const value = (css) => s.run(`return document.querySelector(${q(css)})?.value ?? null;`);

async function addInside(parent, name) {
  await s.until(`the row of ${parent}`, `return !!${row(parent)};`);
  await s.run(`${row(parent)}.querySelector(".qm-nb-row-add").click(); return true;`);
  await s.until(`a note inside ${parent}`, `return document.querySelector("[data-testid=note-title]")?.value === "" && document.activeElement === document.querySelector("[data-testid=note-text]");`);
  await s.type(await s.find("[data-testid=note-title]"), name);
  await s.type(await s.find("[data-testid=note-text]"), `About ${name.toLowerCase()}`);
}

it("a notebook of nested notes, moved with the keys, after a reload, against a second connection, in Knowledge, and the model", async () => {
  s = suite.s;
  const main = await s.to("Quillmere");
  // Wide enough for the notebook's tree beside the context.
  await s.raw("POST", "/window/rect", { width: 1280, height: 800 }).catch(() => undefined);
  await s.until("the home view", `return !!document.querySelector("[data-testid=home]");`);
  const ctx = await command("context_create_and_switch", { title: "Garden" });
  await s.until("Garden open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Garden";`);

  // Three nested notes, the last moved out a level with Alt+Left.
  await clickCss("[aria-label='Context actions']");
  await clickText("New notebook", "[role=menuitem]");
  await s.until("the title focused", `return document.activeElement === document.querySelector("[data-testid=notebook-title]");`);
  await s.type(await s.find("[data-testid=notebook-title]"), "Garden notebook");
  await s.keys(KEY.Enter);
  await s.type(await s.find("[data-testid=note-title]"), "Beds");
  await s.type(await s.find("[data-testid=note-text]"), "Where the beds go");
  // Ctrl+E reads the note and writes it again; Ctrl+S saves it and opens no checkpoint.
  await s.keys(KEY.Control, "e");
  await s.until("read mode", `return document.activeElement === document.querySelector("[data-testid=note-read]");`);
  await s.keys(KEY.Control, "e");
  await s.until("write mode", `return document.activeElement === document.querySelector("[data-testid=note-text]");`);
  await s.type(await s.find("[data-testid=note-text]"), " first");
  await s.keys(KEY.Control, "s");
  await s.until("saved", `return document.querySelector("[data-testid=note-status]")?.textContent === "Saved";`);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(barShown(), false);
  await addInside("Beds", "Soil");
  await addInside("Soil", "Compost");
  await s.until("three nested notes", `return ${shape} === "0:Beds,1:Soil,2:Compost";`);
  await s.run(`${row("Compost")}.querySelector(".qm-nb-row-btn").focus(); return true;`);
  await s.keys(KEY.Alt, KEY.ArrowLeft);
  await s.until("moved out a level", `return ${shape} === "0:Beds,1:Soil,1:Compost";`);
  await s.until("saved", `return document.querySelector("[data-testid=note-status]")?.textContent === "Saved";`);
  await new Promise((r) => setTimeout(r, 800));
  await s.run(`setTimeout(() => location.reload(), 0); return true;`);
  await new Promise((r) => setTimeout(r, 500));
  await s.until("the tree after the reload", `return ${shape} === "0:Beds,1:Soil,1:Compost";`, 20_000);
  assert.equal(await value("[data-testid=notebook-title]"), "Garden notebook");
  const nb = await s.run(`return document.querySelector("[data-testid=notebook-panel]").dataset.notebook;`);
  const notes = (await command("exploration_get", { id: nb })).notes;
  const by = Object.fromEntries(notes.map((n) => [n.title, n]));
  assert.equal(by.Compost.parent_id, by.Beds.id);
  assert.equal(by.Soil.body, "About soil");

  // Compost is typed in while the capture window's bridge (a second connection) changes it.
  await s.run(`${row("Compost")}.querySelector(".qm-nb-row-btn").click(); return true;`);
  await s.until("Compost shown", `return document.querySelector("[data-testid=note-title]")?.value === "Compost";`);
  const text = await s.find("[data-testid=note-text]");
  await s.click(text);
  await s.type(text, ", mine");
  await command("bar_show", { mode: "capture" });
  await s.to("Quick capture");
  const cur = (await s.run(`return await window.__QM__.invoke("exploration_note_get", { id: ${q(by.Compost.id)} });`));
  await s.run(`return await window.__QM__.invoke("exploration_note_save", { id: ${q(by.Compost.id)}, patch: { body: "theirs", expected_rev: ${cur.rev} }, settle: true });`);
  await s.run(`return await window.__QM__.invoke("capture_window_hide", {});`);
  await s.window(main);
  await s.click(text);
  await s.type(text, " and more");
  await s.until("the conflict", `return document.querySelector("[data-testid=notebook-panel] [role=alert]")?.textContent.includes("This note was changed elsewhere while you were writing. Nothing was overwritten.");`);
  const mine = await value("[data-testid=note-text]");
  assert.match(mine, /, mine and more$/);
  assert.equal((await command("exploration_note_get", { id: by.Compost.id })).body, "theirs");
  await clickText("Keep mine");
  await s.until("mine kept", `return (await window.__QM__.invoke("exploration_note_get", { id: ${q(by.Compost.id)} })).body === ${q(mine)};`);

  // Linked to a thought of Garden, the notebook is among Garden's notebooks and is filed in Knowledge.
  const shed = await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "the shed" } });
  const heap = await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: ["compost heap by the shed", "", ...Array.from({ length: 30 }, (_, i) => `- layer ${i + 1}`)].join("\n"), parent_id: shed.id } });
  await clickCss("[aria-label='Notebook actions']");
  await clickText("Link a thought…", "[role=menuitem]");
  await s.type(await s.findWhen("[data-testid=link-thought] input"), "heap");
  await s.until("the thought found", `return [...document.querySelectorAll("[data-testid=link-thought] [role=option]")].some((o) => o.textContent.includes("compost heap by the shed"));`);
  await s.keys(KEY.Enter);
  await s.until("linked", `return [...document.querySelectorAll("[data-testid=link-thought] [role=option]")].some((o) => o.textContent.includes("Linked"));`);
  await clickText("Done");
  await s.until("Garden's notebooks", `return !!document.querySelector("[data-testid=context-notebooks]");`);
  await s.run(`document.querySelector("[data-testid=context-notebooks] .qm-fold-toggle").click(); return true;`);
  await s.until("the list open", `return !!document.querySelector("[data-testid=context-notebooks] .qm-fold-action");`);
  if ((await s.run(`return document.querySelector("[data-testid=context-notebooks] .qm-fold-action").textContent;`)) === "Add to Knowledge") {
    await clickText("Add to Knowledge");
  }
  await s.until("in Knowledge", `return document.querySelector("[data-testid=context-notebooks] .qm-fold-action")?.textContent === "Remove from Knowledge";`);

  // Going to the linked thought (a long one), under a closed branch and far above the end:
  // Garden's stream opens the branch, brings the thought into view below the day's header and
  // lights it. A lower window leaves the stream less room than the folded thought needs.
  for (let i = 1; i <= 40; i++) await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: `later thought ${i}` } });
  const stream = `document.querySelector("[data-testid=context-panel][data-primary] [data-testid=stream]")`;
  await s.until("the later thoughts", `return [...${stream}.querySelectorAll("[data-testid=thought]")].some((t) => t.textContent.includes("later thought 40"));`);
  assert.equal(await s.run(`return !!${stream}.querySelector(${q(`[data-entry="${heap.id}"]`)});`), false);
  await s.raw("POST", "/window/rect", { width: 1280, height: 600 }).catch(() => undefined);
  await clickCss("[data-testid=linked-thoughts] .qm-nb-toggle");
  await clickCss("[data-testid=linked-thoughts] button[title='Go to the thought']");
  await s.until(
    "the thought lit in view",
    `const b = ${stream}; const t = b?.querySelector(${q(`.qm-thought[data-entry="${heap.id}"][data-flash]`)});
     if (!t) return false;
     const br = b.getBoundingClientRect(), tr = t.getBoundingClientRect();
     const day = [...b.querySelectorAll(".qm-day")].map((d) => d.getBoundingClientRect()).filter((d) => d.top <= br.top + 1 && d.bottom > br.top);
     const covered = Math.max(br.top, ...day.map((d) => d.bottom));
     // A thought taller than the room shows its start; a shorter one whole.
     return tr.top >= covered && (tr.bottom <= br.bottom || tr.height > br.bottom - covered);`,
  );

  await s.raw("POST", "/window/rect", { width: 1280, height: 800 }).catch(() => undefined);

  // Found by a word in Knowledge.
  await s.keys(KEY.Control, "3");
  await s.until("the Knowledge view", `return document.activeElement === document.querySelector("[data-testid=knowledge-search]");`);
  await s.type(await s.find("[data-testid=knowledge-search]"), "soil");
  await s.until("the hit", `return [...document.querySelectorAll("[data-testid=knowledge-hit]")].some((h) => h.textContent.includes("Soil in Garden notebook"));`);

  // The model: this version knows no digests for its files and refuses before fetching; with
  // digests, the wrong bytes this server sends are refused after the download's progress.
  await s.run(`document.querySelector("[data-testid=knowledge-search]").value = ""; return true;`);
  await s.until("the model notice", `return !!document.querySelector("[data-testid=knowledge-notice] button");`);
  await clickText("Add the search model");
  await s.until("the failure", `return [...document.querySelectorAll("[data-testid=knowledge-notice] button")].some((b) => b.textContent === "Try again");`, 30_000);
  const notice = await s.run(`return document.querySelector("[data-testid=knowledge-notice]").textContent;`);
  if (asked.length === 0) assert.match(notice, /this version does not know the search model's checksums, so it cannot download it\./);
  else assert.match(notice, /is not the file that was expected, so it was not kept/);
});
