// The workspace store: the record with its operations (open, close, reopen, roles, placing the
// active context, moving the composer) and its saving to local storage.

import { createStore } from "zustand/vanilla";
import { readKey, writeKey, removeKey } from "../../shared/storage";
import { publishComposerContext, publishOpenContexts } from "../../shared/helpers/open-contexts";
import { noteDraftKey, readDraft, writeDraft, type ThoughtMark } from "../../shared/helpers/marks";
import {
  CLOSED_LIMIT,
  COMPOSER_HIDDEN_KEY,
  clampWidth,
  loadRecord,
  mergeDrafts,
  newPanelId,
  openContexts,
  PANEL_TYPES,
  repairRoles,
  restoredToast,
  seedRecord,
  WORKSPACE_BROKEN_KEY,
  WORKSPACE_KEY,
  type PanelRecord,
  type Subject,
  type WorkspaceRecord,
} from "./record";
import type { CollapsedGroup } from "./fit";
import { dropZone, zoneBox, type Box, type DropZone } from "./dock-drop";
import type { DockTarget } from "./list-drag";

/** Where a panel goes in the dock: beside, above, below or as a tab of a group. */
export interface DockPlace {
  group: string;
  zone: DropZone;
}

export const SAVE_DELAY_MS = 400;

/** What the store needs of the dock; the dock view installs itself. */
export interface DockPort {
  add(panel: PanelRecord, place?: DockPlace): void;
  remove(id: string): void;
  /** Shows the panel (bringing back its group when collapsed) and makes it active. */
  focus(id: string): void;
  /** Collapses the panel's group; refused by the dock for the last visible group. */
  collapse?(id: string): void;
  layout(): unknown;
  /** The panel ids in the order the keys cycle through them (visible groups, left to right). */
  order?(): string[];
  /** Maximizes the panel's group, or puts a maximized one back. */
  toggleMaximize?(id: string): void;
  /** The visible group under a point of the window, with its panels. */
  groupAt?(x: number, y: number): { id: string; box: Box; panels: string[] } | null;
}

export interface WorkspaceState {
  ws: WorkspaceRecord;
  loaded: boolean;
  activeId: string | null;
  composerHidden: boolean;
  /** Groups the dock hides, in the order they were hidden. */
  collapsed: CollapsedGroup[];
  maximized: boolean;
  visibleCount: number;
}

export interface WorkspaceDeps {
  activeContext(): string | null;
  toastInfo(text: string): void;
  sendWindowEvent(name: string, detail?: unknown): void;
  nextFrame(f: () => void): void;
}

