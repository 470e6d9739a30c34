import { afterEach, describe, expect, it, vi } from "vitest";
import { api, call } from "../src/shared/api";
import { listen, setShellForTests, type Shell } from "../src/shared/bridge";
import { CommandError, errorText, toCommandError } from "../src/shared/command-error";

afterEach(() => setShellForTests(null));

describe("command errors", () => {
  it.each([
    ["a bare text", "x", { code: "shell", message: "x" }],
    ["an empty object", {}, { code: "unknown", message: "Something went wrong" }],
    ["a code without message", { code: "conflict" }, { code: "conflict", message: "Something went wrong" }],
    ["a full command error", { code: "not_found", message: "not found: context 1" }, { code: "not_found", message: "not found: context 1" }],
    ["null", null, { code: "unknown", message: "Something went wrong" }],
    ["a number", 42, { code: "unknown", message: "Something went wrong" }],
  ])("%s", (_name, rejection, want) => {
    const e = toCommandError(rejection);
    expect(e).toBeInstanceOf(CommandError);
    expect({ code: e.code, message: e.message }).toEqual(want);
  });

  it.each([
    [new CommandError("io", "io error: disk"), "io error: disk"],
    [new Error("boom"), "boom"],
    ["plain", "plain"],
    [{ message: "from object" }, "from object"],
    [7, "7"],
  ])("error text of %o", (failure, want) => {
    expect(errorText(failure)).toBe(want);
  });
});

interface Sent {
  cmd: string;
  args: Record<string, unknown> | Uint8Array;
}

// A shell that records what was invoked and answers from a script.
function scripted(answer: (cmd: string) => Promise<unknown>) {
  const sent: Sent[] = [];
  const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
  const fake: Shell = {
    invoke: (cmd, args) => (sent.push({ cmd, args: args ?? {} }), answer(cmd)),
    listen: async (event, fn) => (handlers.set(event, fn), () => void handlers.delete(event)),
    emit: async () => null,
  };
  setShellForTests(fake);
  return { sent, handlers };
}

describe("call wrapper over the bridge", () => {
  it.each([
    ["a value", { a: 1 }, { a: 1 }],
    ["no value", undefined, null],
    ["raw bytes", new Uint8Array([0, 1, 2, 255]), new Uint8Array([0, 1, 2, 255])],
  ])("resolves %s", async (_n, value, want) => {
    scripted(async () => value);
    await expect(call("x")).resolves.toEqual(want);
  });

  it.each([
    ["a command error", { code: "invalid", message: "invalid input: t" }, "invalid", "invalid input: t"],
    ["the bridge's own text", "unknown command: nope", "shell", "unknown command: nope"],
    ["a failed transport", new Error("refused by the shell"), "shell", "refused by the shell"],
    ["a bare object", {}, "unknown", "Something went wrong"],
  ])("rejects with %s", async (_n, rejection, code, message) => {
    scripted(() => Promise.reject(rejection));
    const e = (await call("x").catch((x) => x)) as CommandError;
    expect(e).toBeInstanceOf(CommandError);
    expect([e.code, e.message]).toEqual([code, message]);
  });

  it("rejects as shell when no bridge is there", async () => {
    const e = (await api.changes.seq().catch((x) => x)) as CommandError;
    expect([e.code, e.message]).toEqual(["shell", "the command bridge is not available yet"]);
  });
});

describe("command table", () => {
  it.each<[string, () => Promise<unknown>, Sent]>([
    ["conversion.list()", () => api.conversion.list(), { cmd: "ai_conversion_list", args: { all: false } }],
    ["context.list()", () => api.context.list(), { cmd: "context_list", args: { filter: {} } }],
    ["capture.list()", () => api.capture.list(), { cmd: "capture_list", args: { filter: {} } }],
    ["mcp.log()", () => api.mcp.log(), { cmd: "mcp_access_log", args: { client_id: null, limit: 200 } }],
    ["exploration.list(q)", () => api.exploration.list("q"), { cmd: "exploration_list", args: { query: "q", thought_id: null } }],
    ["proposals.list(c)", () => api.proposals.list("c"), { cmd: "proposal_list", args: { context_id: "c", include_archived: false } }],
    ["context.autosave", () => api.context.autosave("c1", { title: "T" }, true), { cmd: "context_autosave", args: { id: "c1", patch: { title: "T" }, settle: true } }],
    ["ui.flushDone", () => api.ui.flushDone(3, 1, "nope"), { cmd: "app_flush_done", args: { id: 3, failed: 1, message: "nope" } }],
    ["ui.setActive(null) keeps the null", () => api.ui.setActive(null), { cmd: "active_context_set", args: { id: null } }],
    ["an optional left out is not sent", () => api.checkpoint.create("c", "manual"), { cmd: "checkpoint_create", args: { context_id: "c", kind: "manual" } }],
    ["changes.since", () => api.changes.since(5), { cmd: "changes_since", args: { after: 5 } }],
    ["search", () => api.search("w", 20), { cmd: "search", args: { query: "w", limit: 20 } }],
    ["blob.put sends the bytes as the body", () => api.blob.put(new Uint8Array([104, 105])), { cmd: "blob_put", args: new Uint8Array([104, 105]) }],
  ])("%s", async (_n, run, want) => {
    const { sent } = scripted(async () => null);
    await run();
    expect(sent).toEqual([want]);
    expect(Object.keys(sent[0]!.args)).toEqual(Object.keys(want.args));
  });

  it("has 25 groups, the top-level search and 160 methods", () => {
    const groups = Object.entries(api).filter(([, v]) => typeof v === "object");
    const methods = groups.reduce((n, [, g]) => n + Object.keys(g).length, 0) + (typeof api.search === "function" ? 1 : 0);
    expect(groups.length).toBe(25);
    expect(methods).toBe(160);
  });
});

describe("events", () => {
  it("hands listeners the payload and keeps a failing one from breaking the delivery", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { handlers } = scripted(async () => null);
    const got: unknown[] = [];
    await listen("qm://flush", () => {
      throw new Error("x");
    });
    const failing = handlers.get("qm://flush")!;
    expect(() => failing({ event: "qm://flush", payload: 1 })).not.toThrow();
    await listen("qm://changed", (p) => got.push(p));
    handlers.get("qm://changed")!({ event: "qm://changed", payload: { seq: 1 } });
    expect(got).toEqual([{ seq: 1 }]);
  });
});
