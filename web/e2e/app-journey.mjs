// A first day with the real program: quillmere started by WebKitWebDriver under Xvfb on a fresh
// data folder, used the way a new user would, through the window and the capture bar.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { KEY, programSuite } from "./webdriver.mjs";

const suite = programSuite({ before, after, prefix: "qm-journey-" });
let s;

const q = (css) => JSON.stringify(css);
/** The page's text of the first element matching a selector ("" when none). */
const text = (css) => s.run(`return document.querySelector(${q(css)})?.textContent ?? "";`);
const clickCss = async (css) => s.click(await s.findWhen(css));
const clickText = (text, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(text)}); if (!b) throw new Error("no " + ${q(text)}); b.click(); return true;`);
const command = (cmd, args) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${JSON.stringify(args)});`);
const title = () => s.run(`return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value ?? null;`);
const thought = (body) => `[...document.querySelectorAll("[data-testid=context-panel][data-primary] [data-testid=thought]")].find((t) => t.querySelector(".qm-thought-body")?.textContent === ${q(body)})`;

/** The context list's row of the folder with this name (an expression). */
const folderRow = (name) => `[...document.querySelectorAll("[data-testid=folder-row]")].find((r) => r.querySelector(".qm-folder-name")?.textContent === ${q(name)})`;

/**
 * Drags the element `from` onto `to` (expressions, `to` read once the drag has begun) with the
 * pointer; `during` is run while the button is still held and its answer returned.
 */
