import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../../src/shared/command-error";
import { CONFLICT_TEXT, RENAMED_ELSEWHERE, createNotebookStore, mergeNotes, type NoteEntry, type NotebookThought, type ServedNote } from "../../src/views/notebook/store";

interface VaultNote extends ServedNote {
  exploration_id: string;
}

/** A vault of one notebook that checks expected revs like the program does. */
function fakeVault() {
  const notebook = { id: "nb", title: "Plans", rev: 1, deleted: false, thoughts: [] as NotebookThought[] };
  const notes = new Map<string, VaultNote>();
  const calls: Array<[string, ...unknown[]]> = [];
  let failNext: CommandError | null = null;
  let createGate: Promise<void> = Promise.resolve();
  let saveGate: Promise<void> = Promise.resolve();
  const add = (id: string, body = "", parent: string | null = null) => {
    const position = [...notes.values()].filter((n) => n.parent_id === parent).length;
    notes.set(id, { id, exploration_id: "nb", parent_id: parent, position, title: "", body, rev: 1 });
  };
  const failing = () => {
    if (!failNext) return;
    const e = failNext;
    failNext = null;
    throw e;
  };
  const api = {
    async get(id: string) {
      calls.push(["get", id]);
      if (id !== "nb") throw new CommandError("not_found", "not found: notebook");
      return { ...notebook, notes: [...notes.values()].map((n) => ({ ...n })) };
    },
    async note(id: string) {
      calls.push(["note", id]);
      return { ...notes.get(id)! };
    },
    async saveNote(id: string, patch: Record<string, unknown>, settle: boolean) {
      calls.push(["save", id, { ...patch }, settle]);
      await saveGate;
      failing();
      const n = notes.get(id)!;
      if (patch.expected_rev !== n.rev) throw new CommandError("conflict", "conflict: the note changed");
      if (typeof patch.title === "string") n.title = patch.title;
      if (typeof patch.body === "string") n.body = patch.body;
      n.rev++;
      return { ...n };
    },
    async rename(id: string, title: string, rev: number) {
      calls.push(["rename", id, title, rev]);
      failing();
      if (rev !== notebook.rev) throw new CommandError("conflict", "conflict: renamed");
      notebook.title = title;
      notebook.rev++;
      return { ...notebook, notes: [] };
    },
    async addNote(nb: string, parent: string | null, title: string) {
      calls.push(["add", nb, parent, title]);
      const id = `n${notes.size + 1}`;
      add(id, "", parent);
      return { ...notes.get(id)! };
    },
    async removeNote(id: string) {
      calls.push(["remove", id]);
      notes.delete(id);
    },
    async moveNote(id: string, parent: string | null, index: number) {
      calls.push(["move", id, parent, index]);
      return [...notes.values()];
    },
    async link(id: string, thought: string) {
      calls.push(["link", id, thought]);
    },
    async unlink(id: string, thought: string) {
      calls.push(["unlink", id, thought]);
    },
    async create(thought: string | null) {
      calls.push(["create", thought]);
      await createGate;
      return "nb-new";
    },
  };
  return {
    api,
    notebook,
    notes,
    calls,
    add,
    saves: () => calls.filter((c) => c[0] === "save" || c[0] === "rename"),
    fail: (e: CommandError) => void (failNext = e),
    holdSave() {
      let release!: () => void;
      saveGate = new Promise((r) => (release = r));
      return () => {
        saveGate = Promise.resolve();
        release();
      };
    },
    holdCreate() {
      let release!: () => void;
      createGate = new Promise((r) => (release = r));
      return release;
    },
  };
}

async function setUp(bodies: Record<string, string> = { a: "alpha" }) {
  const vault = fakeVault();
  for (const [id, body] of Object.entries(bodies)) vault.add(id, body);
  const toasts: string[] = [];
  const opened: string[] = [];
  const s = createNotebookStore({
    api: vault.api,
    toastError: (t) => toasts.push(`error: ${t}`),
    toastInfo: (t) => toasts.push(`info: ${t}`),
    open: (id) => opened.push(id),
  });
  s.watch("nb");
  await vi.advanceTimersByTimeAsync(0);
  vault.calls.length = 0;
  const note = (id = "a") => s.store.getState().books.nb!.notes.find((n) => n.id === id)!;
  return { vault, s, toasts, opened, note };
}

