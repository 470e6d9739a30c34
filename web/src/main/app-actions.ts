// Actions on contexts that several views share, and the main window's start-up and its
// handling of the program's window events.

import type { Api } from "../shared/api";
import { listen as bridgeListen } from "../shared/bridge";
import { errorText } from "../shared/command-error";
import { RETRY_MS, sleep, takeShortcutKeys } from "../shared/environment";
import { folderPath, moveRefusal } from "../shared/helpers/folders";
import { applyAppearance } from "../shared/theme";
import { runAndReport, toast } from "../shared/toasts";
import type { SearchHit } from "../shared/types";
import type { ChangeClient } from "./change-client";
import type { ContextListStore } from "./context-list-store";
import type { FlusherRegistry } from "./flusher";
import type { MainView, UiStore } from "./ui-store";

export const START_ATTEMPTS = 61;
export const FLUSH_FAILED_TEXT = "saving did not finish";

/** The seam to the dock; the workspace installs the real one. */
export interface WorkspacePort {
  /** Makes sure the primary panel exists and is not collapsed. */
  ensurePrimary(): void;
  toggleContextList(): void;
  showContextList(): void;
}

export const noWorkspace: WorkspacePort = {
  ensurePrimary: () => undefined,
  toggleContextList: () => undefined,
  showContextList: () => undefined,
};

export interface AppDeps {
  api: Api;
  ui: UiStore;
  list: ContextListStore;
  flushers: FlusherRegistry;
  client: ChangeClient;
  workspace?: () => WorkspacePort;
  listen?: typeof bridgeListen;
  nextFrame?: (f: () => void) => void;
  sendWindowEvent?: (name: string, detail?: unknown) => void;
}

export type MoveItem = { kind: "context" | "folder"; id: string; label: string };

