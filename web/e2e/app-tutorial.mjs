// The tutorial in the real program: quillmere started by WebKitWebDriver under Xvfb, first on
// the user's own workspace, then with --tutorial on its example data. The first chapters are
// done as the guide asks, the place is found again after a restart, the tutorial is started
// over, and the user's own vault and settings stay byte for byte as they were.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { KEY, pointerMove, programSuite } from "./webdriver.mjs";
import { themeShots } from "./shots.mjs";

const suite = programSuite({ before, after, prefix: "qm-tutorial-" });
let s;

const q = (v) => JSON.stringify(v);
const command = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const clickText = (label, css = "button", scope = "document") =>
  s.run(
    `const b = [...${scope}.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(label)}); if (!b) throw new Error("no " + ${q(label)}); b.click(); return true;`,
  );
const guide = `document.querySelector("[data-testid=tutorial-guide]")`;
const stepKey = () => s.run(`return document.querySelector("[data-testid=tutorial-step]")?.dataset.step ?? null;`);
const untilStep = (key) => s.until(`the step ${key}`, `return document.querySelector("[data-testid=tutorial-step]")?.dataset.step === ${q(key)};`);
const doneTasks = () => s.run(`return [...document.querySelectorAll("[data-testid=tutorial-task][data-done]")].map((t) => t.dataset.task);`);
const untilDone = (ids) => s.until(`the tasks ${ids}`, `const d = [...document.querySelectorAll("[data-testid=tutorial-task][data-done]")].map((t) => t.dataset.task); return ${q(ids)}.every((i) => d.includes(i));`);
const forward = async (label) => {
  assert.equal(await s.run(`return document.querySelector("[data-testid=tutorial-forward]").textContent;`), label);
  await s.run(`document.querySelector("[data-testid=tutorial-forward]").click(); return true;`);
};

/** Every file under the folders, with its digest, by path. */
function digests(...folders) {
  const out = {};
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[p] = createHash("sha256").update(readFileSync(p)).digest("hex");
    }
  };
  for (const f of folders) walk(f);
  return out;
}

/** Clicks a context's row in the list, opening the folders above it first. */
async function openContext(title) {
  const row = `[...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.querySelector(".qm-ctx-title")?.textContent === ${q(title)})`;
  await s.until(`the row of “${title}”`, `if (${row}) return true; for (const b of document.querySelectorAll(".qm-folder-toggle[aria-expanded=false]")) b.click(); return false;`);
  await s.run(`${row}.click(); return true;`);
  await s.until(`“${title}” open`, `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === ${q(title)};`);
}

async function quit() {
  await s.run(`window.__QM__.invoke("app_quit", {}); return true;`).catch(() => undefined);
  await s.end();
  suite.s = null;
  await new Promise((r) => setTimeout(r, 1500));
}

async function start(args) {
  s = suite.s = await suite.driver.newSession(args);
  await s.to("Quillmere");
  await s.until("the page", `return !!document.querySelector(".qm-working");`);
}

const restart = async (args) => (await quit(), await start(args));


/** The processes that show a tutorial window on this display. */
function tutorialPids() {
  try {
    const ids = execFileSync("xdotool", ["search", "--name", "^Quillmere — Tutorial$"], { encoding: "utf8" }).split("\n").filter(Boolean);
    const pids = ids.map((w) => {
      try {
        return Number(execFileSync("xdotool", ["getwindowpid", w], { encoding: "utf8" }).trim());
      } catch {
        return 0;
      }
    });
    return [...new Set(pids.filter((p) => p > 0))];
  } catch {
    return [];
  }
}

/** Asks a program this test started to quit, and waits until it has. */
async function endProcess(pid) {
  process.kill(pid, "SIGTERM");
  for (let i = 0; i < 100; i++) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  process.kill(pid, "SIGKILL");
}

let own;
const ownFiles = () => digests(join(suite.home, "data", "vault"), join(suite.home, "data", "config"));