describe("the notebook store's save chain", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends nothing while typing goes on, one unsettled save 600 ms after the last key, and settles on leaving", async () => {
    const { vault, s, note } = await setUp();
    s.editNote("nb", "a", { body: "alpha b" });
    await vi.advanceTimersByTimeAsync(400);
    s.editNote("nb", "a", { body: "alpha be" });
    await vi.advanceTimersByTimeAsync(599);
    expect(vault.saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(vault.saves()).toEqual([["save", "a", { expected_rev: 1, body: "alpha be" }, false]]);
    expect(note()).toMatchObject({ rev: 2, savedBody: "alpha be", unsettled: true, saving: false });
    // Leaving with nothing new still settles the last unsettled save, with an empty patch.
    expect(await s.saveNote("nb", "a", true)).toBeNull();
    expect(vault.saves().at(-1)).toEqual(["save", "a", { expected_rev: 2 }, true]);
    expect(note().unsettled).toBe(false);
    expect(await s.saveNote("nb", "a", true)).toBeNull();
    expect(vault.saves()).toHaveLength(2);
  });

  it("leaving the field before the timer fires sends one settled save and no unsettled one", async () => {
    const { vault, s } = await setUp();
    s.editNote("nb", "a", { title: "Start", body: "alpha!" });
    await s.saveNote("nb", "a", true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(vault.saves()).toEqual([["save", "a", { expected_rev: 1, title: "Start", body: "alpha!" }, true]]);
  });

  it("runs the saves of one note one after another and saves again what was typed during a settled save", async () => {
    const { vault, s, note } = await setUp();
    s.editNote("nb", "a", { body: "one" });
    const release = vault.holdSave();
    const first = s.saveNote("nb", "a", true);
    await vi.advanceTimersByTimeAsync(0);
    s.editNote("nb", "a", { body: "one two" });
    expect(note().saving).toBe(true);
    release();
    const second = s.saveNote("nb", "a", true);
    expect(await first).toBeNull();
    expect(await second).toBeNull();
    expect(vault.saves().map((c) => (c[2] as { body?: string }).body)).toEqual(["one", "one two"]);
    expect(note()).toMatchObject({ body: "one two", savedBody: "one two", rev: 3 });
  });

  it.each([
    {
      name: "only the rev moved elsewhere (a renumbering): read, take the rev, save without asking",
      elsewhere: (n: VaultNote) => void (n.rev += 1),
      result: null,
      vaultBody: "mine",
      conflict: false,
    },
    {
      name: "the body changed elsewhere: the note shows the conflict and nothing is overwritten",
      elsewhere: (n: VaultNote) => void ((n.body = "theirs"), (n.rev += 1)),
      result: CONFLICT_TEXT,
      vaultBody: "theirs",
      conflict: true,
    },
  ])("a refused save when $name", async ({ elsewhere, result, vaultBody, conflict }) => {
    const { vault, s, note } = await setUp();
    elsewhere(vault.notes.get("a")!);
    s.editNote("nb", "a", { body: "mine" });
    expect(await s.saveNote("nb", "a", true)).toBe(result);
    expect(vault.notes.get("a")!.body).toBe(vaultBody);
    expect(note()).toMatchObject({ body: "mine", conflict, saving: false });
  });

  it("a note in conflict sends nothing until the user chooses; keep mine then saves over the current version", async () => {
    const { vault, s, note } = await setUp();
    const v = vault.notes.get("a")!;
    v.title = "Their title";
    v.body = "theirs";
    v.rev = 5;
    s.editNote("nb", "a", { body: "mine" });
    await vi.advanceTimersByTimeAsync(600);
    expect(note().conflict).toBe(true);
    const sent = vault.saves().length;
    s.editNote("nb", "a", { body: "mine, more" });
    await vi.advanceTimersByTimeAsync(600);
    expect(await s.flush("nb")).toBe(CONFLICT_TEXT);
    expect(vault.saves()).toHaveLength(sent);
    expect(await s.keepMine("nb", "a")).toBeNull();
    // Everything shown is mine, the title too, although I never touched it.
    expect(vault.saves().at(-1)).toEqual(["save", "a", { expected_rev: 5, title: "", body: "mine, more" }, true]);
    expect(v).toMatchObject({ title: "", body: "mine, more", rev: 6 });
    expect(note()).toMatchObject({ conflict: false, body: "mine, more" });
  });

  it("use the current version replaces the note with the vault's, clean", async () => {
    const { vault, s, note } = await setUp();
    Object.assign(vault.notes.get("a")!, { body: "theirs", rev: 4 });
    s.editNote("nb", "a", { body: "mine" });
    await s.saveNote("nb", "a", true);
    await s.useCurrent("nb", "a");
    expect(note()).toMatchObject({ body: "theirs", savedBody: "theirs", rev: 4, conflict: false });
    expect(await s.flush("nb")).toBeNull();
  });

  it("a failed save keeps the text dirty and says why; the next save sends it again", async () => {
    const { vault, s, toasts, note } = await setUp();
    s.editNote("nb", "a", { body: "kept" });
    vault.fail(new CommandError("database", "database error: disk is full"));
    await vi.advanceTimersByTimeAsync(600);
    expect(toasts).toEqual(["error: database error: disk is full"]);
    expect(note()).toMatchObject({ body: "kept", savedBody: "alpha", saving: false });
    // The chain goes on after a failure: the flush at quit saves it.
    expect(await s.flush("nb")).toBeNull();
    expect(vault.notes.get("a")!.body).toBe("kept");
    vault.fail(new CommandError("io", "io error: gone"));
    s.editNote("nb", "a", { body: "kept again" });
    expect(await s.flushAll()).toBe("io error: gone");
  });

  it("different notes save independently; the flush settles every dirty or unsettled note and the title", async () => {
    const { vault, s } = await setUp({ a: "alpha", b: "beta" });
    s.editNote("nb", "a", { body: "A" });
    await vi.advanceTimersByTimeAsync(600);
    s.editNote("nb", "b", { body: "B" });
    s.editTitle("nb", "New\nname");
    expect(await s.flush("nb")).toBeNull();
    expect(vault.saves()).toEqual([
      ["save", "a", { expected_rev: 1, body: "A" }, false],
      ["save", "a", { expected_rev: 2 }, true],
      ["save", "b", { expected_rev: 1, body: "B" }, true],
      ["rename", "nb", "New name", 1],
    ]);
    expect(s.store.getState().books.nb!.titleDraft).toBeNull();
  });
});

