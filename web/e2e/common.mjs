// What the browser suites share: waiting for a page to reach a state, and calling the
// dispatcher directly with the call required to succeed.
import assert from "node:assert/strict";

export const until = async (what, probe, timeoutMs = 10_000) => {
  const t0 = Date.now();
  for (;;) {
    let last;
    try {
      last = await probe();
    } catch {
      last = undefined;
    }
    if (last) return last;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

export async function ok(harness, cmd, args) {
  const r = await harness.command(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${JSON.stringify(r)}`);
  return r.value;
}
