// The window as a person meets it, in the real program: quillmere started by WebKitWebDriver under
// Xvfb on a fresh data folder at the default window size, used by pointer and keys.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { png } from "./png.mjs";
import { KEY, programSuite } from "./webdriver.mjs";

const suite = programSuite({ before, after, prefix: "qm-window-" });
let s;

const q = (css) => JSON.stringify(css);
const clickCss = async (css) => s.click(await s.findWhen(css));
const clickText = (text, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(text)}); if (!b) throw new Error("no " + ${q(text)}); b.click(); return true;`);
const command = (cmd, args) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${JSON.stringify(args)});`);
const header = `[data-testid=context-panel][data-primary] .qm-ctx-header`;

/** Whether a pointer at the top edge of the element (2 px in) meets that element. */
const topEdgeFree = (css) =>
  s.run(`const b = document.querySelector(${q(css)}); const r = b.getBoundingClientRect();
         return document.elementFromPoint(r.x + r.width / 2, r.y + 2)?.closest("button") === b;`);

it("the running work timer leaves the header's buttons free, and Escape closes its menu", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await s.raw("POST", "/window/rect", { width: 1200, height: 800 }).catch(() => undefined);
  await s.until("the home view", `return !!document.querySelector("[data-testid=home]");`);
  await command("context_create_and_switch", { title: "Garden" });
  await s.until("Garden open", `return document.querySelector("${header} [data-testid=header-title]")?.value === "Garden";`);

  await clickCss("[data-testid=timer-button]");
  await s.until("the timer's menu", `return !!document.querySelector("[role=menu][aria-label='Work timer'] [role=menuitem]");`);
  await clickText("Start Deep Work", "[role=menu][aria-label='Work timer'] [role=menuitem]");
  await s.until("the timer running", `return document.querySelector("[data-testid=timer-button]")?.getAttribute("aria-label").startsWith("Deep Work · running");`);
  await s.keys(KEY.Escape);
  await s.until("the menu closed", `return !document.querySelector("[role=menu][aria-label='Work timer']");`);
  for (const name of ["Reader mode", "Context actions"]) assert.equal(await topEdgeFree(`${header} [aria-label='${name}']`), true, name);
  await command("work_stop", {});
});

it("the rail's Inbox hands the keys to the list", async () => {
  for (const text of ["Second", "First"]) await command("capture_create", { input: { text, source: "app" } });
  await clickCss("nav[aria-label=Views] .qm-nav-view[title^='Inbox']");
  await s.until("the tasks", `return document.querySelectorAll("[data-task-row]").length === 2;`);
  const focused = `return document.querySelector("[data-task-row][data-focused]")?.textContent ?? "";`;
  const was = await s.run(focused);
  await s.keys("j");
  await s.until("j moved the focus", `${focused.replace("return ", "const f = ")}; return f !== ${q(was)} && f !== "";`);
  // The rows are the tree's items for assistive technology, the focused one its active descendant.
  const items = await s.run(`const l = document.querySelector("[data-testid=inbox-list]");
    return { rows: [...l.querySelectorAll("[data-task-row]")].map((r) => r.getAttribute("role") + ":" + r.getAttribute("aria-level")),
             active: document.getElementById(l.getAttribute("aria-activedescendant") ?? "")?.hasAttribute("data-focused") ?? false };`);
  assert.deepEqual(items, { rows: ["treeitem:1", "treeitem:1"], active: true });
});

it("at the default size every cut title ends in an ellipsis and carries its whole text", async () => {
  await s.keys(KEY.Control, "1");
  const long = "Where the tomatoes go when the summer ends and the beds are cleared for the winter months";
  await command("context_create_and_switch", { title: long });
  await s.until("the long context open", `return document.querySelector("${header} [data-testid=header-title]")?.value === ${q(long)};`);
  await clickCss(`${header} [aria-label='Context actions']`);
  await clickText("New notebook", "[role=menuitem]");
  await s.until("the notebook's title focused", `return document.activeElement === document.querySelector("[data-testid=notebook-title]");`);
  await s.type(await s.find("[data-testid=notebook-title]"), `Notes on ${long.toLowerCase()}`);
  await s.keys(KEY.Enter);
  await s.type(await s.find("[data-testid=note-title]"), `Beds: ${long.toLowerCase()}`);
  await s.run(`document.activeElement.blur(); return true;`);
  const fields = ["[data-testid=header-title]", "[data-testid=notebook-title]", "[data-testid=note-title]", ".qm-tab-title", ".qm-ctx-title"];
  const seen = await s.run(`
    const out = [];
    for (const css of ${JSON.stringify(fields)}) for (const el of document.querySelectorAll(css)) {
      const text = el.value ?? el.textContent;
      if (el.scrollWidth <= el.clientWidth + 1) continue;
      out.push({ css, text, ellipsis: getComputedStyle(el).textOverflow === "ellipsis", title: el.title === text });
    }
    return out;`);
  assert.ok(seen.some((f) => f.css === "[data-testid=header-title]"), "the long title is cut at this size");
  for (const f of seen) assert.deepEqual(f, { ...f, ellipsis: true, title: true });
});