export function createWorkspace(deps: WorkspaceDeps) {
  const store = createStore<WorkspaceState>(() => ({
    ws: seedRecord(),
    loaded: false,
    activeId: null,
    composerHidden: readKey(COMPOSER_HIDDEN_KEY) === "yes",
    collapsed: [],
    maximized: false,
    visibleCount: 1,
  }));
  let dock: DockPort | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stateSavers = new Map<string, () => Record<string, unknown>>();

  const get = () => store.getState().ws;

  function publish(ws: WorkspaceRecord): void {
    const active = deps.activeContext();
    publishOpenContexts(openContexts(ws, active));
    const composer = ws.roles.composer ? ws.instances[ws.roles.composer] : undefined;
    const composerCtx = composer && composer.id !== ws.roles.primary ? (composer.subject?.id ?? null) : null;
    publishComposerContext(composerCtx);
  }

  function saveNow(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const ws = get();
    const instances: Record<string, PanelRecord> = {};
    for (const [id, p] of Object.entries(ws.instances)) {
      const extra = stateSavers.get(id)?.() ?? {};
      instances[id] = { ...p, state: { ...p.state, ...extra } };
    }
    let layout: unknown = ws.layout;
    try {
      if (dock) layout = dock.layout();
    } catch {
      // keep the last known arrangement
    }
    writeKey(WORKSPACE_KEY, JSON.stringify({ ...ws, instances, layout }));
  }

  function scheduleSave(): void {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(saveNow, SAVE_DELAY_MS);
  }

  function commit(ws: WorkspaceRecord): void {
    const repaired = repairRoles(ws, deps.activeContext());
    store.setState({ ws: repaired });
    publish(repaired);
    scheduleSave();
  }

  function load(): void {
    if (store.getState().loaded) return;
    const { record, problems, broken } = loadRecord(readKey(WORKSPACE_KEY));
    if (broken !== null) writeKey(WORKSPACE_BROKEN_KEY, broken);
    store.setState({ ws: repairRoles(record, deps.activeContext()), loaded: true });
    // Before the active context is known, a primary panel whose context another panel also
    // shows keeps it; clearing it would only lose that panel's place.
    const ws = get();
    const primary = ws.roles.primary ? ws.instances[ws.roles.primary] : undefined;
    const shownElsewhere =
      !!primary?.subject &&
      Object.values(ws.instances).some((p) => p.id !== primary.id && p.type === "context" && p.subject?.id === primary.subject?.id);
    if (deps.activeContext() !== null || !shownElsewhere) placeActive();
    publish(get());
    const text = restoredToast(problems);
    if (text) deps.toastInfo(text);
  }

  function attachDock(port: DockPort | null): void {
    dock = port;
  }

  function findPanel(type: string, subject: Subject | null): PanelRecord | undefined {
    const t = PANEL_TYPES[type];
    return Object.values(get().instances).find(
      (p) => p.type === type && (t && !t.several ? true : subject !== null && p.subject?.kind === subject.kind && p.subject.id === subject.id),
    );
  }

  /** Opens (or shows) a panel and focuses it; returns its id. */
  function openPanel(type: string, subject: Subject | null, opts: { another?: boolean; place?: DockPlace } = {}): string {
    const t = PANEL_TYPES[type];
    const ws = get();
    if (!(t?.severalPerSubject && opts.another)) {
      const existing = findPanel(type, subject);
      if (existing) {
        store.setState({ activeId: existing.id });
        dock?.focus(existing.id);
        return existing.id;
      }
      const i = subject ? ws.closed.findIndex((c) => c.type === type && c.subject?.kind === subject.kind && c.subject.id === subject.id) : -1;
      if (i >= 0) {
        const { closedAt: _c, ...panel } = ws.closed[i]!;
        commit({ ...ws, instances: { ...ws.instances, [panel.id]: panel }, closed: ws.closed.filter((_, j) => j !== i) });
        dock?.add(panel);
        dock?.focus(panel.id);
        return panel.id;
      }
    }
    const panel: PanelRecord = { id: newPanelId(), type, subject, state: {} };
    commit({ ...ws, instances: { ...ws.instances, [panel.id]: panel } });
    dock?.add(panel, opts.place);
    dock?.focus(panel.id);
    return panel.id;
  }

  /** The zone of the dock under the pointer for a dragged context. */
  function dockAt(x: number, y: number, contextId: string): DockTarget | null {
    const g = dock?.groupAt?.(x, y);
    if (!g || g.box.width <= 0 || g.box.height <= 0) return null;
    const t = PANEL_TYPES.context!;
    const zone = dropZone((x - g.box.x) / g.box.width, (y - g.box.y) / g.box.height, g.box, { width: t.minWidth, height: t.minHeight });
    const shown = zone === "within" ? (g.panels.find((id) => contextOf(id) === contextId) ?? null) : null;
    return { group: g.id, zone, box: zoneBox(g.box, zone), shown };
  }

  /** A context dropped on the dock: brought forward where the group shows it, else opened there. */
  function dropContext(contextId: string, target: DockTarget): void {
    if (target.shown !== null) {
      dock?.focus(target.shown);
      return;
    }
    const id = openPanel("context", { kind: "context", id: contextId }, { another: true, place: { group: target.group, zone: target.zone } });
    deps.sendWindowEvent("qm:context-dropped", { id });
  }

  function removeFromRecord(ws: WorkspaceRecord, id: string, now = Date.now()): WorkspaceRecord {
    const panel = ws.instances[id];
    if (!panel) return ws;
    const { [id]: _drop, ...instances } = ws.instances;
    const closed = panel.subject ? [{ ...panel, closedAt: now }, ...ws.closed.filter((c) => c.id !== id)].slice(0, CLOSED_LIMIT) : ws.closed;
    const roles = {
      primary: ws.roles.primary === id ? null : ws.roles.primary,
      composer: ws.roles.composer === id ? null : ws.roles.composer,
    };
    return { ...ws, instances, closed, roles };
  }

  /** Refused for the only panel. */
  function closePanel(id: string): boolean {
    const ws = get();
    if (!ws.instances[id] || Object.keys(ws.instances).length <= 1) return false;
    commit(removeFromRecord(ws, id));
    dock?.remove(id);
    return true;
  }

  /** The dock removed a panel by itself (its close button). */
  function dockRemoved(id: string): void {
    const ws = get();
    if (!ws.instances[id]) return;
    let next = removeFromRecord(ws, id);
    if (Object.keys(next.instances).length === 0) {
      const seed = seedRecord();
      next = { ...next, instances: seed.instances, roles: seed.roles };
      commit(next);
      for (const p of Object.values(seed.instances)) dock?.add(p);
      return;
    }
    commit(next);
  }

  /** Reopens a closed panel (the most recent one without an id); false when there is none. */
  function reopenClosed(id?: string): boolean {
    const ws = get();
    const i = id === undefined ? 0 : ws.closed.findIndex((c) => c.id === id);
    const entry = ws.closed[i];
    if (i < 0 || !entry) return false;
    const { closedAt: _c, ...panel } = entry;
    commit({ ...ws, instances: { ...ws.instances, [panel.id]: panel }, closed: ws.closed.filter((_, j) => j !== i) });
    dock?.add(panel);
    dock?.focus(panel.id);
    return true;
  }

  /** Drops the panels of a deleted context. */
  function closeForSubject(test: (s: Subject) => boolean): void {
    let ws = get();
    let n = 0;
    const removed: string[] = [];
    const instances = { ...ws.instances };
    for (const p of Object.values(ws.instances)) {
      if (!p.subject || !test(p.subject)) continue;
      n++;
      if (p.id === ws.roles.primary) instances[p.id] = { ...p, subject: null };
      else {
        delete instances[p.id];
        removed.push(p.id);
      }
    }
    if (n === 0 && !ws.closed.some((c) => c.subject && test(c.subject))) return;
    ws = {
      ...ws,
      instances,
      closed: ws.closed.filter((c) => !(c.subject && test(c.subject))),
      roles: {
        primary: ws.roles.primary && instances[ws.roles.primary] ? ws.roles.primary : null,
        composer: ws.roles.composer && instances[ws.roles.composer] ? ws.roles.composer : null,
      },
    };
    let added: PanelRecord[] = [];
    if (Object.keys(ws.instances).length === 0) {
      const seed = seedRecord();
      ws = { ...ws, instances: seed.instances, roles: seed.roles };
      added = Object.values(seed.instances);
    }
    commit(ws);
    for (const id of removed) dock?.remove(id);
    for (const p of added) dock?.add(p);
    if (n > 0) {
      deps.toastInfo(
        n === 1 ? "A panel showed a context that was deleted, so it was closed." : `${n} panels showed contexts that were deleted, so they were closed.`,
      );
    }
  }

  function setPanelState(id: string, patch: Record<string, unknown>): void {
    const ws = get();
    const p = ws.instances[id];
    if (!p) return;
    commit({ ...ws, instances: { ...ws.instances, [id]: { ...p, state: { ...p.state, ...patch } } } });
  }

  /** What a context panel shows: the active context for the primary, else its subject. */
  function contextOf(id: string): string | null {
    const ws = get();
    const p = ws.instances[id];
    if (!p || p.type !== "context") return null;
    return id === ws.roles.primary ? deps.activeContext() : (p.subject?.id ?? null);
  }

  function setComposerHidden(hidden: boolean): void {
    store.setState({ composerHidden: hidden });
    if (hidden) writeKey(COMPOSER_HIDDEN_KEY, "yes");
    else removeKey(COMPOSER_HIDDEN_KEY);
  }

  function moveComposer(to: string): void {
    const ws = get();
    const target = ws.instances[to];
    if (!target || target.type !== "context" || ws.roles.composer === to) return;
    const from = ws.roles.composer;
    const a = from ? contextOf(from) : null;
    const b = contextOf(to);
    if (a && b && a !== b) {
      const merged = mergeDrafts(readDraft(noteDraftKey(a)), readDraft(noteDraftKey(b)));
      if (merged) {
        writeDraft(noteDraftKey(a), { text: merged.a.text, mark: merged.a.mark as ThoughtMark | null });
        writeDraft(noteDraftKey(b), { text: merged.b.text, mark: merged.b.mark as ThoughtMark | null });
        if (merged.kept) deps.toastInfo("This context had an unsent draft of its own: it is kept below what you were writing.");
      }
    }
    setComposerHidden(false);
    commit({ ...ws, roles: { ...ws.roles, composer: to } });
    dock?.focus(to);
    deps.nextFrame(() => deps.sendWindowEvent("qm:focus-composer"));
  }

  function focusComposer(): { contextId: string | null; panel: string | null } {
    setComposerHidden(false);
    const panel = get().roles.composer;
    if (panel) dock?.focus(panel);
    deps.nextFrame(() => deps.sendWindowEvent("qm:focus-composer"));
    return { contextId: panel ? contextOf(panel) : null, panel };
  }

  function setSidebar(patch: { visible?: boolean; width?: number }): void {
    const ws = get();
    const sidebar = {
      visible: patch.visible ?? ws.sidebar.visible,
      width: patch.width === undefined ? ws.sidebar.width : clampWidth(patch.width),
    };
    commit({ ...ws, sidebar });
  }

  /** Puts the active context into the primary panel (whenever it changes). */
  function placeActive(): void {
    const active = deps.activeContext();
    let ws = get();
    const primary = ws.roles.primary ? ws.instances[ws.roles.primary] : undefined;
    if (!active) {
      if (primary && primary.subject) commit({ ...ws, instances: { ...ws.instances, [primary.id]: { ...primary, subject: null } } });
      return;
    }
    if (primary && primary.subject?.id === active) {
      dock?.focus(primary.id);
      return;
    }
    const others = Object.values(ws.instances).filter((p) => p.type === "context" && p.id !== primary?.id && p.subject?.id === active);
    const showing = others.find((p) => p.id === ws.roles.composer) ?? others[0];
    if (showing) {
      const instances = { ...ws.instances };
      const removed: string[] = [];
      if (primary && !primary.subject) {
        delete instances[primary.id];
        removed.push(primary.id);
      }
      ws = { ...ws, instances, roles: { primary: showing.id, composer: removed.includes(ws.roles.composer ?? "") ? showing.id : ws.roles.composer } };
      commit(ws);
      for (const id of removed) dock?.remove(id);
      dock?.focus(showing.id);
      return;
    }
    if (primary) {
      commit({ ...ws, instances: { ...ws.instances, [primary.id]: { ...primary, subject: { kind: "context", id: active } } } });
      dock?.focus(primary.id);
      return;
    }
    const id = openPanel("context", { kind: "context", id: active });
    ws = get();
    commit({ ...ws, roles: { ...ws.roles, primary: id } });
  }

  return {
    store,
    load,
    attachDock,
    openPanel,
    openBeside: (contextId: string) => openPanel("context", { kind: "context", id: contextId }, { another: true }),
    dockAt,
    dropContext,
    closePanel,
    dockRemoved,
    reopenLast: () => reopenClosed(),
    reopenClosed,
    closeForSubject,
    setPanelState,
    setReader: (id: string, on: boolean) => setPanelState(id, { reader: on }),
    contextOf,
    moveComposer,
    focusComposer,
    setComposerHidden,
    setSidebar,
    toggleSidebar: () => setSidebar({ visible: !get().sidebar.visible }),
    placeActive,
    collapsePanel: (id: string) => dock?.collapse?.(id),
    /** Makes the next (+1) or previous (-1) panel active. */
    cyclePanel(delta: number): void {
      const order = dock?.order?.() ?? [];
      if (order.length === 0) return;
      const i = order.indexOf(store.getState().activeId ?? "");
      const next = order[(((i < 0 ? 0 : i + delta) % order.length) + order.length) % order.length]!;
      dock?.focus(next);
    },
    toggleMaximize(): void {
      const id = store.getState().activeId;
      if (id) dock?.toggleMaximize?.(id);
    },
    showPanel: (id: string) => dock?.focus(id),
    setActivePanel: (id: string | null) => store.setState({ activeId: id }),
    registerStateSaver(id: string, f: () => Record<string, unknown>): () => void {
      stateSavers.set(id, f);
      return () => {
        if (stateSavers.get(id) === f) stateSavers.delete(id);
      };
    },
    scheduleSave,
    saveNow,
  };
}

export type Workspace = ReturnType<typeof createWorkspace>;
