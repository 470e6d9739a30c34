// Every method of the command table against the command it calls and the argument keys it
// sends, in order. Keys are read by the program by name, so one misspelt key is a command that
// fails for every user; each method is called with distinct values so a swapped pair shows too.
import { afterEach, describe, expect, it } from "vitest";
import { api } from "../src/shared/api";
import { setShellForTests } from "../src/shared/bridge";

// method, command, argument keys (blob.put sends raw bytes and is checked on its own).
const TABLE: Array<[string, string, string[]]> = [
  ["environment.get", "app_environment", []],
  ["environment.enterTutorial", "tutorial_enter", ["restart"]],
  ["environment.exitTutorial", "tutorial_exit", []],
  ["environment.resetTutorial", "tutorial_reset", []],
  ["ai.settings", "ai_settings_get", []],
  ["ai.saveConnection", "ai_connection_save", ["input"]],
  ["ai.deleteConnection", "ai_connection_delete", ["id"]],
  ["ai.setKey", "ai_key_set", ["connection_id", "key", "confirm_unencrypted_network"]],
  ["ai.removeKey", "ai_key_remove", ["connection_id"]],
  ["ai.setLimits", "ai_limits_set", ["input_cap", "output_cap"]],
  ["ai.models", "ai_models", ["connection_id"]],
  ["ai.setting", "ai_setting", ["context_id"]],
  ["ai.setEnabled", "ai_set_enabled", ["context_id", "enabled"]],
  ["ai.allow", "ai_destination_allow", ["context_id", "connection_id", "confirm_local_network"]],
  ["ai.revoke", "ai_destination_revoke", ["grant_id"]],
  ["conversion.preview", "ai_conversion_preview", ["options", "connection_id"]],
  ["conversion.start", "ai_conversion_start", ["options", "connection_id"]],
  ["conversion.get", "ai_conversion_get", ["id"]],
  ["conversion.list", "ai_conversion_list", ["all"]],
  ["conversion.stop", "ai_conversion_stop", ["id"]],
  ["conversion.resumeQuestions", "ai_conversion_resume_questions", ["id"]],
  ["conversion.resume", "ai_conversion_resume", ["id", "answers"]],
  ["conversion.editSection", "ai_conversion_draft_edit", ["edit"]],
  ["conversion.rename", "ai_conversion_draft_title", ["id", "title"]],
  ["conversion.approve", "ai_conversion_approve", ["id"]],
  ["conversion.discard", "ai_conversion_discard", ["id"]],
  ["proposals.list", "proposal_list", ["context_id", "include_archived"]],
  ["proposals.notices", "proposal_notices", []],
  ["proposals.unreadCounts", "proposal_unread_counts", []],
  ["proposals.markSeen", "proposal_mark_seen", ["id"]],
  ["proposals.archive", "proposal_archive", ["id", "archived"]],
  ["proposals.remove", "proposal_delete", ["id"]],
  ["proposals.move", "proposal_move", ["section_id", "parent", "index"]],
  ["mcp.clients", "mcp_clients", []],
  ["mcp.add", "mcp_client_add", ["name"]],
  ["mcp.config", "mcp_client_config", ["id"]],
  ["mcp.remove", "mcp_client_remove", ["id"]],
  ["mcp.allowProposals", "mcp_client_allow_proposals", ["id", "allowed"]],
  ["mcp.include", "mcp_context_include", ["client_id", "context_id"]],
  ["mcp.exclude", "mcp_context_exclude", ["client_id", "context_id"]],
  ["mcp.log", "mcp_access_log", ["client_id", "limit"]],
  ["capture.create", "capture_create", ["input"]],
  ["capture.list", "capture_list", ["filter"]],
  ["capture.inboxCount", "capture_inbox_count", []],
  ["capture.file", "capture_file", ["capture_id", "context_id", "kind"]],
  ["capture.startContext", "capture_start_context", ["capture_id", "title", "parent_id"]],
  ["capture.update", "capture_update", ["id", "patch"]],
  ["capture.updateMany", "capture_update_many", ["ids", "patch"]],
  ["capture.edit", "capture_edit", ["id", "text", "expected"]],
  ["capture.useWording", "capture_use_wording", ["id", "original"]],
  ["capture.move", "capture_move", ["mv"]],
  ["capture.dismiss", "capture_dismiss", ["ids"]],
  ["capture.restore", "capture_restore", ["ids"]],
  ["capture.remove", "capture_delete", ["ids"]],
  ["capture.setTranscript", "capture_set_transcript", ["id", "text", "engine"]],
  ["blob.get", "blob_get", ["sha256"]],
  ["context.create", "context_create", ["input"]],
  ["context.get", "context_get", ["id"]],
  ["context.list", "context_list", ["filter"]],
  ["context.head", "context_head", ["id"]],
  ["context.summaries", "context_summaries", ["ids"]],
  ["context.autosave", "context_autosave", ["id", "patch", "settle"]],
  ["context.finish", "context_finish", ["id", "input"]],
  ["context.reopen", "context_reopen", ["id"]],
  ["context.remove", "context_delete", ["id"]],
  ["context.setFolder", "context_set_folder", ["id", "folder_id"]],
  ["context.archive", "context_archive", ["id"]],
  ["context.switch", "context_switch", ["to"]],
  ["context.createAndSwitch", "context_create_and_switch", ["title"]],
  ["folder.list", "folder_list", []],
  ["folder.create", "folder_create", ["input"]],
  ["folder.rename", "folder_rename", ["id", "name"]],
  ["folder.move", "folder_move", ["id", "parent_id"]],
  ["folder.remove", "folder_delete", ["id"]],
  ["folder.archive", "folder_archive", ["id"]],
  ["knowledge.search", "knowledge_search", ["query", "limit"]],
  ["knowledge.state", "knowledge_state", []],
  ["knowledge.rebuild", "knowledge_index_rebuild", []],
  ["knowledge.downloadModel", "knowledge_model_download", []],
  ["archive.list", "archive_list", []],
  ["archive.search", "archive_search", ["query", "limit"]],
  ["archive.restoreContext", "context_restore", ["id"]],
  ["archive.restoreFolder", "folder_restore", ["id"]],
  ["archive.deleteContext", "archive_delete_context", ["id"]],
  ["archive.deleteFolder", "archive_delete_folder", ["id"]],
  ["entry.add", "entry_add", ["input"]],
  ["entry.list", "entry_list", ["context_id"]],
  ["entry.page", "stream_page", ["query"]],
  ["entry.threads", "entry_threads", ["ids"]],
  ["entry.listByKind", "entry_list_by_kind", ["kind", "entry_state", "limit"]],
  ["entry.listMarked", "entry_list_marked", ["limit"]],
  ["entry.move", "entry_move", ["id", "to_context_id"]],
  ["entry.restoreMoved", "entry_restore_moved", ["id"]],
  ["entry.update", "entry_update", ["id", "patch"]],
  ["entry.setState", "entry_set_state", ["id", "entry_state", "answer"]],
  ["entry.setInProgress", "entry_set_in_progress", ["id", "in_progress"]],
  ["entry.setConsidered", "entry_set_considered", ["id", "considered"]],
  ["entry.answer", "entry_answer", ["question_id", "body"]],
  ["entry.remove", "entry_delete", ["id"]],
  ["highlight.add", "highlight_add", ["entry_id", "start", "end", "color"]],
  ["highlight.remove", "highlight_remove", ["ids"]],
  ["exploration.create", "exploration_create", ["thought_id"]],
  ["exploration.get", "exploration_get", ["id"]],
  ["exploration.list", "exploration_list", ["query", "thought_id"]],
  ["exploration.rename", "exploration_rename", ["id", "title", "expected_rev"]],
  ["exploration.remove", "exploration_delete", ["id"]],
  ["exploration.forContext", "context_notebooks", ["context_id"]],
  ["exploration.setKnowledge", "exploration_set_knowledge", ["id", "in_knowledge"]],
  ["exploration.link", "exploration_link", ["id", "thought_id"]],
  ["exploration.unlink", "exploration_unlink", ["id", "thought_id"]],
  ["exploration.note", "exploration_note_get", ["id"]],
  ["exploration.addNote", "exploration_note_add", ["exploration_id", "parent_id", "title"]],
  ["exploration.moveNote", "exploration_note_move", ["id", "parent_id", "index"]],
  ["exploration.saveNote", "exploration_note_save", ["id", "patch", "settle"]],
  ["exploration.removeNote", "exploration_note_delete", ["id"]],
  ["exploration.noteSources", "exploration_note_sources", ["note_id"]],
  ["exploration.sourceContexts", "exploration_source_contexts", ["notebook_id"]],
  ["ref.remove", "ref_delete", ["id"]],
  ["ref.addAttachments", "ref_add_attachments", ["context_id", "paths"]],
  ["ref.attachBlob", "ref_attach_blob", ["context_id", "sha256", "name"]],
  ["ref.thumbnail", "ref_thumbnail", ["id"]],
  ["ref.open", "ref_open", ["id"]],
  ["ref.openExternal", "open_external", ["url"]],
  ["checkpoint.create", "checkpoint_create", ["context_id", "kind", "note"]],
  ["checkpoint.list", "checkpoint_list", ["context_id"]],
  ["checkpoint.get", "checkpoint_get", ["id"]],
  ["checkpoint.restoreFields", "checkpoint_restore_fields", ["id", "fields"]],
  ["resume.brief", "resume_brief", ["context_id"]],
  ["revision.list", "revision_list", ["entity_type", "id"]],
  ["revision.restore", "revision_restore", ["revision_id"]],
  ["link.add", "link_add", ["input"]],
  ["link.remove", "link_remove", ["id"]],
  ["link.listForContext", "link_list_for_context", ["context_id"]],
  ["changes.seq", "change_seq", []],
  ["changes.since", "changes_since", ["after"]],
  ["search", "search", ["query", "limit"]],
  ["trash.list", "trash_list", []],
  ["trash.latestInContext", "entry_latest_deletion", ["context_id"]],
  ["trash.restore", "trash_restore", ["entity_type", "id"]],
  ["work.status", "work_status", []],
  ["work.start", "work_start", ["mode"]],
  ["work.pause", "work_pause", []],
  ["work.resume", "work_resume", []],
  ["work.stop", "work_stop", []],
  ["work.totals", "work_totals", ["bounds"]],
  ["vault.info", "vault_info", []],
  ["vault.backup", "backup_create", []],
  ["vault.exportMarkdown", "export_markdown", []],
  ["vault.reveal", "vault_reveal", []],
  ["settings.get", "settings_get", []],
  ["settings.setShortcut", "settings_set_shortcut", ["which", "shortcut"]],
  ["settings.setAutostart", "settings_set_autostart", ["enabled"]],
  ["ui.setActive", "active_context_set", ["id"]],
  ["ui.showBar", "bar_show", ["mode"]],
  ["ui.hideCapture", "capture_window_hide", []],
  ["ui.resizeCapture", "capture_window_resize", ["height"]],
  ["ui.setCaptureSticky", "capture_window_set_sticky", ["sticky"]],
  ["ui.quit", "app_quit", []],
  ["ui.flushDone", "app_flush_done", ["id", "failed", "message"]],
];