it("a menu goes by the keys: Enter opens it, the arrows move, Enter chooses, Escape closes it onto its button and Tab leaves it", async () => {
  const button = `document.querySelector(${q(`${header} [aria-label='Context actions']`)})`;
  const state = `const m = document.querySelector("[role=menu]"); const a = document.activeElement; const b = ${button};
    return { open: !!m, items: m ? [...m.querySelectorAll("[role=menuitem]")].map((x) => x.textContent) : [],
             focus: a === b ? "button" : m?.contains(a) ? a.textContent : (b.compareDocumentPosition(a) & Node.DOCUMENT_POSITION_FOLLOWING) ? "after" : "elsewhere" };`;
  const now = () => s.run(state);
  await s.run(`${button}.focus(); return true;`);
  await s.keys(KEY.Enter);
  await s.until("the menu open", `return !!document.querySelector("[role=menu]");`);
  const { items, focus } = await now();
  assert.ok(items.length > 3 && items[0] === "Build prompt…", items.join("|"));
  assert.equal(focus, items[0], "the first item takes the focus");
  await s.keys(KEY.ArrowDown);
  await s.keys(KEY.ArrowDown);
  assert.equal((await now()).focus, items[2]);
  await s.keys(KEY.ArrowUp);
  assert.equal((await now()).focus, items[1]);
  await s.keys(KEY.Escape);
  await s.until("the menu closed", `return !document.querySelector("[role=menu]");`);
  assert.deepEqual(await now(), { open: false, items: [], focus: "button" });

  // Down on the button opens the menu too; Tab leaves it for what follows the button.
  await s.keys(KEY.ArrowDown);
  await s.until("the menu open again", `return !!document.querySelector("[role=menu]");`);
  await s.keys(KEY.Tab);
  await s.until("the menu closed by Tab", `return !document.querySelector("[role=menu]");`);
  assert.equal((await now()).focus, "after");

  // Enter on an item chooses it.
  await s.run(`${button}.focus(); return true;`);
  await s.keys(KEY.Enter);
  await s.until("the menu open a third time", `return !!document.querySelector("[role=menu]");`);
  for (let i = 0; i < items.indexOf("Edit history"); i++) await s.keys(KEY.ArrowDown);
  assert.equal((await now()).focus, "Edit history");
  await s.keys(KEY.Enter);
  await s.until("the history dialog", `return !!document.querySelector(".qm-dialog") && !document.querySelector("[role=menu]");`);
  await s.keys(KEY.Escape);
  await s.until("the dialog closed", `return !document.querySelector(".qm-dialog");`);
});

