import { describe, expect, it } from "vitest";
import { dimensionsText, IDLE_KEPT, isImage, pictureSize, sizeText, ThumbnailCache } from "../../src/views/files/files";

describe("how a file shows", () => {
  it.each<[number | null, number | null, [number, number]]>([
    [1200, 800, [360, 240]],
    [100, 50, [100, 50]],
    [300, 1000, [78, 260]],
    [null, null, [320, 200]],
    [0, 50, [320, 200]],
    [-5, 5, [320, 200]],
  ])("a thumbnail of %s × %s shows at %j", (w, h, [width, height]) => expect(pictureSize(w, h)).toEqual({ width, height }));

  it.each<[number | null, string]>([
    [null, ""],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1535, "1 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [5_400_000, "5.1 MB"],
  ])("%s bytes read %j", (n, text) => expect(sizeText(n)).toBe(text));

  it("joins dimensions and size, each only when known, and treats SVG as a plain file", () => {
    expect(dimensionsText({ width: 1200, height: 800, size: 2048 })).toBe("1200×800 · 2 KB");
    expect(dimensionsText({ width: null, height: 800, size: 10 })).toBe("10 B");
    expect(dimensionsText({ width: 3, height: 4, size: null })).toBe("3×4");
    expect([isImage("image/png"), isImage("image/svg+xml"), isImage("application/pdf"), isImage(null)]).toEqual([true, false, false, false]);
  });
});

describe("the thumbnail cache", () => {
  function setup(reply: (id: string) => Promise<Uint8Array> = () => Promise.resolve(new Uint8Array([1]))) {
    const loads: string[] = [];
    const released: string[] = [];
    let n = 0;
    const cache = new ThumbnailCache({
      load: (id) => (loads.push(id), reply(id)),
      toUrl: () => `blob:${++n}`,
      release: (u) => released.push(u),
    });
    return { cache, loads, released };
  }

  it("loads a thumbnail once for every row that shows it", async () => {
    const { cache, loads } = setup();
    const [a, b] = [{}, {}];
    expect(await cache.acquire("r", a)).toBe("blob:1");
    expect(await cache.acquire("r", b)).toBe("blob:1");
    cache.release("r", a);
    expect(cache.idleCount).toBe(0);
    cache.release("r", b);
    expect(cache.idleCount).toBe(1);
    expect(await cache.acquire("r", a)).toBe("blob:1");
    expect(loads).toEqual(["r"]);
  });

  it.each<[string, () => Promise<Uint8Array>]>([
    ["an empty reply", () => Promise.resolve(new Uint8Array())],
    ["a failure", () => Promise.reject(new Error("gone"))],
  ])("answers no picture for %s", async (_name, reply) => {
    const { cache } = setup(reply);
    expect(await cache.acquire("r", {})).toBeNull();
  });

  it("keeps at most 48 unused thumbnails while scrolling through 100, releasing the longest idle", async () => {
    const { cache, released } = setup();
    for (let i = 0; i < 100; i++) {
      const row = {};
      await cache.acquire(`r${i}`, row);
      cache.release(`r${i}`, row);
      expect(cache.idleCount).toBeLessThanOrEqual(IDLE_KEPT);
    }
    expect(cache.size).toBe(IDLE_KEPT);
    expect(released).toHaveLength(100 - IDLE_KEPT);
    expect(released[0]).toBe("blob:1");
  });

  it("never drops a thumbnail a row still holds, and releases one dropped while it loaded", async () => {
    let finish!: (b: Uint8Array) => void;
    const { cache, released } = setup((id) => (id === "slow" ? new Promise((r) => (finish = r)) : Promise.resolve(new Uint8Array([1]))));
    const held = {};
    await cache.acquire("kept", held);
    const pending = cache.acquire("slow", {});
    cache.forget("slow");
    finish(new Uint8Array([1]));
    await pending;
    await Promise.resolve();
    for (let i = 0; i < 60; i++) {
      const row = {};
      await cache.acquire(`r${i}`, row);
      cache.release(`r${i}`, row);
    }
    expect(await cache.acquire("kept", {})).toBe("blob:1");
    expect(released).toContain("blob:2");
  });
});
