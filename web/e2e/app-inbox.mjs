// The Inbox and a context's files in the real program: quillmere started by WebKitWebDriver
// under Xvfb, the global shortcut and the file chooser driven through the X server (xdotool).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { png } from "./png.mjs";
import { KEY, programSuite } from "./webdriver.mjs";

const suite = programSuite({ before, after, prefix: "qm-inbox-" });
let s;

const q = (v) => JSON.stringify(v);
const command = (cmd, args) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${JSON.stringify(args)});`);
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 20_000 });
const rowTexts = () => s.run(`return [...document.querySelectorAll("[data-task-row] .qm-task-text")].map((t) => t.textContent);`);
const clickText = (text, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(text)}); if (!b) throw new Error("no " + ${q(text)}); b.click(); return true;`);

async function showInbox() {
  await s.run(`document.querySelector('nav[aria-label="Views"] button[title^="Inbox"]').click(); return true;`);
  await s.until("the Inbox", `return !!document.querySelector("[data-testid=inbox-list]");`);
}

/** Drags a task's grip onto another row, at a fraction of that row's height, with the pointer. */
async function drag(from, to, fraction) {
  const at = await s.run(`
    const row = (t) => [...document.querySelectorAll("[data-task-row]")].find((r) => r.querySelector(".qm-task-text")?.textContent === t);
    const g = row(${q(from)}).querySelector("[data-grip]").getBoundingClientRect();
    const r = row(${q(to)}).getBoundingClientRect();
    return { gx: Math.round(g.x + g.width / 2), gy: Math.round(g.y + g.height / 2), tx: Math.round(r.x + 300), ty: Math.round(r.y + r.height * ${fraction}) };`);
  const move = (x, y, duration = 50) => ({ type: "pointerMove", origin: "viewport", x, y, duration });
  await s.raw("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [move(at.gx, at.gy), { type: "pointerDown", button: 0 }, move(at.gx + 10, at.gy + 12), move(at.tx, at.ty, 300), { type: "pause", duration: 200 }, move(at.tx, at.ty + 1), { type: "pause", duration: 150 }, { type: "pointerUp", button: 0 }],
      },
    ],
  });
  await s.raw("DELETE", "/actions");
}

