import { useEffect, useMemo, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { ChevronDown, ChevronRight, FolderPlus, MoreHorizontal, Plus } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { FINISHED_LABELS } from "../../shared/helpers/labels";
import { folderPath, mayHaveSubfolder } from "../../shared/helpers/folders";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { relativeTime } from "../../shared/helpers/time";
import { runAndReport } from "../../shared/toasts";
import { Menu, MenuItem } from "../../ui/Menu";
import type { ContextSummary, Folder } from "../../shared/types";
import { app, contextList, useContextList, useNotices, useUi, uiStore } from "../../main/hooks";
import { workspace } from "../working";
import { BELL_TEXTS, badge } from "./bell";
import { SIDEBAR_DEFAULT, SIDEBAR_MAX, SIDEBAR_MIN, beginListDrag, dropRefusal, listDrag, targetLook, type DragItem, type DropTarget } from "../workspace";
import { resizeHandleProps, useWindowWidth } from "../../ui/resize-handle";
import { useGuideShown } from "../tutorial";
import { buildTree, contextLine, folderChain, type FolderNode } from "./tree";
import "./list.css";

export const RAIL_WIDTH = 76;
const PANEL_MIN_WIDTH = 360;
const key = (k: string) => showInAppShortcut(k, isMac());

let listBody: HTMLElement | null = null;

function startDrag(item: DragItem, e: ReactPointerEvent): void {
  if (e.button !== 0) return;
  beginListDrag(
    {
      list: () => listBody,
      refusal: (it, target) => {
        const { folders, contexts } = contextList.getState();
        return dropRefusal(folders, contexts, it, target);
      },
      drop: (it, target) => void app.moveTo(it, target),
      isOpen: (id) => !!uiStore.getState().openFolders[id],
      open: (id) => uiStore.getState().openFolder([id]),
      dockAt: (x, y, contextId) => workspace.dockAt(x, y, contextId),
      dropOnDock: (contextId, target) => workspace.dropContext(contextId, target),
    },
    item,
    e.clientX,
    e.clientY,
  );
}

/** How a drop target shows during a drag; null when nothing is dragged. */
function useDropLook(target: DropTarget): string | null {
  const { folders, contexts } = useContextList((s) => s);
  return useStore(listDrag, (s) => (s.item ? targetLook(dropRefusal(folders, contexts, s.item, target), s.over === target) : null));
}

/** The list's width: the stored one, but leaving room for a context panel, never under 220. */
export function listWidth(stored: number, windowWidth: number, guideWidth = 0): number {
  return Math.max(SIDEBAR_MIN, Math.min(stored, windowWidth - RAIL_WIDTH - guideWidth - PANEL_MIN_WIDTH));
}

/** A row's "⋯" menu, its button shown while the row is hovered. */
function RowMenu({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Menu
      closeOnLeave
      trigger={
        <button type="button" className="qm-icon-btn qm-hover" aria-label={label} title={label}>
          <MoreHorizontal size={14} aria-hidden />
        </button>
      }
    >
      {children}
    </Menu>
  );
}

function ContextRow({ c, depth, active }: { c: ContextSummary; depth: number; active: boolean }) {
  const finished = c.finished ? FINISHED_LABELS[c.finished].label : null;
  const dragged = useStore(listDrag, (s) => s.item?.kind === "context" && s.item.id === c.id);
  const unread = useNotices((s) => s.counts[c.id] ?? 0);
  return (
    <div className="qm-ctx-row" data-active={active || undefined} data-dragged={dragged || undefined} style={{ paddingLeft: 8 + depth * 14 }}>
      <button
        type="button"
        className="qm-ctx-main"
        onClick={() => void app.switchTo(c.id)}
        onPointerDown={(e) => startDrag({ kind: "context", id: c.id, label: c.title }, e)}
        aria-current={active ? "true" : undefined}
        data-testid="context-row"
      >
        <span className="qm-ctx-line1">
          <span className="qm-ctx-title" title={c.title}>
            {c.title}
          </span>
          {finished ? <span className="qm-badge">{finished}</span> : null}
          {unread > 0 ? (
            <span className="qm-badge" title={BELL_TEXTS.unreadTitle} data-testid="unread-proposals">
              {badge(unread)}
            </span>
          ) : null}
          {c.open_questions > 0 ? (
            <span className="qm-count" title="Open questions">
              ?{c.open_questions}
            </span>
          ) : null}
        </span>
        <span className="qm-ctx-line2">
          <span className="qm-ctx-sub">{contextLine(c)}</span>
          <span className="qm-ctx-time">{relativeTime(c.last_active_at).replace(/ ago$/, "")}</span>
        </span>
      </button>
      <RowMenu label="Move or archive">
        <MenuItem onSelect={() => workspace.openBeside(c.id)}>
          Open beside
        </MenuItem>
        <MenuItem
          onSelect={() => uiStore.getState().openDialog({ type: "move-to-folder", subject: { kind: "context", id: c.id, label: c.title } })}
        >
          Move to folder…
        </MenuItem>
        {c.folder_id ? (
          <MenuItem onSelect={() => void app.moveTo({ kind: "context", id: c.id, label: c.title }, null)}>
            Move to top level
          </MenuItem>
        ) : null}
        <MenuItem onSelect={() => void app.archiveContext(c.id, c.title)}>
          Archive
        </MenuItem>
      </RowMenu>
    </div>
  );
}

function FolderMenu({ folder }: { folder: Folder }) {
  const folders = useContextList((s) => s.folders);
  const open = (d: { type: string; [k: string]: unknown }) => uiStore.getState().openDialog(d);
  return (
    <>
      <RowMenu label="Folder actions">
        <MenuItem onSelect={() => open({ type: "new-context-in-folder", folderId: folder.id, folderName: folder.name })}>
          New context here…
        </MenuItem>
        {mayHaveSubfolder(folders, folder.id) ? (
          <MenuItem onSelect={() => open({ type: "folder-name", mode: "create", parentId: folder.id })}>
            New subfolder…
          </MenuItem>
        ) : null}
        <MenuItem onSelect={() => open({ type: "folder-name", mode: "rename", folderId: folder.id, name: folder.name })}>
          Rename…
        </MenuItem>
        <MenuItem onSelect={() => open({ type: "move-to-folder", subject: { kind: "folder", id: folder.id, label: folder.name } })}>
          Move…
        </MenuItem>
        <MenuItem onSelect={() => open({ type: "archive-folder", folderId: folder.id })}>
          Archive…
        </MenuItem>
        <MenuItem danger onSelect={() => open({ type: "delete-folder", folderId: folder.id })}>
          Delete…
        </MenuItem>
      </RowMenu>
    </>
  );
}

function FolderRow({ node, activeId }: { node: FolderNode; activeId: string | null }) {
  const open = useUi((s) => !!s.openFolders[node.folder.id]);
  const folders = useContextList((s) => s.folders);
  const path = folderPath(folders, node.folder.id);
  const look = useDropLook(node.folder.id);
  const dragged = useStore(listDrag, (s) => s.item?.kind === "folder" && s.item.id === node.folder.id);
  return (
    <div className="qm-folder">
      <div
        className="qm-folder-row"
        data-drop-folder={node.folder.id}
        data-drop={look ?? undefined}
        data-dragged={dragged || undefined}
        data-testid="folder-row"
        style={{ paddingLeft: 4 + (node.depth - 1) * 14 }}
      >
        <button
          type="button"
          className="qm-folder-toggle"
          title={path}
          aria-expanded={open}
          onClick={() => uiStore.getState().toggleFolder(node.folder.id)}
          onPointerDown={(e) => startDrag({ kind: "folder", id: node.folder.id, label: node.folder.name }, e)}
        >
          {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
          <span className="qm-folder-name">{node.folder.name}</span>
          <span className="qm-count" title="Contexts in this folder">
            {node.count}
          </span>
        </button>
        <button
          type="button"
          className="qm-icon-btn qm-hover"
          title="New context in this folder"
          aria-label="New context in this folder"
          onClick={() => uiStore.getState().openDialog({ type: "new-context-in-folder", folderId: node.folder.id, folderName: node.folder.name })}
        >
          <Plus size={14} aria-hidden />
        </button>
        <FolderMenu folder={node.folder} />
      </div>
      {open ? (
        <div>
          {node.folders.map((f) => (
            <FolderRow key={f.folder.id} node={f} activeId={activeId} />
          ))}
          {node.contexts.map((c) => (
            <ContextRow key={c.id} c={c} depth={node.depth} active={c.id === activeId} />
          ))}
          {node.folders.length === 0 && node.contexts.length === 0 ? (
            <p className="qm-empty-line" style={{ paddingLeft: 18 + node.depth * 14 }}>
              {node.finishedInside > 0 ? `${node.finishedInside} finished · under Finished` : "Empty"}
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function ContextList() {
  const { contexts, folders, loaded } = useContextList((s) => s);
  const activeId = useUi((s) => s.contextId);
  const sidebar = useStore(workspace.store, (s) => s.ws.sidebar);
  const winWidth = useWindowWidth();
  const [finishedOpen, setFinishedOpen] = useState(false);
  const tree = useMemo(() => buildTree(folders, contexts), [folders, contexts]);
  const activeFolder = contexts.find((c) => c.id === activeId)?.folder_id ?? null;
  const topLook = useDropLook(null);
  const guide = useGuideShown();

  useEffect(() => {
    const chain = folderChain(folders, activeFolder);
    if (chain.length) uiStore.getState().openFolder(chain);
  }, [activeId, activeFolder, folders]);

  const width = listWidth(sidebar.width, winWidth, guide);
  const handle = resizeHandleProps({
    label: "Width of the context list",
    width: sidebar.width,
    min: SIDEBAR_MIN,
    max: SIDEBAR_MAX,
    standard: SIDEBAR_DEFAULT,
    step: 16,
    edge: "right",
    set: (w) => workspace.setSidebar({ width: w }),
  });

  return (
    <aside
      className="qm-context-list"
      aria-label="Contexts"
      aria-hidden={!sidebar.visible || undefined}
      inert={!sidebar.visible || undefined}
      data-hidden={!sidebar.visible || undefined}
      style={{ width: sidebar.visible ? width : 0 }}
    >
      {topLook ? (
        <div className="qm-list-header qm-drop-top" data-drop-top="" data-drop={topLook} data-testid="drop-top">
          Top level
        </div>
      ) : null}
      <header className="qm-list-header" hidden={!!topLook}>
        <h2>Working</h2>
        <button
          type="button"
          className="qm-icon-btn"
          title="New folder"
          aria-label="New folder"
          onClick={() => uiStore.getState().openDialog({ type: "folder-name", mode: "create", parentId: null })}
        >
          <FolderPlus size={15} aria-hidden />
        </button>
        <button type="button" className="qm-icon-btn" title={`New context (${key("Ctrl+N")})`} aria-label="New context" onClick={() => void runAndReport(() => api.ui.showBar("new"))}>
          <Plus size={15} aria-hidden />
        </button>
      </header>
      <div className="qm-list-body" data-testid="context-list" ref={(el) => void (listBody = el)}>
        {!loaded ? null : folders.length === 0 && tree.top.length === 0 && tree.finished.length === 0 ? (
          <p className="qm-empty-line">No contexts yet. Press {key("Ctrl+N")} to start one.</p>
        ) : (
          <>
            {folders.length > 0 ? (
              <>
                <p className="qm-list-label">
                  Folders <span className="qm-count">{folders.length}</span>
                </p>
                {tree.roots.map((n) => (
                  <FolderRow key={n.folder.id} node={n} activeId={activeId} />
                ))}
                {tree.top.length ? <p className="qm-list-label">Top level</p> : null}
              </>
            ) : null}
            {tree.top.map((c) => (
              <ContextRow key={c.id} c={c} depth={0} active={c.id === activeId} />
            ))}
          </>
        )}
      </div>
      {tree.finished.length > 0 ? (
        <div className="qm-finished">
          <button type="button" className="qm-finished-toggle" title="Contexts you completed or abandoned" aria-expanded={finishedOpen} onClick={() => setFinishedOpen((o) => !o)}>
            Finished <span className="qm-count">{tree.finished.length}</span> <span className="qm-muted">completed or abandoned</span>
          </button>
          {finishedOpen ? tree.finished.map((c) => <ContextRow key={c.id} c={c} depth={0} active={c.id === activeId} />) : null}
        </div>
      ) : null}
      <div className="qm-resize" {...handle} />
    </aside>
  );
}
