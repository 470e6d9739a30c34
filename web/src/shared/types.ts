// Shapes of the program's replies that the front end reads. Views that need more of a reply
// than is declared here widen its type when they are built.

export type Id = string;
export type Json = unknown;
export type JsonObject = Record<string, unknown>;

export type Finished = "completed" | "abandoned";

/** Who made a write: the user, or an assistant, agent, import or integration. */
export interface Actor {
  kind: string;
  identity: string;
}

export interface ContextSummary {
  id: Id;
  parent_id: Id | null;
  parent_title: string | null;
  title: string;
  finished: Finished | null;
  next_action: string | null;
  current_state: string | null;
  last_active_at: number;
  created_at: number;
  open_questions: number;
  open_actions: number;
  child_count: number;
  last_checkpoint_note: string | null;
  last_checkpoint_at: number | null;
  last_note: string | null;
  folder_id: Id | null;
  archived_at: number | null;
  description: string | null;
}

export interface Context {
  id: Id;
  parent_id: Id | null;
  folder_id: Id | null;
  title: string;
  description: string | null;
  current_state: string | null;
  next_action: string | null;
  scratchpad: string | null;
  finished: Finished | null;
  outcome: string | null;
  last_active_at: number;
  created_at: number;
  updated_at: number;
  archived_at: number | null;
  rev: number;
  [more: string]: unknown;
}

export interface Folder {
  id: Id;
  parent_id: Id | null;
  name: string;
  created_at: number;
  updated_at: number;
  archived_at: number | null;
  origin_kind: string;
  origin_identity: string;
}

export type ChangeEntity =
  | "context"
  | "entry"
  | "ref"
  | "capture"
  | "checkpoint"
  | "link"
  | "folder"
  | "exploration"
  | "exploration_note"
  | "exploration_link"
  | "ai_policy"
  | "ai_grant"
  | "generation";

export interface ChangeEnd {
  entity: string;
  id: Id;
  context_id: Id | null;
}

export interface ChangeEvent {
  entity: ChangeEntity;
  op: "created" | "updated" | "deleted";
  id: Id | null;
  context_id: Id | null;
  parent_id: Id | null;
  ends?: ChangeEnd[];
  count?: number;
}

export interface ChangeBatch {
  seq: number;
  first_seq: number;
  events: ChangeEvent[];
  overflow: boolean;
}

export interface AppEnvironment {
  tutorial: boolean;
  tutorial_supported: boolean;
  fresh: boolean;
}

export interface Settings {
  capture_shortcut: string;
  default_capture_shortcut: string;
  capture_error: string | null;
  switch_shortcut: string;
  default_switch_shortcut: string;
  switch_error: string | null;
  active_context_id: Id | null;
  autostart: boolean;
  autostart_available: boolean;
  vault_path: string;
  device_id: string;
  app_version: string;
  platform_note: string | null;
}

export interface Revision {
  id: Id;
  entity_type: string;
  entity_id: Id;
  rev: number;
  data: JsonObject;
  device_id: string;
  created_at: number;
  actor: JsonObject;
}

export interface SearchHit {
  entity_type: string;
  id: Id;
  context_id: Id | null;
  context_title: string | null;
  title: string | null;
  snippet: string;
  kind: string | null;
  updated_at: number;
  notebook_id: Id | null;
}

export interface SearchResults {
  contexts: SearchHit[];
  entries: SearchHit[];
  captures: SearchHit[];
  references: SearchHit[];
  checkpoints: SearchHit[];
  notes: SearchHit[];
}

export interface DeletedItem {
  entity_type: string;
  id: Id;
  label: string;
  context_id: Id | null;
  deleted_at: number;
}

export interface RestoreResult {
  folders: number;
  contexts: number;
  at_top_level: boolean;
  renamed_to: string | null;
}

export interface VaultInfo {
  vault_id: string;
  device_id: string;
  path: string;
  schema_version: number;
  contexts: number;
  captures: number;
  entries: number;
  checkpoints: number;
  revisions: number;
}

export interface BlobStored {
  sha256: string;
  size: number;
}

export type WorkMode = "deep" | "shallow";

/** A checkpoint with the snapshot of its context taken when it was recorded. */
export interface Checkpoint {
  id: Id;
  context_id: Id;
  kind: "manual" | "auto" | "complete";
  created_at: number;
  note: string | null;
  snapshot: {
    context: {
      title: string;
      finished: Finished | null;
      next_action: string | null;
      current_state: string | null;
      scratchpad: string | null;
      outcome: string | null;
    };
    entries_since_previous: Array<{ id: Id; kind: string; body: string }>;
  };
}

/** What archiving or deleting a folder took with it. */
export interface ArchiveCounts {
  contexts: number;
  [more: string]: number;
}
