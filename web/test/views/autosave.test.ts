import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../../src/shared/command-error";
import { AutosaveField } from "../../src/views/contexts/autosave";

function field(stored = "old", opts: { refuseEmpty?: boolean } = {}) {
  const calls: Array<[string, boolean]> = [];
  let gate: Promise<void> = Promise.resolve();
  let failNext: unknown = null;
  const toasts: string[] = [];
  const f = new AutosaveField(stored, {
    refuseEmpty: opts.refuseEmpty,
    toastError: (t) => toasts.push(t),
    save: async (text, settle) => {
      calls.push([text, settle]);
      await gate;
      if (failNext) {
        const e = failNext;
        failNext = null;
        throw e;
      }
    },
  });
  return {
    f,
    calls,
    toasts,
    hold() {
      let release!: () => void;
      gate = new Promise((r) => (release = r));
      return () => {
        gate = Promise.resolve();
        release();
      };
    },
    fail(e: unknown) {
      failNext = e;
    },
  };
}

describe("an autosaved header field", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("saves 600 ms after typing stops, without settling, and is clean after", async () => {
    const t = field();
    t.f.type("n");
    await vi.advanceTimersByTimeAsync(300);
    t.f.type("ne");
    await vi.advanceTimersByTimeAsync(599);
    expect(t.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.calls).toEqual([["ne", false]]);
    expect(t.f.snapshot.dirty).toBe(false);
  });

  it("saves again with settle when typing went on during a settling save", async () => {
    const t = field();
    t.f.type("first");
    const release = t.hold();
    const saving = t.f.save(true);
    t.f.type("first and more");
    release();
    expect(await saving).toBeNull();
    expect(t.calls).toEqual([
      ["first", true],
      ["first and more", true],
    ]);
    expect(t.f.snapshot.dirty).toBe(false);
  });

  it("keeps the text and the dirty flag when a save fails, and reports the failure", async () => {
    const t = field();
    t.f.type("kept");
    t.fail(new CommandError("database", "database error: disk full"));
    expect(await t.f.flush()).toBe("database error: disk full");
    expect(t.toasts).toEqual(["database error: disk full"]);
    expect(t.f.snapshot).toMatchObject({ text: "kept", dirty: true });
    expect(await t.f.flush()).toBeNull();
    expect(t.calls.at(-1)).toEqual(["kept", true]);
  });

  it("gives a title left empty its stored text back and sends nothing", async () => {
    const t = field("Stored", { refuseEmpty: true });
    t.f.type("   ");
    expect(await t.f.leave()).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.calls).toEqual([]);
    expect(t.f.snapshot).toMatchObject({ text: "Stored", dirty: false });
  });

  it("follows the stored text while clean, and offers a choice when it changed elsewhere during typing", async () => {
    const t = field("v1");
    t.f.follow("v2");
    expect(t.f.snapshot.text).toBe("v2");
    t.f.type("mine");
    t.f.follow("theirs");
    expect(t.f.snapshot.theirs).toBe("theirs");
    // The timer does not overwrite theirs while the choice is open.
    await vi.advanceTimersByTimeAsync(700);
    expect(t.calls).toEqual([]);
    t.f.useCurrent();
    expect(t.f.snapshot).toMatchObject({ text: "theirs", dirty: false, theirs: null });
    t.f.type("mine again");
    t.f.follow("someone else");
    expect(await t.f.keepMine()).toBeNull();
    expect(t.calls).toEqual([["mine again", true]]);
    expect(t.f.snapshot.theirs).toBeNull();
  });

  it("does not take its own save coming back as a change from elsewhere", async () => {
    const t = field("a");
    t.f.type("b");
    await t.f.save(true);
    t.f.type("bc");
    t.f.follow("b");
    expect(t.f.snapshot.theirs).toBeNull();
  });
});
