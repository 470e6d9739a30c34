// Files dragged onto the window from other programs. The shell reports the drag with the
// pointer's position in device pixels (and, on the drop, the files' paths, which a page is never
// told); this module finds what lies under the pointer and attaches the files there.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { runAndReport, toast } from "../../shared/toasts";
import { attachedText } from "./attach";

export interface FileDrag {
  type: "enter" | "over" | "leave" | "drop";
  position?: { x: number; y: number };
  paths?: unknown;
}

export interface DropTarget {
  target: string | null;
  panel: string | null;
}

export const NO_TARGET: DropTarget = { target: null, panel: null };
export const NOTEBOOK_HINT = "Files are attached to contexts. Drop it on a context panel.";

/** What a drop at this element would attach to: a context panel's context, none over a notebook, else the active context. */
export function targetAt(el: Element | null, activeContext: string | null): DropTarget & { overNotebook: boolean } {
  const kind = el?.closest<HTMLElement>("[data-panel-type]")?.dataset.panelType;
  if (kind === "notebook") return { ...NO_TARGET, overNotebook: true };
  const panel = el?.closest<HTMLElement>("[data-testid=context-panel]");
  if (panel?.dataset.context) return { target: panel.dataset.context, panel: panel.dataset.panel ?? null, overNotebook: false };
  return { target: activeContext, panel: null, overNotebook: false };
}

export const dropStore = createStore<DropTarget>(() => NO_TARGET);
export const useDropTarget = <T>(pick: (s: DropTarget) => T) => useStore(dropStore, pick);

function setTarget(t: DropTarget): void {
  const cur = dropStore.getState();
  if (cur.target !== t.target || cur.panel !== t.panel) dropStore.setState({ target: t.target, panel: t.panel }, true);
}

export interface DropDeps {
  elementAt(x: number, y: number): Element | null;
  ratio(): number;
  activeContext(): string | null;
}

/** Handles one report of the shell. */
export async function onFileDrag(e: FileDrag, deps: DropDeps): Promise<void> {
  if (e.type === "leave") return setTarget(NO_TARGET);
  const r = deps.ratio() || 1;
  const el = e.position ? deps.elementAt(e.position.x / r, e.position.y / r) : null;
  const at = targetAt(el, deps.activeContext());
  if (e.type !== "drop") return setTarget(at);
  setTarget(NO_TARGET);
  const paths = Array.isArray(e.paths) ? e.paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
  if (paths.length === 0) return;
  if (!at.target) {
    if (at.overNotebook) toast.info(NOTEBOOK_HINT);
    return;
  }
  const target = at.target;
  await runAndReport(async () => {
    await api.ref.addAttachments(target, paths);
    toast.info(attachedText(paths.length));
  });
}

/** Whether a context panel shows the drop overlay: the named panel, or without one the primary panel. */
export const showsOverlay = (t: DropTarget, panel: string, contextId: string | null, primary: boolean) =>
  t.target !== null && t.target === contextId && (t.panel === null ? primary : t.panel === panel);
