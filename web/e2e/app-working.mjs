// The Working view in the real program under WebKitWebDriver: thoughts typed one after another
// while the vault is slow to store them, and a context's connections made, followed and removed
// from its details, and an answer the filter hides; last, a quit while thoughts still wait for
// the held vault, which stores them before the program ends. With QM_SHOTS set, screenshots of
// each, light and dark, are written there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { KEY, exited, programPid, programSuite } from "./webdriver.mjs";
import { holdWrites } from "./vault-lock.mjs";
import { themeShots } from "./shots.mjs";

const suite = programSuite({ before, after, prefix: "qm-working-" });
let s;

const q = (v) => JSON.stringify(v);
const command = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const primary = `document.querySelector("[data-testid=context-panel][data-primary]")`;
const bodies = () => s.run(`return [...${primary}.querySelectorAll("[data-testid=thought]")].map((t) => [t.dataset.kind, t.querySelector(".qm-thought-body").textContent]);`);
const clickText = (label, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(label)}); if (!b) throw new Error("no " + ${q(label)}); b.click(); return true;`);


it("five thoughts typed one after another while the vault is slow come out as five, in order", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await s.until("the page", `return !!document.querySelector(".qm-working");`);
  await command("context_create_and_switch", { title: "Garden plans" });
  await s.until("the composer", `return !!${primary}?.querySelector("[data-testid=composer] textarea");`);
  const box = await s.findWhen("[data-testid=composer] textarea");
  await s.click(box);

  const release = await holdWrites(join(suite.home, "data"));
  try {
    // One burst of keys, as a quick typist sends them: no Enter waits for the one before.
    await s.type(box, `? what next${KEY.Enter}[] buy seeds${KEY.Enter}water the beds${KEY.Enter}; frost comes late here${KEY.Enter}: the shed key is blue${KEY.Enter}`);
    assert.equal(await s.run(`return document.querySelector("[data-testid=composer] textarea").value;`), "", "the field empties at each Enter");
    await new Promise((r) => setTimeout(r, 800));
    assert.deepEqual(await bodies(), [], "nothing is stored while the vault is held");
  } finally {
    await release();
  }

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
  await themeShots(s, "composer-queued");
});

it("a context's connection shows in its details, leads to the other context and can be removed", async () => {
  await command("context_create", { input: { title: "Seed catalogue" } });
  // Connect through the header's menu and the Connect dialog, as a person would.
  await s.clickFound(`return ${primary}.querySelector("[aria-label='Context actions']");`);
  await clickText("Connect to…", "[role=menuitem]");
  const search = await s.findWhen(".qm-dialog input");
  await s.type(search, "Seed");
  await s.until("the result", `return [...document.querySelectorAll(".qm-dialog [role=option], .qm-dialog li button")].some((b) => b.textContent.includes("Seed catalogue"));`);
  await s.keys(KEY.Enter);
  await s.until("connected", `return !document.querySelector(".qm-dialog");`);

  await s.clickFound(`return ${primary}.querySelector("[aria-label='Context actions']");`);
  await s.until("the count on Show details", `return [...document.querySelectorAll("[role=menuitem]")].some((b) => b.textContent === "Show details1");`);
  await clickText("Show details1", "[role=menuitem]");
  const chip = `${primary}.querySelector("[data-testid=context-connection]")`;
  await s.until("the chip", `return ${chip}?.textContent === "Related to Seed catalogue";`);
  assert.equal(await s.run(`return ${chip}.querySelector("[title='Remove connection']") !== null;`), true);
  await themeShots(s, "context-connections");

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

it("an answer the filter does not show says where it went", async () => {
  await s.run(`[...document.querySelectorAll("[data-testid=context-row]")].find((r) => r.querySelector(".qm-ctx-title")?.textContent === "Garden plans").click(); return true;`);
  await s.until("Garden plans open", `return ${primary}.querySelector("[data-testid=header-title]")?.value === "Garden plans";`);
  const garden = (await command("context_list", { filter: {} })).find((c) => c.title === "Garden plans");
  await command("entry_add", { input: { context_id: garden.id, kind: "question", body: "which beans grow here?" } });
  // Only the open questions, through the header's Filters and the Questions chip.
  await s.run(`[...${primary}.querySelectorAll("button")].find((b) => b.title === "Filter the thoughts").click(); return true;`);
  await s.clickFound(`return ${primary}.querySelector("[data-chip=questions]");`);
  await s.until("the options", `return [...document.querySelectorAll("[role=menuitemradio]")].some((b) => b.textContent.trim().startsWith("Open"));`);
  await s.run(`[...document.querySelectorAll("[role=menuitemradio]")].find((b) => b.textContent.trim().startsWith("Open")).click(); return true;`);
  const shownQuestions = `[...${primary}.querySelectorAll("[data-testid=thought]")].map((t) => t.querySelector(".qm-thought-body").textContent).join("|")`;
  await s.until("only the questions", `return ${shownQuestions} === "what next|which beans grow here?";`);

  await s.run(`${primary}.querySelector("[data-testid=thought][data-kind=question] .qm-answer-btn").click(); return true;`);
  const box = await s.findWhen("[aria-label='Your answer']");
  await s.type(box, `Sow the beans in April${KEY.Enter}`);
  await s.until("the toast", `return [...document.querySelectorAll("[role=status], .qm-toast")].some((t) => t.textContent.includes("Added below. This filter does not show it; clear the filter to see it."));`);
  await themeShots(s, "added-hidden");
  await s.until("the answered question gone from the filter", `return ${shownQuestions} === "which beans grow here?";`);
  const answered = await s.run(`
    const p = await window.__QM__.invoke("stream_page", { query: { context_id: ${q(garden.id)}, limit: 50 } });
    return p.entries.filter((e) => e.body === "Sow the beans in April").length;`);
  assert.equal(answered, 1, "the answer is stored once");
});

it("thoughts still waiting for a held vault when the program quits are stored before it exits", async () => {
  const box = await s.findWhen("[data-testid=composer] textarea");
  await s.click(box);
  const data = join(suite.home, "data");
  const pid = programPid(data);
  assert.ok(pid, "the program's process was not found");
  const release = await holdWrites(data);
  try {
    await s.type(box, `the gate sticks${KEY.Enter}[] oil the hinge${KEY.Enter}? which oil${KEY.Enter}`);
    assert.equal(await s.run(`return document.querySelector("[data-testid=composer] textarea").value;`), "");
    // The quit's flush has 5 s, the held lock gives way well inside it.
    await s.run(`window.__QM__.invoke("app_quit", {}); return true;`).catch(() => undefined);
    await new Promise((r) => setTimeout(r, 1500));
  } finally {
    await release();
  }
  await exited(pid);
  await s.end();
  suite.s = null;
  const stored = JSON.parse(
    execFileSync("sqlite3", ["-json", join(data, "vault", "kestrow.db"), "SELECT kind, body FROM entries WHERE body IN ('the gate sticks', 'oil the hinge', 'which oil') ORDER BY created_at, rid;"], { encoding: "utf8" }) || "[]",
  );
  assert.deepEqual(stored, [
    { kind: "thought", body: "the gate sticks" },
    { kind: "action", body: "oil the hinge" },
    { kind: "question", body: "which oil" },
  ]);
});
