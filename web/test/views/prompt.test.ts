import { describe, expect, it } from "vitest";
import { CONTEXT_ONLY_NOTE, INDENT_NOTE, promptText, thoughtsBlock, type PromptLink, type PromptThought } from "../../src/views/prompt/builder";
import {
  areDefaultActions,
  createPromptStore,
  DEFAULT_ACTIONS,
  DEFAULT_INSTRUCTION,
  newActionId,
  readPromptSettings,
  storedPromptSettings,
  withDefaultActions,
} from "../../src/views/prompt/store";
import { setStorageForTests } from "../../src/shared/storage";

let clock = 0;
const t = (id: string, more: Partial<PromptThought> = {}): PromptThought => ({ id, kind: "thought", body: `body ${id}`, state: "open", created_at: ++clock, ...more });
const answers = (from: string, to: string): PromptLink => ({ relation: "answers", from_type: "entry", from_id: from, to_type: "entry", to_id: to });

clock = 0;
const q = t("q", { kind: "question", body: "Which soil?" });
const a = t("a", { body: "Loam, mostly." });
const task = t("task", { kind: "action", body: "Buy compost", state: "resolved", rationale: "The beds are thin." });
const root = t("root", { body: "Raised beds" });
const kid = t("kid", { body: "South side", parent_id: "root" });
const grandkid = t("gk", { kind: "fact", body: "Gets 6 hours of sun", parent_id: "kid" });
const fenced = t("code", { kind: "decision", body: "```sh\nmake beds\n```" });
const multi = t("multi", { body: "first line  \n\nthird line" });
const moved = t("moved", { kind: "insight", body: "Elsewhere", moved_to: "c2" });
const busy = t("busy", { kind: "action", body: "Dig", in_progress: true });
const looked = t("looked", { body: "Seen", considered: true });
const loopA = t("la", { body: "loop a", parent_id: "lb" });
const loopB = t("lb", { body: "loop b", parent_id: "la" });
const all = [q, a, task, root, kid, grandkid, fenced, multi, moved, busy, looked, loopA, loopB];
const links = [answers("a", "q")];

describe("the thoughts block", () => {
  it.each<[string, string[], string | null]>([
    ["nothing selected is here", ["gone"], null],
    ["a plain thought", ["root"], "Thoughts:\n\n- Raised beds"],
    ["only an answer brings its question as context", ["a"], `${INDENT_NOTE} ${CONTEXT_ONLY_NOTE}\n\nThoughts:\n\n- Question (context only): Which soil?\n  - Answer: Loam, mostly.`],
    ["a done task with its reason", ["task"], "Thoughts:\n\n- Task (done): Buy compost\n  Why: The beds are thin."],
    ["a fence after a label starts on its own line", ["code"], "Thoughts:\n\n- Decision:\n  ```sh\n  make beds\n  ```"],
    ["further lines are indented, empty ones stay empty, the first loses trailing blanks", ["multi"], "Thoughts:\n\n- first line\n\n  third line"],
    [
      "a deep selection brings every ancestor",
      ["gk"],
      `${INDENT_NOTE} ${CONTEXT_ONLY_NOTE}\n\nThoughts:\n\n- (context only) Raised beds\n  - (context only) South side\n    - Fact: Gets 6 hours of sun`,
    ],
    ["states of open thoughts and moved ones", ["moved", "busy", "looked"], "Thoughts:\n\n- Insight (moved to another context): Elsewhere\n- Task (in progress): Dig\n- (addressed) Seen"],
    ["an answered question, its answer first under it", ["q", "a"], `${INDENT_NOTE}\n\nThoughts:\n\n- Question: Which soil?\n  - Answer: Loam, mostly.`],
    ["a loop of parents is written flat", ["la"], `${CONTEXT_ONLY_NOTE}\n\nThoughts:\n\n- loop a\n- (context only) loop b`],
  ])("%s", (_, ids, want) => {
    expect(thoughtsBlock(all, links, new Set(ids))).toBe(want);
  });

  it("the rationale of a thought that was only context is left out", () => {
    const parent = t("p", { body: "Parent", rationale: "hidden" });
    const child = t("c", { body: "Child", parent_id: "p" });
    expect(thoughtsBlock([parent, child], [], new Set(["c"]))).not.toContain("hidden");
  });

  it("a resolved question is answered; another state shows its code", () => {
    expect(thoughtsBlock([t("x", { kind: "question", body: "Q", state: "resolved" })], [], new Set(["x"]))).toBe("Thoughts:\n\n- Question (answered): Q");
    expect(thoughtsBlock([t("y", { body: "Old", state: "superseded" })], [], new Set(["y"]))).toBe("Thoughts:\n\n- (superseded) Old");
  });

  it("children follow creation time, answers before the other children", () => {
    const qq = t("qq", { kind: "question", body: "Q" });
    const sub = t("sub", { body: "sub", parent_id: "qq" });
    const ans = t("ans", { body: "ans" });
    expect(thoughtsBlock([sub, ans, qq], [answers("ans", "qq")], new Set(["qq", "sub", "ans"]))).toBe(`${INDENT_NOTE}\n\nThoughts:\n\n- Question: Q\n  - Answer: ans\n  - sub`);
  });
});

