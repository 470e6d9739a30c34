import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStore, setStorageForTests } from "../../src/shared/storage";
import { createWorkspace } from "../../src/views/workspace/store";

// Two context panels: the primary one (p_a) and another (p_b), each with a subject.
function stored(primarySubject: string, otherSubject: string): string {
  const panel = (id: string, ctx: string) => ({ id, type: "context", subject: { kind: "context", id: ctx }, state: {} });
  return JSON.stringify({
    v: 2,
    instances: { p_a: panel("p_a", primarySubject), p_b: panel("p_b", otherSubject) },
    roles: { primary: "p_a", composer: "p_a" },
    layout: null,
    closed: [],
    sidebar: { visible: true, width: 272 },
  });
}

describe("starting the workspace before the active context is known", () => {
  let mem: MemoryStore;
  beforeEach(() => {
    vi.useFakeTimers();
    mem = new MemoryStore();
    setStorageForTests(mem);
  });
  afterEach(() => {
    vi.useRealTimers();
    setStorageForTests(undefined);
  });

  it.each<[string, string | null, string, string, string | null]>([
    ["no active context, the primary's context also open beside: it keeps its subject", null, "x", "x", "x"],
    ["no active context, the primary's context shown nowhere else: it is emptied", null, "x", "y", null],
    ["an active context is placed in the primary panel", "z", "x", "y", "z"],
  ])("%s", (_n, active, primarySubject, otherSubject, expected) => {
    mem.setItem("qm.workspace", stored(primarySubject, otherSubject));
    const w = createWorkspace({ activeContext: () => active, toastInfo: () => undefined, sendWindowEvent: () => undefined, nextFrame: (f) => f() });
    w.load();
    const ws = w.store.getState().ws;
    expect(ws.roles.primary).toBe("p_a");
    expect(ws.instances.p_a!.subject?.id ?? null).toBe(expected);
    expect(ws.instances.p_b!.subject?.id).toBe(otherSubject);
  });
});
