// The conversion dialog in the real program: quillmere started by WebKitWebDriver under Xvfb on a
// fresh data folder, its key kept by the session's unlocked keyring, its hosted provider's
// address on the stand-in provider of this test.
import assert from "node:assert/strict";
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
  await clickCss("[data-testid=convert-start]");
  await s.until("characters arriving", `return /^\\d+ characters received$/.test(${textOf("[data-testid=convert-chars]")} ?? "");`, 20_000);
  assert.equal(await s.run(`return ${textOf("[data-testid=convert-progress]")};`), "Writing the notebook · request 1 of 1");
  assert.equal(fake.replies().at(-1).headers.authorization, `Bearer ${FAKE_KEY}`);

  await clickCss("[data-testid=convert-stop]");
  await s.until("stopped", `return ${textOf("[data-testid=convert-stopped-line]")} === "Stopped. You stopped it.";`);
  await s.until("Resume enabled", `return (() => ${enabled("[data-testid=convert-resume]")})();`);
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
});
