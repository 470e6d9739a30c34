// The command table: every view reaches the program through these methods and never names a
// command itself. Each method passes its positional parameters under fixed argument keys to
// exactly one command and returns the reply unchanged, typed as the program answers it;
// failures are always CommandErrors.

import { invoke } from "./bridge";
import { toCommandError } from "./command-error";
import type { AiModel, AiSettings } from "./ai-settings";
import type { ArchiveListing, MoveRequest, TaskCapture, TaskView } from "./capture-types";
import type {
  AiGrant,
  AiSettingView,
  ConversionDraftView,
  ConversionOptions,
  ConversionSummary,
  DraftEdit,
  PreviewView,
  ProposalSummary,
  QuestionView,
  UnreadCount,
} from "./conversion-types";
import type { KnowledgeState, SearchReply } from "./knowledge-types";
import type { AccessLogEntry, AiClient, AiClientConfig } from "./mcp-types";
import type { ContextNotebook, ListedNotebook, NoteSources, ServedNote, ServedNotebook, SourceContext } from "./notebook-types";
import type { CheckpointSummary, ContextHead, Entry, EntryHighlight, Link, LinkView, Reference, ResumeBrief, StreamPage, ThreadsReply } from "./stream-types";
import type { DayTotal, WorkStatus } from "./work-types";
import type {
  AppEnvironment,
  ArchiveCounts,
  BlobStored,
  ChangeBatch,
  Checkpoint,
  Context,
  ContextSummary,
  DeletedItem,
  Folder,
  Id,
  Json,
  JsonObject,
  RestoreResult,
  Revision,
  SearchResults,
  Settings,
  VaultInfo,
  WorkMode,
} from "./types";

/** Calls one command; every failure becomes a CommandError. */
export async function call<R>(cmd: string, args?: Record<string, unknown> | Uint8Array): Promise<R> {
  try {
    return (await invoke(cmd, args)) as R;
  } catch (e) {
    throw toCommandError(e);
  }
}

// A method: positional parameters mapped onto the keys in order; a default fills a key whose
// parameter was not given.
function m<P extends unknown[], R>(cmd: string, keys: string[] = [], defaults: Record<string, unknown> = {}) {
  return (...params: P): Promise<R> => {
    const args: Record<string, unknown> = {};
    keys.forEach((k, i) => {
      const v = params[i];
      args[k] = v === undefined && k in defaults ? defaults[k] : v;
    });
    return call<R>(cmd, args);
  };
}

