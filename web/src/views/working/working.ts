// The Working view's single instances: the stream sessions and the workspace, wired into the
// application root, with the layout saved on quitting.

import { api } from "../../shared/api";
import { toast } from "../../shared/toasts";
import { app, changeClient, contextList, installStreamSessions, installWorkspace, flushers, uiStore } from "../../main/hooks";
import { SessionManager, branches, goToThought, requestJump, spots, type ThoughtSummary } from "../stream";
import { createWorkspace } from "../workspace";

export const workspace = createWorkspace({
  activeContext: () => uiStore.getState().contextId,
  toastInfo: (t) => toast.info(t),
  sendWindowEvent: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
  nextFrame: (f) => requestAnimationFrame(() => f()),
});

export const sessions = new SessionManager({
  api: {
    page: (q) => api.entry.page(q),
    threads: (ids) => api.entry.threads(ids),
    head: (id) => api.context.head(id),
    since: (after) => api.changes.since(after),
  },
  spots,
  toastError: (t) => toast.error(t),
  handledSeq: () => changeClient.handledSeq,
  subscribe: (l) => changeClient.subscribe(l),
  childrenOf: (id) => contextList.getState().contexts.filter((c) => c.parent_id === id).map((c) => c.id),
  primaryGone: () => void app.switchTo(null),
  secondaryGone: (id) => workspace.closeForSubject((s) => s.kind === "context" && s.id === id),
});

installStreamSessions(sessions);

/** Focuses the panel that shows the context (the primary one first), else opens one; its id. */
export function showContextPanel(contextId: string): string {
  const ws = workspace.store.getState().ws;
  const shown = [ws.roles.primary, ...Object.keys(ws.instances)].find((id) => id && workspace.contextOf(id) === contextId);
  if (!shown) return workspace.openPanel("context", { kind: "context", id: contextId });
  workspace.showPanel(shown);
  return shown;
}

/** Shows a thought where it lives: its context's panel, scrolled to it, with its branch open. */
export const goTo = (t: ThoughtSummary) =>
  goToThought(
    {
      threads: (ids) => api.entry.threads(ids),
      openBranches: (ids) => branches.open(ids),
      showWorking: () => uiStore.setState({ view: "working" }),
      showContext: showContextPanel,
      request: requestJump,
      toastInfo: (t) => toast.info(t),
      toastError: (t) => toast.error(t),
    },
    t,
  );
installWorkspace({
  ensurePrimary: () => workspace.placeActive(),
  toggleContextList: () => workspace.toggleSidebar(),
  showContextList: () => workspace.setSidebar({ visible: true }),
});

// A deleted context closes the panels that show it, wherever they are.
changeClient.subscribe((events) => {
  for (const e of events) {
    if (e.entity === "context" && e.op === "deleted" && e.id) {
      const id = e.id;
      workspace.closeForSubject((s) => s.kind === "context" && s.id === id);
    }
  }
});

// The primary panel follows the active context.
let lastActive = uiStore.getState().contextId;
uiStore.subscribe((s) => {
  if (s.contextId === lastActive) return;
  lastActive = s.contextId;
  if (workspace.store.getState().loaded) workspace.placeActive();
});

function saveLayout(): void {
  branches.saveNow();
  workspace.saveNow();
}

// A quit runs the flushers and no unload: a change still inside the save delay (Reader mode
// turned off just before quitting) would otherwise come back after the restart.
flushers.register(async () => (saveLayout(), null));
// Unit tests reach this module through feature indexes, where there is no window.
globalThis.addEventListener?.("beforeunload", saveLayout);
