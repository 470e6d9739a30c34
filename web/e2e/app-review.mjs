// Reviewing in the real program: quillmere started by WebKitWebDriver under Xvfb with an unlocked
// keyring. A context converted by the stand-in provider: its draft edited, a section left out and
// approved into a notebook. An AI client registered in it and speaking to it through qm-mcp over
// the program's own local socket: its proposal opened from the context, edited, a note left out,
// and saved as a notebook that the notebook panel then shows.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { programSuite } from "./webdriver.mjs";
import { proposeThroughMcp } from "./mcp-client.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { FAKE_KEY, allowContext, setupConnection } from "./ai-setup.mjs";

// The program reads the stand-in provider's address when it starts: the provider runs before it.
const fake = await startFakeProvider({ key: FAKE_KEY });
process.env.QM_AI_BASE_URL = fake.url;
const suite = programSuite({ before, after, prefix: "qm-review-" });
after(() => fake.close());

const q = (v) => JSON.stringify(v);
const command = (cmd, args = {}) => suite.s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const card = (title) => `[...document.querySelectorAll("[data-testid=section-card]")].find((c) => c.querySelector("h3")?.textContent === ${q(title)})`;
const inCard = (title, testId) => `${card(title)}?.querySelector("[data-testid=${testId}]")`;
const count = `document.querySelector("[data-testid=proposal-count]")?.textContent`;
const toast = (text) => suite.s.until(`the toast “${text}”`, `return [...document.querySelectorAll(".qm-toast")].some((t) => t.textContent === ${q(text)});`);

/** Types into a React field: the value set through the element's own setter, then an input event. */
const fill = (css, text) =>
  suite.s.run(
    `const el = ${css}; const set = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set; set.call(el, ${q(text)}); el.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
  );

it("a proposal made through qm-mcp is reviewed in its panel and saved as a notebook", async () => {
  const { s } = suite;
  await s.to("Quillmere");
  await s.raw("POST", "/window/rect", { width: 1280, height: 800 }).catch(() => undefined);
  await s.until("the home view", `return !!document.querySelector("[data-testid=home]");`);
  const ctx = await command("context_create_and_switch", { title: "Launch plan" });
  await command("ai_set_enabled", { context_id: ctx.id, enabled: true });
  const thought = await command("entry_add", { input: { context_id: ctx.id, kind: "decision", body: "Ship the beta on Friday" } });
  await s.until("Launch plan open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Launch plan";`);

  const { proposalId } = await proposeThroughMcp(command, {
    title: "Launch notes",
    notes: [
      { title: "Beta", text: "The beta ships on Friday.", sources: [thought.id] },
      { title: "Risks", text: "Late sign-off." },
      { title: "Later", text: "A public launch after the beta." },
    ],
  });

  // The context's Proposals list it (the change feed brings it), and its row opens the panel.
  await s.until("the Proposals toggle", `return !!document.querySelector("[data-testid=context-proposals]");`, 20_000);
  await s.run(`document.querySelector("[data-testid=context-proposals] .qm-fold-toggle").click(); return true;`);
  await s.until("the row", `return document.querySelector("[data-testid=proposal-row]")?.textContent.includes("Launch notes");`);
  await s.run(`document.querySelector("[data-testid=proposal-row]").click(); return true;`);
  await s.until("the proposal panel", `return ${count} === "3 of 3 notes will be saved";`);
  await s.until("seen", `return (await window.__QM__.invoke("ai_conversion_get", { id: ${q(proposalId)} })).proposal.unread === false;`);
  await s.until("the tab", `return [...document.querySelectorAll(".qm-tab-title")].some((t) => t.textContent === "Proposal: Launch notes");`);

  // Beta edited, Later left out.
  await s.run(`${inCard("Beta", "section-edit")}.click(); return true;`);
  await s.until("the editor", `return !!${inCard("Beta", "section-title-input")};`);
  await fill(inCard("Beta", "section-title-input"), "Beta release");
  await fill(inCard("Beta", "section-body-input"), "The beta ships on Friday at noon.");
  await s.run(`${inCard("Beta", "section-save")}.click(); return true;`);
  await s.until("edited", `return ${card("Beta release")}?.textContent.includes("edited by you") ?? false;`);
  await s.run(`${inCard("Later", "section-leave-out")}.click(); return true;`);
  await s.until("left out", `return ${count} === "2 of 3 notes will be saved";`);

  await s.run(`document.querySelector("[data-testid=proposal-save]").click(); return true;`);
  await toast("Saved as a notebook. It is under the Notebooks of its contexts: add it to Knowledge, or archive it, from there.");
  const saved = await command("ai_conversion_get", { id: proposalId });
  assert.equal(saved.status, "applied");
  await s.until("Open the notebook", `return !!document.querySelector("[data-testid=proposal-open-notebook]");`);
  await s.run(`document.querySelector("[data-testid=proposal-open-notebook]").click(); return true;`);
  await s.until(
    "the notebook's notes",
    `return [...document.querySelectorAll("[data-testid=notebook-panel] .qm-nb-row-btn")].map((b) => b.textContent).join() === "Beta release,Risks";`,
    20_000,
  );
});