export const api = {
  environment: {
    get: m<[], AppEnvironment>("app_environment"),
    enterTutorial: m<[restart: boolean], null>("tutorial_enter", ["restart"]),
    exitTutorial: m<[], null>("tutorial_exit"),
    resetTutorial: m<[], null>("tutorial_reset"),
  },
  ai: {
    settings: m<[], AiSettings>("ai_settings_get"),
    saveConnection: m<[input: JsonObject], AiSettings>("ai_connection_save", ["input"]),
    deleteConnection: m<[id: Id], AiSettings>("ai_connection_delete", ["id"]),
    setKey: m<[connectionId: Id, key: string, confirmUnencryptedNetwork?: boolean], AiSettings>("ai_key_set", [
      "connection_id",
      "key",
      "confirm_unencrypted_network",
    ]),
    removeKey: m<[connectionId: Id], AiSettings>("ai_key_remove", ["connection_id"]),
    setLimits: m<[inputCap: number | null, outputCap: number | null], AiSettings>("ai_limits_set", ["input_cap", "output_cap"]),
    models: m<[connectionId: Id], AiModel[]>("ai_models", ["connection_id"]),
    setting: m<[contextId: Id], AiSettingView>("ai_setting", ["context_id"]),
    setEnabled: m<[contextId: Id, enabled: boolean], AiSettingView>("ai_set_enabled", ["context_id", "enabled"]),
    allow: m<[contextId: Id, connectionId: Id, confirmLocalNetwork?: boolean], AiGrant>("ai_destination_allow", [
      "context_id",
      "connection_id",
      "confirm_local_network",
    ]),
    revoke: m<[grantId: Id], null>("ai_destination_revoke", ["grant_id"]),
  },
  conversion: {
    preview: m<[options: ConversionOptions, connectionId: Id], PreviewView>("ai_conversion_preview", ["options", "connection_id"]),
    start: m<[options: ConversionOptions, connectionId: Id], ConversionDraftView>("ai_conversion_start", ["options", "connection_id"]),
    get: m<[id: Id], ConversionDraftView>("ai_conversion_get", ["id"]),
    list: m<[all?: boolean], ConversionSummary[]>("ai_conversion_list", ["all"], { all: false }),
    stop: m<[id: Id], ConversionDraftView>("ai_conversion_stop", ["id"]),
    resumeQuestions: m<[id: Id], QuestionView[]>("ai_conversion_resume_questions", ["id"]),
    resume: m<[id: Id, answers: Json], ConversionDraftView>("ai_conversion_resume", ["id", "answers"]),
    editSection: m<[edit: DraftEdit], ConversionDraftView>("ai_conversion_draft_edit", ["edit"]),
    rename: m<[id: Id, title: string | null], ConversionDraftView>("ai_conversion_draft_title", ["id", "title"]),
    approve: m<[id: Id], Id>("ai_conversion_approve", ["id"]),
    discard: m<[id: Id], null>("ai_conversion_discard", ["id"]),
  },
  proposals: {
    list: m<[contextId: Id | null, includeArchived?: boolean], ProposalSummary[]>("proposal_list", ["context_id", "include_archived"], {
      include_archived: false,
    }),
    notices: m<[], ProposalSummary[]>("proposal_notices"),
    unreadCounts: m<[], UnreadCount[]>("proposal_unread_counts"),
    markSeen: m<[id: Id], ConversionDraftView>("proposal_mark_seen", ["id"]),
    archive: m<[id: Id, archived: boolean], ConversionDraftView>("proposal_archive", ["id", "archived"]),
    remove: m<[id: Id], null>("proposal_delete", ["id"]),
    move: m<[sectionId: Id, parent: Id | null, index: number], ConversionDraftView>("proposal_move", ["section_id", "parent", "index"]),
  },
  mcp: {
    clients: m<[], AiClient[]>("mcp_clients"),
    add: m<[name: string], AiClientConfig>("mcp_client_add", ["name"]),
    config: m<[id: Id], AiClientConfig>("mcp_client_config", ["id"]),
    remove: m<[id: Id], AiClient>("mcp_client_remove", ["id"]),
    allowProposals: m<[id: Id, allowed: boolean], AiClient>("mcp_client_allow_proposals", ["id", "allowed"]),
    include: m<[clientId: Id, contextId: Id], AiClient>("mcp_context_include", ["client_id", "context_id"]),
    exclude: m<[clientId: Id, contextId: Id], AiClient>("mcp_context_exclude", ["client_id", "context_id"]),
    log: m<[clientId?: Id | null, limit?: number], AccessLogEntry[]>("mcp_access_log", ["client_id", "limit"], {
      client_id: null,
      limit: 200,
    }),
  },
  capture: {
    create: m<[input: JsonObject], TaskCapture>("capture_create", ["input"]),
    list: m<[filter?: JsonObject], TaskView[]>("capture_list", ["filter"], { filter: {} }),
    inboxCount: m<[], number>("capture_inbox_count"),
    file: m<[captureId: Id, contextId: Id, kind?: string | null], Entry>("capture_file", ["capture_id", "context_id", "kind"]),
    startContext: m<[captureId: Id, title?: string | null, parentId?: Id | null], Context>("capture_start_context", [
      "capture_id",
      "title",
      "parent_id",
    ]),
    update: m<[id: Id, patch: JsonObject], TaskCapture>("capture_update", ["id", "patch"]),
    updateMany: m<[ids: Id[], patch: JsonObject], number>("capture_update_many", ["ids", "patch"]),
    edit: m<[id: Id, text: string, expected?: string], TaskCapture>("capture_edit", ["id", "text", "expected"]),
    useWording: m<[id: Id, original: boolean], TaskCapture>("capture_use_wording", ["id", "original"]),
    move: m<[mv: MoveRequest], number>("capture_move", ["mv"]),
    dismiss: m<[ids: Id[]], number>("capture_dismiss", ["ids"]),
    restore: m<[ids: Id[]], number>("capture_restore", ["ids"]),
    remove: m<[ids: Id[]], number>("capture_delete", ["ids"]),
    setTranscript: m<[id: Id, text: string, engine?: string], TaskCapture>("capture_set_transcript", ["id", "text", "engine"]),
  },
  blob: {
    /** The bytes travel as the raw request body, not as a named argument. */
    put: (bytes: Uint8Array): Promise<BlobStored> => call<BlobStored>("blob_put", bytes),
    get: m<[sha256: string], Uint8Array>("blob_get", ["sha256"]),
  },
  context: {
    create: m<[input: { title: string; folder_id?: Id | null; parent_id?: Id | null; description?: string | null }], Context>(
      "context_create",
      ["input"],
    ),
    get: m<[id: Id], Context>("context_get", ["id"]),
    list: m<[filter?: JsonObject], ContextSummary[]>("context_list", ["filter"], { filter: {} }),
    head: m<[id: Id], ContextHead>("context_head", ["id"]),
    summaries: m<[ids: Id[]], ContextSummary[]>("context_summaries", ["ids"]),
    autosave: m<[id: Id, patch: JsonObject, settle: boolean], Context>("context_autosave", ["id", "patch", "settle"]),
    finish: m<[id: Id, input: JsonObject], Context>("context_finish", ["id", "input"]),
    reopen: m<[id: Id], Context>("context_reopen", ["id"]),
    remove: m<[id: Id], null>("context_delete", ["id"]),
    setFolder: m<[id: Id, folderId: Id | null], Context>("context_set_folder", ["id", "folder_id"]),
    archive: m<[id: Id], Context>("context_archive", ["id"]),
    switch: m<[to: Id], Context>("context_switch", ["to"]),
    createAndSwitch: m<[title: string], Context>("context_create_and_switch", ["title"]),
  },
  folder: {
    list: m<[], Folder[]>("folder_list"),
    create: m<[input: { name: string; parent_id?: Id | null }], Folder>("folder_create", ["input"]),
    rename: m<[id: Id, name: string], Folder>("folder_rename", ["id", "name"]),
    move: m<[id: Id, parentId: Id | null], Folder>("folder_move", ["id", "parent_id"]),
    remove: m<[id: Id], null>("folder_delete", ["id"]),
    archive: m<[id: Id], ArchiveCounts>("folder_archive", ["id"]),
  },
  knowledge: {
    search: m<[query: string, limit: number], SearchReply>("knowledge_search", ["query", "limit"]),
    state: m<[], KnowledgeState>("knowledge_state"),
    rebuild: m<[], null>("knowledge_index_rebuild"),
    downloadModel: m<[], null>("knowledge_model_download"),
  },
  archive: {
    list: m<[], ArchiveListing>("archive_list"),
    search: m<[query: string, limit: number], SearchResults>("archive_search", ["query", "limit"]),
    restoreContext: m<[id: Id], RestoreResult>("context_restore", ["id"]),
    restoreFolder: m<[id: Id], RestoreResult>("folder_restore", ["id"]),
    deleteContext: m<[id: Id], null>("archive_delete_context", ["id"]),
    deleteFolder: m<[id: Id], ArchiveCounts>("archive_delete_folder", ["id"]),
  },
  entry: {
    add: m<[input: JsonObject], Entry>("entry_add", ["input"]),
    list: m<[contextId: Id], Entry[]>("entry_list", ["context_id"]),
    page: m<[query: JsonObject], StreamPage>("stream_page", ["query"]),
    threads: m<[ids: Id[]], ThreadsReply>("entry_threads", ["ids"]),
    listByKind: m<[kind: string, entryState: string | null, limit: number], Entry[]>("entry_list_by_kind", [
      "kind",
      "entry_state",
      "limit",
    ]),
    listMarked: m<[limit: number], Entry[]>("entry_list_marked", ["limit"]),
    move: m<[id: Id, toContextId: Id], Entry>("entry_move", ["id", "to_context_id"]),
    restoreMoved: m<[id: Id], Entry>("entry_restore_moved", ["id"]),
    update: m<[id: Id, patch: JsonObject], Entry>("entry_update", ["id", "patch"]),
    setState: m<[id: Id, entryState: string, answer?: string | null], Entry>("entry_set_state", ["id", "entry_state", "answer"]),
    setInProgress: m<[id: Id, inProgress: boolean], Entry>("entry_set_in_progress", ["id", "in_progress"]),
    setConsidered: m<[id: Id, considered: boolean], Entry>("entry_set_considered", ["id", "considered"]),
    answer: m<[questionId: Id, body: string], Entry>("entry_answer", ["question_id", "body"]),
    remove: m<[id: Id], null>("entry_delete", ["id"]),
  },
  highlight: {
    add: m<[entryId: Id, start: number, end: number, color: string], EntryHighlight>("highlight_add", ["entry_id", "start", "end", "color"]),
    remove: m<[ids: Id[]], null>("highlight_remove", ["ids"]),
  },
  exploration: {
    create: m<[thoughtId: Id | null], Id>("exploration_create", ["thought_id"]),
    get: m<[id: Id], ServedNotebook>("exploration_get", ["id"]),
    list: m<[query: string, thoughtId?: Id | null], ListedNotebook[]>("exploration_list", ["query", "thought_id"], { thought_id: null }),
    rename: m<[id: Id, title: string, expectedRev: number], ServedNotebook>("exploration_rename", ["id", "title", "expected_rev"]),
    remove: m<[id: Id], null>("exploration_delete", ["id"]),
    forContext: m<[contextId: Id], ContextNotebook[]>("context_notebooks", ["context_id"]),
    setKnowledge: m<[id: Id, inKnowledge: boolean], null>("exploration_set_knowledge", ["id", "in_knowledge"]),
    link: m<[id: Id, thoughtId: Id], null>("exploration_link", ["id", "thought_id"]),
    unlink: m<[id: Id, thoughtId: Id], null>("exploration_unlink", ["id", "thought_id"]),
    note: m<[id: Id], ServedNote>("exploration_note_get", ["id"]),
    addNote: m<[explorationId: Id, parentId: Id | null, title: string], ServedNote>("exploration_note_add", [
      "exploration_id",
      "parent_id",
      "title",
    ]),
    moveNote: m<[id: Id, parentId: Id | null, index: number], ServedNote[]>("exploration_note_move", ["id", "parent_id", "index"]),
    saveNote: m<[id: Id, patch: JsonObject, settle: boolean], ServedNote>("exploration_note_save", ["id", "patch", "settle"]),
    removeNote: m<[id: Id], null>("exploration_note_delete", ["id"]),
    noteSources: m<[noteId: Id], NoteSources>("exploration_note_sources", ["note_id"]),
    sourceContexts: m<[notebookId: Id], SourceContext[]>("exploration_source_contexts", ["notebook_id"]),
  },
  ref: {
    remove: m<[id: Id], null>("ref_delete", ["id"]),
    addAttachments: m<[contextId: Id, paths: string[]], Reference[]>("ref_add_attachments", ["context_id", "paths"]),
    attachBlob: m<[contextId: Id, sha256: string, name: string], Reference>("ref_attach_blob", ["context_id", "sha256", "name"]),
    thumbnail: m<[id: Id], Uint8Array>("ref_thumbnail", ["id"]),
    open: m<[id: Id], null>("ref_open", ["id"]),
    openExternal: m<[url: string], null>("open_external", ["url"]),
  },
  checkpoint: {
    create: m<[contextId: Id, kind: string, note?: string | null], Checkpoint | null>("checkpoint_create", ["context_id", "kind", "note"]),
    list: m<[contextId: Id], CheckpointSummary[]>("checkpoint_list", ["context_id"]),
    get: m<[id: Id], Checkpoint>("checkpoint_get", ["id"]),
    restoreFields: m<[id: Id, fields: string[]], Context>("checkpoint_restore_fields", ["id", "fields"]),
  },
  resume: {
    brief: m<[contextId: Id], ResumeBrief>("resume_brief", ["context_id"]),
  },
  revision: {
    list: m<[entityType: string, id: Id], Revision[]>("revision_list", ["entity_type", "id"]),
    restore: m<[revisionId: Id], null>("revision_restore", ["revision_id"]),
  },
  link: {
    add: m<[input: JsonObject], Link>("link_add", ["input"]),
    remove: m<[id: Id], null>("link_remove", ["id"]),
    listForContext: m<[contextId: Id], LinkView[]>("link_list_for_context", ["context_id"]),
  },
  changes: {
    seq: m<[], number>("change_seq"),
    since: m<[after: number], ChangeBatch>("changes_since", ["after"]),
  },
  search: m<[query: string, limit: number], SearchResults>("search", ["query", "limit"]),
  trash: {
    list: m<[], DeletedItem[]>("trash_list"),
    latestInContext: m<[contextId: Id], DeletedItem | null>("entry_latest_deletion", ["context_id"]),
    restore: m<[entityType: string, id: Id], null>("trash_restore", ["entity_type", "id"]),
  },
  work: {
    status: m<[], WorkStatus>("work_status"),
    start: m<[mode: WorkMode], WorkStatus>("work_start", ["mode"]),
    pause: m<[], WorkStatus>("work_pause"),
    resume: m<[], WorkStatus>("work_resume"),
    stop: m<[], WorkStatus>("work_stop"),
    totals: m<[bounds: number[]], DayTotal[]>("work_totals", ["bounds"]),
  },
  vault: {
    info: m<[], VaultInfo>("vault_info"),
    backup: m<[], string>("backup_create"),
    exportMarkdown: m<[], string>("export_markdown"),
    reveal: m<[], null>("vault_reveal"),
  },
  settings: {
    get: m<[], Settings>("settings_get"),
    setShortcut: m<[which: "capture" | "switch", shortcut: string], Settings>("settings_set_shortcut", ["which", "shortcut"]),
    setAutostart: m<[enabled: boolean], Settings>("settings_set_autostart", ["enabled"]),
  },
  ui: {
    setActive: m<[id: Id | null], null>("active_context_set", ["id"]),
    showBar: m<[mode: "capture" | "switch" | "new" | "checkpoint"], null>("bar_show", ["mode"]),
    hideCapture: m<[], null>("capture_window_hide"),
    resizeCapture: m<[height: number], null>("capture_window_resize", ["height"]),
    setCaptureSticky: m<[sticky: boolean], null>("capture_window_set_sticky", ["sticky"]),
    quit: m<[], null>("app_quit"),
    flushDone: m<[id: Json, failed: number, message: string | null], null>("app_flush_done", ["id", "failed", "message"]),
  },
};

export type Api = typeof api;
