import { describe, expect, it } from "vitest";
import type { Draft } from "../../src/shared/helpers/marks";
import { escCloses } from "../../src/views/stream/item-actions";

describe("Esc in the boxes for answers and thoughts below", () => {
  const empty: Draft = { text: "", mark: null };
  const typed: Draft = { text: "half a thought", mark: null };
  const marked: Draft = { text: "", mark: "question" };
  it.each<[string, boolean, Draft, boolean, boolean]>([
    ["outside Reader mode it closes at once, even with text", false, typed, false, true],
    ["in Reader mode an empty box closes at once", true, empty, false, true],
    ["in Reader mode text asks for a second Esc", true, typed, false, false],
    ["in Reader mode a mark alone asks for a second Esc", true, marked, false, false],
    ["the second Esc gives the text up", true, typed, true, true],
  ])("%s", (_n, reader, draft, armed, closes) => expect(escCloses(reader, draft, armed)).toBe(closes));
});
