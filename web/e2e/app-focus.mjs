// Where the keyboard is, in the real program under WebKitWebDriver, driven by real key presses:
// the Inbox takes it at the first opening of fresh windows; every view switch lands it at the
// view's home; dialogs and menus give it back to what opened them; Enter in a title goes on to
// the note's text; and a control replaced by the next state hands it on. Each step is checked by
// what `document.activeElement` is, never by the page's body.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { KEY, exited, programPid, programSuite } from "./webdriver.mjs";

// The model's address is read when the program starts. This server answers a file's request
// and then breaks off without sending it, so that the search model's download is under way for
// a moment and fails, every time.
const server = createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": "743" });
  res.flushHeaders();
  setTimeout(() => res.destroy(), 2500);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
process.env.QM_EMBED_BASE_URL = `http://127.0.0.1:${server.address().port}`;
const suite = programSuite({ before, after, prefix: "qm-focus-" });
after(() => server.close());
let s;

const q = (v) => JSON.stringify(v);
const command = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
/** What has the keyboard, in words a failure can be read by. */
const focused = () =>
  s.run(`const a = document.activeElement;
    if (!a || a === document.body) return "the page's body";
    return a.tagName.toLowerCase() + " " + (a.getAttribute("aria-label") || a.dataset.testid || a.textContent.trim().slice(0, 40));`);
/** Waits until the element a script finds has the keyboard; says what has it instead when it does not. */
async function focusOn(what, find, timeoutMs = 5000) {
  try {
    await s.until(what, `const el = ${find}; return !!el && document.activeElement === el;`, timeoutMs);
  } catch {
    assert.fail(`the keyboard should be on ${what}, it is on ${await focused()}`);
  }
}
const composer = `document.querySelector("[data-testid=context-panel][data-primary] [data-testid=composer] textarea")`;
const inboxList = `document.querySelector("[data-testid=inbox-list]")`;
const activeRow = `${inboxList}?.getAttribute("aria-activedescendant")`;

async function start() {
  s = suite.s ??= await suite.driver.newSession();
  for (let i = 0; ; i++) {
    try {
      await s.to("Quillmere");
      break;
    } catch (e) {
      if (i >= 2) throw e;
    }
  }
  await s.until("the page", `return !!document.querySelector(".qm-working");`, 30_000);
}

/** Quits the program and starts it again on the same data, once the first one has ended. */
async function restart() {
  const pid = programPid(join(suite.home, "data"));
  await s.run(`window.__QM__.invoke("app_quit", {}); return true;`).catch(() => undefined);
  if (pid) await exited(pid);
  await s.end();
  suite.s = null;
  await start();
}

it("the Inbox takes the keyboard at the first opening of every fresh window", async () => {
  await start();
  await command("context_create_and_switch", { title: "Garden" });
  for (const text of ["Mend the fence", "Order seeds"]) await command("capture_create", { input: { text, source: "app" } });
  for (let window = 1; window <= 3; window++) {
    if (window > 1) await restart();
    await focusOn(`the composer of window ${window}`, composer, 15_000);
    await s.keys(KEY.Control, "2");
    await focusOn(`the Inbox's list at its first opening in window ${window}`, inboxList);
    await s.until("the tasks", `return document.querySelectorAll("[data-task-row]").length === 2;`);
    const first = await s.run(`return ${activeRow};`);
    await s.keys("j");
    await s.until(`j moving on in window ${window}`, `const now = ${activeRow}; return !!now && now !== ${q(first)};`);
  }
});

it("every view switch lands the keyboard at the view's home, the marked row in Reader mode", async () => {
  const steps = [
    [["2"], "the Inbox's list", inboxList],
    [["1"], "the composer", composer],
    [["3"], "Knowledge's search field", `document.querySelector("[data-testid=knowledge-search]")`],
    [["1"], "the composer", composer],
    [["4"], "the Archive", `document.querySelector("[data-testid=archive-view]")`],
    [["2"], "the Inbox's list", inboxList],
    [["1"], "the composer", composer],
  ];
  for (const [[key], what, find] of steps) {
    await s.keys(KEY.Control, key);
    await focusOn(`${what} after Ctrl+${key}`, find);
  }
  // Reader mode: the stream that holds the mark takes the keyboard, there and on coming back.
  await command("entry_add", { input: { context_id: (await command("context_list", { filter: {} }))[0].id, kind: "thought", body: "Paint the shed" } });
  const stream = `document.querySelector("[data-testid=context-panel][data-primary] [data-testid=stream][data-reader]")`;
  await s.keys(KEY.Alt, "r");
  await focusOn("the stream in Reader mode", stream);
  await s.until("a marked row", `return !!document.querySelector("[data-marked]");`);
  await s.keys(KEY.Control, "2");
  await focusOn("the Inbox's list", inboxList);
  await s.keys(KEY.Control, "1");
  await focusOn("the stream in Reader mode, back from the Inbox", stream);
  await s.keys(KEY.Alt, "r");
  await s.until("Reader mode off", `return !document.querySelector("[data-testid=stream][data-reader]");`);
  await s.keys(KEY.Control, "2");
  await s.keys(KEY.Control, "1");
  await focusOn("the composer, Reader mode off", composer);
});

