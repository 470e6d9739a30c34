import { afterEach, describe, expect, it } from "vitest";
import { applyKeystroke, backspaceAtStart, detectTypedMark, parseDraft, readDraft, serialiseDraft, writeDraft } from "../src/shared/helpers/marks";
import { countNoun, relativeTime, snippetRuns } from "../src/shared/helpers/time";
import { attachPastedImages, clipboardPicture, emptyPaste, pastedImages, screenshotName } from "../src/shared/helpers/screenshots";
import { setShellForTests, type Shell } from "../src/shared/bridge";
import { isMac, isWindows, showGlobalShortcut, showInAppShortcut } from "../src/shared/helpers/platform";
import { shownGlobalShortcut } from "../src/shared/environment";
import { fromAnywhereText } from "../src/views/contexts/home-text";
import { highlightRuns, highlightStamp, type Highlight } from "../src/shared/helpers/highlights";
import { flattenTree, moveNote, moveTargets, noteTitle, firstLineSummary, type NoteLike } from "../src/shared/helpers/notebook";
import { folderPath, moveRefusal, type FolderLike } from "../src/shared/helpers/folders";
import { defaultDestination, destinationOrder, publishOpenContexts, readOpenContexts, startingRow } from "../src/shared/helpers/open-contexts";
import { contextToOpen, unreadLabel } from "../src/shared/helpers/proposals";
import { MemoryStore, setStorageForTests } from "../src/shared/storage";

afterEach(() => setStorageForTests(undefined));

describe("typed marks", () => {
  it.each([
    ["? into an empty composer, then space", "?", "? ", { mark: "question", text: "" }],
    ["[ ] sets action", "[ ]", "[ ] ", { mark: "action", text: "" }],
    ["[] sets action", "[]", "[] ", { mark: "action", text: "" }],
    ["; sets insight", ";", "; x".slice(0, 2), { mark: "insight", text: "" }],
    [": sets fact", ":", ": ", { mark: "fact", text: "" }],
    ["pasting several characters sets nothing", "", "? x", null],
    ["a prefix that was already there sets nothing", "? a", "? ab", null],
    ["a question mark later in the text sets nothing", "a", "a?", null],
  ])("%s", (_n, prev, next, want) => {
    expect(detectTypedMark(prev, next)).toEqual(want);
  });

  it("a marked draft keeps its mark while typing; Backspace at the very start drops it", () => {
    let d = applyKeystroke({ text: "?", mark: null }, "? ");
    d = applyKeystroke(d, "? ");
    expect(d).toEqual({ text: "? ", mark: "question" });
    expect(backspaceAtStart(d, 1, 0)).toBeNull();
    expect(backspaceAtStart(d, 0, 2)).toBeNull();
    expect(backspaceAtStart(d, 0, 0)).toEqual({ text: "? ", mark: null });
  });
});

describe("drafts", () => {
  it.each([
    ["plain words", "plain words", { text: "plain words", mark: null }],
    ["a stored draft", '{"qm":1,"text":"t","mark":"action"}', { text: "t", mark: "action" }],
    ["an unknown mark", '{"qm":1,"text":"t","mark":"shout"}', { text: "t", mark: null }],
    ["broken JSON stays text", '{"qm":1,"text":', { text: '{"qm":1,"text":', mark: null }],
    ["missing", null, { text: "", mark: null }],
  ])("reads %s", (_n, raw, want) => {
    expect(parseDraft(raw)).toEqual(want);
  });

  it("writes the mark, not the prefix, and removes an empty draft", () => {
    const mem = new MemoryStore();
    setStorageForTests(mem);
    writeDraft("qm.note.c1", applyKeystroke({ text: "[ ]", mark: null }, "[ ] "));
    expect(mem.dump()).toEqual({ "qm.note.c1": '{"qm":1,"text":"","mark":"action"}' });
    expect(readDraft("qm.note.c1")).toEqual({ text: "", mark: "action" });
    writeDraft("qm.note.c1", { text: "", mark: null });
    expect(mem.dump()).toEqual({});
    expect(serialiseDraft({ text: "", mark: null })).toBeNull();
  });

  it("a refused storage is ignored", () => {
    setStorageForTests(null);
    expect(() => writeDraft("qm.capture.draft", { text: "x", mark: null })).not.toThrow();
    expect(readDraft("qm.capture.draft")).toEqual({ text: "", mark: null });
  });
});