it("the user's own workspace offers the tutorial once and keeps a way in from Settings", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await s.until("the offer on a fresh vault", `return !!document.querySelector("[data-testid=tutorial-offer]");`);
  assert.equal(await s.run(`return !!${guide};`), false);
  await clickText("Skip", "button", `document.querySelector("[data-testid=tutorial-offer]")`);
  await s.until("the offer gone", `return !document.querySelector("[data-testid=tutorial-offer]");`);
  assert.equal(await s.run(`return localStorage.getItem("qm.tutorial.offer");`), "skipped");
  const ctx = await command("context_create_and_switch", { title: "My own notes" });
  await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "Nothing in the tutorial may touch this." } });
  await s.run(`document.body.focus(); return true;`);
  await s.keys(KEY.Control, ",");
  await s.until("Settings' Tutorial section", `return document.querySelector("[data-section=tutorial]")?.textContent.includes("Open the tutorial");`);
  await clickText("Start it from the beginning", "button", `document.querySelector("[data-section=tutorial]")`);
  await s.until("the question", `return document.querySelector("[data-section=tutorial]").textContent.includes("Start over? Everything in the tutorial, anything you added there included, is deleted and made new.");`);
  await clickText("Keep it", "button", `document.querySelector("[data-section=tutorial]")`);
  await s.run(`document.querySelector(".qm-dialog [aria-label=Close]")?.click(); return true;`);
  await quit();
  own = ownFiles();
  await start(["--tutorial"]);
  assert.ok(Object.keys(own).some((p) => p.endsWith(".db")), `no database among ${Object.keys(own)}`);
  const titles = (await command("context_list", { filter: {} })).map((c) => c.title).sort();
  assert.deepEqual(titles, ["Build a desktop app", "Learn machine learning", "Plan a weekend trip"]);
});

it("the first three chapters tick as the user does what they ask, and the place survives a restart", async () => {
  await s.until("the guide", `return ${guide}?.textContent.includes("A working memory outside your head");`);
  assert.equal(await s.run(`return document.querySelector("[data-testid=tutorial-chapter]").getAttribute("aria-label");`), "Chapter 1 of 11: Welcome. Go to another chapter");
  assert.equal(await s.run(`return (await window.__QM__.invoke("app_environment", {})).tutorial;`), true);
  await forward("Next");

  await untilStep("workspace.contexts");
  assert.deepEqual(await doneTasks(), []);
  await forward("Skip step");
  await untilStep("capture.bar");
  await clickText("Previous", "button", `document.querySelector(".qm-guide-footer")`);
  await untilStep("workspace.contexts");
  await openContext("Build a desktop app");
  assert.deepEqual(await doneTasks(), [], "opening the app first does not count as looking around");
  await openContext("Learn machine learning");
  await untilDone(["look"]);
  await openContext("Build a desktop app");
  await untilDone(["look", "app"]);
  await s.until("the why", `return document.querySelector("[data-testid=tutorial-why]")?.textContent.includes("Folders only group contexts.");`);
  await forward("Next");

  await untilStep("capture.bar");
  const main = await s.to("Quillmere");
  await s.run(`document.querySelector("button[aria-label=Capture]").click(); return true;`);
  await s.to("Quick capture");
  await s.type(await s.findWhen("[data-testid=bar-field]"), "Research how to sign the installer");
  await s.keys(KEY.Enter);
  await s.window(main);
  await untilDone(["saved"]);
  await forward("Next");
  await untilStep("capture.types");
  assert.match(await s.run(`return ${guide}.textContent;`), /Try one if you like: “\? Which font should the list use”\./);
  await forward("Next");
  await untilStep("reader.move");
  // Opening the app was done in another step; this one sees the window as it is.
  await untilDone(["app"]);

  await restart(["--tutorial"]);
  await untilStep("reader.move");
  assert.deepEqual(await doneTasks(), ["app"]);
  const rec = JSON.parse(await s.run(`return localStorage.getItem("qm.tutorial.progress");`));
  assert.deepEqual(rec.done["workspace.contexts"], ["look", "app"]);
  assert.deepEqual(rec.done["capture.bar"], ["saved"]);
  assert.equal(rec.v, 1);
});