it("a converted context's draft is edited, a section left out, approved, and its notes are in the notebook", async () => {
  const { s } = suite;
  await s.to("Quillmere");
  const conn = await setupConnection(command);
  const ctx = await command("context_create_and_switch", { title: "Garden" });
  for (const body of ["Tomatoes go in the south bed", "Water them every morning"]) await command("entry_add", { input: { context_id: ctx.id, kind: "thought", body } });
  await allowContext(command, ctx.id, conn);
  const options = { context_id: ctx.id, answers: [], excluded_notebooks: [], notebook_id: null, extra_contexts: [], branches: [], input_notebooks: [] };
  const started = await command("ai_conversion_start", { options, connection_id: conn });
  const status = await s.until(
    "the draft",
    `const d = await window.__QM__.invoke("ai_conversion_get", { id: ${q(started.id)} }); return d.status === "running" ? null : d.status + " " + d.error + " " + d.stop_reason;`,
    30_000,
  );
  assert.match(status, /^review/);
  await s.until("Garden open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Garden";`);
  await s.clickFound(`return document.querySelector("[data-testid=context-panel][data-primary] [aria-label='Context actions']");`);
  await s.until("the menu", `return [...document.querySelectorAll("[role=menuitem]")].some((b) => b.textContent.trim() === "Convert to notebook…");`);
  await s.run(`[...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent.trim() === "Convert to notebook…").click(); return true;`);
  await s.until("the draft review", `return !!document.querySelector("[data-testid=draft-review] [data-testid=section-card]");`);
  // The facts name the connection as the user named it, not its kind.
  await s.until("the facts", `return document.querySelector("[data-testid=draft-review] .qm-review-facts")?.textContent.startsWith("Written by Test provider/");`);
  const dcount = `document.querySelector("[data-testid=draft-count]")?.textContent`;
  await s.until("two sections", `return ${dcount} === "2 of 2 sections will be written";`);
  await s.run(`${inCard("Overview", "section-edit")}.click(); return true;`);
  await s.until("the editor", `return !!${inCard("Overview", "section-title-input")};`);
  await fill(inCard("Overview", "section-title-input"), "Where things grow");
  await fill(inCard("Overview", "section-body-input"), "Tomatoes go in the south bed, beans by the fence.");
  await s.run(`${inCard("Overview", "section-save")}.click(); return true;`);
  await s.until("edited", `return ${card("Where things grow")}?.textContent.includes("edited by you") ?? false;`);
  await s.run(`${inCard("Watering", "section-leave-out")}.click(); return true;`);
  await s.until("left out", `return ${dcount} === "1 of 2 sections will be written";`);
  await s.run(`document.querySelector("[data-testid=draft-approve]").click(); return true;`);
  await toast("The notebook was created.");
  await s.until("the dialog closed", `return !document.querySelector("[data-testid=convert-dialog]");`);
  await s.until("the notebook's note", `return document.querySelector("[data-testid=notebook-panel]")?.textContent.includes("Where things grow") ?? false;`, 20_000);
  const nb = await s.run(`return document.querySelector("[data-testid=notebook-panel]").dataset.notebook;`);
  const notes = (await command("exploration_get", { id: nb })).notes;
  assert.deepEqual(
    notes.map((n) => [n.title, n.body]),
    [["Where things grow", "Tomatoes go in the south bed, beans by the fence."]],
  );
});
