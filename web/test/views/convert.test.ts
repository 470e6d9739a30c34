import { describe, expect, it } from "vitest";
import { canResume, chooseConnection, findCurrent, isPermitted, isUsable, reloadsOn, startFromSources } from "../../src/views/convert/logic";
import {
  compactTokens,
  dialogDescription,
  dialogTitle,
  materialSummary,
  permissionNotice,
  questionSentence,
  runningLine,
  sentLines,
  sourceName,
  statusText,
  stoppedLine,
  stopReasonText,
  targetLines,
} from "../../src/views/convert/texts";
import type { ConvConnection, ConversionSummary } from "../../src/views/convert/types";
import { reachSentence } from "../../src/shared/ai-settings";

const conn = (over: Partial<ConvConnection>): ConvConnection => ({
  id: "c1",
  kind: "openai",
  name: "OpenAI",
  address: "",
  model: "m",
  context_tokens: null,
  max_output: null,
  key_error: null,
  problem: null,
  endpoint: "https://api.example.com",
  reach: "remote",
  key: { endpoint: "https://api.example.com", unencrypted_network: false },
  ...over,
});

describe("which connections a conversion can use", () => {
  it.each([
    { name: "hosted with key and model", c: {}, usable: true },
    { name: "hosted without key", c: { key: null }, usable: false },
    { name: "local server without key", c: { kind: "lm_studio", key: null }, usable: true },
    { name: "compatible server without key", c: { kind: "openai_compatible", key: null }, usable: true },
    { name: "no model", c: { model: "" }, usable: false },
    { name: "a problem", c: { problem: "the address is not allowed" }, usable: false },
  ])("$name", ({ c, usable }) => expect(isUsable(conn(c))).toBe(usable));

  it("keeps the remembered connection only while it is usable", () => {
    const list = [conn({ id: "a" }), conn({ id: "b" })];
    expect(chooseConnection(list, "b")).toBe("b");
    expect(chooseConnection(list, "gone")).toBe("a");
    expect(chooseConnection(list, null)).toBe("a");
    expect(chooseConnection([], "b")).toBeNull();
  });

  it("is permitted only when AI is on and a destination has the connection's id and endpoint", () => {
    const c = conn({ id: "a", endpoint: "https://x" });
    const dest = (connection_id: string, endpoint: string) => ({ id: "g", connection_id, endpoint });
    expect(isPermitted({ context_id: "k", enabled: true, destinations: [dest("a", "https://x")] }, c)).toBe(true);
    expect(isPermitted({ context_id: "k", enabled: false, destinations: [dest("a", "https://x")] }, c)).toBe(false);
    expect(isPermitted({ context_id: "k", enabled: true, destinations: [dest("a", "https://elsewhere")] }, c)).toBe(false);
    expect(isPermitted({ context_id: "k", enabled: true, destinations: [dest("b", "https://x")] }, c)).toBe(false);
    expect(isPermitted(null, c)).toBe(false);
  });
});

describe("the conversion the dialog opens on", () => {
  const row = (over: Partial<ConversionSummary>): ConversionSummary => ({
    id: "x",
    context_id: "ctx",
    context_title: "Garden",
    title: "",
    status: "review",
    exploration_id: null,
    updated_at: 1,
    updates: false,
    proposed_by: null,
    ...over,
  });
  const list = [
    row({ id: "old-review", updated_at: 10 }),
    row({ id: "newer-stopped", status: "stopped", updated_at: 20 }),
    row({ id: "applied", status: "applied", updated_at: 30 }),
    row({ id: "proposal", proposed_by: "Assistant", updated_at: 40 }),
    row({ id: "other", context_id: "elsewhere", updated_at: 50 }),
    row({ id: "update", updates: true, exploration_id: "nb", updated_at: 60 }),
  ];
  it.each([
    { name: "the latest unfinished conversion of the context", ctx: "ctx", nb: null, want: "newer-stopped" },
    { name: "an update of the notebook", ctx: "ctx", nb: "nb", want: "update" },
    { name: "nothing for another notebook", ctx: "ctx", nb: "nb2", want: null },
    { name: "nothing when only finished ones or proposals match", ctx: "none", nb: null, want: null },
  ])("$name", ({ ctx, nb, want }) => expect(findCurrent(list, ctx, nb)).toBe(want));

  it("shows a new form once the last conversion was approved", () => {
    expect(findCurrent([row({ status: "applied" }), row({ status: "discarded" }), row({ status: "partly_applied" })], "ctx", null)).toBeNull();
  });
});

