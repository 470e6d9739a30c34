import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStore, setStorageForTests } from "../../src/shared/storage";
import { loadRecord, mergeDrafts, openContexts, repairRoles, restoredToast, seedRecord, type WorkspaceRecord } from "../../src/views/workspace/record";
import { createWorkspace, type DockPort } from "../../src/views/workspace/store";

let n = 0;
const makeId = () => `p_seed${++n}`;
const panel = (id: string, type: string, subject: unknown = null, state: unknown = {}) => ({ id, type, subject, state });
const stored = (r: Record<string, unknown>) => JSON.stringify({ v: 2, roles: {}, layout: null, closed: [], ...r });

describe("loading the stored workspace", () => {
  const cases: Array<[string, string | null, string[], boolean]> = [
    ["nothing stored", null, [], false],
    ["not JSON", "{oops", ["the saved workspace could not be read"], true],
    ["no version", "[]", ["the saved workspace could not be read"], true],
    ["a newer version", JSON.stringify({ v: 3, instances: {} }), ["the saved workspace is from a newer version of Quillmere"], true],
    [
      "two panels of one notebook",
      stored({ instances: { a: panel("a", "exploration", { kind: "exploration", id: "x" }), b: panel("b", "exploration", { kind: "exploration", id: "x" }) } }),
      ["a second panel for the same exploration was left out (one panel each)"],
      true,
    ],
    ["an unknown kind", stored({ instances: { a: panel("a", "context"), b: panel("b", "chart") } }), ['a panel of an unknown kind ("chart") was left out'], true],
    ["a key that is not the id", stored({ instances: { a: panel("z", "context") } }), ["a panel record was malformed and was left out", "no saved panel could be restored, so a new one was opened"], true],
    ["a notebook panel without subject", stored({ instances: { a: panel("a", "context"), b: panel("b", "exploration") } }), ['a "exploration" panel had no usable subject and was left out'], true],
    ["a subject of the wrong kind", stored({ instances: { a: panel("a", "context", { kind: "proposal", id: "p" }) } }), ['a "context" panel had no usable subject and was left out', "no saved panel could be restored, so a new one was opened"], true],
    ["panels that are not an object", stored({ instances: [] }), ["the saved panels could not be read"], true],
    ["a layout of other panels", stored({ instances: { a: panel("a", "context") }, layout: { panels: { b: {} } } }), ["the saved arrangement did not match the panels, so they were arranged the default way"], true],
  ];
  it.each(cases)("%s", (_name, raw, problems, broken) => {
    const r = loadRecord(raw, makeId);
    expect(r.problems).toEqual(problems);
    expect(r.broken).toBe(broken ? raw : null);
    expect(Object.keys(r.record.instances).length).toBeGreaterThan(0);
  });

  it("tells the user once, with every problem", () => {
    expect(restoredToast(["the saved workspace is from a newer version of Quillmere"])).toBe(
      "Your workspace was restored with changes: the saved workspace is from a newer version of Quillmere.",
    );
    expect(restoredToast(["a", "b"])).toBe("Your workspace was restored with changes: a; b.");
    expect(restoredToast([])).toBeNull();
  });

  it("turns the old stream panels into empty context panels, the first holding both roles", () => {
    const raw = JSON.stringify({ v: 1, instances: { s1: panel("s1", "stream", { kind: "context", id: "c" }), s2: panel("s2", "stream") }, roles: {} });
    const { record, problems } = loadRecord(raw, makeId);
    expect(problems).toEqual([]);
    expect(Object.values(record.instances).map((p) => [p.type, p.subject])).toEqual([
      ["context", null],
      ["context", null],
    ]);
    expect(record.roles).toEqual({ primary: "s1", composer: "s1" });
  });

  it("keeps roles, closed panels and the sidebar only where they are usable", () => {
    const closed = Array.from({ length: 13 }, (_, i) => ({ ...panel(`c${i}`, "context", { kind: "context", id: `x${i}` }), closedAt: i === 0 ? "soon" : i }));
    const raw = stored({
      instances: { a: panel("a", "context") },
      roles: { primary: "a", composer: "gone" },
      closed: [panel("a", "context", { kind: "context", id: "dup" }), ...closed, panel("nosubject", "context")],
      sidebar: { visible: "yes", width: 999 },
    });
    const { record } = loadRecord(raw, makeId);
    expect(record.roles).toEqual({ primary: "a", composer: null });
    expect(record.closed).toHaveLength(10);
    expect(record.closed[0]).toMatchObject({ id: "c0", closedAt: 0 });
    expect(record.sidebar).toEqual({ visible: true, width: 420 });
  });
});