interface Sent {
  cmd: string;
  args: unknown;
}

function recording(): Sent[] {
  const sent: Sent[] = [];
  setShellForTests({
    invoke: async (cmd, args) => void sent.push({ cmd, args }),
    listen: async () => () => undefined,
    emit: async () => null,
  });
  return sent;
}

function method(path: string): (...params: unknown[]) => Promise<unknown> {
  let f: unknown = api;
  for (const part of path.split(".")) f = (f as Record<string, unknown> | undefined)?.[part];
  if (typeof f !== "function") throw new Error(`no method ${path}`);
  return f as (...params: unknown[]) => Promise<unknown>;
}

afterEach(() => setShellForTests(null));

describe("command table", () => {
  it.each(TABLE)("%s calls %s with its keys in order", async (path, cmd, keys) => {
    const sent = recording();
    await method(path)(...keys.map((_, i) => `v${i}`));
    expect(sent).toHaveLength(1);
    expect(sent[0]!.cmd).toBe(cmd);
    expect(Object.entries(sent[0]!.args as object)).toEqual(keys.map((k, i) => [k, `v${i}`]));
  });

  it("holds the methods in the table's order and nothing else", () => {
    const paths: string[] = [];
    for (const [group, v] of Object.entries(api)) {
      if (typeof v === "function") paths.push(group);
      else for (const name of Object.keys(v)) paths.push(`${group}.${name}`);
    }
    expect(paths.filter((p) => p !== "blob.put")).toEqual(TABLE.map(([p]) => p));
  });

  it("blob.put sends the bytes themselves", async () => {
    const sent = recording();
    await api.blob.put(new Uint8Array([1, 2, 3]));
    expect(sent).toEqual([{ cmd: "blob_put", args: new Uint8Array([1, 2, 3]) }]);
  });
});