it("captures through the global shortcut into the open Inbox, drags, files, attaches and pastes", async () => {
  s = suite.s;
  const main = await s.to("Quillmere");
  await s.until("the main window", `return !!document.querySelector('nav[aria-label="Views"]');`);
  await command("context_create", { input: { title: "Garden" } });
  for (const text of ["Third", "Second", "First"]) await command("capture_create", { input: { text, source: "app" } });
  await showInbox();
  await s.until("three tasks", `return document.querySelectorAll("[data-task-row]").length === 3;`);

  // The global shortcut goes through the X server to the program's key grab, and the capture
  // made in the bar lands in the Inbox of the open window without a reload.
  const settings = await command("settings_get", {});
  const accel = (settings?.capture_shortcut || "Cmd+Shift+Space").replace(/Cmd|Command|Meta|Super/i, "super").replace(/Ctrl|Control/i, "ctrl").replace(/Shift/i, "shift").replace(/Alt/i, "alt").replace(/Space/i, "space").toLowerCase();
  xdotool("key", "--clearmodifiers", accel);
  await s.to("Quick capture");
  const field = await s.findWhen("[data-testid=bar-field]");
  await s.type(field, "Water the tomatoes");
  await s.keys(KEY.Control, KEY.Enter);
  await s.window(main);
  await s.until("the capture in the Inbox", `return [...document.querySelectorAll("[data-task-row] .qm-task-text")].some((t) => t.textContent === "Water the tomatoes");`);

  // A drag reorders, and the order survives a restart.
  await drag("Third", "First", 0.1);
  await s.until("Third above First", `const t = [...document.querySelectorAll("[data-task-row] .qm-task-text")].map((x) => x.textContent); return t.indexOf("Third") === t.indexOf("First") - 1;`);
  const order = await rowTexts();
  await s.end();
  s = suite.s = await suite.driver.newSession();
  await s.to("Quillmere");
  await s.until("the main window again", `return !!document.querySelector('nav[aria-label="Views"]');`);
  await showInbox();
  await s.until("the order kept", `return [...document.querySelectorAll("[data-task-row] .qm-task-text")].map((t) => t.textContent).join("|") === ${q(order.join("|"))};`);

  // Filing a task puts it into the context's stream.
  await s.run(`[...document.querySelectorAll("[data-task-row]")].find((r) => r.querySelector(".qm-task-text")?.textContent === "Second").click(); return true;`);
  await s.keys("f");
  await s.until("the picker", `return !!document.querySelector("[data-testid=picker-dialog]");`);
  await s.run(`[...document.querySelectorAll("[data-testid=picker-row]")].find((r) => r.textContent.includes("Garden")).click(); return true;`);
  await s.until("filed", `return ![...document.querySelectorAll("[data-task-row] .qm-task-text")].some((t) => t.textContent === "Second");`);
  await s.run(`document.querySelector('nav[aria-label="Views"] button[title^="Working"]').click(); return true;`);
  await s.until("Garden in the list", `const r = [...document.querySelectorAll("[data-testid=context-row]")].find((x) => x.textContent.includes("Garden")); r?.click(); return !!r;`);
  await s.until("Garden open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Garden";`);
  await s.until("the filed task in the stream", `return [...document.querySelectorAll("[data-testid=context-panel][data-primary] [data-testid=thought] .qm-thought-body")].some((t) => t.textContent === "Second");`);

  // A file attached through the file chooser, typed into through the X server.
  const picture = join(suite.home, "meadow.png");
  writeFileSync(picture, png(1200, 800, [70, 140, 90]));
  await s.run(`document.querySelector('[data-testid=composer] button[aria-label^="Attach files"]').click(); return true;`);
  // The chooser takes a moment after it is mapped before it reads keys.
  const chooser = xdotool("search", "--sync", "--onlyvisible", "--name", "Choose files").trim().split("\n")[0];
  await new Promise((r) => setTimeout(r, 1000));
  xdotool("windowfocus", "--sync", chooser);
  xdotool("key", "--clearmodifiers", "ctrl+l");
  xdotool("type", "--delay", "20", picture);
  // Let the location field's completion settle, or it takes the Return for itself.
  await new Promise((r) => setTimeout(r, 600));
  xdotool("key", "Return");
  await s.until("the attached picture's thumbnail", `const i = document.querySelector("[data-testid=file-row] [data-testid=thumbnail]"); return !!i && i.complete && i.naturalWidth > 0;`, 30_000);
  const shown = await s.run(`const b = document.querySelector("[data-testid=file-row] .qm-thumb").getBoundingClientRect(); return [Math.round(b.width), Math.round(b.height)];`);
  assert.deepEqual(shown, [360, 240]);
  await s.run(`document.querySelector("[data-testid=file-row] .qm-thumb").click(); return true;`);
  await s.until("the viewer's picture", `const i = document.querySelector("[data-testid=file-viewer] [data-testid=viewer-image]"); return !!i && i.complete && i.naturalWidth === 1200;`);
  assert.match(await s.run(`return document.querySelector("[data-testid=file-viewer]").textContent;`), /1200×800/);
  await clickText("Close");
  await s.until("the viewer closed", `return !document.querySelector("[data-testid=file-viewer]");`);

  // A picture pasted into the composer goes up as bytes and shows like the attached one.
  const pasted = png(200, 100, [200, 80, 40]).toString("base64");
  await s.run(`
    const bytes = Uint8Array.from(atob(${q(pasted)}), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], "diagram.png", { type: "image/png" }));
    const box = document.querySelector("[data-testid=composer] textarea");
    box.focus();
    box.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
    return true;`);
  await s.until("two thumbnails", `return [...document.querySelectorAll("[data-testid=file-row] [data-testid=thumbnail]")].filter((i) => i.complete && i.naturalWidth > 0).length === 2;`, 30_000);
  await s.run(`[...document.querySelectorAll("[data-testid=file-row]")].find((r) => r.textContent.includes("diagram.png")).querySelector(".qm-thumb").click(); return true;`);
  await s.until("the pasted picture in the viewer", `const i = document.querySelector("[data-testid=file-viewer] [data-testid=viewer-image]"); return !!i && i.complete && i.naturalWidth === 200;`);
});
