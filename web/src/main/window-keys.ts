// Installs the main window's key handler over the real stores, the dock and the program.

import { api } from "../shared/api";
import { isMac } from "../shared/helpers/platform";
import { runAndReport } from "../shared/toasts";
import { zoomIn, zoomOut, zoomReset } from "../shared/theme";
import { app } from "./app";
import { createKeyHandler, keyTarget, type KeyEventLike } from "./keys";
import { readerHandler, shortcuts } from "./shortcuts";
import { uiStore } from "./ui-store";
import { workspace } from "../views/working";


function blurControls(): void {
  const el = document.activeElement;
  if (el instanceof HTMLElement && el !== document.body) el.blur();
}

export function installWindowKeys(): () => void {
  const handle = createKeyHandler({
    mac: isMac(),
    view: () => uiStore.getState().view,
    dialogOpen: () => uiStore.getState().dialog !== null,
    target: () => keyTarget(document.activeElement),
    find: (combo) => shortcuts.find(combo),
    activePanel: () => {
      // Until the dock reports an active panel (a restored layout reports none), the primary one is.
      const st = workspace.store.getState();
      const id = st.activeId && st.ws.instances[st.activeId] ? st.activeId : st.ws.roles.primary;
      const p = id ? workspace.store.getState().ws.instances[id] : undefined;
      if (!id || !p) return null;
      return { id, context: p.type === "context", reader: p.state.reader === true };
    },
    zoomIn: () => void zoomIn(),
    zoomOut: () => void zoomOut(),
    zoomReset: () => void zoomReset(),
    cyclePanel: (delta) => workspace.cyclePanel(delta),
    blurControls: () => {
      blurControls();
      requestAnimationFrame(blurControls);
    },
    toggleReader: (panel, on) => {
      if (on) {
        const el = document.activeElement;
        if (el instanceof HTMLElement && (el.isContentEditable || el.tagName === "TEXTAREA" || el.tagName === "INPUT")) el.blur();
      }
      workspace.setReader(panel, on);
    },
    runReader: (panel, id, repeat) => readerHandler(panel)?.(id, repeat) ?? false,
    toggleContextList: () => app.contextListKey(),
    closeActivePanel: () => {
      const id = workspace.store.getState().activeId;
      if (id) workspace.closePanel(id);
    },
    reopenPanel: () => {
      app.showView("working");
      workspace.reopenLast();
    },
    toggleMaximize: () => workspace.toggleMaximize(),
    showBar: (mode) => void runAndReport(() => api.ui.showBar(mode)),
    showView: (v) => app.showView(v),
    openSettings: () => uiStore.getState().openDialog({ type: "settings" }),
  });
  const onKey = (e: KeyboardEvent) => void handle(e as unknown as KeyEventLike);
  window.addEventListener("keydown", onKey);
  return () => window.removeEventListener("keydown", onKey);
}