describe("times and counts", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  const ago = (ms: number) => relativeTime(now - ms, now, "en-GB");
  it.each([
    [44_000, "just now"],
    [45_000, "1 min ago"],
    [90_000, "2 min ago"],
    [59 * 60_000, "59 min ago"],
    [3_600_000, "1 hour ago"],
    [5.4 * 3_600_000, "5 hours ago"],
    [36 * 3_600_000, "yesterday"],
    [3 * 86_400_000, "3 days ago"],
    [8 * 86_400_000, "1 week ago"],
    [20 * 86_400_000, "2 weeks ago"],
  ])("%d ms ago is %s", (ms, want) => {
    expect(ago(ms)).toBe(want);
  });

  it("older dates show day and month, with the year only past 330 days", () => {
    expect(ago(40 * 86_400_000)).toBe("6 May");
    expect(ago(400 * 86_400_000)).toBe("11 May 2025");
  });

  it.each([
    [1, "note", undefined, "1 note"],
    [0, "note", undefined, "0 notes"],
    [2, "copy", "copies", "2 copies"],
  ])("count %d %s", (n, noun, plural, want) => {
    expect(countNoun(n, noun, plural)).toBe(want);
  });

  it("splits snippets at the hit marks", () => {
    expect(snippetRuns("a «b» c«d»")).toEqual([
      { text: "a ", hit: false },
      { text: "b", hit: true },
      { text: " c", hit: false },
      { text: "d", hit: true },
    ]);
  });
});

describe("pasted screenshots", () => {
  const at = new Date(2026, 2, 2, 9, 5, 3);
  afterEach(() => setShellForTests(null));

  it.each([
    ["nothing at all", { types: [], files: [] }, true],
    ["text", { types: ["text/plain"], files: [] }, false],
    ["a file", { types: ["Files"], files: [{}] }, false],
  ])("a paste carrying %s asks the shell: %s", (_, data, want) => expect(emptyPaste(data as unknown as DataTransfer)).toBe(want));

  it("the shell's picture is decoded and named like a pasted screenshot; none is null", async () => {
    const shell = (reply: unknown): Shell => ({ invoke: async () => null, listen: async () => () => undefined, emit: async () => null, clipboard: { readImage: async () => reply } });
    setShellForTests(shell({ type: "image/png", base64: btoa("\x89PNG") }));
    const got = await clipboardPicture();
    expect([got?.name, got?.type, [...((await got?.bytes()) ?? [])]]).toEqual(["image.png", "image/png", [0x89, 0x50, 0x4e, 0x47]]);
    setShellForTests(shell(null));
    expect(await clipboardPicture()).toBeNull();
  });
  it.each([
    ["image.png", "image/png", "Screenshot 2026-03-02 09.05.03.png"],
    ["IMAGE.JPEG", "image/jpeg", "Screenshot 2026-03-02 09.05.03.jpg"],
    [undefined, "image/tiff", "Screenshot 2026-03-02 09.05.03.png"],
    ["", "image/webp", "Screenshot 2026-03-02 09.05.03.webp"],
    ["diagram.png", "image/png", "diagram.png"],
  ])("%s (%s)", (name, type, want) => {
    expect(screenshotName(name, type, at)).toBe(want);
  });

  it("a paste with text is ordinary; images are stored and attached in order", async () => {
    const file = (name: string, type: string) => ({ name, type, bytes: async () => new Uint8Array([name.length]) });
    expect(pastedImages(true, [file("a.png", "image/png")])).toBeNull();
    expect(pastedImages(false, [file("a.txt", "text/plain")])).toBeNull();
    const images = pastedImages(false, [file("a.txt", "text/plain"), file("image.png", "image/png"), file("b.gif", "image/gif")])!;
    const calls: string[] = [];
    const refs = await attachPastedImages(
      "ctx",
      images,
      {
        put: async (b) => (calls.push(`put ${b[0]}`), { sha256: `h${b[0]}` }),
        attach: async (c, h, n) => (calls.push(`attach ${c} ${h} ${n}`), n),
      },
      () => at,
    );
    expect(calls).toEqual(["put 9", "attach ctx h9 Screenshot 2026-03-02 09.05.03.png", "put 5", "attach ctx h5 b.gif"]);
    expect(refs).toEqual(["Screenshot 2026-03-02 09.05.03.png", "b.gif"]);
  });
});