describe("roles and drafts", () => {
  it("moves the composer to a context panel and the primary to a panel showing the active context", () => {
    const ws: WorkspaceRecord = {
      ...seedRecord("a"),
      instances: { n: panel("n", "exploration", { kind: "exploration", id: "x" }) as never, b: panel("b", "context", { kind: "context", id: "c9" }) as never },
      roles: { primary: null, composer: "n" },
    };
    expect(repairRoles(ws, "c9").roles).toEqual({ primary: "b", composer: "b" });
    expect(repairRoles(ws, null).roles).toEqual({ primary: null, composer: "b" });
  });

  const drafts: Array<[string, [string, string | null], [string, string | null], [string, string | null] | null, boolean]> = [
    ["an empty draft moves nothing", ["", null], ["mine", null], null, false],
    ["into an empty draft", ["a text", "question"], ["", "fact"], ["a text", "question"], false],
    ["the same text", ["same", null], ["same", "fact"], ["same", "fact"], false],
    ["two drafts are kept, the moving one first", ["moving", null], ["staying", "action"], ["moving\n\nstaying", "action"], true],
  ];
  it.each(drafts)("%s", (_n, [at, am], [bt, bm], expected, kept) => {
    const r = mergeDrafts({ text: at, mark: am }, { text: bt, mark: bm });
    if (expected === null) expect(r).toBeNull();
    else {
      expect(r!.b).toEqual({ text: expected[0], mark: expected[1] });
      expect(r!.a).toEqual({ text: "", mark: null });
      expect(r!.kept).toBe(kept);
    }
  });

  it("publishes the primary panel's context first, without repeats", () => {
    const ws: WorkspaceRecord = {
      ...seedRecord("p"),
      instances: { x: panel("x", "context", { kind: "context", id: "b" }) as never, p: panel("p", "context", { kind: "context", id: "old" }) as never, y: panel("y", "context", { kind: "context", id: "a" }) as never },
      roles: { primary: "p", composer: "p" },
    };
    expect(openContexts(ws, "a")).toEqual(["a", "b"]);
  });
});

