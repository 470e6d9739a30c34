// The one place where the command groups come together.
//
// Adding a command group: write app/commands/<group>_commands.cpp with a function
// `void register_<group>_commands(CommandTable& table)` that calls table.add(name, fn) for each
// of its commands, then add its declaration and its call below. Every name must appear in
// kAllCommandNames; the table aborts at start on an unknown or repeated name.
#include <array>

#include "commands/dispatch.h"

namespace qm::app {

// Builds the single table that maps command names to handlers, and holds the list of names the
// front end may call. The group functions declared first are defined in the groups' own files, so
// the linker joins them to the calls in command_table(). The first call of command_table() sends
// an empty table through the groups one after another, and later calls return that same finished
// table. The name list is kept apart from the handlers as constant data, which all_command_names()
// exposes without building the table.
void register_store_commands(CommandTable& table);
// Also declared in commands/shell_commands.h, which is not included here. The two declarations
// have to agree: with another parameter list this one would name a different overload, and the
// call below would fail only at link time.
void register_shell_commands(CommandTable& table);
void register_context_commands(CommandTable& table);
void register_checkpoint_commands(CommandTable& table);
void register_capture_commands(CommandTable& table);
void register_blob_commands(CommandTable& table);
void register_ref_commands(CommandTable& table);
void register_entry_commands(CommandTable& table);
void register_link_commands(CommandTable& table);
void register_highlight_commands(CommandTable& table);
void register_stream_commands(CommandTable& table);
void register_revision_commands(CommandTable& table);
void register_folder_commands(CommandTable& table);
void register_archive_commands(CommandTable& table);
void register_trash_commands(CommandTable& table);
void register_search_commands(CommandTable& table);
void register_backup_commands(CommandTable& table);
void register_work_commands(CommandTable& table);
void register_notebook_commands(CommandTable& table);
void register_proposal_commands(CommandTable& table);
void register_knowledge_commands(CommandTable& table);
void register_ai_settings_commands(CommandTable& table);
void register_ai_permission_commands(CommandTable& table);
void register_conversion_commands(CommandTable& table);
void register_conversion_run_commands(CommandTable& table);
void register_export_commands(CommandTable& table);
void register_mcp_client_commands(CommandTable& table);

// Built on first use rather than as a global, so it does not depend on the order in which globals
// of different files are initialised. C++ runs the initialiser once even if several threads arrive
// together; the others wait for it. A register function must therefore not call command_table()
// itself, as it would re-enter an initialisation that is still running.
const CommandTable& command_table() {
  // The lambda gives the groups a mutable table to fill, while the one that stays is const.
  // Callers get a const reference, so a command can be added only inside this initialiser.
  static const CommandTable table = [] {
    CommandTable t;
    // The calls share nothing but t, and a repeated name is an error rather than a replacement, so
    // their order gives no group precedence over another. This group adds revision_list, while
    // revision_restore comes from register_revision_commands.
    register_store_commands(t);
    register_shell_commands(t);
    register_context_commands(t);
    register_checkpoint_commands(t);
    register_capture_commands(t);
    register_blob_commands(t);
    // Also adds open_external, which has no "ref_" prefix but shares the shell-opening code of
    // ref_open.
    register_ref_commands(t);
    register_entry_commands(t);
    register_link_commands(t);
    register_highlight_commands(t);
    // Adds entry_threads beside stream_page, so the entry group must not add that name as well.
    register_stream_commands(t);
    register_revision_commands(t);
    register_folder_commands(t);
    register_archive_commands(t);
    // Adds entry_latest_deletion too: the command is named after entries but is answered by the
    // trash service.
    register_trash_commands(t);
    // Adds archive_search as well as search, because both run through one handler that differs
    // only in scope; the archive group has to leave that name alone.
    register_search_commands(t);
    register_backup_commands(t);
    register_work_commands(t);
    register_notebook_commands(t);
    register_proposal_commands(t);
    register_knowledge_commands(t);
    register_ai_settings_commands(t);
    register_ai_permission_commands(t);
    register_conversion_commands(t);
    register_conversion_run_commands(t);
    register_export_commands(t);
    register_mcp_client_commands(t);
    return t;
  }();
  return table;
}

namespace {

// Every command the front end may call, by the subsystem that serves it.
constexpr std::array<std::string_view, 161> kAllCommandNames = {
    // Vault store and change feed (4)
    "change_seq",
    "changes_since",
    "revision_list",
    "revision_restore",
    // Contexts and checkpoints (19)
    "context_create",
    "context_get",
    "context_list",
    "context_autosave",
    "context_finish",
    "context_reopen",
    "context_delete",
    "context_restore",
    "context_archive",
    "context_set_folder",
    "context_switch",
    "context_create_and_switch",
    "context_summaries",
    "context_head",
    "resume_brief",
    "checkpoint_create",
    "checkpoint_list",
    "checkpoint_get",
    "checkpoint_restore_fields",
    // Thoughts and the stream (19)
    "entry_add",
    "entry_list",
    "entry_list_by_kind",
    "entry_list_marked",
    "entry_update",
    "entry_set_state",
    "entry_set_in_progress",
    "entry_set_considered",
    "entry_answer",
    "entry_move",
    "entry_restore_moved",
    "entry_delete",
    "entry_threads",
    "stream_page",
    "highlight_add",
    "highlight_remove",
    "link_add",
    "link_remove",
    "link_list_for_context",
    // Inbox and attachments (22)
    "capture_create",
    "capture_list",
    "capture_inbox_count",
    "capture_update",
    "capture_update_many",
    "capture_edit",
    "capture_use_wording",
    "capture_set_transcript",
    "capture_file",
    "capture_start_context",
    "capture_move",
    "capture_dismiss",
    "capture_restore",
    "capture_delete",
    "blob_put",
    "blob_get",
    "ref_add_attachments",
    "ref_attach_blob",
    "ref_delete",
    "ref_thumbnail",
    "ref_open",
    "open_external",
    // Application shell (15)
    "app_quit",
    "app_show_main",
    "app_flush_done",
    "app_environment",
    "tutorial_enter",
    "tutorial_exit",
    "tutorial_reset",
    "bar_show",
    "capture_window_hide",
    "capture_window_resize",
    "capture_window_set_sticky",
    "active_context_set",
    "settings_get",
    "settings_set_shortcut",
    "settings_set_autostart",
    // Folders, archive, trash, search and export (19)
    "folder_list",
    "folder_create",
    "folder_rename",
    "folder_move",
    "folder_delete",
    "folder_archive",
    "folder_restore",
    "archive_list",
    "archive_search",
    "archive_delete_context",
    "archive_delete_folder",
    "trash_list",
    "trash_restore",
    "entry_latest_deletion",
    "search",
    "backup_create",
    "vault_info",
    "vault_reveal",
    "export_markdown",
    // Notebooks and proposals (23)
    "exploration_create",
    "exploration_get",
    "exploration_list",
    "exploration_rename",
    "exploration_delete",
    "exploration_link",
    "exploration_unlink",
    "exploration_set_knowledge",
    "exploration_source_contexts",
    "exploration_note_add",
    "exploration_note_get",
    "exploration_note_save",
    "exploration_note_move",
    "exploration_note_delete",
    "exploration_note_sources",
    "context_notebooks",
    "proposal_list",
    "proposal_notices",
    "proposal_unread_counts",
    "proposal_mark_seen",
    "proposal_move",
    "proposal_archive",
    "proposal_delete",
    // Knowledge search (4)
    "knowledge_state",
    "knowledge_search",
    "knowledge_index_rebuild",
    "knowledge_model_download",
    // AI providers and connections (7)
    "ai_settings_get",
    "ai_connection_save",
    "ai_connection_delete",
    "ai_key_set",
    "ai_key_remove",
    "ai_limits_set",
    "ai_models",
    // AI conversion (15)
    "ai_conversion_preview",
    "ai_conversion_start",
    "ai_conversion_get",
    "ai_conversion_list",
    "ai_conversion_stop",
    "ai_conversion_resume",
    "ai_conversion_resume_questions",
    "ai_conversion_draft_edit",
    "ai_conversion_draft_title",
    "ai_conversion_approve",
    "ai_conversion_discard",
    "ai_setting",
    "ai_set_enabled",
    "ai_destination_allow",
    "ai_destination_revoke",
    // AI-client access (8)
    "mcp_clients",
    "mcp_client_add",
    "mcp_client_remove",
    "mcp_client_config",
    "mcp_client_allow_proposals",
    "mcp_context_include",
    "mcp_context_exclude",
    "mcp_access_log",
    // Work timer (6)
    "work_start",
    "work_pause",
    "work_resume",
    "work_stop",
    "work_status",
    "work_totals",
};

}  // namespace

// Returns a view of the constant array, not a copy, and the view stays valid for the whole run.
// The names are grouped by subsystem and not sorted, so a binary search over them would miss
// entries. The array's size is written out and has to change with the names: one name too many
// does not compile, but one too few compiles and leaves an empty name at the end of this span.
std::span<const std::string_view> all_command_names() {
  return kAllCommandNames;
}

}  // namespace qm::app
