// The Archive and Settings in the real program: quillmere started by WebKitWebDriver under Xvfb on
// a fresh data folder, with global shortcuts pressed through the X server and the file manager
// request watched on the session bus.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { KEY, barShown, programSuite } from "./webdriver.mjs";

const suite = programSuite({ before, after, prefix: "qm-settings-" });
let s;

const q = (v) => JSON.stringify(v);
const command = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const clickIn = (scope, label, css = "button") =>
  s.run(
    `const root = ${scope}; if (!root) throw new Error("no scope"); const b = [...root.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(label)}); if (!b) throw new Error("no " + ${q(label)}); b.click(); return true;`,
  );
const toast = (start) => s.until(`the toast “${start}”`, `return [...document.querySelectorAll(".qm-toast")].map((t) => t.textContent).find((t) => t.startsWith(${q(start)})) ?? null;`);
const settingsOpen = async () => {
  await s.run(`document.body.focus(); return true;`);
  await s.keys(KEY.Control, ",");
  await s.until("Settings", `return !!document.querySelector("[data-testid=settings-dialog] [data-testid=vault-facts]");`);
};
const closeDialog = async () => {
  await s.run(`document.querySelector(".qm-dialog [aria-label=Close]")?.click(); return true;`);
  await s.until("the dialog closed", `return !document.querySelector(".qm-dialog");`);
};

/** The rail's capture button names the shortcut as registered. */
const railSays = (combo) =>
  s.until(`the rail naming ${combo}`, `return document.querySelector("nav[aria-label=Views] [title^='Capture']")?.title === ${q(`Capture  (${combo} from anywhere)`)};`);


/** Presses a combination through the X server until the bar shows (the grab may take a moment). */
async function pressUntilBarShows(combo) {
  for (let i = 0; i < 10; i++) {
    execFileSync("xdotool", ["key", combo]);
    for (let j = 0; j < 10; j++) {
      if (barShown()) return true;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  return false;
}

const hideBar = async (main) => {
  await command("capture_window_hide");
  await s.window(main);
  for (let i = 0; i < 25 && barShown(); i++) await new Promise((r) => setTimeout(r, 200));
};

it("a context archived from its row is found by the Archive's search and restored", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await s.until("the page", `return !!document.querySelector(".qm-working");`);
  const ctx = await command("context_create", { input: { title: "Attic boxes" } });
  await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body: "The old brass lamp is in the third box." } });
  await command("context_create_and_switch", { title: "Kitchen" });
  await s.until("the row", `return [...document.querySelectorAll("[data-testid=context-row]")].some((r) => r.textContent.includes("Attic boxes"));`);
  await s.clickFound(`const row = [...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.textContent.includes("Attic boxes")); return row.parentElement.querySelector("[aria-label='Move or archive']");`);
  await clickIn("document", "Archive", "[role=menuitem]");
  await toast("Archived “Attic boxes”. You can restore it from the Archive.");

  await s.run(`document.body.focus(); return true;`);
  await s.keys(KEY.Control, "4");
  await s.until("the Archive", `return !!document.querySelector("[data-testid=archive-view] [data-testid=archived-context]");`);
  assert.equal(await s.run(`return document.querySelector("[data-testid=archive-counts]").textContent;`), "1 context");
  await s.type(await s.findWhen("[aria-label='Search the Archive']"), "brass");
  const snippet = await s.until("the match", `const r = document.querySelector("[data-testid=archived-context] [data-testid=snippet]"); return r ? r.closest("[data-testid=archived-context]").textContent : null;`);
  assert.match(snippet, /Attic boxes/);
  assert.equal(await s.run(`return document.querySelector("[data-testid=archived-context] mark")?.textContent.toLowerCase();`), "brass");

  await clickIn(`document.querySelector("[data-testid=archived-context]")`, "Restore");
  await toast("Restored “Attic boxes”.");
  await s.until("the Archive emptied", `return !!document.querySelector("[data-testid=archive-empty]");`);
  const back = await command("context_list", { filter: {} });
  assert.ok(back.some((c) => c.title === "Attic boxes" && c.archived_at === null));
  await s.keys(KEY.Control, "1");
});

it("a capture shortcut rebound in Settings works at once and after a restart", async () => {
  s = suite.s;
  let main = await s.to("Quillmere");
  await settingsOpen();
  await clickIn(`document.querySelector("[data-testid=global-capture]")`, "Change");
  await s.until("recording", `return document.querySelector("[data-testid=global-capture-keys]").textContent.startsWith("Press the new combination");`);
  // A key alone keeps recording; with modifiers it is the new combination.
  await s.keys("y");
  assert.match(await s.run(`return document.querySelector("[data-testid=global-capture-keys]").textContent;`), /^Press the new combination/);
  await s.keys(KEY.Control, KEY.Shift, "y");
  await toast("Capture shortcut is now Ctrl+Shift+Y");
  assert.equal(await s.run(`return [...document.querySelectorAll("[data-testid=global-capture-keys] kbd")].map((k) => k.textContent).join("+");`), "Ctrl+Shift+Y");
  assert.equal((await command("settings_get")).capture_error, null);
  await closeDialog();
  await railSays("Ctrl+Shift+Y");

  assert.ok(await pressUntilBarShows("ctrl+shift+y"), "the rebound shortcut did not open the bar");
  await hideBar(main);

  await s.run(`window.__QM__.invoke("app_quit", {}); return true;`).catch(() => undefined);
  await s.end();
  await new Promise((r) => setTimeout(r, 1500));
  s = suite.s = await suite.driver.newSession();
  main = await s.to("Quillmere");
  await s.until("the page", `return !!document.querySelector(".qm-working");`);
  assert.equal((await command("settings_get")).capture_shortcut, "Ctrl+Shift+Y");
  await railSays("Ctrl+Shift+Y");
  assert.ok(await pressUntilBarShows("ctrl+shift+y"), "the rebound shortcut did not open the bar after the restart");
  await hideBar(main);
});

it("a backup made from Settings is on disk and opens; an export ends by showing its folder", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await settingsOpen();
  await clickIn(`document.querySelector("[data-section=data]")`, "Back up now");
  const said = await toast("Backup, including attachments, written to ");
  const folder = said.slice("Backup, including attachments, written to ".length);
  const db = join(folder, "kestrow.db");
  assert.ok(existsSync(db), `no database in ${folder}`);
  assert.ok(existsSync(join(folder, "attachments")));
  const check = execFileSync("sqlite3", ["-readonly", db, "PRAGMA integrity_check; SELECT count(*) FROM contexts WHERE title = 'Attic boxes';"], { encoding: "utf8" });
  assert.equal(check.trim(), "ok\n1");

  // The file manager is asked over the session bus to show the export's README.
  const monitor = spawn("dbus-monitor", ["--session", "type='method_call',interface='org.freedesktop.FileManager1',member='ShowItems'"], { stdio: ["ignore", "pipe", "ignore"] });
  let seen = "";
  monitor.stdout.on("data", (d) => (seen += String(d)));
  try {
    await new Promise((r) => setTimeout(r, 500));
    await clickIn(`document.querySelector("[data-section=data]")`, "Export as Markdown");
    const exported = (await toast("Exported to ")).slice("Exported to ".length);
    assert.ok(existsSync(join(exported, "README.md")), `no README.md in ${exported}`);
    const uri = `file://${join(exported, "README.md")}`;
    for (let i = 0; i < 50 && !seen.includes(uri); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(seen.includes(uri), `the file manager was not asked to show ${uri}:\n${seen}`);
  } finally {
    monitor.kill();
  }
  await closeDialog();
});
