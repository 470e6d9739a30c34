import { describe, expect, it, vi } from "vitest";
import { CommandError } from "../../src/shared/command-error";
import type { ChangeEvent } from "../../src/shared/types";
import { SpotStore } from "../../src/views/stream/places";
import { SessionManager, StreamSession, type SessionApi } from "../../src/views/stream/sessions";
import type { ContextHead, StreamPage } from "../../src/views/stream/types";
import { entry, page, roots } from "./fixtures";

const head = (id: string) => ({ context: { id, title: id }, parent: null, children: [], links: [], references: [], checkpoints: [] }) as unknown as ContextHead;

/** An api whose stream pages wait until the test lets them go. */
function fakeApi() {
  const pending: Array<{ query: Record<string, unknown>; resolve: (p: StreamPage) => void; reject: (e: unknown) => void }> = [];
  const api: SessionApi & { headFails?: unknown } = {
    page: (query) => new Promise((resolve, reject) => pending.push({ query, resolve, reject })),
    threads: vi.fn(async () => ({ threads: [], links: [] })),
    head: vi.fn(async (id: string) => {
      if (api.headFails) throw api.headFails;
      return head(id);
    }),
    since: vi.fn(async () => ({ seq: 0, first_seq: 0, events: [], overflow: false })),
  };
  return { api, pending };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("a stream session", () => {
  const hooks = (api: SessionApi, onGone = vi.fn(), toastError = vi.fn()) => ({ api, spots: new SpotStore(), toastError, onGone });

  it("loads around the reading spot, drops a superseded reply and runs a reload asked for meanwhile", async () => {
    const { api, pending } = fakeApi();
    const h = hooks(api);
    h.spots.set("p1", "c1", { key: "note r0005", cursor: "1050:r0005", offset: 12, atEnd: false });
    const s = new StreamSession("c1", "p1", h);
    const first = s.load(h.spots.get("p1", "c1"), null);
    expect(pending[0]!.query).toEqual({ context_id: "c1", limit: 100, around: "1050:r0005" });
    await s.reloadWindow();
    const second = s.load(null, null);
    pending[0]!.resolve(page(roots(0, 1)));
    pending[1]!.resolve(page(roots(0, 2)));
    await first;
    await second;
    // The first reply belonged to an older load and was dropped.
    expect(s.view.win!.entries).toHaveLength(2);
    expect(s.view.status).toBe("ready");
  });

  it("asks for a reload at most three times in a row while loads keep getting interrupted", async () => {
    const { api, pending } = fakeApi();
    const s = new StreamSession("c1", "p1", hooks(api));
    const done = s.load(null, null);
    for (let round = 0; round < 4; round++) {
      await s.reloadWindow();
      await settle();
      pending[round]?.resolve(page(roots(0, 1)));
      await settle();
      await settle();
    }
    await done;
    // The first load and three reloads; the reload asked for during the last one is dropped.
    expect(pending).toHaveLength(4);
    expect(s.view.status).toBe("ready");
  });

  it("pages older with the first root's cursor and sends the filter without files", async () => {
    const { api, pending } = fakeApi();
    const s = new StreamSession("c1", "p1", hooks(api));
    const load = s.load(null, { insights: true, files: true });
    pending[0]!.resolve(page(roots(10, 12), { older: true }));
    await load;
    const older = s.older();
    expect(pending[1]!.query).toEqual({ context_id: "c1", limit: 100, before: "1100:r0010", filter: { insights: true } });
    expect(s.view.loadingOlder).toBe(true);
    pending[1]!.resolve(page(roots(5, 10)));
    await older;
    expect(s.view.win!.entries).toHaveLength(7);
    expect(s.view.win!.flat).toBe(true);
    expect(s.view.loadingOlder).toBe(false);
  });

  it("does nothing on jump to latest when the newest is already shown", async () => {
    const { api, pending } = fakeApi();
    const s = new StreamSession("c1", "p1", hooks(api));
    const load = s.load(null, null);
    pending[0]!.resolve(page(roots(0, 3)));
    await load;
    await s.jumpToLatest();
    expect(pending).toHaveLength(1);
  });

  it("goes away on not_found and reports other failures", async () => {
    const { api, pending } = fakeApi();
    const onGone = vi.fn();
    const toastError = vi.fn();
    const s = new StreamSession("c1", "p1", hooks(api, onGone, toastError));
    const load = s.load(null, null);
    pending[0]!.resolve(page([]));
    await load;
    api.headFails = new CommandError("database", "database error: busy");
    await s.refreshHead();
    expect(toastError).toHaveBeenCalledWith("database error: busy");
    expect(s.view.status).toBe("ready");
    api.headFails = new CommandError("not_found", "not found: context c1");
    await s.refreshHead();
    expect(s.view.status).toBe("gone");
    expect(onGone).toHaveBeenCalledWith(s);
  });

  it("fetches threads only for an unfiltered window and merges what comes back", async () => {
    const { api, pending } = fakeApi();
    const s = new StreamSession("c1", "p1", hooks(api));
    const load = s.load(null, null);
    pending[0]!.resolve(page([entry("a", 1)]));
    await load;
    (api.threads as ReturnType<typeof vi.fn>).mockResolvedValueOnce({ threads: [{ root_id: "a", entries: [entry("a", 1, { rev: 2, body: "new" })] }], links: [] });
    await s.refreshThreads(["a"]);
    expect(api.threads).toHaveBeenCalledWith(["a"]);
    expect(s.view.win!.entries[0]!.body).toBe("new");
  });
});

describe("the session manager", () => {
  function manager(seq = { n: 0 }) {
    const { api, pending } = fakeApi();
    let listener: ((e: ChangeEvent[], o: boolean) => void) | null = null;
    const gone: string[] = [];
    const m = new SessionManager({
      api,
      spots: new SpotStore(),
      toastError: () => undefined,
      handledSeq: () => seq.n,
      subscribe: (l) => ((listener = l), () => (listener = null)),
      childrenOf: () => [],
      primaryGone: (id) => gone.push(`primary:${id}`),
      secondaryGone: (id) => gone.push(`secondary:${id}`),
    });
    return { m, api, pending, gone, seq, emit: (e: ChangeEvent[]) => listener?.(e, false) };
  }

  it("reuses a cached primary session and checks it against the changes since", async () => {
    const { m, api, pending } = manager();
    const a = m.viewPrimary("c1", "p1");
    pending[0]!.resolve(page(roots(0, 2)));
    await settle();
    await settle();
    m.viewPrimary("c2", "p1");
    expect(m.viewPrimary("c1", "p1")).toBe(a);
    await settle();
    expect(api.since).toHaveBeenCalled();
    expect(pending).toHaveLength(2);
  });

  it("does not hand a secondary panel a cached session that is behind the handled changes", async () => {
    const { m, pending, seq } = manager();
    const w = m.watch("c1", "p2");
    pending[0]!.resolve(page(roots(0, 2)));
    await settle();
    await settle();
    w.release();
    seq.n = 5;
    const again = m.watch("c1", "p2");
    expect(again.session).not.toBe(w.session);
    expect(pending).toHaveLength(2);
  });

  it("closes the panels of a deleted context shown in a secondary panel", async () => {
    const { m, pending, gone, emit } = manager();
    m.watch("c1", "p2");
    pending[0]!.resolve(page([]));
    await settle();
    await settle();
    emit([{ entity: "context", op: "deleted", id: "c1", context_id: "c1", parent_id: null }]);
    expect(gone).toEqual(["secondary:c1"]);
  });

  it("refreshes a secondary session's threads 40 ms after a change to one of its thoughts", async () => {
    vi.useFakeTimers();
    try {
      const { m, api, pending, emit } = manager();
      m.watch("c1", "p2");
      pending[0]!.resolve(page([entry("a", 1)]));
      await vi.advanceTimersByTimeAsync(0);
      emit([{ entity: "entry", op: "updated", id: "a", context_id: "c1", parent_id: null }]);
      await vi.advanceTimersByTimeAsync(39);
      expect(api.threads).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(api.threads).toHaveBeenCalledWith(["a"]);
    } finally {
      vi.useRealTimers();
    }
  });
});
