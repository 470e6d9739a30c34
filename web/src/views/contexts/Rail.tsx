import { Archive, BookOpen, Inbox, Layers, PanelLeft, Plus, Repeat, Settings } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { useGlobalShortcut } from "../../shared/environment";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { runAndReport } from "../../shared/toasts";
import { app, useContextList, uiStore, useUi, type MainView } from "../../main/hooks";
import { workspace } from "../working";
import { badge } from "./bell";
import { ProposalBell } from "./Bell";
import "./rail.css";

const VIEWS: ReadonlyArray<{ view: MainView; label: string; key: string; icon: typeof Layers }> = [
  { view: "working", label: "Working", key: "Ctrl+1", icon: Layers },
  { view: "inbox", label: "Inbox", key: "Ctrl+2", icon: Inbox },
  { view: "knowledge", label: "Knowledge", key: "Ctrl+3", icon: BookOpen },
  { view: "archive", label: "Archive", key: "Ctrl+4", icon: Archive },
];

const shown = (k: string) => showInAppShortcut(k, isMac());

export function Rail() {
  const view = useUi((s) => s.view);
  const inboxCount = useContextList((s) => s.inboxCount);
  const listVisible = useStore(workspace.store, (s) => s.ws.sidebar.visible);
  const capture = useGlobalShortcut("capture");
  const listShown = view === "working" && listVisible;
  const brand = listShown ? "Quillmere: hide the context list" : "Quillmere: show the context list";
  const toggle = listShown ? "Hide the context list" : "Show the context list";
  return (
    <nav className="qm-rail qm-nav" aria-label="Views">
      <button type="button" className="qm-brand" aria-label={brand} title={`${brand}  (${shown("Ctrl+B")})`} aria-pressed={listShown} onClick={() => app.contextListKey()}>
        <svg viewBox="0 0 24 24" width="26" height="26" aria-hidden>
          <path d="M19 7.5A8 8 0 1 0 20 12" fill="none" stroke="var(--accent)" strokeWidth="2.2" strokeLinecap="round" />
          <circle cx="12" cy="12" r="2.4" fill="var(--accent)" />
        </svg>
      </button>
      {VIEWS.map(({ view: v, label, key, icon: Icon }) => (
        <button
          key={v}
          type="button"
          className="qm-nav-view"
          aria-current={view === v ? "page" : undefined}
          title={`${label}  (${shown(key)})`}
          onClick={() => app.showView(v)}
        >
          <Icon size={18} aria-hidden />
          <span>{label}</span>
          {v === "inbox" && inboxCount > 0 ? <span className="qm-nav-badge">{badge(inboxCount)}</span> : null}
        </button>
      ))}
      <div className="qm-nav-bottom">
        <ProposalBell />
        <button
          type="button"
          className="qm-capture-btn"
          aria-label="Capture"
          title={capture ? `Capture  (${capture} from anywhere)` : "Capture"}
          onClick={() => void runAndReport(() => api.ui.showBar("capture"))}
        >
          <Plus size={18} aria-hidden />
        </button>
        <button type="button" className="qm-icon-btn" aria-label={toggle} title={`${toggle}  (${shown("Ctrl+B")})`} onClick={() => app.contextListKey()}>
          <PanelLeft size={16} aria-hidden />
        </button>
        <button type="button" className="qm-icon-btn" aria-label="Switch context" title={`Switch context  (${shown("Ctrl+K")})`} onClick={() => void runAndReport(() => api.ui.showBar("switch"))}>
          <Repeat size={16} aria-hidden />
        </button>
        <button type="button" className="qm-icon-btn" aria-label="Settings" title={`Settings  (${shown("Ctrl+,")})`} onClick={() => uiStore.getState().openDialog({ type: "settings" })}>
          <Settings size={16} aria-hidden />
        </button>
      </div>
    </nav>
  );
}
