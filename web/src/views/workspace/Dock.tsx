import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { createDockview, themeLight, type DockviewApi, type IDockviewPanel } from "dockview";
import "dockview/dist/styles/dockview.css";
import { useStore } from "zustand";
import { PANEL_TYPES, layoutPanelIds, type PanelRecord } from "./record";
import type { Workspace } from "./store";

/** Tab titles set by the panels' views. */
const titleSetters = new Map<string, (title: string) => void>();
export function setPanelTitle(id: string, title: string): void {
  titleSetters.get(id)?.(title);
}

const CLOSE_TITLE = "Close (Ctrl+W). It can be reopened; nothing in it is deleted";
const PRIMARY_MARK = "The context you are working in: captures go here, and leaving it saves a checkpoint";
const COMPOSER_MARK = "The composer is here";

/** A tab: the role mark, the title and a close button (none on the only panel). */
function tabRenderer(workspace: Workspace) {
  const element = document.createElement("div");
  element.className = "qm-tab";
  const mark = document.createElement("span");
  mark.className = "qm-tab-mark";
  const title = document.createElement("span");
  title.className = "qm-tab-title";
  const close = document.createElement("button");
  close.type = "button";
  close.className = "qm-tab-close";
  close.title = CLOSE_TITLE;
  close.setAttribute("aria-label", "Close");
  close.textContent = "×";
  element.append(mark, title, close);
  const offs: Array<() => void> = [];
  return {
    element,
    init(params: { api: { id: string; title?: string; onDidTitleChange: (f: (e: { title: string }) => void) => { dispose(): void } } }) {
      const id = params.api.id;
      title.textContent = params.api.title ?? "";
      const sub = params.api.onDidTitleChange((e) => (title.textContent = e.title));
      offs.push(() => sub.dispose());
      const paint = () => {
        const { ws } = workspace.store.getState();
        const primary = ws.roles.primary === id;
        const composer = !primary && ws.roles.composer === id;
        mark.textContent = primary ? "●" : composer ? "✎" : "";
        mark.title = primary ? PRIMARY_MARK : composer ? COMPOSER_MARK : "";
        close.hidden = Object.keys(ws.instances).length <= 1;
      };
      paint();
      offs.push(workspace.store.subscribe(paint));
      close.addEventListener("pointerdown", (e) => e.stopPropagation());
      close.addEventListener("click", (e) => {
        e.stopPropagation();
        workspace.closePanel(id);
      });
    },
    dispose() {
      for (const off of offs) off();
    },
  };
}

/** Right of a group's tabs: maximize and put back. */
function groupActions() {
  const element = document.createElement("div");
  element.className = "qm-group-actions";
  const max = document.createElement("button");
  max.type = "button";
  max.className = "qm-tab-close";
  element.append(max);
  let off: (() => void) | null = null;
  return {
    element,
    init(params: { containerApi: DockviewApi; group: { activePanel?: IDockviewPanel } }) {
      const paint = () => {
        const on = params.containerApi.hasMaximizedGroup();
        max.textContent = on ? "⤡" : "⤢";
        max.title = on ? "Put it back (Ctrl+Shift+M)" : "Fill the workspace (Ctrl+Shift+M)";
        max.setAttribute("aria-label", on ? "Put this panel back" : "Maximize this panel");
      };
      paint();
      const sub = params.containerApi.onDidMaximizedGroupChange(paint);
      off = () => sub.dispose();
      max.addEventListener("click", () => {
        const api = params.containerApi;
        if (api.hasMaximizedGroup()) api.exitMaximizedGroup();
        else if (params.group.activePanel) api.maximizeGroup(params.group.activePanel);
      });
    },
    dispose() {
      off?.();
    },
  };
}

interface Mounted {
  id: string;
  element: HTMLElement;
}

function placement(api: DockviewApi, panel: PanelRecord) {
  const type = PANEL_TYPES[panel.type];
  const group = api.activeGroup ?? api.groups[0];
  if (!group || !type) return undefined;
  if (group.width - type.minWidth >= type.minWidth) return { referenceGroup: group, direction: "right" as const };
  if (group.height - type.minHeight >= type.minHeight + 32) return { referenceGroup: group, direction: "below" as const };
  return { referenceGroup: group, direction: "within" as const };
}

/** The dock of panels; the workspace record says what it holds. */
export function Dock({ workspace, render }: { workspace: Workspace; render: (panelId: string) => ReactNode }) {
  const host = useRef<HTMLDivElement>(null);
  const [mounted, setMounted] = useState<Mounted[]>([]);
  const single = useStore(workspace.store, (s) => Object.keys(s.ws.instances).length <= 1);

  useEffect(() => {
    const el = host.current!;
    let api: DockviewApi | null = null;
    api = createDockview(el, {
      disableFloatingGroups: true,
      // Its colours are the window's own (the dock's variables are set from the theme).
      theme: themeLight,
      singleTabMode: "default",
      defaultTabComponent: "qm",
      createTabComponent: () => tabRenderer(workspace) as never,
      createRightHeaderActionComponent: () => groupActions() as never,
      createComponent: () => {
        const element = document.createElement("div");
        element.className = "qm-dock-content";
        let id = "";
        return {
          element,
          init: (params) => {
            id = params.api.id;
            titleSetters.set(id, (t) => params.api.setTitle(t));
            setMounted((m) => [...m.filter((x) => x.id !== id), { id, element }]);
          },
          dispose: () => {
            titleSetters.delete(id);
            setMounted((m) => m.filter((x) => x.id !== id));
          },
        };
      },
    });
    const add = (p: PanelRecord) => {
      if (!api || api.getPanel(p.id)) return;
      const type = PANEL_TYPES[p.type];
      api.addPanel({
        id: p.id,
        component: p.type,
        title: type?.label ?? p.type,
        position: placement(api, p),
      });
    };
    const ws = workspace.store.getState().ws;
    let restored = false;
    const ids = layoutPanelIds(ws.layout);
    if (ws.layout && ids) {
      try {
        api.fromJSON(ws.layout as never);
        restored = true;
      } catch {
        api.clear();
      }
    }
    if (restored) {
      for (const p of [...api.panels]) if (!ws.instances[p.id]) api.removePanel(p);
    }
    const order = Object.values(ws.instances).sort(
      (a, b) => Number(b.id === ws.roles.primary || b.id === ws.roles.composer) - Number(a.id === ws.roles.primary || a.id === ws.roles.composer),
    );
    for (const p of order) add(p);

    workspace.attachDock({
      add,
      remove: (id) => {
        const p = api?.getPanel(id);
        if (p) api!.removePanel(p);
      },
      focus: (id) => api?.getPanel(id)?.api.setActive(),
      layout: () => api?.toJSON() ?? null,
    });
    const subs = [
      api.onDidRemovePanel((p: IDockviewPanel) => workspace.dockRemoved(p.id)),
      api.onDidActivePanelChange((e) => workspace.setActivePanel(e.panel?.id ?? null)),
      api.onDidLayoutChange(() => workspace.scheduleSave()),
    ];
    return () => {
      workspace.attachDock(null);
      for (const s of subs) s.dispose();
      api?.dispose();
      api = null;
    };
  }, [workspace]);

  return (
    <div className="qm-dock" data-single={single || undefined} ref={host}>
      {mounted.map((m) => createPortal(render(m.id), m.element, m.id))}
    </div>
  );
}
