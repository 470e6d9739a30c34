import { describe, expect, it } from "vitest";
import { restoreAllAfterFailure } from "../../src/views/composer/compose";
import { createSendQueue, type Queued } from "../../src/views/composer/send-queue";

const item = (text: string, kind: Queued["kind"] = "thought", contextId = "c1"): Queued => ({ text, kind, contextId });

/** A write that answers only when told to, so that Enters can pile up behind it. */
function slowWrites() {
  const written: string[] = [];
  const pending: Array<{ text: string; ok(): void; fail(e: unknown): void }> = [];
  const write = (it: Queued) =>
    new Promise<void>((ok, fail) => {
      pending.push({
        text: it.text,
        ok: () => (written.push(it.text), ok()),
        fail,
      });
    });
  const settle = async (how: "ok" | "fail" = "ok") => {
    const p = pending.shift()!;
    if (how === "ok") p.ok();
    else p.fail({ code: "internal", message: "disk full" });
    await new Promise((r) => setTimeout(r, 0));
  };
  return { written, pending, write, settle };
}

describe("the composer's send queue", () => {
  it("writes every Enter's text once, in order, one at a time", async () => {
    const w = slowWrites();
    let idle = 0;
    const q = createSendQueue({ write: w.write, failed: () => expect.unreachable(), idle: () => idle++ });
    for (const t of ["what next", "buy seeds", "water", "? why", "done"]) q.push(item(t));
    expect(w.pending.map((p) => p.text)).toEqual(["what next"]);
    while (w.pending.length) await w.settle();
    expect(w.written).toEqual(["what next", "buy seeds", "water", "? why", "done"]);
    expect(q.size).toBe(0);
    expect(idle).toBe(1);
  });

  it("a text pushed after the queue ran dry is written too", async () => {
    const w = slowWrites();
    const q = createSendQueue({ write: w.write, failed: () => expect.unreachable() });
    q.push(item("one"));
    await w.settle();
    q.push(item("two"));
    await w.settle();
    expect(w.written).toEqual(["one", "two"]);
  });

  it("a failure hands back the failed text with all that still waited, and writes nothing after it", async () => {
    const w = slowWrites();
    const back: Queued[][] = [];
    const q = createSendQueue({ write: w.write, failed: (items) => back.push(items) });
    for (const t of ["first", "second", "third", "fourth"]) q.push(item(t));
    await w.settle();
    await w.settle("fail");
    expect(w.written).toEqual(["first"]);
    expect(back).toEqual([[item("second"), item("third"), item("fourth")]]);
    expect(w.pending).toEqual([]);
    // The queue works again afterwards.
    q.push(item("fifth"));
    await w.settle();
    expect(w.written).toEqual(["first", "fifth"]);
  });
});

describe("waiting for the queue to run dry (a quit's flush)", () => {
  it("answers at once when nothing waits", async () => {
    const q = createSendQueue({ write: async () => undefined, failed: () => expect.unreachable() });
    await expect(q.settled()).resolves.toBeNull();
  });

  it("answers only after the last text is written, those pushed while waiting included", async () => {
    const w = slowWrites();
    const q = createSendQueue({ write: w.write, failed: () => expect.unreachable() });
    for (const t of ["one", "two"]) q.push(item(t));
    let answer: string | null | undefined;
    void q.settled().then((a) => (answer = a));
    await w.settle();
    q.push(item("three"));
    await w.settle();
    expect(answer).toBeUndefined();
    await w.settle();
    expect(w.written).toEqual(["one", "two", "three"]);
    expect(answer).toBeNull();
  });

  it("answers the failure's text when a write fails, once the texts went back", async () => {
    const w = slowWrites();
    const back: Queued[][] = [];
    const q = createSendQueue({ write: w.write, failed: (items) => back.push(items) });
    for (const t of ["one", "two"]) q.push(item(t));
    const answer = q.settled();
    await w.settle("fail");
    await expect(answer).resolves.toBe("disk full");
    expect(back).toEqual([[item("one"), item("two")]]);
  });
});

describe("texts that did not go through come back", () => {
  it.each<[string, Queued[], { text: string; mark: null | "question" | "action" }, { text: string; mark: string | null }]>([
    ["one failed, nothing typed", [item("a")], { text: "", mark: null }, { text: "a", mark: null }],
    ["in order, before what was typed meanwhile", [item("a"), item("b")], { text: "c", mark: null }, { text: "a\nb\nc", mark: null }],
    ["the first marked send gives the mark", [item("a"), item("b", "question")], { text: "", mark: "action" }, { text: "a\nb", mark: "question" }],
    ["a marked first send wins", [item("a", "action"), item("b", "question")], { text: "", mark: null }, { text: "a\nb", mark: "action" }],
  ])("%s", (_n, sent, meanwhile, expected) => {
    expect(restoreAllAfterFailure(sent, meanwhile)).toEqual(expected);
  });
});