// `want`, when given, is waited for (up to 3 s) before the release: the list marks its target on an
// animation frame, which a loaded machine can hold back past the pause.
async function dragTo(from, to, during = "return null;", want = undefined) {
  const a = await s.run(`const r = (${from}).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
  const move = (x, y, duration = 50) => ({ type: "pointerMove", origin: "viewport", x, y, duration });
  const pointer = (actions) => s.raw("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
  await pointer([move(a.x, a.y), { type: "pointerDown", button: 0 }, move(a.x + 4, a.y + 10), move(a.x + 8, a.y + 20)]);
  const b = await s.run(`const r = (${to}).getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
  await pointer([move(b.x, b.y, 200), { type: "pause", duration: 150 }]);
  let seen = await s.run(during);
  for (const end = Date.now() + 3000; want !== undefined && seen !== want && Date.now() < end; ) {
    await new Promise((r) => setTimeout(r, 50));
    seen = await s.run(during);
  }
  await pointer([{ type: "pointerUp", button: 0 }]);
  await s.raw("DELETE", "/actions");
  return seen;
}

async function write(typed, body = typed) {
  const box = await s.findWhen("[data-testid=composer] textarea");
  await s.click(box);
  await s.type(box, typed);
  await s.keys(KEY.Enter);
  await s.until(`“${body}” in the stream`, `return !!(${thought(body)});`);
}

it("a first day: context, thoughts, edits, ticks, undo, filters, history, folders, switching and keys", async () => {
  s = suite.s;
  const main = await s.to("Quillmere");
  await s.until("the home view", `return !!document.querySelector("[data-testid=home]");`);

  // The front door: the home view's button opens the capture bar to name the first context.
  await clickText("Start your first context");
  await s.to("Quick capture");
  await s.until("new mode", `return document.querySelector("[data-testid=capture-bar]")?.dataset.mode === "new";`);
  const field = await s.findWhen("[data-testid=bar-field]");
  await s.type(field, "Garden");
  await s.keys(KEY.Enter);
  await s.until("Started", `return document.querySelector("[data-testid=bar-status]")?.textContent.includes("Started Garden");`);
  await s.window(main);
  await s.until("Garden open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Garden";`);

  // Thoughts, one edited while a second connection (the capture window's bridge) changes it.
  await write("first words");
  await write("[] buy seeds", "buy seeds");
  await write("root of a branch");
  const ids = await s.run(`return Object.fromEntries([...document.querySelectorAll("[data-testid=thought]")].map((t) => [t.querySelector(".qm-thought-body").textContent, t.dataset.entry]));`);
  // Start-up and switching put the caret in the composer a moment later, which closes an
  // editor opened before: edit once the editor keeps the focus.
  let editor;
  for (let i = 0; i < 5 && !editor; i++) {
    await s.run(`${thought("first words")}.querySelector("[data-entry-text]").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`);
    await new Promise((r) => setTimeout(r, 400));
    if (await s.run(`return document.activeElement?.closest("[data-testid=thought-editor]") != null;`)) editor = await s.find("[data-testid=thought-editor] textarea");
  }
  assert.ok(editor, "the editor never kept the focus");
  await s.run(`const t = document.querySelector("[data-testid=thought-editor] textarea"); t.select(); return true;`);
  await s.type(editor, "my words");
  const bar = await s.to("Quick capture");
  await s.run(`return await window.__QM__.invoke("entry_update", { id: ${q(ids["first words"])}, patch: { body: "their words" } });`);
  await s.window(main);
  await s.click(editor);
  await s.keys(KEY.Enter);
  await s.until("the conflict", `return !!document.querySelector("[data-testid=edit-conflict]");`);
  await clickText("Keep mine");
  await s.until("mine kept", `return !!(${thought("my words")});`);

  // A highlight made by selecting a word, then removed with the caret in it.
  const selectIn = (from, to) =>
    s.run(`const w = document.createTreeWalker(${thought("my words")}.querySelector("[data-entry-text]"), NodeFilter.SHOW_TEXT); let n = w.nextNode(); while (n && !n.textContent.includes("words")) n = w.nextNode();
      const i = n.textContent.indexOf("my words"); const r = document.createRange(); r.setStart(n, i + ${from}); r.setEnd(n, i + ${to});
      const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r); window.dispatchEvent(new MouseEvent("mouseup")); return true;`);
  await selectIn(3, 8);
  await clickCss("[data-testid=highlight-toolbar] [aria-label='Highlight green']");
  await s.until("the highlight", `return ${thought("my words")}.querySelector("mark.qm-hl-green")?.textContent === "words";`);
  assert.equal(await s.run(`return !!document.querySelector("[data-testid=highlight-toolbar]") || !getSelection().isCollapsed;`), false, "the toolbar closed and the selection was cleared");
  await selectIn(5, 5);
  await s.until("Remove offered", `return [...document.querySelectorAll("[data-testid=highlight-toolbar] button")].some((b) => b.textContent === "Remove");`);
  await clickText("Remove", "[data-testid=highlight-toolbar] button");
  await s.until("the highlight removed", `return !${thought("my words")}.querySelector("mark.qm-hl");`);

  // Tick the action: not started → in progress → done.
  await s.run(`${thought("buy seeds")}.querySelector("[role=checkbox]").click(); return true;`);
  await s.until("in progress", `return ${thought("buy seeds")}.dataset.step === "in progress";`);
  await s.run(`${thought("buy seeds")}.querySelector("[role=checkbox]").click(); return true;`);
  await s.until("done", `return ${thought("buy seeds")}.dataset.step === "done";`);

  // A branch under the last thought, deleted from Reader mode and brought back.
  await command("entry_add", { input: { context_id: await s.run(`return document.querySelector("[data-testid=context-panel][data-primary]").dataset.context;`), kind: "thought", body: "a child", parent_id: ids["root of a branch"] } });
  await s.until("the branch toggle", `return !!${thought("root of a branch")}?.querySelector(".qm-branch-toggle");`);
  await s.keys(KEY.Alt, "r");
  await s.until("Reader mode", `return !!document.querySelector("[data-testid=stream][data-reader]");`);
  await s.run(`document.querySelector("[data-testid=stream]").focus(); return true;`);
  for (let i = 0; i < 5; i++) await s.keys(KEY.ArrowDown);
  await s.until("the root marked", `return document.querySelector("[data-marked]")?.dataset.entry === ${q(ids["root of a branch"])};`);
  await s.keys("d");
  await s.until("the delete dialog", `return !!document.querySelector("[data-testid=delete-thought-dialog]");`);
  await clickText("Delete");
  await s.until("deleted", `return !(${thought("root of a branch")});`);
  await s.keys(KEY.Control, "z");
  await s.until("restored", `return !!(${thought("root of a branch")});`);
  await s.keys(KEY.Alt, "r");

  // Filter by kind: tasks only.
  await clickCss("[data-testid=filters-button]");
  await s.until("the bar", `return !!document.querySelector("[data-testid=filter-bar]");`);
  await s.clickFound(`return document.querySelector("[data-testid=filter-bar] [data-chip=actions]");`);
  await s.run(`[...document.querySelectorAll("[role=menuitemradio]")].find((b) => b.textContent.includes("Completed")).click(); return true;`);
  await s.until("only the task", `const t = [...document.querySelectorAll("[data-testid=context-panel][data-primary] [data-testid=thought]")]; return t.length === 1 && t[0].dataset.kind === "action";`);
  await clickText("Clear all filters");
  await s.until("all again", `return document.querySelectorAll("[data-testid=context-panel][data-primary] [data-testid=thought]").length >= 3;`);

  // The history dialog brings back an older header.
  await s.run(`const t = document.querySelector("[data-testid=header-title]"); t.focus(); t.select(); return true;`);
  await s.type(await s.findWhen("[data-testid=header-title]"), "Garden plans");
  await s.keys(KEY.Enter);
  await s.until("the title saved", `return (await window.__QM__.invoke("context_list", { filter: {} })).some((c) => c.title === "Garden plans");`);
  await clickCss("[aria-label='Context actions']");
  await clickText("Edit history", "[role=menuitem]");
  await s.until("two versions", `return document.querySelectorAll("[data-testid=history-row]").length >= 2;`);
  await s.run(`document.querySelectorAll("[data-testid=history-row]")[1].click(); return true;`);
  await clickText("Restore this version");
  await s.until("Garden again", `return document.querySelector("[data-testid=header-title]").value === "Garden";`);

  // A folder, and the context moved into it.
  await clickCss("[aria-label='New folder']");
  const name = await s.findWhen("[aria-label='Folder name']");
  await s.type(name, "Outdoors");
  await s.keys(KEY.Enter);
  await s.until("the folder", `return [...document.querySelectorAll(".qm-folder-name")].some((f) => f.textContent === "Outdoors");`);
  await clickCss("[aria-label='Context actions']");
  await clickText("Move to folder…", "[role=menuitem]");
  // The dialog's search field has the keys, not the menu's button behind it.
  await s.until("the search field focused", `return document.activeElement?.getAttribute("aria-label") === "Search folders";`);
  await s.run(`[...document.querySelectorAll("[data-testid=move-destination]")].find((b) => b.textContent.includes("Outdoors")).click(); return true;`);
  await s.until("moved", `return [...document.querySelectorAll("[role=status], .qm-toast, [data-testid=toast]")].some((t) => t.textContent.includes("Moved “Garden” to Outdoors."));`);

  // Dragging in the context list: a folder into another (held over it while it is closed, which
  // opens it), a folder onto its own child (dimmed, and the drop does nothing), and a context out to
  // the top level.
  await command("folder_create", { input: { name: "Seeds" } });
  await s.until("Seeds listed", `return !!(${folderRow("Seeds")});`);
  const outdoorsOpen = `${folderRow("Outdoors")}.querySelector(".qm-folder-toggle").getAttribute("aria-expanded")`;
  await s.run(`${folderRow("Outdoors")}.querySelector(".qm-folder-toggle").click(); return true;`);
  await s.until("Outdoors closed", `return ${outdoorsOpen} === "false";`);
  const opened = await dragTo(`${folderRow("Seeds")}.querySelector(".qm-folder-toggle")`, folderRow("Outdoors"), `return ${outdoorsOpen};`, "true");
  assert.equal(opened, "true", "holding Seeds over the closed Outdoors opened it");
  await s.until("Seeds inside Outdoors", `return ${folderRow("Outdoors")}.closest(".qm-folder").contains(${folderRow("Seeds")}) && ${folderRow("Seeds")}.style.paddingLeft === "18px";`);
  const refused = await dragTo(`${folderRow("Outdoors")}.querySelector(".qm-folder-toggle")`, folderRow("Seeds"), `return ${folderRow("Seeds")}.dataset.drop + "/" + document.querySelector("[data-testid=drop-top]")?.dataset.drop;`, "refused/refused");
  // Outdoors is at the top level already, so that zone refuses it too.
  assert.equal(refused, "refused/refused");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await s.run(`return ${folderRow("Seeds")}.style.paddingLeft;`), "18px", "Outdoors did not go inside its own folder");
  assert.equal(await s.run(`return !!document.querySelector("[data-testid=drop-top]");`), false, "the header is back after the drag");
  const over = await dragTo(
    `[...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.textContent.includes("Garden"))`,
    `document.querySelector("[data-testid=drop-top]")`,
    `return document.querySelector("[data-testid=drop-top]").dataset.drop + "/" + document.querySelector("[data-testid=context-row][aria-current]").closest(".qm-ctx-row").hasAttribute("data-dragged");`,
    "over/true",
  );
  assert.equal(over, "over/true");
  await s.until("Garden at the top level", `return [...document.querySelectorAll("[role=status], .qm-toast, [data-testid=toast]")].some((t) => t.textContent.includes("Moved “Garden” to the top level."));`);
  assert.equal(await title(), "Garden", "the drag did not switch contexts");

  // Switching: a second context through the bar's switch mode, back with Ctrl+K.
  await s.keys(KEY.Control, "k");
  await s.to("Quick capture");
  await s.until("switch mode", `return document.querySelector("[data-testid=capture-bar]")?.dataset.mode === "switch";`);
  await s.type(await s.findWhen("[data-testid=bar-field]"), "Kitchen");
  await s.until("the new row", `return [...document.querySelectorAll("[data-testid=bar-row]")].some((r) => r.textContent.includes("New context “Kitchen”"));`);
  await s.keys(KEY.Enter);
  await s.window(main);
  await s.until("Kitchen open", `return document.querySelector("[data-testid=header-title]")?.value === "Kitchen";`);
  await s.keys(KEY.Control, "k");
  await s.to("Quick capture");
  await s.until("switch mode again", `return document.querySelector("[data-testid=capture-bar]")?.dataset.mode === "switch";`);
  await s.type(await s.findWhen("[data-testid=bar-field]"), "gard");
  await s.until("the Garden row", `return document.querySelector("[data-testid=bar-row]")?.textContent.startsWith("Garden");`);
  // The field tells a screen reader which row Enter opens.
  const named = `const f = document.activeElement; return f.getAttribute("role") + " " + document.getElementById(f.getAttribute("aria-activedescendant"))?.textContent;`;
  assert.match(await s.run(named), /^combobox Garden/);
  await s.keys(KEY.Enter);
  await s.window(main);
  await s.until("Garden open again", `return document.querySelector("[data-testid=header-title]")?.value === "Garden";`);
  void bar;
});

const zoom = () => s.run(`return localStorage.getItem("qm.zoom");`);
const view = () => s.run(`return document.querySelector(".qm-working")?.dataset.view ?? null;`);
const barMode = async (main) => {
  await s.to("Quick capture");
  const m = await s.run(`return document.querySelector("[data-testid=capture-bar]")?.dataset.mode;`);
  await s.run(`return await window.__QM__.invoke("capture_window_hide", {});`);
  await s.window(main);
  return m;
};

it("every key of the main window once, and a rebound one after a restart", async () => {
  s = suite.s;
  const main = await s.to("Quillmere");
  await s.run(`document.querySelector("[data-testid=header-title]").blur(); document.body.focus(); return true;`);
  // Views and the context list.
  for (const [key, want] of [["2", "inbox"], ["3", "knowledge"], ["4", "archive"], ["1", "working"]]) {
    await s.keys(KEY.Control, key);
    await s.until(`the ${want} view`, `return document.querySelector(".qm-working")?.dataset.view === ${q(want)};`);
  }
  assert.equal(await view(), "working");
  const listShown = () => s.run(`return document.querySelector("[aria-label^='Quillmere:']")?.getAttribute("aria-pressed");`);
  const before = await listShown();
  await s.keys(KEY.Control, "b");
  await s.until("the list toggled", `return document.querySelector("[aria-label^='Quillmere:']")?.getAttribute("aria-pressed") !== ${q(before)};`);
  await s.keys(KEY.Control, "b");
  // Zoom.
  await s.keys(KEY.Control, "=");
  await s.until("zoomed in", `return localStorage.getItem("qm.zoom") === "110";`);
  await s.keys(KEY.Control, "-");
  await s.keys(KEY.Control, "-");
  await s.until("zoomed out", `return localStorage.getItem("qm.zoom") === "90";`);
  await s.keys(KEY.Control, "0");
  await s.until("zoom reset", `return localStorage.getItem("qm.zoom") === null;`);
  assert.equal(await zoom(), null);
  // The capture bar's modes.
  for (const [key, want] of [["n", "new"], ["s", "checkpoint"], ["k", "switch"]]) {
    await s.keys(KEY.Control, key);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await barMode(main), want);
  }
  // Panels: open Kitchen beside, cycle, maximize, close and reopen.
  await s.run(`return await window.__QM__.invoke("context_list", { filter: {} });`);
  await s.clickFound(`const row = [...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.textContent.includes("Kitchen")); return row.parentElement.querySelector("[aria-label='Move or archive']");`);
  await clickText("Open beside", "[role=menuitem]");
  await s.until("two panels", `return document.querySelectorAll("[data-testid=context-panel]").length === 2;`);
  const active = () => s.run(`return document.querySelector(".dv-groupview.dv-active-group [data-testid=context-panel]")?.dataset.panel ?? document.activeElement?.closest("[data-panel]")?.dataset.panel ?? null;`);
  const stateBefore = await s.run(`return JSON.stringify([...document.querySelectorAll(".dv-tab.dv-active-tab")].map((t) => t.textContent));`);
  await s.keys(KEY.F6);
  await s.keys(KEY.Shift, KEY.F6);
  await s.keys(KEY.Control, KEY.ArrowRight);
  await s.keys(KEY.Control, KEY.ArrowLeft);
  void active;
  void stateBefore;
  await s.keys(KEY.Control, KEY.Shift, "m");
  await s.until("maximized", `return !!document.querySelector(".dv-groupview") && [...document.querySelectorAll(".dv-groupview")].filter((g) => g.offsetParent !== null && g.getBoundingClientRect().width > 0).length === 1;`);
  await s.keys(KEY.Control, KEY.Shift, "m");
  await s.until("back", `return [...document.querySelectorAll("[data-testid=context-panel]")].filter((p) => p.getBoundingClientRect().width > 0).length === 2;`);
  await s.keys(KEY.Control, "w");
  await s.until("one panel", `return document.querySelectorAll("[data-testid=context-panel]").length === 1;`);
  await s.keys(KEY.Control, KEY.Shift, "t");
  await s.until("two again", `return document.querySelectorAll("[data-testid=context-panel]").length === 2;`);
  await s.keys(KEY.Control, "w");
  await s.until("one again", `return document.querySelectorAll("[data-testid=context-panel]").length === 1;`);

  // Reader keys: A opens the box below, Space opens the branch, the type keys step, Enter edits.
  await s.keys(KEY.Alt, "r");
  await s.until("Reader mode", `return !!document.querySelector("[data-testid=stream][data-reader]");`);
  await s.run(`document.querySelector("[data-testid=stream]").focus(); return true;`);
  await s.keys(KEY.ArrowUp);
  await s.keys(KEY.ArrowDown);
  await s.until("a mark", `return !!document.querySelector("[data-marked]");`);
  const marked = await s.run(`return document.querySelector("[data-marked]").dataset.entry;`);
  await s.keys(KEY.ArrowRight);
  await s.until("the type stepped", `const t = document.querySelector("[data-marked]"); return t.dataset.kind !== "thought" || !!t.dataset.considered || t.dataset.step;`);
  await s.keys(KEY.ArrowLeft);
  await s.keys("a");
  await s.until("a box", `return !!document.querySelector("[data-testid=below-box], [data-testid=answer-box]");`);
  await s.keys(KEY.Escape);
  await s.run(`document.querySelector("[data-testid=stream]").focus(); return true;`);
  await s.keys(KEY.Space);
  await s.keys(KEY.Enter);
  await s.until("the editor", `return !!document.querySelector("[data-testid=thought-editor]");`);
  await s.keys(KEY.Escape);
  void marked;
  await s.keys(KEY.Alt, "r");

  // A key rebound in this run, and Reader mode turned off just before quitting: after a restart
  // the panel comes back out of Reader mode and the rebound key turns it on and off again.
  await s.run(`localStorage.setItem("qm.shortcuts", JSON.stringify({ readerToggle: "Alt+T" })); return true;`);
  await s.run(`window.__QM__.invoke("app_quit", {}); return true;`).catch(() => undefined);
  await s.end();
  await new Promise((r) => setTimeout(r, 1500));
  s = suite.s = await suite.driver.newSession();
  await s.to("Quillmere");
  await s.until("the stream", `return !!document.querySelector("[data-testid=context-panel][data-primary] [data-testid=stream]");`);
  await s.until("the binding shown after the restart", `return (document.querySelector("[aria-label='Reader mode']")?.title ?? "").includes("(Alt+T)");`);
  assert.equal(await s.run(`return !!document.querySelector("[data-testid=stream][data-reader]");`), false, "Reader mode stays off after the restart");
  await new Promise((r) => setTimeout(r, 1000));
  await s.keys(KEY.Alt, "t");
  await s.until("Reader mode through the rebound key", `return !!document.querySelector("[data-testid=stream][data-reader]");`);
  await new Promise((r) => setTimeout(r, 600));
  assert.equal(await s.run(`return !!document.querySelector("[data-testid=stream][data-reader]");`), true, "Reader mode stays on");
  await s.keys(KEY.Alt, "t");
  await s.until("Reader mode off again", `return !document.querySelector("[data-testid=stream][data-reader]");`);
});
