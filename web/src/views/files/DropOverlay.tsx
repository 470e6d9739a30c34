// The sign over a context panel while files dragged from another program would land in it.

import { useEffect } from "react";
import { listen } from "../../shared/bridge";
import { uiStore } from "../../main/hooks";
import { onFileDrag, showsOverlay, useDropTarget, type FileDrag } from "./drops";

export function DropOverlay({ panel, contextId, primary, title }: { panel: string; contextId: string | null; primary: boolean; title: string }) {
  const shown = useDropTarget((t) => showsOverlay(t, panel, contextId, primary));
  if (!shown) return null;
  return (
    <div className="qm-drop-overlay" data-testid="drop-overlay">
      <p>Drop to attach to “{title}”</p>
    </div>
  );
}

/** Follows the shell's reports of files dragged onto the window, for as long as the window lives. */
export function useFileDrops(): void {
  useEffect(() => {
    let off: (() => void) | null = null;
    let live = true;
    void listen("qm://file-drag", (payload) =>
      void onFileDrag(payload as FileDrag, {
        elementAt: (x, y) => document.elementFromPoint(x, y),
        ratio: () => window.devicePixelRatio,
        activeContext: () => uiStore.getState().contextId,
      }),
    ).then(
      (stop) => (live ? (off = stop) : stop()),
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, []);
}
