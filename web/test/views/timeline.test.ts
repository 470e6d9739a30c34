import { describe, expect, it } from "vitest";
import { buildTimeline, placeItems, readerRows } from "../../src/views/stream/timeline";
import { buildForest } from "../../src/views/stream/forest";
import type { CheckpointSummary, Reference } from "../../src/views/stream/types";
import { answers, entry } from "./fixtures";

const day = new Date(2026, 2, 2, 9, 0).getTime();
const min = 60_000;
const file = (id: string, at: number) => ({ id, context_id: "c1", kind: "attachment", title: id, locator: "", note: "", mime: null, size: null, created_at: at }) as Reference;
const cp = (id: string, at: number, kind = "manual"): CheckpointSummary => ({ id, context_id: "c1", kind, note: "", created_at: at });

describe("the time line", () => {
  it("orders notes, files and checkpoints, keeping automatic checkpoints and files out of range away", () => {
    const roots = [entry("a", day), entry("b", day + 30 * min)];
    const items = buildTimeline({
      roots,
      files: [file("f-in", day + 10 * min), file("f-old", day - min)],
      checkpoints: [cp("cp", day + 20 * min), cp("auto", day + 21 * min, "auto")],
      filter: null,
      older: true,
      newer: false,
    });
    expect(items.map((i) => i.key)).toEqual(["notea", "filef-in", "cpcp", "noteb"]);
  });

  it("shows only files, all of them, with the files filter alone", () => {
    const items = buildTimeline({ roots: [entry("a", day)], files: [file("f", 1)], checkpoints: [cp("cp", day)], filter: { files: true }, older: true, newer: true });
    expect(items.map((i) => i.key)).toEqual(["filef"]);
  });

  it("starts groups on a new day, after a checkpoint and after 15 quiet minutes", () => {
    const items = buildTimeline({
      roots: [entry("a", day), entry("b", day + 14 * min), entry("c", day + 29 * min), entry("d", day + 40 * min), entry("e", day + 24 * 60 * min)],
      files: [],
      checkpoints: [cp("cp", day + 35 * min)],
      filter: null,
      older: false,
      newer: false,
    });
    const shape = placeItems(items).map((p) => [p.item.id, p.newDay, p.groupStart, p.separator]);
    expect(shape).toEqual([
      ["a", true, true, false],
      ["b", false, false, false],
      ["c", false, true, true],
      ["cp", false, false, false],
      ["d", false, true, false],
      ["e", true, true, false],
    ]);
  });

  it("walks Reader rows root by root: answers first, then open children, depth first", () => {
    const f = buildForest([entry("q", 1, { kind: "question" }), entry("a", 2), entry("k", 3, { parent_id: "q" }), entry("kk", 4, { parent_id: "k" }), entry("r", 5)], [answers("a", "q")]);
    const open = new Set(["q"]);
    expect(readerRows(f.roots, f.answers, f.children, (id) => open.has(id)).map((r) => `${r.entry.id}@${r.depth}`)).toEqual(["q@0", "a@1", "k@1", "r@0"]);
  });
});
