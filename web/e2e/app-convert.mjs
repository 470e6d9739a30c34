// The conversion dialog in the real program: quillmere started by WebKitWebDriver under Xvfb on a
// fresh data folder, its key kept by the session's unlocked keyring, its hosted provider's
// address on the stand-in provider of this test.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, it } from "node:test";
import { programSuite } from "./webdriver.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { FAKE_KEY, allowContext, setupConnection } from "./ai-setup.mjs";

// The program reads the stand-in provider's address when it starts: the provider runs before it.
const fake = await startFakeProvider({ key: FAKE_KEY });
process.env.QM_AI_BASE_URL = fake.url;
const suite = programSuite({ before, after, prefix: "qm-convert-", quit: true });
after(() => fake.close());
let s;

const q = (v) => JSON.stringify(v);
const call = (cmd, args = {}) => s.run(`return await window.__QM__.invoke(${q(cmd)}, ${q(args)});`);
const clickCss = async (css) => s.click(await s.findWhen(css));
const clickText = (text, css = "button") =>
  s.run(`const b = [...document.querySelectorAll(${q(css)})].find((x) => x.textContent.trim() === ${q(text)}); if (!b) throw new Error("no " + ${q(text)}); b.click(); return true;`);
const textOf = (css) => `document.querySelector(${q(css)})?.textContent`;
const desc = textOf("[data-testid=convert-dialog] .qm-dialog-desc");
/** Whether the element is drawn as a button: a border, room around its words and a button's height. */
const looksLikeButton = (css) =>
  s.run(`const b = document.querySelector(${q(css)}); const st = getComputedStyle(b);
         return parseFloat(st.borderTopWidth) >= 1 && parseFloat(st.paddingLeft) >= 8 && b.getBoundingClientRect().height >= 24;`);
const enabled = (css) => `{ const b = document.querySelector(${q(css)}); return !!b && !b.disabled; }`;

async function openConvert() {
  await clickCss("[data-testid=context-panel][data-primary] [aria-label='Context actions']");
  await clickText("Convert to notebook…", "[role=menuitem]");
  await s.findWhen("[data-testid=convert-dialog]");
}

it("a context allowed, converted while it streams, stopped, resumed into a draft, and a provider's refusal", async () => {
  s = suite.s;
  await s.to("Quillmere");
  await s.until("the home view", `return !!document.querySelector("[data-testid=home]");`);
  const conn = await setupConnection(call);
  const settings = await call("ai_settings_get");
  assert.deepEqual(settings.connections[0].key, { endpoint: fake.url, unencrypted_network: false }, "the key is kept by the keyring");
  const ctx = await call("context_create_and_switch", { title: "Garden" });
  for (const body of ["Tomatoes go in the south bed", "Water them every morning"]) await call("entry_add", { input: { context_id: ctx.id, kind: "thought", body } });
  await s.until("Garden open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Garden";`);

  await openConvert();
  await s.until("the permission notice", `return ${textOf("[data-testid=convert-permission] strong")} === "AI is off for “Garden”.";`);
  await clickCss("[data-testid=convert-allow]");
  await s.until("the preview", `return ${textOf("[data-testid=convert-sent] p")}?.startsWith("2 thoughts, 0 answers");`);
  assert.equal((await call("ai_setting", { context_id: ctx.id })).enabled, true);

  fake.script({ stall: true, pieces: 2 });
  await s.until("Convert enabled", `return (() => ${enabled("[data-testid=convert-start]")})();`);
  assert.equal(await looksLikeButton("[data-testid=convert-start]"), true, "Convert");
  await clickCss("[data-testid=convert-start]");
  await s.until("characters arriving", `return /^\\d+ characters received$/.test(${textOf("[data-testid=convert-chars]")} ?? "");`, 20_000);
  assert.equal(await s.run(`return ${textOf("[data-testid=convert-progress]")};`), "Writing the notebook · request 1 of 1");
  assert.equal(fake.replies().at(-1).headers.authorization, `Bearer ${FAKE_KEY}`);

  await clickCss("[data-testid=convert-stop]");
  await s.until("stopped", `return ${textOf("[data-testid=convert-stopped-line]")} === "Stopped. You stopped it.";`);
  await s.until("Resume enabled", `return (() => ${enabled("[data-testid=convert-resume]")})();`);
  for (const id of ["convert-new", "convert-discard", "convert-resume"]) assert.equal(await looksLikeButton(`[data-testid=${id}]`), true, id);
  await clickCss("[data-testid=convert-resume]");
  await s.until("the draft in review", `return ${desc} === "Garden · Draft ready for review";`, 30_000);
  const [draft] = await call("ai_conversion_list", { all: false });
  assert.equal(draft.status, "review");
  assert.equal(draft.title, "Garden plan");

  // A second context whose provider refuses the key: the dialog says so in its own words.
  await clickCss("[data-testid=convert-dialog] [aria-label=Close]");
  const other = await call("context_create_and_switch", { title: "Orchard" });
  await call("entry_add", { input: { context_id: other.id, kind: "thought", body: "Prune the apples in March" } });
  await allowContext(call, other.id, conn);
  await s.until("Orchard open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Orchard";`);
  fake.script({ status: 401 });
  await openConvert();
  await s.until("Convert enabled", `return (() => ${enabled("[data-testid=convert-start]")})();`);
  await clickCss("[data-testid=convert-start]");
  await s.until("the refusal", `return ${textOf("[data-testid=convert-stopped-line]")} === "Failed. OpenAI answered 401: Incorrect API key provided";`, 30_000);
  assert.equal(await s.run(`return ${desc};`), "Orchard · Failed");

  // A server that refuses the connection: the stopped line says libcurl's words once.
  await clickCss("[data-testid=convert-dialog] [aria-label=Close]");
  const port = await new Promise((r) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => r(port));
    });
  });
  const before = new Set((await call("ai_settings_get")).connections.map((c) => c.id));
  await call("ai_connection_save", { input: { kind: "openai_compatible", name: "Stand-in server", address: `http://127.0.0.1:${port}/v1`, model: "stand-in-small" } });
  const refusing = (await call("ai_settings_get")).connections.find((c) => !before.has(c.id)).id;
  const shed = await call("context_create_and_switch", { title: "Shed" });
  await call("entry_add", { input: { context_id: shed.id, kind: "thought", body: "Oil the hinges" } });
  await allowContext(call, shed.id, refusing);
  const options = { context_id: shed.id, answers: [], excluded_notebooks: [], notebook_id: null, extra_contexts: [], branches: [], input_notebooks: [] };
  const run = await call("ai_conversion_start", { options, connection_id: refusing });
  await s.until("the refused run", `return (await window.__QM__.invoke("ai_conversion_get", { id: ${q(run.id)} })).status === "failed";`, 30_000);
  await s.until("Shed open", `return document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]")?.value === "Shed";`);
  await openConvert();
  const line = await s.until("the stopped line", `return ${textOf("[data-testid=convert-stopped-line]")};`);
  assert.ok(line.startsWith(`Failed. could not connect to http://127.0.0.1:${port}`), line);
  assert.equal(line.split("Couldn't connect to server").length - 1, 1, line);
});
