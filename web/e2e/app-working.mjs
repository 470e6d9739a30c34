// The Working view in the real program under WebKitWebDriver: thoughts typed one after another
// while the vault is slow to store them, and a context's connections made, followed and removed
// from its details. With QM_SHOTS set, screenshots of each, light and dark, are written there.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { KEY, programSuite } from "./webdriver.mjs";

const suite = programSuite({ before, after, prefix: "qm-working-" });
let s;

const q = (v) => JSON.stringify(v);
const command = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const primary = `document.querySelector("[data-testid=context-panel][data-primary]")`;
const bodies = () => s.run(`return [...${primary}.querySelectorAll("[data-testid=thought]")].map((t) => [t.dataset.kind, t.querySelector(".qm-thought-body").textContent]);`);
const clickText = (label, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(label)}); if (!b) throw new Error("no " + ${q(label)}); b.click(); return true;`);

/** Screenshots of the window in both themes, when QM_SHOTS names a folder; `ready` brings the page back to the state after each reload. */
async function shots(name, ready) {
  const dir = process.env.QM_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  for (const theme of ["paper-light", "paper-dark"]) {
    await s.run(`localStorage.setItem("qm.theme", ${q(theme)}); location.reload(); return true;`).catch(() => undefined);
    await s.until("the page again", `return !!document.querySelector(".qm-working");`);
    await ready();
    await new Promise((r) => setTimeout(r, 400));
    writeFileSync(join(dir, `${name}-${theme === "paper-light" ? "light" : "dark"}.png`), Buffer.from(await s.screenshot(), "base64"));
  }
  await s.run(`localStorage.removeItem("qm.theme"); location.reload(); return true;`).catch(() => undefined);
  await s.until("the page again", `return !!document.querySelector(".qm-working");`);
  await ready();
}

/**
 * Holds the vault's write lock from a second connection until released, as another writer on a
 * busy disk would: every write of the program waits for it (within its busy time-out).
 */
async function holdWrites() {
  const db = join(suite.home, "data", "vault", "kestrow.db");
  const child = spawn("sqlite3", [db], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stdin.write("PRAGMA busy_timeout = 5000;\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
  for (let i = 0; i < 100 && !out.includes("held"); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(out.includes("held"), "the write lock was not taken");
  return () =>
    new Promise((done) => {
      child.on("close", done);
      child.stdin.end("COMMIT;\n");
    });
}

it("five thoughts typed one after another while the vault is slow come out as five, in order", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await s.until("the page", `return !!document.querySelector(".qm-working");`);
  await command("context_create_and_switch", { title: "Garden plans" });
  await s.until("the composer", `return !!${primary}?.querySelector("[data-testid=composer] textarea");`);
  const box = await s.findWhen("[data-testid=composer] textarea");
  await s.click(box);

  const release = await holdWrites();
  // One burst of keys, as a quick typist sends them: no Enter waits for the one before.
  await s.type(box, `? what next${KEY.Enter}[] buy seeds${KEY.Enter}water the beds${KEY.Enter}; frost comes late here${KEY.Enter}: the shed key is blue${KEY.Enter}`);
  assert.equal(await s.run(`return document.querySelector("[data-testid=composer] textarea").value;`), "", "the field empties at each Enter");
  await new Promise((r) => setTimeout(r, 800));
  assert.deepEqual(await bodies(), [], "nothing is stored while the vault is held");
  await release();

  await s.until("five thoughts", `return ${primary}.querySelectorAll("[data-testid=thought]").length >= 5;`);
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(await bodies(), [
    ["question", "what next"],
    ["action", "buy seeds"],
    ["thought", "water the beds"],
    ["insight", "frost comes late here"],
    ["fact", "the shed key is blue"],
  ]);
  assert.equal(await s.run(`return document.querySelector("[data-testid=composer] textarea").value;`), "");
  await shots("composer-queued", () => s.until("five thoughts", `return ${primary}?.querySelectorAll("[data-testid=thought]").length === 5;`));
});

it("a context's connection shows in its details, leads to the other context and can be removed", async () => {
  await command("context_create", { input: { title: "Seed catalogue" } });
  // Connect through the header's menu and the Connect dialog, as a person would.
  await s.run(`${primary}.querySelector("[aria-label='Context actions']").click(); return true;`);
  await clickText("Connect to…", "[role=menuitem]");
  const search = await s.findWhen(".qm-dialog input");
  await s.type(search, "Seed");
  await s.until("the result", `return [...document.querySelectorAll(".qm-dialog [role=option], .qm-dialog li button")].some((b) => b.textContent.includes("Seed catalogue"));`);
  await s.keys(KEY.Enter);
  await s.until("connected", `return !document.querySelector(".qm-dialog");`);

  await s.run(`${primary}.querySelector("[aria-label='Context actions']").click(); return true;`);
  await s.until("the count on Show details", `return [...document.querySelectorAll("[role=menuitem]")].some((b) => b.textContent === "Show details1");`);
  await clickText("Show details1", "[role=menuitem]");
  const chip = `${primary}.querySelector("[data-testid=context-connection]")`;
  await s.until("the chip", `return ${chip}?.textContent === "Related to Seed catalogue";`);
  assert.equal(await s.run(`return ${chip}.querySelector("[title='Remove connection']") !== null;`), true);
  const detailsShown = async () => {
    await s.until("the header", `return !!${primary}?.querySelector("[aria-label='Context actions']");`);
    if (!(await s.run(`return !!${chip};`))) {
      await s.run(`${primary}.querySelector("[aria-label='Context actions']").click(); return true;`);
      await clickText("Show details1", "[role=menuitem]");
    }
    await s.until("the chip", `return !!${chip};`);
  };
  await shots("context-connections", detailsShown);

  // The other end opens; from there the same connection reads the other way.
  await s.run(`${chip}.querySelector(".qm-connection-open").click(); return true;`);
  await s.until("Seed catalogue open", `return ${primary}.querySelector("[data-testid=header-title]")?.value === "Seed catalogue";`);
  // The panel keeps its details open from one context to the next.
  await s.until("the chip from the other end", `return ${chip}?.textContent === "Related to Garden plans";`);

  await s.run(`${chip}.querySelector("[title='Remove connection']").click(); return true;`);
  await s.until("the chip gone", `return !${chip};`);
  const heads = await s.run(`
    const out = [];
    for (const c of await window.__QM__.invoke("context_list", { filter: {} })) out.push((await window.__QM__.invoke("context_head", { id: c.id })).links.length);
    return out;`);
  assert.deepEqual(heads, [0, 0], "the connection is gone from both ends");
});
