// The capture replies: an Inbox task as the lists answer it, and the Archive with its folders,
// contexts and tasks.

import type { ContextSummary, Folder } from "./types";

export interface TaskCapture {
  id: string;
  text: string;
  parent_id?: string | null;
  position: number;
  done_at?: number | null;
  in_progress: boolean;
  priority: boolean;
  raw_text?: string;
  edited_text?: string | null;
  use_original?: boolean;
  created_at?: number;
  during_context_id?: string | null;
  audio_sha256?: string | null;
  audio_mime?: string | null;
  audio_ms?: number | null;
  rev?: number;
}

export interface TaskView {
  capture: TaskCapture;
  parent_text?: string | null;
  during_context_title?: string | null;
}

export interface ArchivedCapture {
  capture: {
    id: string;
    text: string;
    raw_text: string;
    edited_text: string | null;
    use_original: boolean;
    parent_id: string | null;
    position: number;
    done_at: number | null;
    in_progress: boolean;
    priority: boolean;
    created_at: number;
    triaged_at: number | null;
    input_mode: string;
    audio_sha256: string | null;
    audio_mime: string | null;
    audio_ms: number | null;
  };
  parent_text?: string | null;
  during_context_title?: string | null;
}

export interface ArchiveListing {
  folders: Folder[];
  contexts: ContextSummary[];
  captures: ArchivedCapture[];
}

/** Where `capture_move` puts the tasks: before or after a task, or inside one (the top level without one). */
export type Place = "before" | "after" | "inside";

export interface MoveRequest {
  ids: string[];
  place: Place;
  target_id?: string;
}
