// Notebooks and Knowledge in the real program: quillmere started by WebKitWebDriver under Xvfb
// on a fresh data folder, with the model's address on a loopback server of this test.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { KEY, barShown, programSuite } from "./webdriver.mjs";

let s;
/** The paths the program asked the model server for. */
const asked = [];

// The program reads the model server's address when it starts: the server runs before it. It
// serves the weights file at its full size in blocks slow enough to watch the progress, but with
// the wrong bytes; then, once `endless` is set, a body that never stops.
const WEIGHTS = 133466304;
let endless = false;
const server = createServer((req, res) => {
  asked.push(req.url);
  const block = Buffer.alloc(8 * 1024 * 1024, 7);
  if (endless) {
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    const more = () => {
      while (res.write(block));
      res.once("drain", more);
    };
    res.on("close", () => res.removeAllListeners("drain"));
    res.on("error", () => undefined);
    more();
    return;
  }
  res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(WEIGHTS) });
  let sent = 0;
  const t = setInterval(() => {
    const n = Math.min(block.length, WEIGHTS - sent);
    res.write(block.subarray(0, n));
    sent += n;
    if (sent === WEIGHTS) {
      clearInterval(t);
      res.end();
    }
  }, 400);
  res.on("close", () => clearInterval(t));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
process.env.QM_EMBED_BASE_URL = `http://127.0.0.1:${server.address().port}`;
/** Where the journey's screenshots go, when asked for. */
const shots = process.env.QM_JOURNEY_SHOTS;
const suite = programSuite({ before, after, prefix: "qm-notebook-" });
after(() => server.close());

const q = (css) => JSON.stringify(css);
const noticeText = () => s.run(`return document.querySelector("[data-testid=knowledge-notice]").textContent;`);
/** The window in the light and the dark theme, when screenshots are asked for. */
async function shoot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const theme of ["paper-light", "paper-dark"]) {
    await s.run(`const r = document.documentElement; r.setAttribute("data-theme", ${q(theme)}); r.classList.toggle("dark", ${q(theme)} === "paper-dark"); return true;`);
    await new Promise((r) => setTimeout(r, 300));
    writeFileSync(join(shots, `${name}-${theme.slice(6)}.png`), Buffer.from(await s.screenshot(), "base64"));
  }
  await s.run(`const r = document.documentElement; r.setAttribute("data-theme", "paper-light"); r.classList.remove("dark"); return true;`);
}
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

  // The model. The two small files are in the model folder at their sizes already: they are
  // counted, not fetched. The weights come at their size with the wrong bytes, and are not kept.
  const folder = join(suite.home, "data", "models", "bge-small-en-v1.5");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "config.json"), Buffer.alloc(743, 32));
  writeFileSync(join(folder, "vocab.txt"), Buffer.alloc(231508, 10));
  await s.keys(KEY.Control, "a");
  await s.keys(KEY.Backspace);
  await s.until("the lists", `return !!document.querySelector("[data-testid=knowledge-notebook]");`);
  await s.until("the model notice", `return !!document.querySelector("[data-testid=knowledge-notice] button");`);
  assert.match(await noticeText(), /^Searching by words only\. Add the search model \(a one-time 134 MB download\) to find sections by meaning too\./);
  await clickText("Add the search model");
  await s.until("the progress past the files already there", `return /^Adding the search model… ([1-9]|[1-9][0-9])% of 134 MB$/.test(document.querySelector("[data-testid=knowledge-notice]")?.textContent ?? "");`, 30_000);
  await shoot("knowledge-downloading");
  await s.until("the failure", `return [...document.querySelectorAll("[data-testid=knowledge-notice] button")].some((b) => b.textContent === "Try again");`, 60_000);
  assert.equal(await noticeText(), "model.safetensors is not the file that was expected, so it was not kept" + "Try again");
  assert.deepEqual(asked, ["/model.safetensors"]);
  assert.equal(existsSync(join(folder, "model.safetensors")), false);
  assert.equal(existsSync(join(folder, "model.safetensors.part")), false);
  await shoot("knowledge-not-kept");

  // Again, from a server that never stops sending: cut off past the file's size, nothing left.
  endless = true;
  await clickText("Try again");
  await s.until("the second failure", `return (document.querySelector("[data-testid=knowledge-notice]")?.textContent ?? "").startsWith("the download of model.safetensors sent more");`, 60_000);
  assert.equal(await noticeText(), "the download of model.safetensors sent more than its 133466304 bytes, so it was not kept" + "Try again");
  assert.deepEqual(asked, ["/model.safetensors", "/model.safetensors"]);
  assert.equal(existsSync(join(folder, "model.safetensors.part")), false);
  await shoot("knowledge-too-long");
});
