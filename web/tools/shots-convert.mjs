// The screenshots of the conversion dialog: its start form with the preview, and a conversion
// streaming from the stand-in provider, through an LM Studio connection (no key needed).

export async function convertShots({ s, call, shot, pause, tag, fake }) {
  const contextId = await s.run(`return document.querySelector("[data-testid=context-panel][data-primary]").dataset.context;`);
  const settings = await call("ai_settings_get");
  // Settings' own shots add an LM Studio connection of their own; this one is the stand-in's.
  const stand = (c) => c.kind === "lm_studio" && c.address.startsWith(fake.url);
  let conn = settings.connections.find(stand)?.id;
  if (!conn) {
    await call("ai_connection_save", { input: { kind: "lm_studio", name: "LM Studio", address: `${fake.url}/v1`, model: "qwen2.5-7b-instruct" } });
    conn = (await call("ai_settings_get")).connections.find(stand).id;
    await call("ai_set_enabled", { context_id: contextId, enabled: true });
    await call("ai_destination_allow", { context_id: contextId, connection_id: conn, confirm_local_network: false });
  }
  // The form starts on the remembered connection: the stand-in's, not the first of Settings' shots.
  await s.run(`localStorage.setItem("qm.ai.connection", ${JSON.stringify(conn)}); return true;`);
  const open = async () => {
    await s.clickFound(`return document.querySelector("[data-testid=context-panel][data-primary] [aria-label='Context actions']");`);
    await s.run(`[...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Convert to notebook…").click(); return true;`);
    await s.until("the preview", `return !!document.querySelector("[data-testid=convert-sent]");`);
  };
  await open();
  await shot(`convert-form-${tag}`);

  // A reply that stops after its first pieces, so that the running view stays on screen.
  fake.script({ stall: true, pieces: 6, pieceMs: 80 });
  await s.run(`document.querySelector("[data-testid=convert-start]").click(); return true;`);
  await s.until("characters arriving", `return !!document.querySelector("[data-testid=convert-chars]");`, 20_000);
  await pause(300);
  await shot(`convert-running-${tag}`);
  await s.run(`document.querySelector("[data-testid=convert-stop]").click(); return true;`);
  await s.until("stopped", `return !!document.querySelector("[data-testid=convert-discard]");`);
  await s.run(`document.querySelector("[data-testid=convert-discard]").click(); return true;`);
  await s.until("the form again", `return !!document.querySelector("[data-testid=convert-form]");`);
  await s.run(`document.querySelector(".qm-dialog [aria-label=Close]").click(); return true;`);
  await s.until("the dialog closed", `return !document.querySelector(".qm-dialog");`);
}
