import { Component, useEffect, useRef, type ReactNode } from "react";
import { useStore } from "zustand";
import { uiStore, useUi } from "../main/hooks";
import { takePastedPictures, useFileDrops } from "./files";
import { ContextList, DragIndicator, ContextPanel } from "./contexts";
import { Dock, PANEL_TYPES } from "./workspace";
import { DialogHost } from "./dialogs";
import { HighlightToolbar } from "./text";
import { NotebookPanel } from "./notebook";
import { ProposalPanel } from "./review";
import { marks, spots, type Spot } from "./stream";
import { workspace } from "./working";
import { focusHome, isShown, registerFocusHome } from "../ui/focus";
import { firstTabbable } from "../ui/tab-order";
// After the sheets of the views imported above: where one of their rules and a shared piece's
// rule of the same weight meet on an element, the shared piece's wins, as it always has.
import "../ui/controls.css";
import "./working.css";

const isText = (v: unknown): v is string => typeof v === "string";

/** Panels bring back their reading spots and marks from the saved record. */
function restorePlaces(): void {
  for (const p of Object.values(workspace.store.getState().ws.instances)) {
    if (p.type !== "context") continue;
    const ctx = p.subject?.id ?? (isText(p.state.contextId) ? p.state.contextId : null);
    if (!ctx) continue;
    const spot = p.state.spot as Partial<Spot> | undefined;
    if (spot && isText(spot.key) && isText(spot.cursor)) {
      spots.set(p.id, ctx, { key: spot.key, cursor: spot.cursor, offset: Number(spot.offset) || 0, atEnd: spot.atEnd === true });
    }
    const reading = p.state.reading as { id?: unknown; cursor?: unknown } | undefined;
    if (reading && isText(reading.id) && (reading.cursor === null || isText(reading.cursor))) {
      marks.set(p.id, ctx, { id: reading.id, cursor: reading.cursor as string | null });
    }
  }
}

/** A panel whose view throws says so in its place; the rest of the dock goes on. */
class PanelBoundary extends Component<{ label: string; children: ReactNode }, { message: string | null }> {
  override state = { message: null as string | null };
  static getDerivedStateFromError(e: unknown) {
    return { message: e instanceof Error ? e.message : String(e) };
  }
  override render() {
    if (this.state.message !== null) {
      return <p className="qm-panel-note">{`This ${this.props.label.toLowerCase()} panel could not be drawn: ${this.state.message}`}</p>;
    }
    return this.props.children;
  }
}

function PanelView({ id }: { id: string }) {
  const type = useStore(workspace.store, (s) => s.ws.instances[id]?.type);
  const label = (type && PANEL_TYPES[type]?.label) || "unknown";
  return (
    <div style={{ display: "contents" }} data-panel-type={type} data-panel-id={id}>
      <PanelBoundary label={label}>
        {type === "context" ? <ContextPanel panelId={id} /> : type === "exploration" ? <NotebookPanel panelId={id} /> : type === "proposal" ? <ProposalPanel panelId={id} /> : null}
      </PanelBoundary>
    </div>
  );
}

const isTextField = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.isContentEditable || el.tagName === "TEXTAREA" || (el.tagName === "INPUT" && (el as HTMLInputElement).type !== "button"));

/** With the composer hidden, images pasted anywhere in the Working view bring it back and attach. */
function onHiddenComposerPaste(e: ClipboardEvent): void {
  if (!workspace.store.getState().composerHidden || uiStore.getState().view !== "working" || uiStore.getState().dialog) return;
  if (isTextField(e.target) || document.querySelector("[role=menu]")) return;
  const panelEl = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-panel-type]") : null;
  if (panelEl && panelEl.dataset.panelType !== "context") return;
  const taken = takePastedPictures(e.clipboardData, () => {
    const { contextId, panel } = workspace.focusComposer();
    if (contextId) window.dispatchEvent(new CustomEvent("qm:scroll-latest", { detail: { contextId, panel } }));
    return contextId;
  });
  if (taken) e.preventDefault();
}

/**
 * Where the keyboard goes in the Working view: in the panel in use, the marked row when it is a
 * context panel in Reader mode, the note's text when it is a notebook; else the composer (unless
 * its own panel reads); else the first control of the panel in use, of the dock, of the view.
 */
function workingHome(): HTMLElement | null {
  const view = document.querySelector<HTMLElement>(".qm-working");
  if (!view) return null;
  const st = workspace.store.getState();
  const reads = (id: string | null) => {
    const p = id ? st.ws.instances[id] : undefined;
    return p?.type === "context" && p.state.reader === true;
  };
  const inUse = st.activeId && st.ws.instances[st.activeId] ? st.activeId : st.ws.roles.primary;
  const panel = inUse ? view.querySelector<HTMLElement>(`[data-panel-id="${CSS.escape(inUse)}"]`) : null;
  const own = panel?.querySelector<HTMLElement>(reads(inUse) ? "[data-testid=stream]" : "[data-testid=note-text], [data-testid=note-read]") ?? null;
  if (isShown(own)) return own;
  const composer = view.querySelector<HTMLElement>("[data-testid=composer] textarea");
  if (!st.composerHidden && !reads(st.ws.roles.composer) && isShown(composer)) return composer;
  for (const part of [panel, view.querySelector(".dv-dockview"), view]) {
    const first = part ? firstTabbable(part) : null;
    if (first) return first;
  }
  return null;
}

export function WorkingView() {
  const loaded = useStore(workspace.store, (s) => s.loaded);
  const view = useUi((s) => s.view);
  useFileDrops();
  useEffect(() => {
    if (!workspace.store.getState().loaded) {
      workspace.load();
      restorePlaces();
    }
  }, []);
  useEffect(() => {
    window.addEventListener("paste", onHiddenComposerPaste);
    return () => window.removeEventListener("paste", onHiddenComposerPaste);
  }, []);
  useEffect(() => registerFocusHome("working", workingHome), []);
  // The view stays drawn while another is shown, so nothing in it mounts again when it comes
  // back: the focus it had went away with it (or stayed on the rail's button), and it lands at
  // the view's home unless something in the view already has it. At once, as the view is in the
  // page again when this runs (a frame can be long in coming while the engine is busy), and once
  // more on the next frame for a panel that draws its home only then.
  const shown = useRef(view === "working");
  useEffect(() => {
    const was = shown.current;
    shown.current = view === "working";
    if (view !== "working" || was) return;
    const land = () => {
      const a = document.activeElement;
      if (uiStore.getState().dialog || (isShown(a) && a.closest(".qm-working"))) return;
      focusHome("working");
    };
    land();
    const frame = requestAnimationFrame(land);
    return () => cancelAnimationFrame(frame);
  }, [view]);
  return (
    <div className="qm-working" data-view={view} hidden={view !== "working"}>
      <ContextList />
      {loaded ? <Dock workspace={workspace} render={(id) => <PanelView id={id} />} /> : null}
      <DialogHost />
      <HighlightToolbar />
      <DragIndicator />
    </div>
  );
}