it("a context dragged onto the dock opens beside the app and the keys move between the panels", async () => {
  await s.clickFound(`return document.querySelector("[data-testid=tutorial-chapter]");`);
  await clickText("5. Switch between tasks", "[role=menuitemradio]");
  await untilStep("switch.panels");
  await s.run(`document.querySelector("[aria-label='Fold the guide away']").click(); return true;`);
  await s.until("the folded bar", `return document.querySelector("[data-testid=tutorial-unfold]")?.textContent === "Tutorial · demo data · 5/11";`);
  assert.equal(await s.run(`return ${guide}.getBoundingClientRect().width;`), 36);
  await s.until("the dock grown into the room", `return document.querySelector("[data-testid=context-panel][data-primary]").getBoundingClientRect().right >= ${guide}.getBoundingClientRect().left - 40;`);

  const at = await s.run(`
    const row = [...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.querySelector(".qm-ctx-title")?.textContent === "Learn machine learning").getBoundingClientRect();
    const panel = document.querySelector("[data-testid=context-panel][data-primary]").getBoundingClientRect();
    return { rx: Math.round(row.x + 40), ry: Math.round(row.y + row.height / 2), tx: Math.round(panel.right - 20), ty: Math.round(panel.y + panel.height / 2) };`);
  await s.pointer([pointerMove(at.rx, at.ry), { type: "pointerDown", button: 0 }, pointerMove(at.rx + 12, at.ry + 4), pointerMove(at.tx, at.ty, 300), { type: "pause", duration: 250 }, pointerMove(at.tx, at.ty + 1)]);
  await s.until("the zone named", `return document.querySelector("[data-testid=drag-indicator]")?.textContent === "Learn machine learningOpen on the right";`);
  await s.pointer([{ type: "pointerUp", button: 0 }]);
  await s.raw("DELETE", "/actions");
  await s.until("two context panels", `return document.querySelectorAll("[data-testid=context-panel]").length === 2;`);
  assert.equal(await s.run(`return [...document.querySelectorAll("[data-testid=context-panel]")].filter((p) => p.dataset.context).length;`), 2);
  await s.run(`document.activeElement?.blur(); return true;`);
  await s.keys(KEY.Control, KEY.ArrowLeft);
  await s.run(`document.querySelector("[data-testid=tutorial-unfold]").click(); return true;`);
  await untilDone(["folded", "dropped", "moved"]);
  await s.clickFound(`return document.querySelector("[data-testid=tutorial-chapter]");`);
  await clickText("4. Read and develop", "[role=menuitemradio]");
  await untilStep("reader.move");
});