describe("the notebook store's title", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("saves 600 ms after typing, never while the text is blank, and a draft equal to the title sends nothing", async () => {
    const { vault, s } = await setUp();
    s.editTitle("nb", "   ");
    await vi.advanceTimersByTimeAsync(700);
    s.editTitle("nb", "Plans");
    await vi.advanceTimersByTimeAsync(700);
    expect(vault.saves()).toEqual([]);
    expect(await s.saveTitle("nb", true)).toBeNull();
    expect(s.store.getState().books.nb!.titleDraft).toBeNull();
    expect(vault.saves()).toEqual([]);
  });

  it.each([
    { name: "only the rev moved: renamed once more with the new rev", elsewhereTitle: "Plans", title: "Mine", toasts: [] as string[] },
    { name: "renamed elsewhere: the draft goes and the newer name is shown", elsewhereTitle: "Theirs", title: "Theirs", toasts: [`info: ${RENAMED_ELSEWHERE}`] },
  ])("a refused rename when $name", async ({ elsewhereTitle, title, toasts: expected }) => {
    const { vault, s, toasts } = await setUp();
    vault.notebook.title = elsewhereTitle;
    vault.notebook.rev = 7;
    s.editTitle("nb", "Mine");
    expect(await s.saveTitle("nb", true)).toBeNull();
    const b = s.store.getState().books.nb!;
    expect({ title: b.title, draft: b.titleDraft }).toEqual({ title, draft: null });
    expect(vault.notebook.title).toBe(title);
    expect(toasts).toEqual(expected);
  });
});