describe("an update's sources", () => {
  const src = (context_id: string, archived = false, deleted = false) => ({ context_id, title: context_id, archived, deleted });
  it("starts from the given context when it is a usable source, else the first usable one", () => {
    const sources = [src("archived", true), src("a"), src("b"), src("gone", false, true)];
    expect(startFromSources(sources, "b")).toEqual({ start: "b", extras: ["a"] });
    expect(startFromSources(sources, "archived")).toEqual({ start: "a", extras: ["b"] });
    expect(startFromSources(sources, null)).toEqual({ start: "a", extras: ["b"] });
    expect(startFromSources([src("x", true)], "x")).toEqual({ start: null, extras: [] });
  });
  it.each([
    { s: { title: null, archived: false, deleted: true }, text: "a context that no longer exists" },
    { s: { title: "Old", archived: false, deleted: true }, text: "Old (deleted)" },
    { s: { title: "Put away", archived: true, deleted: false }, text: "Put away (archived)" },
  ])("names a source it cannot use: $text", ({ s, text }) => expect(sourceName(s)).toBe(text));
});

describe("resume and the running view's reloads", () => {
  const q = (context_id: string) => ({ context_id, title: context_id, notebooks: [], items: 1, estimated_tokens: 1, chosen: false });
  it.each([
    { name: "an empty list resumes at once", qs: [], answers: {}, failed: false, ok: true },
    { name: "one question allowed", qs: [q("a")], answers: { a: "allowed_once" as const }, failed: false, ok: true },
    { name: "one question declined", qs: [q("a")], answers: { a: "declined" as const }, failed: false, ok: false },
    { name: "one question unanswered", qs: [q("a"), q("b")], answers: { a: "allowed_once" as const }, failed: false, ok: false },
    { name: "the questions failed", qs: [], answers: {}, failed: true, ok: false },
    { name: "the questions have not arrived", qs: null, answers: {}, failed: false, ok: false },
  ])("$name", ({ qs, answers, failed, ok }) => expect(canResume(qs, answers as Record<string, "allowed_once" | "declined">, failed)).toBe(ok));

  it.each([
    { kind: "text", since: 200, reload: false },
    { kind: "text", since: 501, reload: true },
    { kind: "retrying", since: 10, reload: true },
    { kind: "started", since: 0, reload: true },
    { kind: "finished", since: 0, reload: true },
  ])("a $kind event $since ms after the last reload reloads: $reload", ({ kind, since, reload }) => expect(reloadsOn(kind, since)).toBe(reload));
});

