import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { Filter, PenLine } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { useGlobalShortcut } from "../../shared/environment";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { relativeTime } from "../../shared/helpers/time";
import { runAndReport } from "../../shared/toasts";
import { useFocusHandOver } from "../../ui/focus";
import { app, useContextList, useUi } from "../../main/hooks";
import { Composer } from "../composer";
import { type StreamSession, StreamView, jumps, marks, spots, cleanFilter, filterCode, normaliseFilter, type StreamFilter } from "../stream";
import { sessions, workspace } from "../working";
import { PromptBar } from "../prompt";
import { setPanelTitle } from "../workspace";
import { Header } from "./Header";
import { FilterBar, filtersOn, shownChips } from "../filter";
import { DropOverlay } from "../files";
import { OfferCard } from "../tutorial";
import { fromAnywhereText } from "./home-text";
import "./panel.css";

function HomeView() {
  const { contexts, loaded } = useContextList((s) => s);
  const capture = useGlobalShortcut("capture");
  const sw = useGlobalShortcut("switch");
  const mac = isMac();
  if (!loaded) return null;
  const anywhere = fromAnywhereText(capture, sw);
  if (contexts.length === 0) {
    return (
      <div className="qm-home" data-testid="home">
        <h2>Think freely.</h2>
        <p>A context is anything you’re thinking about or working on. Create one and write into it. When you switch to another, where you were is saved automatically.</p>
        {anywhere ? <p>{anywhere}</p> : null}
        <button type="button" className="qm-primary-btn" onClick={() => void runAndReport(() => api.ui.showBar("new"))}>
          {" "}
          Start your first context
        </button>
        <OfferCard />
      </div>
    );
  }
  const recent = contexts.filter((c) => !c.finished).slice(0, 4);
  return (
    <div className="qm-home" data-testid="home">
      <h2>Pick up where you left off</h2>
      <ul>
        {recent.map((c) => (
          <li key={c.id}>
            <button type="button" onClick={() => void app.switchTo(c.id)}>
              <span className="qm-home-title">{c.title}</span>
              <span className="qm-muted">
                {c.last_checkpoint_note ? `“${c.last_checkpoint_note}” · ` : ""}
                {relativeTime(c.last_active_at)}
              </span>
            </button>
          </li>
        ))}
      </ul>
      <p className="qm-muted">
        {showInAppShortcut("Ctrl+K", mac)} switch · {showInAppShortcut("Ctrl+N", mac)} new context
      </p>
    </div>
  );
}

/** The session this panel reads: the primary one, or a watcher of its own. */
function usePanelSession(panel: string, contextId: string | null, primary: boolean): StreamSession | null {
  const [session, setSession] = useState<StreamSession | null>(null);
  useEffect(() => {
    if (!contextId) {
      setSession(null);
      return;
    }
    if (primary) {
      setSession(sessions.viewPrimary(contextId, panel));
      return () => sessions.leavePrimary(panel);
    }
    const w = sessions.watch(contextId, panel);
    setSession(w.session);
    return w.release;
  }, [panel, contextId, primary]);
  return session && session.id === contextId ? session : null;
}

function useView(s: StreamSession | null) {
  return useSyncExternalStore(
    (l) => (s ? s.subscribe(l) : () => undefined),
    () => s?.view ?? null,
  );
}

/** The panel's filter: the user's choice (following the stream's until changed), cleaned against the counts. */
function usePanelFilter(session: StreamSession | null, view: ReturnType<typeof useView>, panel: string, contextId: string | null) {
  const [choice, setChoice] = useState<StreamFilter | null>(null);
  // A thought gone to in this panel must be shown, whatever the filter would hide.
  const jump = useStore(jumps, (s) => s.request);
  useEffect(() => {
    if (jump && jump.panel === panel && jump.contextId === contextId) setChoice({});
  }, [jump?.n]);
  const [barOpen, setBarOpen] = useState(false);
  const head = view?.head ?? null;
  const counts = useMemo(
    () =>
      head
        ? { all: head.filter_counts.all, top: head.filter_counts.top, files: head.references.filter((r) => r.kind === "attachment").length }
        : null,
    [head],
  );
  const chosen = normaliseFilter(choice ?? view?.filter ?? null);
  const inForce = counts ? cleanFilter(chosen, { all: counts.all, top: counts.top, notebooks: head!.filter_counts.notebooks, files: counts.files }) : chosen;
  const code = filterCode(inForce);
  useEffect(() => {
    if (!session || !view?.head) return;
    if (code !== filterCode(view.filter)) void session.setFilter(code === "" ? null : inForce);
  }, [session, code, view?.head != null]);
  return { choice: chosen, inForce, counts, barOpen, setBarOpen, setChoice };
}

