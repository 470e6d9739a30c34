import { useEffect, useState } from "react";
import { Archive, BookOpen, Inbox, Layers } from "lucide-react";
import { waitForEnvironment, useEnvironment } from "../shared/environment";
import { countNoun } from "../shared/helpers/time";
import { api } from "../shared/api";
import { app, contextList, proposalNotices, useContextList } from "./app";
import { followNotices } from "./proposal-notices";
import { flushers } from "./flusher";
import { Toasts } from "./Toasts";
import { useUi, type MainView } from "./ui-store";
import { Rail as NavRail } from "../views/contexts";
import { WorkingView } from "../views/WorkingView";
import { InboxView } from "../views/inbox";
import { ArchiveView } from "../views/archive";
import { installWindowKeys } from "./window-keys";
import { TitleStrip } from "../views/timer";
import { KnowledgeView } from "../views/knowledge";
import { TutorialGuide } from "../views/tutorial";

const VIEWS: ReadonlyArray<{ view: MainView; label: string; icon: typeof Layers }> = [
  { view: "working", label: "Working", icon: Layers },
  { view: "inbox", label: "Inbox", icon: Inbox },
  { view: "knowledge", label: "Knowledge", icon: BookOpen },
  { view: "archive", label: "Archive", icon: Archive },
];

function EmptyState({ started }: { started: boolean | null }) {
  const view = useUi((s) => s.view);
  const contextId = useUi((s) => s.contextId);
  const { contexts, folders, loaded } = useContextList((s) => s);
  const active = contexts.find((c) => c.id === contextId);
  const tutorial = useEnvironment((s) => s.env?.tutorial ?? false);
  const label = VIEWS.find((v) => v.view === view)?.label ?? "";
  return (
    <section className="qm-main flex flex-1 flex-col items-center justify-center gap-3 p-10 text-center" aria-live="polite">
      <h1 className="text-[calc(20px*var(--qm-fs))] font-semibold">{label}</h1>
      {started === null ? (
        <p data-testid="status">Waiting for Quillmere to answer…</p>
      ) : !started || !loaded ? (
        <p data-testid="status">Quillmere did not answer. The window catches up the next time it gains focus.</p>
      ) : (
        <>
          <p data-testid="status">
            {countNoun(contexts.length, "context")} and {countNoun(folders.length, "folder")} in this {tutorial ? "tutorial" : "vault"}.
          </p>
          <p className="text-[var(--muted-foreground)]" data-testid="active">
            {active ? `Working in “${active.title}”.` : "No context is active."}
          </p>
        </>
      )}
    </section>
  );
}

export function App() {
  const [started, setStarted] = useState<boolean | null>(null);
  useEffect(() => {
    const off = app.subscribe();
    const offKeys = installWindowKeys();
    const offNotices = followNotices(proposalNotices, contextList, api.proposals);
    void waitForEnvironment();
    let live = true;
    void app.startUp().then((ok) => live && setStarted(ok));
    const focus = () => app.onFocus();
    const unload = () => void flushers.saveAll();
    window.addEventListener("focus", focus);
    window.addEventListener("beforeunload", unload);
    return () => {
      live = false;
      off();
      offKeys();
      offNotices();
      window.removeEventListener("focus", focus);
      window.removeEventListener("beforeunload", unload);
    };
  }, []);
  const view = useUi((s) => s.view);
  return (
    <div className="flex h-screen w-screen overflow-hidden">
      <NavRail />
      {started ? <WorkingView /> : null}
      {started && view === "inbox" ? <InboxView /> : null}
      {started && view === "archive" ? <ArchiveView /> : null}
      {started && view === "knowledge" ? <KnowledgeView /> : null}
      {(view !== "working" && view !== "inbox" && view !== "archive" && view !== "knowledge") || !started ? <EmptyState started={started} /> : null}
      {started ? <TutorialGuide /> : null}
      {started ? <TitleStrip /> : null}
      <Toasts />
    </div>
  );
}