describe("platform and shortcuts", () => {
  it.each([
    [{ platform: "MacIntel" }, true, false],
    [{ userAgent: "Mozilla (iPad)" }, true, false],
    [{ platform: "Win32" }, false, true],
    [{ platform: "Linux x86_64", userAgent: "X11; Linux" }, false, false],
  ])("%o", (p, mac, win) => {
    expect([isMac(p), isWindows(p)]).toEqual([mac, win]);
  });

  it.each([
    ["Cmd+Shift+Space", true, "⌘⇧Space"],
    ["CommandOrControl+Alt+J", true, "⌘⌥J"],
    ["Control+Option+K", true, "⌃⌥K"],
    ["Ctrl+Shift+Space", false, "Ctrl+Shift+Space"],
    // Elsewhere the keys the program really binds: Cmd is the Super key.
    ["Cmd+Shift+Space", false, "Super+Shift+Space"],
    ["CmdOrCtrl+Shift+J", false, "Ctrl+Shift+J"],
  ])("global %s on a Mac: %s", (s, mac, want) => {
    expect(showGlobalShortcut(s, mac)).toBe(want);
  });

  const keys = (capture: string | null, sw: string | null) => ({ capture, switch: sw, captureError: null, switchError: null });
  it.each([
    ["before the keys are known", null, "Super+Shift+Space", "Super+Shift+J"],
    ["rebound", keys("Ctrl+Shift+Y", "Alt+Shift+K"), "Ctrl+Shift+Y", "Alt+Shift+K"],
    ["switch turned off", keys("Ctrl+Shift+Y", ""), "Ctrl+Shift+Y", ""],
  ])("the global shortcuts shown %s", (_, k, capture, sw) => {
    expect([shownGlobalShortcut(k, "capture", false), shownGlobalShortcut(k, "switch", false)]).toEqual([capture, sw]);
  });

  it.each([
    ["Ctrl+Shift+Y", "Alt+Shift+K", "From any application, Ctrl+Shift+Y captures a thought into the context you’re in, and Alt+Shift+K switches."],
    ["Ctrl+Shift+Y", "", "From any application, Ctrl+Shift+Y captures a thought into the context you’re in."],
    ["", "Alt+Shift+K", "From any application, Alt+Shift+K switches."],
    ["", "", null],
  ])("the home view names only the global shortcuts that are set: %j %j", (capture, sw, want) => {
    expect(fromAnywhereText(capture, sw)).toBe(want);
  });

  it.each([
    ["Ctrl+Shift+K", true, "⌘⇧K"],
    ["Alt+ArrowUp", true, "⌥↑"],
    ["Ctrl+ArrowDown", false, "Ctrl+↓"],
    ["Escape", false, "Esc"],
  ])("in-app %s on a Mac: %s", (s, mac, want) => {
    expect(showInAppShortcut(s, mac)).toBe(want);
  });
});

const hl = (id: string, start: number, end: number, created_at: number, resolved = true): Highlight => ({
  id,
  start,
  end,
  color: "yellow",
  resolved,
  created_at,
});

