import { describe, expect, it } from "vitest";
import type { Draft } from "../../src/shared/helpers/marks";
import { restoreAfterFailure, sendable, type Sent } from "../../src/views/composer/compose";

describe("the composer's send", () => {
  it.each<[string, Draft, Sent | null]>([
    ["only spaces are not sent", { text: "   \n ", mark: null }, null],
    ["a plain thought is sent as typed", { text: "  hello ", mark: null }, { text: "  hello ", kind: "thought" }],
    ["a mark gives the kind", { text: "why", mark: "question" }, { text: "why", kind: "question" }],
  ])("%s", (_n, draft, sent) => expect(sendable(draft)).toEqual(sent));

  it.each<[string, Sent, Draft, Draft]>([
    ["nothing typed meanwhile", { text: "lost?", kind: "thought" }, { text: "", mark: null }, { text: "lost?", mark: null }],
    ["typed meanwhile comes after a newline", { text: "first", kind: "action" }, { text: "second", mark: "fact" }, { text: "first\nsecond", mark: "action" }],
    ["a plain thought keeps the mark typed meanwhile", { text: "first", kind: "thought" }, { text: "later", mark: "insight" }, { text: "first\nlater", mark: "insight" }],
  ])("a failed write gives the text back: %s", (_n, sent, meanwhile, expected) => {
    expect(restoreAfterFailure(sent, meanwhile)).toEqual(expected);
  });
});