describe("the notebook store's notebooks", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("closing the last panel with unsaved text saves it before the entry goes; a watched one stays", async () => {
    const { vault, s } = await setUp();
    s.watch("nb");
    s.editNote("nb", "a", { body: "typed" });
    await s.unwatch("nb");
    expect(s.store.getState().books.nb).toBeDefined();
    await s.unwatch("nb");
    expect(vault.notes.get("a")!.body).toBe("typed");
    expect(s.store.getState().books.nb).toBeUndefined();
  });

  it("keeps the entry of a notebook whose text could not be saved", async () => {
    const { vault, s } = await setUp();
    s.editNote("nb", "a", { body: "typed" });
    vault.fail(new CommandError("io", "io error: no"));
    await s.unwatch("nb");
    expect(s.store.getState().books.nb?.notes[0]?.body).toBe("typed");
  });

  it("a notebook that is not there is gone", async () => {
    const { s } = await setUp();
    s.watch("other");
    await vi.advanceTimersByTimeAsync(0);
    expect(s.store.getState().books.other?.status).toBe("gone");
  });

  it("creating from a thought twice quickly calls exploration_create once, asks the editor's focus and opens it", async () => {
    const { vault, s, opened } = await setUp();
    const release = vault.holdCreate();
    const a = s.create("t1");
    const b = s.create("t1");
    release();
    expect(await a).toBe("nb-new");
    expect(await b).toBe("nb-new");
    expect(vault.calls.filter((c) => c[0] === "create")).toEqual([["create", "t1"]]);
    expect(opened).toEqual(["nb-new"]);
    expect(s.takeFocus("focusEditor", "nb-new")).toBe(true);
    expect(s.takeFocus("focusEditor", "nb-new")).toBe(false);
    await s.create(null);
    expect(s.takeFocus("focusTitle", "nb-new")).toBe(true);
  });

  it("deleting a note settles it first and stops when that fails", async () => {
    const { vault, s } = await setUp({ a: "alpha", b: "beta" });
    s.editNote("nb", "a", { body: "last words" });
    vault.fail(new CommandError("io", "io error: no"));
    expect(await s.deleteNote("nb", "a")).toBe(false);
    expect(vault.notes.has("a")).toBe(true);
    expect(await s.deleteNote("nb", "a")).toBe(true);
    expect(vault.calls.map((c) => c[0])).toEqual(["save", "save", "remove", "get"]);
    expect(s.store.getState().books.nb!.notes.map((n) => n.id)).toEqual(["b"]);
  });

  it("a move saves dirty notes first, then merges the reply", async () => {
    const { vault, s } = await setUp({ a: "alpha", b: "beta" });
    s.editNote("nb", "b", { body: "beta!" });
    vault.api.moveNote = async (id, parent, index) => {
      vault.calls.push(["move", id, parent, index]);
      vault.notes.get("a")!.position = 1;
      vault.notes.get("b")!.position = 0;
      return [vault.notes.get("b")!, vault.notes.get("a")!].map((n) => ({ ...n }));
    };
    expect(await s.moveNote("nb", "a", { parent: null, index: 1 })).toBe(true);
    expect(vault.calls.map((c) => c[0])).toEqual(["save", "move"]);
    expect(s.store.getState().books.nb!.notes.map((n) => [n.id, n.position])).toEqual([
      ["b", 0],
      ["a", 1],
    ]);
  });

  it("change events gather for 40 ms and load each stale notebook once", async () => {
    const { vault, s } = await setUp();
    const ev = (entity: string, id: string | null, parent: string | null = null) =>
      ({ entity, op: "updated", id, context_id: null, parent_id: parent }) as never;
    s.onChanges([ev("exploration_note", "a", "nb"), ev("exploration", "nb")], false);
    s.onChanges([ev("entry", "not-linked")], false);
    await vi.advanceTimersByTimeAsync(39);
    expect(vault.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(vault.calls).toEqual([["get", "nb"]]);
    s.onChanges([ev("entry", "not-linked")], false);
    await vi.advanceTimersByTimeAsync(100);
    expect(vault.calls).toHaveLength(1);
  });
});

describe("merging fetched notes", () => {
  const local = (over: Partial<NoteEntry>): NoteEntry => ({
    id: "a",
    parent_id: null,
    position: 0,
    title: "t",
    body: "b",
    rev: 2,
    savedTitle: "t",
    savedBody: "b",
    saving: false,
    unsettled: false,
    conflict: false,
    ...over,
  });
  const fetched = (over: Partial<ServedNote>): ServedNote => ({ id: "a", parent_id: "p", position: 3, title: "t", body: "b", rev: 2, ...over });

  it.each([
    { name: "new to the store: taken clean", l: null, f: {}, want: { body: "b", rev: 2, savedBody: "b" } },
    { name: "being saved: keeps its content and rev", l: { saving: true, body: "typing" }, f: { body: "x", rev: 9 }, want: { body: "typing", rev: 2 } },
    { name: "dirty, untouched elsewhere: adopts the rev", l: { body: "typing" }, f: { rev: 3 }, want: { body: "typing", rev: 3 } },
    { name: "dirty, changed elsewhere: keeps its rev", l: { body: "typing" }, f: { body: "theirs", rev: 3 }, want: { body: "typing", rev: 2 } },
    { name: "clean, changed elsewhere: replaced, keeps unsettled", l: { unsettled: true }, f: { body: "theirs", rev: 3 }, want: { body: "theirs", savedBody: "theirs", rev: 3, unsettled: true } },
    { name: "clean, only the rev moved: adopts it", l: {}, f: { rev: 5 }, want: { body: "b", rev: 5 } },
  ])("a note $name; its place always comes from the fetch", ({ l, f, want }) => {
    const [out] = mergeNotes(l ? [local(l)] : [], [fetched(f)]);
    expect(out).toMatchObject({ ...want, parent_id: "p", position: 3 });
  });

  it("keeps the fetched order and drops local notes the fetch does not have", () => {
    const out = mergeNotes([local({ id: "a" }), local({ id: "gone" })], [fetched({ id: "c" }), fetched({ id: "a" })]);
    expect(out.map((n) => n.id)).toEqual(["c", "a"]);
  });
});