export function createAppActions(deps: AppDeps) {
  const { api, ui, list, flushers, client } = deps;
  const workspace = () => deps.workspace?.() ?? noWorkspace;
  const listen = deps.listen ?? bridgeListen;
  const nextFrame = deps.nextFrame ?? ((f) => requestAnimationFrame(() => f()));
  const sendWindowEvent =
    deps.sendWindowEvent ?? ((name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail })));

  async function switchTo(id: string | null): Promise<void> {
    const cur = ui.getState().contextId;
    if (id === cur) {
      workspace().ensurePrimary();
      ui.setState({ view: "working" });
      sendWindowEvent("qm:focus-composer");
      return;
    }
    await flushers.saveAll();
    if (id === null) {
      ui.setState({ contextId: null, contextChosen: true });
      await api.ui.setActive(null).catch(() => undefined);
      return;
    }
    ui.setState({ contextId: id, view: "working", contextChosen: true });
    try {
      await api.context.switch(id);
    } catch (e) {
      toast.error(errorText(e));
      ui.setState({ contextId: cur });
    }
  }

  async function clearActive(): Promise<void> {
    ui.setState({ contextId: null });
    await api.ui.setActive(null).catch(() => undefined);
  }

  async function dropActiveIfGone(): Promise<void> {
    const id = ui.getState().contextId;
    if (id === null) return;
    try {
      const c = await api.context.get(id);
      if (c.archived_at !== null && c.archived_at !== undefined) await clearActive();
    } catch (e) {
      if ((e as { code?: string }).code === "not_found") await clearActive();
    }
  }

  async function archiveContext(id: string, title: string): Promise<boolean> {
    await flushers.saveAll();
    const ok = await runAndReport(async () => (await api.context.archive(id), true));
    if (!ok) return false;
    await dropActiveIfGone();
    toast.info(`Archived “${title}”. You can restore it from the Archive.`);
    return true;
  }

  async function deleteContext(id: string): Promise<boolean> {
    await flushers.saveAll();
    const ok = await runAndReport(async () => (await api.context.remove(id), true));
    if (!ok) return false;
    if (ui.getState().contextId === id) await clearActive();
    return true;
  }

  async function moveTo(item: MoveItem, target: string | null): Promise<boolean> {
    const { folders, contexts } = list.getState();
    const subject =
      item.kind === "folder"
        ? ({ kind: "folder", id: item.id } as const)
        : ({ kind: "context", id: item.id, folderId: contexts.find((c) => c.id === item.id)?.folder_id ?? null } as const);
    if (moveRefusal(folders, subject, target) !== null) return false;
    if (item.kind === "context") await flushers.saveAll();
    const ok = await runAndReport(async () => {
      if (item.kind === "context") await api.context.setFolder(item.id, target);
      else await api.folder.move(item.id, target);
      return true;
    });
    if (!ok) return false;
    if (target === null) {
      toast.info(`Moved “${item.label}” to the top level.`);
      return true;
    }
    const chain: string[] = [];
    const byId = new Map(list.getState().folders.map((f) => [f.id, f]));
    for (let f = byId.get(target); f && !chain.includes(f.id); f = f.parent_id ? byId.get(f.parent_id) : undefined) chain.push(f.id);
    ui.getState().openFolder(chain);
    toast.info(`Moved “${item.label}” to ${folderPath(list.getState().folders, target)}.`);
    return true;
  }

  function showView(view: MainView): void {
    ui.setState({ view });
  }

  /** The context-list key: on Working it shows or hides the list, elsewhere it goes to Working. */
  function contextListKey(): void {
    if (ui.getState().view === "working") workspace().toggleContextList();
    else {
      ui.setState({ view: "working" });
      workspace().showContextList();
    }
  }

  async function openSearchHit(hit: SearchHit): Promise<void> {
    if (hit.entity_type === "capture") showView("inbox");
    else if (hit.entity_type === "context") await switchTo(hit.id);
    else if (hit.context_id) await switchTo(hit.context_id);
  }

  // ---- window events ----

  function onActiveChanged(payload: unknown): void {
    const id = typeof payload === "string" ? payload : null;
    ui.setState({ contextId: id, view: "working", contextChosen: true });
    workspace().ensurePrimary();
    nextFrame(() => sendWindowEvent("qm:focus-composer", { auto: true }));
  }

  async function onFlush(payload: unknown): Promise<void> {
    const id = (payload as { id?: unknown } | null)?.id ?? null;
    let failed: number;
    let message: string | null;
    try {
      ({ failed, message } = await flushers.saveAll());
    } catch {
      failed = 1;
      message = FLUSH_FAILED_TEXT;
    }
    await api.ui.flushDone(id, failed, message).catch(() => undefined);
  }

  // The four subscriptions; a set that could not be made (no bridge yet) is made again by the
  // next start-up attempt. The set is all or nothing: the ones that did succeed are dropped, or
  // the retry would add a second listener and every flush request would be answered twice.
  let subscribed: Promise<Array<() => void>> | null = null;

  async function subscribeAll(): Promise<Array<() => void>> {
    const results = await Promise.allSettled([
      listen("qm://changed", (p) => client.push(p as never)),
      listen("qm://active-changed", onActiveChanged),
      listen("qm://main-hidden", () => void flushers.saveAll()),
      listen("qm://flush", (p) => void onFlush(p)),
    ]);
    const offs = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    const failure = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (!failure) return offs;
    for (const off of offs) {
      try {
        off();
      } catch {
        // A listener that cannot be dropped has nothing left to drop.
      }
    }
    throw failure.reason;
  }

  function subscribe(): () => void {
    subscribed = subscribeAll();
    subscribed.catch(() => undefined);
    return () => {
      void subscribed?.then((offs) => offs.forEach((off) => off())).catch(() => undefined);
    };
  }

  async function subscriptionsInPlace(): Promise<void> {
    if (!subscribed) subscribe();
    try {
      await subscribed;
    } catch (e) {
      subscribed = null;
      throw e;
    }
  }

  /** Waits for the program to answer, then takes over its remembered active context. */
  async function startUp(): Promise<boolean> {
    for (let attempt = 1; attempt <= START_ATTEMPTS; attempt++) {
      try {
        if (!client.ready) await client.startUp();
        await subscriptionsInPlace();
        const s = await api.settings.get();
        takeShortcutKeys(s);
        const known = s.active_context_id !== null && list.getState().contexts.some((c) => c.id === s.active_context_id);
        if (known && !ui.getState().contextChosen) ui.setState({ contextId: s.active_context_id });
        const shortcutError = s.capture_error ?? s.switch_error;
        if (shortcutError) toast.error(shortcutError);
        return true;
      } catch (e) {
        if (attempt === START_ATTEMPTS) {
          toast.error(errorText(e));
          return false;
        }
        await sleep(RETRY_MS);
      }
    }
    return false;
  }

  function onFocus(): void {
    applyAppearance();
    void client.catchUp();
  }

  return {
    switchTo,
    dropActiveIfGone,
    archiveContext,
    deleteContext,
    moveTo,
    showView,
    contextListKey,
    openSearchHit,
    subscribe,
    startUp,
    onFocus,
    onFlush,
    onActiveChanged,
  };
}

export type AppActions = ReturnType<typeof createAppActions>;