it("the proposal waiting in the tutorial is opened from the bell at the bottom left", async () => {
  const bell = `document.querySelector("[data-testid=proposal-bell]")`;
  await s.until("the bell rung", `return ${bell}?.getAttribute("aria-label") === "1 new proposal from AI apps";`);
  assert.equal(await s.run(`return ${bell}.title;`), "1 new proposal from AI apps");
  assert.equal(await s.run(`return ${bell}.textContent;`), "1");
  const [notice] = await command("proposal_notices");
  const drawsOn = notice.contexts.map((c) => c.title);
  // Each context the proposal draws on counts it in the list.
  for (const title of drawsOn) {
    const row = `[...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.querySelector(".qm-ctx-title")?.textContent === ${q(title)})`;
    await s.until(`the row of “${title}”`, `if (${row}) return true; for (const b of document.querySelectorAll(".qm-folder-toggle[aria-expanded=false]")) b.click(); return false;`);
    assert.deepEqual(await s.run(`const u = ${row}.querySelector("[data-testid=unread-proposals]"); return u && [u.textContent, u.title];`), ["1", "New proposals from AI apps"]);
  }

  await s.clickFound(`return document.querySelector("[data-testid=tutorial-chapter]");`);
  await clickText("8. Notebooks and proposals", "[role=menuitemradio]");
  await untilStep("notebooks.convert");
  await forward("Skip step");
  await untilStep("notebooks.proposal");
  assert.match(await s.run(`return ${guide}.textContent;`), /open it from the bell at the bottom left\./);

  // The bell, as the guide says: a real click on it, and the notice chosen with the keys.
  await s.click(await s.find("[data-testid=proposal-bell]"));
  await s.until("the menu", `return document.querySelectorAll("[data-testid=bell-notice]").length === 1;`);
  const item = await s.run(`const n = document.querySelector("[data-testid=bell-notice]"); return [...n.children].map((c) => c.textContent);`);
  assert.equal(item[0], "Release checklist for the app");
  const others = drawsOn.length > 1 ? ` and ${drawsOn.length - 1} more` : "";
  assert.equal(item[1], `Example assistant · a notebook · 4 notes · from ${notice.origin_context_title ?? "a context"}${others}`);
  await themeShots(s, "bell-menu");
  await s.keys(KEY.ArrowDown);
  await s.keys(KEY.Enter);
  await s.until("the proposal's panel", `return !!document.querySelector("[data-testid=proposal-panel]");`);
  await untilDone(["opened"]);
  assert.equal(await s.run(`return document.querySelector(".qm-working") !== null && !document.querySelector("[data-testid=bell-menu]");`), true);

  // Seen now: the bell goes quiet and says so.
  await s.until("the bell quiet", `return ${bell}.getAttribute("aria-label") === "Proposals from AI apps" && ${bell}.title === "No new proposals from AI apps" && ${bell}.textContent === "";`);
  await s.until("no unread counts", `return !document.querySelector("[data-testid=unread-proposals]");`);
  await s.click(await s.find("[data-testid=proposal-bell]"));
  await s.until("the empty menu", `return document.querySelector("[data-testid=bell-menu]")?.textContent === "No new proposals. When an AI app you allowed sends one, it shows here and in the contexts it draws on.";`);
  await themeShots(s, "bell-empty");
  await s.keys(KEY.Escape);
  await s.until("the menu closed", `return !document.querySelector("[data-testid=bell-menu]");`);
});

it("starting over makes the example data and the progress new", async () => {

  // The guide asks first; the program then starts itself again with fresh example data, on its
  // own and without the driver: that program is found by its window and ended before the
  // tutorial is opened again under the driver.
  const before = tutorialPids();
  assert.equal(before.length, 1);
  await clickText("Start over", "button", `document.querySelector(".qm-guide-footer")`);
  await s.until("the question", `return document.querySelector(".qm-guide-ask")?.textContent.includes("Start over? The demo data and your tutorial progress are made new. Your own workspace is not touched.");`);
  await clickText("Start over", "button", `document.querySelector(".qm-guide-ask")`);
  let again = [];
  for (let i = 0; i < 150 && !(again = tutorialPids().filter((p) => !before.includes(p))).length; i++) await new Promise((r) => setTimeout(r, 200));
  assert.equal(again.length, 1, "the program did not start again for the reset");
  await s.end();
  await endProcess(again[0]);
  await start(["--tutorial"]);
  await untilStep("welcome.what");
  assert.equal(await s.run(`return localStorage.getItem("qm.tutorial.progress");`), null);
  const entries = await s.run(`
    const pages = [];
    for (const c of await window.__QM__.invoke("context_list", { filter: {} })) pages.push(await window.__QM__.invoke("stream_page", { query: { context_id: c.id, limit: 200 } }));
    return JSON.stringify(pages);`);
  assert.ok(!entries.includes("Research how to sign the installer"), "the capture made in the tutorial is gone after starting over");

  await quit();
  assert.deepEqual(ownFiles(), own, "the tutorial changed a file of the user's own vault or settings");

  await start([]);
  assert.equal(await s.run(`return !!${guide};`), false);
  const titles = (await command("context_list", { filter: {} })).map((c) => c.title);
  assert.deepEqual(titles, ["My own notes"]);
});
