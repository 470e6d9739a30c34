import { describe, expect, it } from "vitest";
import { AutosaveField } from "../../src/views/contexts/autosave";

describe("settling saves that wait for one in flight", () => {
  it("send the newer text once, however many callers waited", async () => {
    const calls: Array<[string, boolean]> = [];
    let release!: () => void;
    let first = true;
    const f = new AutosaveField("old", {
      toastError: () => undefined,
      setTimer: () => 0,
      clearTimer: () => undefined,
      save: async (text, settle) => {
        calls.push([text, settle]);
        if (first) {
          first = false;
          await new Promise<void>((r) => (release = r));
        }
      },
    });
    f.type("one");
    const inFlight = f.save(true);
    f.type("one two");
    // Leaving the field and a window flush both arrive while the first save is under way.
    const results = await Promise.all([f.leave(), f.flush(), (release(), inFlight)]);
    expect(results).toEqual([null, null, null]);
    expect(calls).toEqual([
      ["one", true],
      ["one two", true],
    ]);
    expect(f.snapshot.dirty).toBe(false);
  });
});
