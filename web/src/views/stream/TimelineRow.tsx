// One item of a stream panel's time line: a thought with its thread, an attached file or a
// checkpoint, under its day heading and the gap that sets off a group.

import { CHECKPOINT_KIND_LABELS } from "../../shared/helpers/labels";
import { fullDateTime, hourMinute } from "../../shared/helpers/time";
import { uiStore } from "../../main/hooks";
import type { Forest } from "./forest";
import { ThoughtRow } from "./ThoughtRow";
import { FileRow } from "../files";
import { dayLabel, type PlacedItem } from "./timeline";

interface Props {
  placed: PlacedItem;
  forest: Forest;
  isOpen: (id: string) => boolean;
  onToggle: (id: string) => void;
  markedId: string | null;
  filtered: boolean;
  reader: boolean;
  flashId: string | null;
}

export function TimelineRow({ placed: { item, newDay, groupStart, gapAbove, separator }, forest, isOpen, onToggle, markedId, filtered, reader, flashId }: Props) {
  return (
    <div>
      {newDay ? (
        <div className="qm-day" title={fullDateTime(item.at)}>
          {dayLabel(item.at)}
        </div>
      ) : null}
      {gapAbove ? <div className={separator ? "qm-gap qm-gap-line" : "qm-gap"} /> : null}
      <div data-item="" data-key={item.key} data-cursor={item.cursor}>
        {item.type === "note" ? (
          <ThoughtRow
            entry={item.entry}
            depth={0}
            forest={forest}
            stamp={forest.stamp(item.id)}
            isOpen={isOpen}
            onToggle={onToggle}
            markedId={markedId}
            flashId={flashId}
            showTime={groupStart}
            filtered={filtered}
            reader={reader}
          />
        ) : item.type === "file" ? (
          <FileRow file={item.ref} at={item.at} showTime={groupStart} />
        ) : (
          <button
            type="button"
            className="qm-cp-row"
            title="View this checkpoint"
            onClick={() => uiStore.getState().openDialog({ type: "view-checkpoint", id: item.id })}
          >
            ◆ {CHECKPOINT_KIND_LABELS[item.checkpoint.kind] ?? item.checkpoint.kind} {hourMinute(item.at)}
            {item.checkpoint.note ? <span className="qm-cp-note"> {item.checkpoint.note}</span> : null}
          </button>
        )}
      </div>
    </div>
  );
}