describe("the dialog's texts", () => {
  it.each([
    [950, "950"],
    [1000, "1.0k"],
    [1500, "1.5k"],
    [9999, "10.0k"],
    [12499, "12k"],
    [12500, "13k"],
  ])("%i tokens read %s", (n, text) => expect(compactTokens(n)).toBe(text));

  it.each([
    ["cancelled", "You stopped it."],
    ["destination_changed", "The connection was changed to send somewhere else."],
    ["record_failed", "What it received could not be saved."],
    ["key_removed", "The connection’s key was removed."],
    ["some_new_reason", "some new reason"],
  ])("stop reason %s", (code, text) => expect(stopReasonText(code)).toBe(text));

  it.each([
    ["running", false, "Converting"],
    ["running", true, "Updating"],
    ["applied", false, "Approved: the notebook was created"],
    ["applied", true, "Approved: the notebook was updated"],
    ["review", true, "Draft ready for review"],
  ])("status %s (update %s)", (status, update, text) => expect(statusText(status, update)).toBe(text));

  it("titles and describes the dialog", () => {
    expect(dialogTitle(null, null)).toBe("Convert to notebook");
    expect(dialogTitle(null, "nb")).toBe("Update notebook");
    expect(dialogTitle({ proposed_by: "Assistant", updates: true }, null)).toBe("Proposal from Assistant");
    const v = { updates: true, status: "stopped", context_title: "Garden", title: "Plan", edited_title: null };
    expect(dialogDescription(v, true)).toBe("“Plan” from Garden · Stopped");
    expect(dialogDescription({ ...v, updates: false, status: "running" }, false)).toBe("Garden · Converting");
    expect(dialogDescription({ ...v, title: "", status: "failed" }, true, "Seeds")).toBe("“Seeds” from Garden · Failed");
    expect(dialogDescription({ ...v, title: "", status: "failed" }, true)).toBe("Garden · Failed");
    expect(dialogDescription(null, false)).toBe("An AI provider writes a notebook from this context; you review the draft before anything is saved.");
  });

  it("says what a hierarchical preview sends, with singular nouns for one", () => {
    const p = { thoughts: 1, answers: 2, notes: 1, references: 0, estimated_tokens: 12500, model: "m", hierarchical: true, requests: 5 };
    expect(sentLines(p)).toEqual([
      "1 thought, 2 answers, 1 notebook note, 0 links and the context’s own fields: about 13k tokens, to m.",
      "It is longer than one request allows, so it is read in 4 parts, then merged and written (5+ requests).",
    ]);
    expect(sentLines({ ...p, hierarchical: false, requests: 1 })[1]).toBe("It fits in one request.");
  });

  it("builds the permission notice for AI off and for a missing grant", () => {
    const base = { contextTitle: null, connectionName: "Local", endpoint: "http://127.0.0.1:1234", reachSentence: reachSentence("this_computer", ""), update: false };
    const off = permissionNotice({ ...base, enabled: false });
    expect(off.heading).toBe("AI is off for “this context”.");
    expect(off.button).toBe("Turn AI on and allow “Local”");
    expect(off.text.startsWith("To convert it, this context’s thoughts, answers, fields and the notebooks linked to them are sent to http://127.0.0.1:1234 (A program on this computer. It may pass your text on.).")).toBe(true);
    const on = permissionNotice({ ...base, enabled: true, contextTitle: "Garden", update: true });
    expect(on.heading).toBe("“Garden” does not allow “Local” yet.");
    expect(on.button).toBe("Allow “Local” for this context");
    expect(on.text.startsWith("To update the notebook from it,")).toBe(true);
  });

  it("summarises the material", () => {
    expect(materialSummary(0, 0, 0)).toBe("whole contexts");
    expect(materialSummary(1, 1, 1)).toBe("1 chosen branch, 1 more context, 1 added notebook");
    expect(materialSummary(3, 2, 2)).toBe("3 chosen branches, 2 more contexts, 2 added notebooks");
  });

  it("words a question for a chosen source and for one carried by notebooks", () => {
    const q = { title: "T", chosen: false, notebooks: [{ title: "Plan", notes: 1 }], items: 1, estimated_tokens: 1500 };
    expect(questionSentence(q, "https://x")).toBe("Needed because “Plan” (1 note) carries its material: 1 item, about 1.5k tokens, would go to https://x.");
    expect(questionSentence({ ...q, notebooks: [q.notebooks[0], { title: "B", notes: 3 }], items: 4 }, "e")).toBe(
      "Needed because “Plan” (1 note), “B” (3 notes) carry its material: 4 items, about 1.5k tokens, would go to e.",
    );
    expect(questionSentence({ ...q, chosen: true }, "e")).toBe("You chose it as a source of the notebook. 1 item, about 1.5k tokens, would go to e.");
  });

  it("words the update target and what changed since", () => {
    const t = { id: "nb", title: "Plan", notes: 4, untouched: 1, edited: 1, yours: 1, included: 3 };
    expect(targetLines(t, null)).toEqual([
      "Updating “Plan”: 4 notes",
      "1 written by a conversion and unchanged since: may be refreshed.",
      "1 written by a conversion and edited by you: replaced only if you include the replacement in the draft.",
      "1 written by you: never replaced; new material goes beside them.",
      "1 carry material from a context not allowed for this update and are not sent.",
    ]);
    expect(targetLines({ ...t, included: 4 }, 0).slice(4)).toEqual(["Nothing in its contexts has changed since it was last updated."]);
    expect(targetLines({ ...t, included: 4 }, 1).slice(4)).toEqual(["1 thought was added, changed or deleted in its contexts since it was last updated."]);
    expect(targetLines({ ...t, included: 4, notes: 1 }, 7)).toContain("7 thoughts were added, changed or deleted in its contexts since it was last updated.");
  });

  it("words the running and stopped views", () => {
    expect(runningLine({ hierarchical: true, progress: { done: 3, planned: 3, stage: "reduce" } })).toBe("Merging what was read · request 3 of 3 (more may be added to merge)");
    expect(runningLine({ hierarchical: false, progress: { done: 0, planned: 1, stage: null } })).toBe("Preparing · request 1 of 1");
    const v = { status: "stopped", updates: false, error: "", stop_reason: "cancelled", progress: { done: 1 } };
    expect(stoppedLine(v)).toBe("Stopped. You stopped it. 1 request completed and will not be sent again.");
    expect(stoppedLine({ ...v, status: "failed", error: "OpenAI reported: bad key", progress: { done: 0 } })).toBe("Failed. OpenAI reported: bad key");
    expect(stoppedLine({ ...v, stop_reason: "", progress: { done: 2 } })).toBe("Stopped. 2 requests completed and will not be sent again.");
  });
});

describe("who can read a context once AI is on", async () => {
  const { aiAccessText } = await import("../../src/views/dialogs/ContextAiDialog");
  const client = (name: string, excluded = false, revoked_at: number | null = null) => ({ name, revoked_at, contexts: [{ context_id: "k", excluded }] });
  it.each([
    { on: true, list: [client("A"), client("B", true)], text: "A can read it through MCP; you left it out for 1 other app. Change that per app in Settings → AI clients." },
    { on: true, list: [client("A", true), client("B", true)], text: "No AI app you registered can read it (you left it out for each of them). Change that per app in Settings → AI clients." },
    { on: true, list: [client("Gone", false, 5)], text: "No AI app you registered can read it (none is registered yet). Change that per app in Settings → AI clients." },
    { on: false, list: [], text: "No AI app is registered yet; any you add later (Settings → AI clients) will be able to read this context, unless you leave it out for it." },
    {
      on: false,
      list: [client("A"), client("B", true)],
      text: "A, B will be able to read this context through MCP (except where you left it out: 1), unless you leave it out for an app in Settings → AI clients.",
    },
  ])("$text", ({ on, list, text }) => expect(aiAccessText(on, list, "k")).toBe(text));
});
