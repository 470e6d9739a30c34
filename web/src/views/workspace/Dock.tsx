import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { createDockview, themeLight, type DockviewApi, type DockviewGroupPanel, type IDockviewPanel } from "dockview";
import "dockview/dist/styles/dockview.css";
import { useStore } from "zustand";
import { uiStore } from "../../main/hooks";
import { chipText, COLLAPSE_TITLE, dockFitting, openMenuItems, type DockControl } from "./fit";
import { PANEL_TYPES, layoutPanelIds, type PanelRecord } from "./record";
import type { DockPlace, Workspace } from "./store";
import { notebooks } from "./notebook-port";
import "./dock.css";

/** Tab titles set by the panels' views. */
const titleSetters = new Map<string, (title: string) => void>();
/** The last title each panel showed, so closed panels can still be named. */
const lastTitles = new Map<string, string>();
export function setPanelTitle(id: string, title: string): void {
  lastTitles.set(id, title);
  titleSetters.get(id)?.(title);
}

const titleOf = (p: PanelRecord) => lastTitles.get(p.id) ?? PANEL_TYPES[p.type]?.label ?? p.type;

// Drawn by hand because tabs and group actions are plain DOM the dock owns.
const svg = (body: string) =>
  `<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
const ICONS: Record<string, string> = {
  context: svg('<path d="m12 2 10 5-10 5L2 7z"/><path d="m2 17 10 5 10-5"/><path d="m2 12 10 5 10-5"/>'),
  exploration: svg('<path d="M2 4h6a4 4 0 0 1 4 4v13a3 3 0 0 0-3-3H2z"/><path d="M22 4h-6a4 4 0 0 0-4 4v13a3 3 0 0 1 3-3h7z"/>'),
  proposal: svg('<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/><path d="m9 15 2 2 4-4"/>'),
};
const ICON_UNKNOWN = svg('<rect x="3" y="3" width="18" height="18" rx="2"/>');
export const panelIcon = (type: string | undefined) => (type && ICONS[type]) || ICON_UNKNOWN;

const CLOSE_TITLE = "Close (Ctrl+W). It can be reopened; nothing in it is deleted";
const PRIMARY_MARK = "The context you are working in: captures go here, and leaving it saves a checkpoint";
const COMPOSER_MARK = "The composer is here";

/**
 * A tab: the role mark, the title and a close button (none on the only panel). The button is for
 * the pointer only: a tab may hold nothing focusable, so the keys reach the same close through the
 * group's own button beside the tabs (see groupActions).
 */
function tabRenderer(workspace: Workspace) {
  const element = document.createElement("div");
  element.className = "qm-tab";
  const icon = document.createElement("span");
  icon.className = "qm-tab-icon";
  const mark = document.createElement("span");
  mark.className = "qm-tab-mark";
  const title = document.createElement("span");
  title.className = "qm-tab-title";
  const close = document.createElement("span");
  close.className = "qm-tab-close";
  close.title = CLOSE_TITLE;
  close.setAttribute("aria-hidden", "true");
  close.textContent = "×";
  element.append(icon, title, mark, close);
  const offs: Array<() => void> = [];
  return {
    element,
    init(params: { api: { id: string; title?: string; onDidTitleChange: (f: (e: { title: string }) => void) => { dispose(): void } } }) {
      const id = params.api.id;
      icon.innerHTML = panelIcon(workspace.store.getState().ws.instances[id]?.type);
      // The whole title as the tooltip: a narrow group cuts the shown one.
      const show = (text: string) => {
        title.textContent = text;
        title.title = text;
      };
      show(params.api.title ?? "");
      const sub = params.api.onDidTitleChange((e) => show(e.title));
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

function actionButton(label: string, text: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "qm-tab-close";
  b.setAttribute("aria-label", label);
  b.textContent = text;
  return b;
}

/** The "Open a panel" menu, drawn under its button and gone on the next click elsewhere. */
function openMenu(anchor: HTMLElement, workspace: Workspace, group: DockviewGroupPanel): void {
  const menu = document.createElement("div");
  menu.className = "qm-menu qm-dock-menu";
  menu.setAttribute("role", "menu");
  const r = anchor.getBoundingClientRect();
  menu.style.position = "fixed";
  menu.style.top = `${Math.round(r.bottom + 4)}px`;
  menu.style.right = `${Math.round(window.innerWidth - r.right)}px`;
  menu.style.zIndex = "1000";
  const done = () => {
    menu.remove();
    document.removeEventListener("pointerdown", away, true);
    document.removeEventListener("keydown", onKey, true);
  };
  const away = (e: Event) => {
    if (!menu.contains(e.target as Node)) done();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") done();
  };
  const item = (label: string, run: () => void, key = "") => {
    const b = document.createElement("button");
    b.type = "button";
    b.setAttribute("role", "menuitem");
    b.textContent = label;
    if (key) {
      const k = document.createElement("kbd");
      k.textContent = key;
      b.append(k);
    }
    b.addEventListener("click", () => {
      done();
      group.api.setActive?.();
      run();
    });
    menu.append(b);
  };
  for (const it of openMenuItems(workspace.store.getState().ws.closed, titleOf)) {
    switch (it.kind) {
      case "beside":
        item(it.label, () => uiStore.getState().openDialog({ type: "context-picker", purpose: "beside" }));
        break;
      case "new-notebook":
        item(it.label, () => void notebooks.create(null));
        break;
      case "open-notebook":
        item(it.label, () => uiStore.getState().openDialog({ type: "notebook-picker" }));
        break;
      case "heading": {
        menu.append(document.createElement("hr"));
        const h = document.createElement("div");
        h.className = "qm-menu-heading";
        h.textContent = it.label;
        menu.append(h);
        break;
      }
      case "reopen": {
        const id = it.panel;
        item(it.label, () => workspace.reopenClosed(id), it.key);
        break;
      }
    }
  }
  document.body.append(menu);
  document.addEventListener("pointerdown", away, true);
  document.addEventListener("keydown", onKey, true);
}

/**
 * Right of a group's tabs: open a panel, collapse, maximize and put back. First comes the keyboard's
 * way to close the group's shown panel, which the tabs cannot hold; it shows only while it has the
 * focus, since the pointer has the tabs' own close buttons.
 */
function groupActions(workspace: Workspace, control: DockControl) {
  const element = document.createElement("div");
  element.className = "qm-group-actions";
  const close = actionButton("Close this panel", "×");
  close.classList.add("qm-group-close");
  const open = actionButton("Open a panel", "+");
  open.title = "Open a panel";
  const collapse = actionButton("Collapse this panel", "▁");
  collapse.title = COLLAPSE_TITLE;
  const max = actionButton("Maximize this panel", "⤢");
  element.append(close, open, collapse, max);
  const offs: Array<() => void> = [];
  return {
    element,
    init(params: { containerApi: DockviewApi; group: DockviewGroupPanel }) {
      const paint = () => {
        const on = params.containerApi.hasMaximizedGroup();
        max.textContent = on ? "⤡" : "⤢";
        max.title = on ? "Put it back (Ctrl+Shift+M)" : "Fill the workspace (Ctrl+Shift+M)";
        max.setAttribute("aria-label", on ? "Put this panel back" : "Maximize this panel");
        collapse.disabled = control.visibleCount() <= 1;
        close.hidden = Object.keys(workspace.store.getState().ws.instances).length <= 1;
      };
      paint();
      const sub = params.containerApi.onDidMaximizedGroupChange(paint);
      offs.push(() => sub.dispose());
      offs.push(workspace.store.subscribe(paint));
      open.addEventListener("pointerdown", (e) => e.stopPropagation());
      open.addEventListener("click", (e) => {
        e.stopPropagation();
        openMenu(open, workspace, params.group);
      });
      close.addEventListener("click", () => {
        const id = params.group.activePanel?.id;
        if (id) workspace.closePanel(id);
      });
      collapse.addEventListener("click", () => control.collapse(params.group));
      max.addEventListener("click", () => {
        const api = params.containerApi;
        if (api.hasMaximizedGroup()) api.exitMaximizedGroup();
        else if (params.group.activePanel) api.maximizeGroup(params.group.activePanel);
      });
    },
    dispose() {
      for (const off of offs) off();
    },
  };
}

/** The strip below the dock with one chip per hidden group. */
function CollapsedStrip({ workspace, control }: { workspace: Workspace; control: DockControl | null }) {
  const collapsed = useStore(workspace.store, (s) => s.collapsed);
  const instances = useStore(workspace.store, (s) => s.ws.instances);
  if (collapsed.length === 0 || !control) return null;
  return (
    <div className="qm-collapsed" role="group" aria-label="Collapsed">
      <span className="qm-collapsed-label">Collapsed</span>
      {collapsed.map((c) => {
        const first = c.panels[0] ? instances[c.panels[0]] : undefined;
        const text = chipText(c);
        return (
          <button key={c.group} type="button" className="qm-collapsed-chip" title={text.title} onClick={() => control.show(c.group)}>
            <span className="qm-tab-icon" dangerouslySetInnerHTML={{ __html: panelIcon(first?.type) }} />
            <span className="qm-tab-title">{first ? titleOf(first) : ""}</span>
            {text.more ? <span className="qm-collapsed-more">{text.more}</span> : null}
            {text.noRoom ? <span className="qm-collapsed-noroom">{text.noRoom}</span> : null}
          </button>
        );
      })}
    </div>
  );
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
  const [control, setControl] = useState<DockControl | null>(null);

  useEffect(() => {
    const el = host.current!;
    let api: DockviewApi | null = null;
    const control = dockFitting(workspace);
    const { fit, show, publishHidden } = control;
    api = createDockview(el, {
      disableFloatingGroups: true,
      // Its colours are the window's own (the dock's variables are set from the theme).
      theme: themeLight,
      singleTabMode: "default",
      defaultTabComponent: "qm",
      createTabComponent: () => tabRenderer(workspace) as never,
      createRightHeaderActionComponent: () => groupActions(workspace, control) as never,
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
    control.attach(api);
    const add = (p: PanelRecord, place?: DockPlace) => {
      if (!api || api.getPanel(p.id)) return;
      const type = PANEL_TYPES[p.type];
      const reference = place && api.getGroup(place.group) ? place.group : undefined;
      api.addPanel({
        id: p.id,
        component: p.type,
        title: type?.label ?? p.type,
        position: reference ? { referenceGroup: reference, direction: place!.zone } : placement(api, p),
        ...(type ? { minimumWidth: type.minWidth, minimumHeight: type.minHeight } : {}),
      });
      fit();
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
      // What was collapsed is not part of the record: a new window shows every group, then fits.
      for (const g of api.groups) if (!g.api.isVisible) g.api.setVisible(true);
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
      focus: (id) => {
        const panel = api?.getPanel(id);
        if (!panel) return;
        show(panel.group.id);
        panel.api.setActive();
      },
      collapse: (id) => {
        const panel = api?.getPanel(id);
        if (panel) control.collapse(panel.group);
      },
      layout: () => api?.toJSON() ?? null,
      groupAt: (x, y) => {
        for (const g of api?.groups ?? []) {
          if (!g.api.isVisible) continue;
          const r = g.element.getBoundingClientRect();
          if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return { id: g.id, box: { x: r.left, y: r.top, width: r.width, height: r.height }, panels: g.panels.map((p) => p.id) };
          }
        }
        return null;
      },
      order: () => (api ? api.groups.filter((g) => g.api.isVisible).flatMap((g) => g.panels.map((p) => p.id)) : []),
      toggleMaximize: (id) => {
        if (!api) return;
        if (api.hasMaximizedGroup()) api.exitMaximizedGroup();
        else {
          const p = api.getPanel(id);
          if (p) api.maximizeGroup(p);
        }
      },
    });
    const subs = [
      api.onDidRemovePanel((p: IDockviewPanel) => workspace.dockRemoved(p.id)),
      api.onDidActivePanelChange((e) => workspace.setActivePanel(e.panel?.id ?? null)),
      api.onDidLayoutChange(() => {
        workspace.scheduleSave();
        fit();
      }),
      api.onDidMaximizedGroupChange(publishHidden),
    ];
    // The window's new size settles over a frame or two before the dock measures right.
    let resizeFrame = 0;
    const resized = new ResizeObserver(() => {
      cancelAnimationFrame(resizeFrame);
      resizeFrame = requestAnimationFrame(() => (resizeFrame = requestAnimationFrame(fit)));
    });
    resized.observe(el);
    setControl(control);
    fit();
    return () => {
      resized.disconnect();
      cancelAnimationFrame(resizeFrame);
      control.dispose();
      setControl(null);
      workspace.store.setState({ collapsed: [] });
      workspace.attachDock(null);
      for (const s of subs) s.dispose();
      api?.dispose();
      api = null;
      control.attach(null);
    };
  }, [workspace]);

  return (
    <div className="qm-dock-area">
      <div className="qm-dock" data-single={single || undefined} ref={host}>
        {mounted.map((m) => createPortal(render(m.id), m.element, m.id))}
      </div>
      <CollapsedStrip workspace={workspace} control={control} />
    </div>
  );
}
