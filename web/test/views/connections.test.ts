import { describe, expect, it } from "vitest";
import { connectionChip, endTarget } from "../../src/views/stream/connections";
import type { LinkEnd, LinkView } from "../../src/views/stream/types";

const end = (entity_type: string, id: string, label: string, context_id: string | null = null): LinkEnd => ({ entity_type, id, label, context_id, kind: null });
const link = (relation: string, from: LinkEnd, to: LinkEnd): LinkView => ({
  link: { id: "l1", from_type: from.entity_type, from_id: from.id, to_type: to.entity_type, to_id: to.id, relation, note: "", created_at: 1 },
  from,
  to,
});

const ctx = end("context", "c1", "Build a desktop app");
const other = end("context", "c2", "Learn machine learning");
const cap = end("capture", "k1", "Research how to sign the installer");

describe("connection chips", () => {
  it.each<[string, LinkView, string, "thought" | "context", string, string]>([
    ["related, outgoing", link("related", ctx, other), "c1", "context", "Related to", "Learn machine learning"],
    ["evolved from, incoming", link("evolved_from", other, ctx), "c1", "context", "Evolved into", "Learn machine learning"],
    ["a context started from a capture", link("derived_from", ctx, cap), "c1", "context", "Started from a capture", "Research how to sign the installer"],
    ["a thought from a capture", link("derived_from", end("entry", "e1", "x"), cap), "e1", "thought", "Captured", "Research how to sign the installer"],
    ["came from a context", link("derived_from", ctx, other), "c1", "context", "Came from", "Learn machine learning"],
    ["a long label is cut at 44", link("related", ctx, end("context", "c3", "x".repeat(50))), "c1", "context", "Related to", "x".repeat(44) + "…"],
  ])("%s", (_n, l, self, at, relation, label) => {
    const c = connectionChip(l, self, at);
    expect([c.relation, c.other]).toEqual([relation, label]);
  });

  it.each<[LinkEnd, ReturnType<typeof endTarget>]>([
    [cap, { view: "inbox" }],
    [other, { context: "c2" }],
    [end("entry", "e1", "x", "c9"), { context: "c9" }],
    [end("ref", "r1", "x"), null],
  ])("following %o", (e, target) => expect(endTarget(e)).toEqual(target));
});