describe("the prompt", () => {
  const block = "Thoughts:\n\n- x";
  it.each<[string, Parameters<typeof promptText>[1], string, string]>([
    ["an action after the default", { kind: "action", name: "Plan", instruction: "  Make a plan. " }, "Be kind.", "Be kind.\n\nMake a plan.\n\nThoughts:\n\n- x\n"],
    ["a custom instruction", { kind: "custom", instruction: "Summarise." }, "Be kind.", "Be kind.\n\nSummarise.\n\nThoughts:\n\n- x\n"],
    ["Default adds nothing", { kind: "default" }, "Be kind.", "Be kind.\n\nThoughts:\n\n- x\n"],
    ["an empty default and Default start with the thoughts", { kind: "default" }, "   ", "Thoughts:\n\n- x\n"],
  ])("%s", (_, choice, def, want) => expect(promptText(def, choice, block)).toBe(want));
});

describe("the build-prompt settings", () => {
  it.each<[string, string | null, { instruction: string; ids: string[] }]>([
    ["nothing stored", null, { instruction: DEFAULT_INSTRUCTION, ids: ["implement", "plan", "analyze"] }],
    ["not JSON", "{oops", { instruction: DEFAULT_INSTRUCTION, ids: ["implement", "plan", "analyze"] }],
    ["an empty instruction is kept", JSON.stringify({ instruction: "" }), { instruction: "", ids: ["implement", "plan", "analyze"] }],
    [
      "a duplicated id keeps the first, broken entries go",
      JSON.stringify({ actions: [{ id: "a", name: "A", instruction: "1" }, { id: "a", name: "B", instruction: "2" }, { id: "", name: "x", instruction: "y" }, { id: "b", name: 3, instruction: "" }, "junk"] }),
      { instruction: DEFAULT_INSTRUCTION, ids: ["a"] },
    ],
  ])("reads %s", (_, raw, want) => {
    const s = readPromptSettings(raw);
    expect(s.instruction).toBe(want.instruction);
    expect(s.actions.map((x) => x.id)).toEqual(want.ids);
  });

  it("stores only what differs, and removes the key when nothing does", () => {
    expect(storedPromptSettings({ instruction: DEFAULT_INSTRUCTION, actions: DEFAULT_ACTIONS.map((x) => ({ ...x })) })).toBeNull();
    expect(JSON.parse(storedPromptSettings({ instruction: "mine", actions: DEFAULT_ACTIONS.map((x) => ({ ...x })) })!)).toEqual({ instruction: "mine" });
    expect(areDefaultActions([...DEFAULT_ACTIONS].reverse())).toBe(false);
  });

  it("restoring the defaults puts the originals first and keeps added actions", () => {
    const edited = [{ id: "own-1", name: "Mine", instruction: "do" }, { ...DEFAULT_ACTIONS[1]!, name: "Changed" }];
    expect(withDefaultActions(edited).map((x) => `${x.id}:${x.name}`)).toEqual(["implement:Implement", "plan:Make a plan", "analyze:Clarify my thoughts", "own-1:Mine"]);
  });

  it("a new action's id is own-, the time in base 36 and six random characters", () => {
    expect(newActionId(36 ** 3, () => 0.5)).toBe("own-1000-iiiiii");
  });

  it("a failed write says it was not saved; editing back to the defaults removes the key", () => {
    const mem = new Map<string, string>();
    let refuse = false;
    setStorageForTests({
      getItem: (k) => mem.get(k) ?? null,
      setItem: (k, v) => {
        if (refuse) throw new Error("full");
        mem.set(k, v);
      },
      removeItem: (k) => void mem.delete(k),
      get length() {
        return mem.size;
      },
      key: (i) => [...mem.keys()][i] ?? null,
    });
    try {
      const p = createPromptStore();
      p.setInstruction("short");
      expect(mem.get("qm.build-prompt")).toBe(JSON.stringify({ instruction: "short" }));
      refuse = true;
      p.setInstruction("longer");
      expect(p.store.getState().saved).toBe(false);
      refuse = false;
      p.restoreInstruction();
      expect(mem.has("qm.build-prompt")).toBe(false);
      expect(p.store.getState().saved).toBe(true);
      expect(p.canRestoreActions()).toBe(false);
      p.deleteAction("plan");
      expect(p.canRestoreActions()).toBe(true);
    } finally {
      setStorageForTests(undefined);
    }
  });
});
