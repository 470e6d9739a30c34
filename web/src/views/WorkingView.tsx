import { useEffect } from "react";
import { useStore } from "zustand";
import { useUi } from "../main/ui-store";
import { ContextList } from "./contexts/ContextList";
import { ContextPanel } from "./contexts/ContextPanel";
import { Dock } from "./workspace/Dock";
import { marks, spots, workspace } from "./working";
import type { Spot } from "./stream/types";
import "./views.css";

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

function PanelView({ id }: { id: string }) {
  const type = useStore(workspace.store, (s) => s.ws.instances[id]?.type);
  if (type === "context") return <ContextPanel panelId={id} />;
  return <p className="qm-panel-note">This {type ?? "unknown"} panel is not part of this build yet.</p>;
}

export function WorkingView() {
  const loaded = useStore(workspace.store, (s) => s.loaded);
  const view = useUi((s) => s.view);
  useEffect(() => {
    if (!workspace.store.getState().loaded) {
      workspace.load();
      restorePlaces();
    }
  }, []);
  return (
    <div className="qm-working" data-view={view} hidden={view !== "working"}>
      <ContextList />
      {loaded ? <Dock workspace={workspace} render={(id) => <PanelView id={id} />} /> : null}
    </div>
  );
}
