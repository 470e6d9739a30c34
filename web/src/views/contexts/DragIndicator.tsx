// The box that follows the pointer while a context or folder is dragged from the list: what is
// dragged and what letting go would do, with the dock zone it would open in outlined.

import { Folder } from "lucide-react";
import { useStore } from "zustand";
import { folderPath } from "../../shared/helpers/folders";
import { contextList } from "../../main/hooks";
import { ALREADY_SHOWN, ZONE_LINES, dropRefusal, listDrag } from "../workspace";
import "./drag.css";

const ALREADY_HERE = "It is already here";

export function DragIndicator() {
  const drag = useStore(listDrag);
  if (!drag.item) return null;
  const { folders, contexts } = contextList.getState();
  let line: { text: string; ok: boolean } | null = null;
  if (drag.over !== undefined) {
    const refusal = dropRefusal(folders, contexts, drag.item, drag.over);
    if (refusal === null) line = { text: drag.over === null ? "Move to the top level" : `Move into ${folderPath(folders, drag.over)}`, ok: true };
    else if (refusal !== ALREADY_HERE) line = { text: refusal, ok: false };
  } else if (drag.dock) {
    line = { text: drag.dock.shown !== null ? ALREADY_SHOWN : ZONE_LINES[drag.dock.zone], ok: true };
  }
  const left = Math.max(0, Math.min(drag.x + 14, window.innerWidth - 276));
  const top = Math.max(0, Math.min(drag.y + 12, window.innerHeight - 58));
  const b = drag.dock?.box;
  return (
    <>
      {b ? (
        <div
          className="qm-drop-zone"
          data-plain={drag.dock!.shown !== null || undefined}
          style={{ left: b.x, top: b.y, width: b.width, height: b.height }}
          aria-hidden
        />
      ) : null}
      <div className="qm-drag-indicator" style={{ left, top }} role="status" data-testid="drag-indicator">
        <span className="qm-drag-label">
          {drag.item.kind === "folder" ? <Folder size={13} aria-hidden /> : <span className="qm-drag-dot" aria-hidden />}
          <span>{drag.item.label}</span>
        </span>
        {line ? (
          <span className="qm-drag-line" data-ok={line.ok || undefined}>
            {line.text}
          </span>
        ) : null}
      </div>
    </>
  );
}