it("dialogs and menus give the keyboard back to what opened them", async () => {
  await focusOn("the composer", composer);
  await s.keys(KEY.Control, ",");
  await s.until("Settings", `return !!document.querySelector("[data-testid=settings-dialog]");`);
  await s.keys(KEY.Escape);
  await s.until("Settings closed", `return !document.querySelector("[data-testid=settings-dialog]");`);
  await focusOn("the composer, after Escape closed Settings", composer);

  // A menu opened from its button with Enter, and closed with Escape.
  const actions = `document.querySelector("[data-testid=context-panel][data-primary] [aria-label='Context actions']")`;
  await s.run(`${actions}.focus(); return true;`);
  await s.keys(KEY.Enter);
  await s.until("the menu", `return !!document.querySelector("[role=menu]");`);
  await s.keys(KEY.Escape);
  await focusOn("the menu's button, after Escape closed it", actions);

  // A dialog opened from that menu goes back to the menu's button.
  await s.keys(KEY.Enter);
  await s.until("the menu", `return !!document.querySelector("[role=menu]");`);
  for (let i = 0; i < 20; i++) {
    if (await s.run(`return document.activeElement?.textContent?.trim() === "Connect to…";`)) break;
    await s.keys(KEY.ArrowDown);
  }
  await s.keys(KEY.Enter);
  await s.until("the Connect dialog", `return !!document.querySelector(".qm-dialog");`);
  await s.keys(KEY.Escape);
  await s.until("the dialog closed", `return !document.querySelector(".qm-dialog");`);
  await focusOn("the menu's button, after the dialog it opened closed", actions);
});

it("a control replaced by the next state hands the keyboard on", async () => {
  // The composer and the bar that stands in for it while it is hidden.
  await s.keys(KEY.Control, "2");
  await s.keys(KEY.Control, "1");
  await focusOn("the composer", composer);
  const hide = `document.querySelector("[aria-label='Hide the composer (what you typed is kept)']")`;
  for (let i = 0; i < 3; i++) await s.keys(KEY.Tab);
  await focusOn("the composer's Hide button, three Tabs on", hide);
  await s.keys(KEY.Enter);
  const show = `[...document.querySelectorAll(".qm-composer-bar")].find((b) => b.textContent === "Show the composer")`;
  await focusOn("“Show the composer”, in the hidden composer's place", show);
  await s.keys(KEY.Enter);
  await focusOn("the composer, shown again", composer);

  // The search model's offer, its download's progress, and "Try again".
  await s.keys(KEY.Control, "3");
  const notice = `document.querySelector("[data-testid=knowledge-notice]")`;
  const button = (label) => `[...document.querySelectorAll("[data-testid=knowledge-notice] button")].find((b) => b.textContent === ${q(label)})`;
  await s.until("the offer of the model", `return !!${button("Add the search model")};`);
  await s.run(`${button("Add the search model")}.focus(); return true;`);
  await s.keys(KEY.Enter);
  await s.until("the download under way", `return /^Adding the search model…/.test(${notice}?.textContent ?? "");`, 15_000);
  await focusOn("the notice line, in place of its button", notice);
  await s.until("the download failed", `return !!${button("Try again")};`, 30_000);
  await focusOn("“Try again”, which came in the line's place", button("Try again"));
  await s.keys(KEY.Enter);
  await s.until("the download under way again", `return /^Adding the search model…/.test(${notice}?.textContent ?? "");`, 15_000);
  await focusOn("the notice line, in place of “Try again”", notice);
  await s.until("the download failed again", `return !!${button("Try again")};`, 30_000);
  await focusOn("“Try again”, back again", button("Try again"));
});

it("Enter in a notebook's title and in a note's title goes on to the note's text", async () => {
  await s.keys(KEY.Control, "1");
  await focusOn("the composer", composer);
  await s.run(`document.querySelector("[data-testid=context-panel][data-primary] [aria-label='Context actions']").focus(); return true;`);
  await s.keys(KEY.Enter);
  await s.until("the menu", `return !!document.querySelector("[role=menu]");`);
  for (let i = 0; i < 20; i++) {
    if (await s.run(`return document.activeElement?.textContent?.trim() === "New notebook";`)) break;
    await s.keys(KEY.ArrowDown);
  }
  await s.keys(KEY.Enter);
  const title = `document.querySelector("[data-testid=notebook-title]")`;
  const text = `document.querySelector("[data-testid=note-text]")`;
  await focusOn("the new notebook's title", title, 15_000);
  // What moves the keyboard by itself can come in late on a busy machine: the composer asked on
  // the next frame after a context change, the window regaining the focus. The title keeps it.
  await s.run(`window.dispatchEvent(new CustomEvent("qm:focus-composer", { detail: { auto: true } }));
    window.dispatchEvent(new Event("focus"));
    return true;`);
  await focusOn("the new notebook's title, after the late automatic moves", title);
  await s.type(await s.find("[data-testid=notebook-title]"), `Shed plans${KEY.Enter}`);
  await focusOn("the note's text, after Enter in the notebook's title", text);
  await s.until("the title saved", `return (await window.__QM__.invoke("exploration_list", { query: "" })).some((n) => n.title === "Shed plans");`);
  await s.run(`document.querySelector("[data-testid=note-title]").focus(); return true;`);
  await s.type(await s.find("[data-testid=note-title]"), `Roof${KEY.Enter}`);
  await focusOn("the note's text, after Enter in the note's title", text);
  // The notebook is the panel in use: back from another view, its note's text has the keyboard.
  await s.keys(KEY.Control, "2");
  await focusOn("the Inbox's list", inboxList);
  await s.keys(KEY.Control, "1");
  await focusOn("the note's text, back from the Inbox", text);
});