it("a thought's link chips start under its text, and a toast leaves the composer's hints readable", async () => {
  const ctx = await command("context_create_and_switch", { title: "Shed" });
  const a = await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "Oil the hinges" } });
  const b = await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "Buy a new padlock" } });
  await command("link_add", { input: { from_type: "entry", from_id: a.id, to_type: { entry: null }, to_id: b.id, relation: "related" } });
  const inA = `document.querySelector(${q(`[data-testid=context-panel][data-primary] .qm-thought[data-entry="${a.id}"]`)})`;
  await s.until("the chip", `return !!${inA}?.querySelector(".qm-thought-links .qm-chip");`);
  const lefts = await s.run(`const t = ${inA}; return [t.querySelector(".qm-thought-body").getBoundingClientRect().left, t.querySelector(".qm-thought-links .qm-chip").getBoundingClientRect().left];`);
  assert.ok(Math.abs(lefts[0] - lefts[1]) <= 2, `text at ${lefts[0]}, chip at ${lefts[1]}`);

  // Archiving another context says so in a toast, above the composer and its hints.
  await s.clickFound(`const row = [...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.querySelector(".qm-ctx-title")?.textContent === "Garden"); return row.parentElement.querySelector("[aria-label='Move or archive']");`);
  await clickText("Archive", "[role=menuitem]");
  await s.until("the toast", `return !!document.querySelector(".qm-toast");`);
  const gap = await s.run(`const t = document.querySelector(".qm-toasts").getBoundingClientRect(); const c = document.querySelector("[data-testid=context-panel][data-primary] [data-testid=composer]").getBoundingClientRect(); return c.top - t.bottom;`);
  assert.ok(gap >= 0, `the toasts reach ${-gap} px into the composer`);

  // A context's first version is one saved version.
  await clickCss(`${header} [aria-label='Context actions']`);
  await clickText("Edit history", "[role=menuitem]");
  const count = await s.until("the count", `return document.querySelector(".qm-dialog .qm-foot-left")?.textContent;`);
  assert.match(count, /^(1 saved version|([02-9]|\d\d+) saved versions)$/);
  await s.keys(KEY.Escape);
});

it("the dark theme draws highlighted text and unticked boxes readably", async () => {
  await s.run(`localStorage.setItem("qm.theme", "paper-dark"); setTimeout(() => location.reload(), 0); return true;`);
  await new Promise((r) => setTimeout(r, 500));
  await s.until("the page again", `return !!document.querySelector(".qm-working") && document.documentElement.classList.contains("dark");`, 20_000);
  const ctx = await command("context_create_and_switch", { title: "Dark garden" });
  const t = await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "Cover the seedlings tonight\n\n- [ ] fleece\n- [x] pegs" } });
  await command("highlight_add", { entry_id: t.id, start: 0, end: 5, color: "yellow" });
  await s.until("the highlight", `return !!document.querySelector("[data-testid=context-panel][data-primary] mark[data-hl]");`);
  const drawn = await s.run(`const m = document.querySelector("[data-testid=context-panel][data-primary] mark[data-hl]");
    const box = document.querySelector("[data-testid=context-panel][data-primary] .qm-thought-body input[type=checkbox]:not(:checked)");
    const st = getComputedStyle(box);
    return { mark: getComputedStyle(m).color === getComputedStyle(m.parentElement).color, box: st.appearance === "none" || st.webkitAppearance === "none", ground: st.backgroundColor };`);
  assert.deepEqual(drawn, { mark: true, box: true, ground: "rgba(0, 0, 0, 0)" });
  await s.run(`localStorage.removeItem("qm.theme"); return true;`);
});

it("a thought's time keeps clear of its tick, with a notebook open beside the stream too", async () => {
  await s.keys(KEY.Control, "1");
  const ctx = await command("context_create_and_switch", { title: "Orchard" });
  const t = await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "Prune the apple trees in March" } });
  await command("entry_add", { input: { context_id: ctx.id, kind: "action", body: "Order grease bands" } });
  await command("exploration_create", { thought_id: t.id });
  const rows = `[...document.querySelectorAll("[data-testid=context-panel][data-primary] .qm-thought")].filter((t) => t.querySelector(":scope > .qm-thought-line > .qm-thought-time"))`;
  await s.until("the thoughts", `return ${rows}.length === 2;`);
  // The time's text, not its box: the text is what runs over when the column is too narrow.
  const gaps = () =>
    s.run(`return ${rows}.map((t) => {
      const r = document.createRange(); r.selectNodeContents(t.querySelector(".qm-thought-time"));
      return Math.round(t.querySelector(".qm-marker").getBoundingClientRect().left - r.getBoundingClientRect().right);
    });`);
  for (const gap of await gaps()) assert.ok(gap >= 4, `the time ends ${gap} px before the tick`);
  await s.clickFound(`return document.querySelector(${q(`.qm-thought[data-entry="${t.id}"] .qm-notebook-chip`)});`);
  await s.until("the notebook beside", `return !!document.querySelector("[data-testid=notebook-panel]") && document.querySelector("[data-testid=context-panel][data-primary]").getBoundingClientRect().width <= 480;`);
  for (const gap of await gaps()) assert.ok(gap >= 4, `beside the notebook the time ends ${gap} px before the tick`);
});