function FiltersButton({ f }: { f: ReturnType<typeof usePanelFilter> }) {
  if (!f.counts) return null;
  const n = filtersOn(f.inForce);
  if (n === 0 && shownChips(f.choice, f.counts).length === 0) return null;
  return (
    <>
      <button
        type="button"
        className="qm-filter-chip"
        aria-pressed={f.barOpen}
        data-testid="filters-button"
        title={n ? `${n} ${n === 1 ? "filter" : "filters"} on` : "Filter the thoughts"}
        onClick={() => f.setBarOpen(!f.barOpen)}
      >
        <Filter size={12} aria-hidden /> Filters{n ? <span className="qm-count">{n}</span> : null}
      </button>
      {n && !f.barOpen ? (
        <button type="button" className="qm-filter-clear" onClick={() => f.setChoice({})}>
          Clear all filters
        </button>
      ) : null}
    </>
  );
}

export function ContextPanel({ panelId }: { panelId: string }) {
  const record = useStore(workspace.store, (s) => s.ws.instances[panelId]);
  const roles = useStore(workspace.store, (s) => s.ws.roles);
  const composerHidden = useStore(workspace.store, (s) => s.composerHidden);
  const activeId = useUi((s) => s.contextId);
  const primary = roles.primary === panelId;
  const contextId = primary ? activeId : (record?.subject?.id ?? null);
  const session = usePanelSession(panelId, contextId, primary);
  const view = useView(session);
  const listTitle = useContextList((s) => (contextId ? s.contexts.find((c) => c.id === contextId)?.title : undefined));
  const state = record?.state ?? {};
  const details = state.details === true;
  const reader = state.reader === true;
  const isComposer = roles.composer === panelId;
  const filter = usePanelFilter(session, view, panelId, contextId);
  // The composer and the bars that stand in for it (hidden, or in another panel) replace one
  // another in place: the keyboard goes from the one that went to the one that came.
  const foot = useRef<HTMLDivElement>(null);
  useFocusHandOver(foot, `${isComposer}:${composerHidden}`);

  const title = !contextId ? "No context open" : (listTitle ?? view?.head?.context.title ?? "Context");
  useEffect(() => setPanelTitle(panelId, title), [panelId, title]);
  // The reading spot travels with the saved layout.
  useEffect(() => {
    if (!contextId) return;
    return workspace.registerStateSaver(panelId, () => {
      const spot = spots.get(panelId, contextId);
      const mark = marks.get(panelId, contextId);
      return { contextId, ...(spot ? { spot } : {}), ...(mark ? { reading: mark } : {}) };
    });
  }, [panelId, contextId]);

  let body;
  if (!contextId) body = primary ? <HomeView /> : <p className="qm-panel-note">Nothing is open here.</p>;
  else if (view?.status === "gone") body = <p className="qm-panel-note">This context no longer exists.</p>;
  else if (!view || !view.head || !view.win || !session) body = <p className="qm-panel-note">Loading…</p>;
  else {
    body = (
      <>
        <Header
          head={view.head}
          details={details}
          reader={reader}
          onToggleDetails={() => workspace.setPanelState(panelId, { details: !details })}
          onToggleReader={() => workspace.setReader(panelId, !reader)}
          filters={<FiltersButton f={filter} />}
          notebooksFilter={!!filter.inForce.notebooks}
          onToggleNotebooksFilter={() => filter.setChoice({ ...filter.choice, notebooks: filter.inForce.notebooks ? undefined : true })}
        />
        {filter.barOpen && filter.counts ? <FilterBar filter={filter.inForce} counts={filter.counts} onChange={(f) => filter.setChoice(f)} /> : null}
        <StreamView session={session} panel={panelId} filter={view.filter} reader={reader} onScrolled={() => workspace.scheduleSave()} />
        <PromptBar contextId={contextId} panel={panelId} />
        <div style={{ display: "contents" }} ref={foot}>
          {isComposer && !composerHidden ? (
            <Composer contextId={contextId} panel={panelId} reader={reader} />
          ) : isComposer ? (
            <button type="button" className="qm-composer-bar" onClick={() => workspace.setComposerHidden(false)}>
              Show the composer
            </button>
          ) : (
            <button type="button" className="qm-composer-bar" onClick={() => workspace.moveComposer(panelId)}>
              <PenLine size={14} aria-hidden /> Write in this context (move the composer here)
            </button>
          )}
        </div>
      </>
    );
  }
  return (
    <section className="qm-panel" data-testid="context-panel" data-panel={panelId} data-primary={primary || undefined} data-context={contextId ?? undefined}>
      {body}
      <DropOverlay panel={panelId} contextId={contextId} primary={primary} title={title} />
    </section>
  );
}