describe("highlight runs", () => {
  const ids = (runs: ReturnType<typeof highlightRuns>) => runs.map((r) => [r.from, r.to, r.highlight?.id ?? null]);
  it.each([
    ["no highlights: one plain run", [], [[0, 10, null]]],
    ["an unresolved highlight is not shown", [hl("a", 2, 5, 1, false)], [[0, 10, null]]],
    ["the overlap shows the later one", [hl("a", 0, 6, 1), hl("b", 4, 10, 2)], [[0, 4, "a"], [4, 10, "b"]]],
    ["equal times: the larger id wins", [hl("b", 0, 6, 1), hl("a", 0, 6, 1)], [[0, 6, "b"], [6, 10, null]]],
    ["a highlight beyond the span is clamped", [hl("a", 8, 40, 1)], [[0, 8, null], [8, 10, "a"]]],
    ["an older one around a newer one resumes after it", [hl("a", 1, 9, 1), hl("b", 3, 5, 2)], [[0, 1, null], [1, 3, "a"], [3, 5, "b"], [5, 9, "a"], [9, 10, null]]],
  ])("%s", (_n, hs, want) => {
    expect(ids(highlightRuns(0, 10, hs))).toEqual(want);
  });

  it("an empty span has no run; the stamp names every field", () => {
    expect(highlightRuns(3, 3, [])).toEqual([]);
    expect(highlightStamp([hl("a", 1, 2, 0), hl("b", 3, 4, 0, false)])).toBe("a:1:2:yellow:1,b:3:4:yellow:0");
  });
});

const note = (id: string, parent: string | null, position: number, title = id, body = ""): NoteLike => ({ id, parent_id: parent, position, title, body });

describe("notebook trees", () => {
  // a (b (c), d), e; "x" has a parent that is missing and counts as top-level.
  const notes = [note("a", null, 0), note("b", "a", 0), note("c", "b", 0), note("d", "a", 1), note("e", null, 1), note("x", "gone", 2)];

  it("flattens depth-first and leaves out the children of closed notes", () => {
    const rows = flattenTree(notes, new Set(["b"])).map((r) => `${r.note.id}${r.depth}${r.open ? "+" : ""}`);
    expect(rows).toEqual(["a0+", "b1", "d1", "e0", "x0"]);
  });

  it("never follows a cycle twice", () => {
    const loop = [note("p", "q", 0), note("q", "p", 0)];
    expect(flattenTree(loop, new Set())).toEqual([]);
  });

  it.each<[string, string, Parameters<typeof moveNote>[2], unknown]>([
    ["up", "d", "up", { parent: "a", index: 0 }],
    ["up the first", "b", "up", null],
    ["down the last", "d", "down", null],
    ["indent under the previous sibling, at its end", "d", "indent", { parent: "b", index: 1 }],
    ["indent the first", "a", "indent", null],
    ["outdent right after the old parent", "c", "outdent", { parent: "a", index: 1 }],
    ["outdent at the top", "e", "outdent", null],
  ])("move %s", (_n, id, move, want) => {
    expect(moveNote(notes, id, move)).toEqual(want);
  });

  it("move targets exclude the note, its parent and its descendants", () => {
    expect(moveTargets(notes, "b").map((n) => n.id)).toEqual(["d", "e", "x"]);
  });

  it.each([
    [note("n", null, 0, "  ", "\n- [x] **Plan** the `trip`\nmore"), "Plan the trip"],
    [note("n", null, 0, "", "## Heading"), "Heading"],
    [note("n", null, 0, "", "> quoted line"), "quoted line"],
    [note("n", null, 0, "", "3. " + "w".repeat(60)), "w".repeat(48) + "…"],
    [note("n", null, 0, "", "  \n "), "Untitled"],
    [note("n", null, 0, "Own title", "body"), "Own title"],
  ])("note title of %o", (n, want) => {
    expect(noteTitle(n)).toBe(want);
  });

  it("first-line summary", () => {
    expect(firstLineSummary("\n  hello  \nworld")).toBe("hello");
    expect(firstLineSummary("abcdef", 3)).toBe("abc…");
  });
});