describe("the workspace store", () => {
  let mem: MemoryStore;
  let active: string | null;
  let toasts: string[];
  let dock: { added: string[]; removed: string[] } & DockPort;
  const make = () => {
    const w = createWorkspace({ activeContext: () => active, toastInfo: (t) => toasts.push(t), sendWindowEvent: () => undefined, nextFrame: (f) => f() });
    dock = { added: [], removed: [], add: (p) => dock.added.push(p.id), remove: (id) => dock.removed.push(id), focus: () => undefined, layout: () => null };
    w.attachDock(dock);
    return w;
  };
  beforeEach(() => {
    vi.useFakeTimers();
    mem = new MemoryStore();
    setStorageForTests(mem);
    active = null;
    toasts = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    setStorageForTests(undefined);
  });

  it("repairs a broken record, keeps the raw text aside and says so once", () => {
    mem.setItem("qm.workspace", '{"v":3}');
    const w = make();
    w.load();
    w.load();
    expect(mem.getItem("qm.workspace.broken")).toBe('{"v":3}');
    expect(toasts).toEqual(["Your workspace was restored with changes: the saved workspace is from a newer version of Quillmere."]);
  });

  it("refuses to close the only panel and keeps ten closed ones", () => {
    const w = make();
    w.load();
    const only = Object.keys(w.store.getState().ws.instances)[0]!;
    expect(w.closePanel(only)).toBe(false);
    const opened = Array.from({ length: 11 }, (_, i) => w.openPanel("context", { kind: "context", id: `c${i}` }));
    for (const id of opened) expect(w.closePanel(id)).toBe(true);
    const { closed } = w.store.getState().ws;
    expect(closed).toHaveLength(10);
    expect(closed[0]!.id).toBe(opened[10]);
    expect(w.reopenLast()).toBe(true);
    expect(w.store.getState().ws.instances[opened[10]!]).toBeDefined();
  });

  it("reopens a chosen closed panel from the menu, leaving the others closed", () => {
    const w = make();
    w.load();
    const [a, b, c] = ["c1", "c2", "c3"].map((id) => w.openPanel("context", { kind: "context", id }, { another: true }));
    for (const id of [a!, b!, c!]) w.closePanel(id);
    expect(w.reopenClosed("nope")).toBe(false);
    expect(w.reopenClosed(b!)).toBe(true);
    const ws = w.store.getState().ws;
    expect(ws.instances[b!]).toBeDefined();
    expect(ws.closed.map((x) => x.id)).toEqual([c, a]);
    expect(dock.added.at(-1)).toBe(b);
  });

  it("makes a panel that already shows the new active context the primary one, opening nothing", () => {
    const w = make();
    w.load();
    const seed = Object.keys(w.store.getState().ws.instances)[0]!;
    active = "c1";
    w.placeActive();
    expect(w.store.getState().ws.instances[seed]!.subject).toEqual({ kind: "context", id: "c1" });
    const beside = w.openBeside("c2");
    const before = dock.added.length;
    active = "c2";
    w.placeActive();
    const ws = w.store.getState().ws;
    expect(ws.roles.primary).toBe(beside);
    expect(dock.added.length).toBe(before);
    expect(Object.keys(ws.instances)).toHaveLength(2);
  });

  it("closes the panels of a deleted context but keeps the primary panel, emptied", () => {
    const w = make();
    w.load();
    active = "gone";
    w.placeActive();
    w.openBeside("gone");
    w.openBeside("gone");
    w.closeForSubject((s) => s.id === "gone");
    const ws = w.store.getState().ws;
    expect(Object.values(ws.instances).map((p) => p.subject)).toEqual([null]);
    expect(toasts.at(-1)).toBe("3 panels showed contexts that were deleted, so they were closed.");
  });

  it("merges the drafts when the composer moves and saves the record 400 ms after the last change", () => {
    const w = make();
    w.load();
    active = "a";
    w.placeActive();
    const other = w.openBeside("b");
    mem.setItem("qm.note.a", JSON.stringify({ qm: 1, text: "from a", mark: null }));
    mem.setItem("qm.note.b", JSON.stringify({ qm: 1, text: "from b", mark: "fact" }));
    w.moveComposer(other);
    expect(JSON.parse(mem.getItem("qm.note.b")!)).toEqual({ qm: 1, text: "from a\n\nfrom b", mark: "fact" });
    expect(mem.getItem("qm.note.a")).toBeNull();
    expect(toasts.at(-1)).toBe("This context had an unsent draft of its own: it is kept below what you were writing.");
    expect(mem.getItem("qm.composer-context")).toBe("b");
    mem.removeItem("qm.workspace");
    vi.advanceTimersByTime(399);
    expect(mem.getItem("qm.workspace")).toBeNull();
    vi.advanceTimersByTime(1);
    expect(JSON.parse(mem.getItem("qm.workspace")!).roles.composer).toBe(other);
  });
});