it("the theme chooser is one stop for Tab, and the arrow keys move through the themes and choose", async () => {
  await s.run(`localStorage.setItem("qm.theme", "paper-light"); setTimeout(() => location.reload(), 0); return true;`);
  await new Promise((r) => setTimeout(r, 500));
  await s.until("the page again", `return !!document.querySelector(".qm-working") && document.documentElement.dataset.theme === "paper-light";`, 20_000);
  await s.keys(KEY.Control, ",");
  await s.until("Settings", `return !!document.querySelector(".qm-dialog [role=radiogroup][aria-label=Theme]");`);
  const group = `document.querySelector(".qm-dialog [role=radiogroup][aria-label=Theme]")`;
  const state = () =>
    s.run(`const g = ${group}; const radios = [...g.querySelectorAll("[role=radio]")];
      return { checked: radios.filter((r) => r.getAttribute("aria-checked") === "true").map((r) => r.textContent),
               focused: g.contains(document.activeElement) ? document.activeElement.textContent : null,
               stops: radios.filter((r) => r.tabIndex >= 0).length, theme: document.documentElement.dataset.theme };`);
  await s.run(`${group}.querySelector("[aria-checked=true]").focus(); return true;`);
  assert.deepEqual(await state(), { checked: ["Paper Light"], focused: "Paper Light", stops: 1, theme: "paper-light" });
  await s.keys(KEY.ArrowRight);
  await s.until("Paper Dark chosen", `return document.documentElement.dataset.theme === "paper-dark";`);
  assert.deepEqual(await state(), { checked: ["Paper Dark"], focused: "Paper Dark", stops: 1, theme: "paper-dark" });
  await s.keys(KEY.ArrowDown);
  await s.until("glass chosen", `return document.documentElement.dataset.theme === "glass";`);
  assert.deepEqual(await state(), { checked: ["Liquid Glass Light"], focused: "Liquid Glass Light", stops: 1, theme: "glass" });
  await s.keys(KEY.ArrowLeft);
  await s.keys(KEY.ArrowLeft);
  await s.until("back to Paper Light", `return document.documentElement.dataset.theme === "paper-light";`);
  assert.equal(await s.run(`return localStorage.getItem("qm.theme");`), "paper-light");
  // Tab leaves the group at once, for the font's choices.
  await s.keys(KEY.Tab);
  assert.equal(await s.run(`return document.activeElement.closest("[role=radiogroup]")?.getAttribute("aria-label") ?? null;`), "Font");
  await s.keys(KEY.Escape);
  await s.until("Settings closed", `return !document.querySelector(".qm-dialog");`);
  await s.run(`localStorage.removeItem("qm.theme"); return true;`);
});

it("a picture on the X clipboard, pasted with Ctrl+V into the composer, is attached", async () => {
  await s.keys(KEY.Control, "1");
  const ctx = await command("context_create_and_switch", { title: "Pasted pictures" });
  await s.until("the context open", `return document.querySelector("${header} [data-testid=header-title]")?.value === "Pasted pictures";`);
  const dir = mkdtempSync(join(tmpdir(), "qm-paste-"));
  const file = join(dir, "shot.png");
  writeFileSync(file, png(160, 90, [200, 60, 40], [40, 60, 200]));
  // In the foreground, so that it serves the clipboard until this test ends it.
  const xclip = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file], { stdio: "ignore" });
  try {
    await new Promise((r) => setTimeout(r, 300));
    await s.click(await s.findWhen("[data-testid=context-panel][data-primary] [data-testid=composer] textarea"));
    await s.keys(KEY.Control, "v");
    await s.until("the toast", `return [...document.querySelectorAll(".qm-toast")].some((t) => t.textContent === "Screenshot added");`, 20_000);
    const refs = (await command("context_head", { id: ctx.id })).references;
    assert.equal(refs.length, 1, JSON.stringify(refs));
    assert.match(JSON.stringify(refs[0]), /"Screenshot \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.png"/);
    await s.until("its thumbnail", `return !!document.querySelector("[data-testid=context-panel][data-primary] [data-testid=thumbnail]");`, 20_000);
  } finally {
    xclip.kill();
    rmSync(dir, { recursive: true, force: true });
  }
});