describe("folder move rules", () => {
  // top (mid (deep)), other (mid2 named like "mid")
  const folders: FolderLike[] = [
    { id: "top", parent_id: null, name: "Top" },
    { id: "mid", parent_id: "top", name: "Mid" },
    { id: "deep", parent_id: "mid", name: "Deep" },
    { id: "other", parent_id: null, name: "Other" },
    { id: "leaf", parent_id: "other", name: " mid " },
  ];
  it.each<[string, Parameters<typeof moveRefusal>[1], string | null, string | null]>([
    ["a folder into its own subfolder", { kind: "folder", id: "top" }, "deep", "A folder cannot go inside itself or one of its own folders"],
    ["a folder into itself", { kind: "folder", id: "mid" }, "mid", "A folder cannot go inside itself or one of its own folders"],
    ["a folder where it already is", { kind: "folder", id: "mid" }, "top", "It is already here"],
    ["too deep", { kind: "folder", id: "mid" }, "leaf", "Folders can be nested 3 levels deep"],
    ["a name taken under the target", { kind: "folder", id: "mid" }, "other", "A folder with this name is already there"],
    ["a folder that is gone", { kind: "folder", id: "nope" }, null, "That folder is no longer there"],
    ["an unknown target", { kind: "context", id: "c", folderId: null }, "nope", "That folder is not available"],
    ["a context already there", { kind: "context", id: "c", folderId: "mid" }, "mid", "It is already here"],
    ["a context to the top level", { kind: "context", id: "c", folderId: "mid" }, null, null],
    ["a subtree to the top level", { kind: "folder", id: "mid" }, null, null],
  ])("%s", (_n, subject, target, want) => {
    expect(moveRefusal(folders, subject, target)).toBe(want);
  });

  it("paths join the names from the top", () => {
    expect(folderPath(folders, "deep")).toBe("Top / Mid / Deep");
  });
});

describe("capture destination", () => {
  const contexts = [
    { id: "a", title: "A" },
    { id: "b", title: "B" },
    { id: "c", title: "C" },
    { id: "d", title: "D" },
  ];
  it.each([
    ["the composer's context when it differs from the active one", "c", { id: "a", title: "A" }, { id: "c", title: "C" }],
    ["the active one when the composer is there too", "a", { id: "a", title: "A" }, { id: "a", title: "A" }],
    ["the active one when the composer's context is gone", "zz", { id: "a", title: "A" }, { id: "a", title: "A" }],
    ["nothing without either", null, null, null],
  ])("%s", (_n, composer, active, want) => {
    expect(defaultDestination(contexts, composer, active)).toEqual(want);
  });

  it("orders the active first, then the open ones in their order, then the rest", () => {
    expect(destinationOrder(contexts, "c", ["d", "b"]).map((c) => c.id)).toEqual(["c", "d", "b", "a"]);
  });

  it.each([
    [["a", "b"], "b", null, false, 1],
    [["a", "b"], "z", null, true, 0],
    [["a", "b"], null, "b", false, 1],
    [["a", "b"], null, null, false, 0],
  ])("starting row among %o", (shown, chosen, highlighted, typed, want) => {
    expect(startingRow(shown, chosen, highlighted, typed)).toBe(want);
  });

  it("open contexts read as empty unless they are a list of texts, and are written only when they differ", () => {
    const mem = new MemoryStore({ "qm.open-contexts": '["a",1]' });
    setStorageForTests(mem);
    expect(readOpenContexts()).toEqual([]);
    publishOpenContexts(["a", "b"]);
    expect(readOpenContexts()).toEqual(["a", "b"]);
  });
});

describe("proposals", () => {
  it.each([
    [0, ""],
    [5, "5 new"],
    [100, "99+ new"],
  ])("unread %d", (n, want) => expect(unreadLabel(n)).toBe(want));

  it("opens the preferred context, else the origin, else the first that exists", () => {
    const exists = (id: string) => id !== "dead";
    expect(contextToOpen(["p", "q"], "q", "o", exists)).toBe("q");
    expect(contextToOpen(["p"], "q", "o", exists)).toBe("o");
    expect(contextToOpen(["dead", "p"], null, "dead", exists)).toBe("p");
  });
});
