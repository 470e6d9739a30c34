// Setting up AI for a suite through commands: a connection of kind "openai" to the stand-in
// provider (reached through QM_AI_BASE_URL) with its key, and a context allowed to use it.
// `call(cmd, args)` answers the command's value and throws on a failure.

export const FAKE_KEY = "sk-test-0123456789";

/** Saves the connection and its key; answers the connection's id. */
export async function setupConnection(call, { name = "Test provider", model = "fake-model", key = FAKE_KEY } = {}) {
  const before = new Set(((await call("ai_settings_get", {})).connections ?? []).map((c) => c.id));
  await call("ai_connection_save", { input: { kind: "openai", name, address: "", model } });
  const added = (await call("ai_settings_get", {})).connections.find((c) => !before.has(c.id));
  if (!added) throw new Error("the connection was not saved");
  if (key) await call("ai_key_set", { connection_id: added.id, key, confirm_unencrypted_network: false });
  return added.id;
}

/** Turns AI on for the context and allows the connection. */
export async function allowContext(call, contextId, connectionId) {
  await call("ai_set_enabled", { context_id: contextId, enabled: true });
  await call("ai_destination_allow", { context_id: contextId, connection_id: connectionId, confirm_local_network: false });
}
