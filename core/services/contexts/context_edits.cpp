/*
 * Carries out each edit of a context as one store::write_tx, so that its reads, checks and writes
 * share a transaction. Changes to the texts or the finished mark copy the stored record, alter the
 * copy and hand both to write_context. Folder and archive changes set their columns through
 * update_context_fields instead. Finishing also makes a checkpoint inside the same transaction.
 */
#include "services/contexts/context_edits.h"

#include <utility>

#include "services/contexts/checkpoint_service.h"
#include "services/contexts/context_service.h"
#include "services/folders/folder_tree.h"
#include "services/contexts/text.h"
#include "store/revisions.h"
#include "store/tx.h"

namespace qm::services {

void write_restore_result(json::Writer& w, const RestoreResult& r) {
  w.begin_object();
  w.field("folders", r.folders);
  w.field("contexts", r.contexts);
  w.field("at_top_level", r.at_top_level);
  w.field_opt("renamed_to", r.renamed_to);
  w.end_object();
}

CoreResult<Context> create_top_level_context(store::Store& store, std::string_view title) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    // A title of nothing but white space counts as empty and is refused before anything is
    // inserted.
    if (trim_white_space(title).empty()) return fail(CoreError::invalid(kTitleNeeded));
    QM_TRY_ASSIGN(Context ctx, insert_context(tx, title, "", std::nullopt, std::nullopt));
    return ensure_context_writable(tx.conn, ctx.id);
  });
}

CoreResult<Context> autosave_context(store::Store& store, std::string_view id,
                                     const ContextPatch& patch, bool settle) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Context old, get_context(tx.conn, id));
    // A patch that expects rev 4 while 5 is stored ends here with a conflict naming both numbers.
    // A patch without expected_rev skips the check and overwrites whatever is stored.
    if (patch.expected_rev && *patch.expected_rev != old.rev) {
      return fail(CoreError::conflict("context changed (have rev " +
                                      std::to_string(*patch.expected_rev) + ", stored rev " +
                                      std::to_string(old.rev) + ")"));
    }
    Context next = old;
    // The title is stored trimmed, so "  Plan " becomes "Plan", and it cannot be blank. The other
    // texts are taken as given, and an empty string clears them.
    if (patch.title) {
      std::string_view trimmed = trim_white_space(*patch.title);
      if (trimmed.empty()) return fail(CoreError::invalid(kTitleNeeded));
      next.title = std::string(trimmed);
    }
    if (patch.description) next.description = *patch.description;
    if (patch.current_state) next.current_state = *patch.current_state;
    if (patch.next_action) next.next_action = *patch.next_action;
    if (patch.scratchpad) next.scratchpad = *patch.scratchpad;
    if (patch.outcome) next.outcome = *patch.outcome;
    // An unset window is what a settled save passes on; the other edits in this file that call
    // write_context do the same.
    std::optional<int64_t> window;
    if (!settle) window = store::kAutosaveWindowMs;
    return write_context(tx, old, std::move(next), window);
  });
}

CoreResult<Context> finish_context(store::Store& store, std::string_view id,
                                   const FinishContext& input) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Context old, get_context(tx.conn, id));
    Context next = old;
    next.finished = input.how;
    if (input.outcome) next.outcome = *input.outcome;
    // The write comes before the checkpoint because make_checkpoint reads the context again: in
    // the other order the snapshot would hold the old outcome and finished mark.
    QM_TRY(write_context(tx, old, std::move(next), std::nullopt));
    QM_TRY(make_checkpoint(tx, id, CheckpointKind::Complete,
                           input.checkpoint_note.value_or(std::string())));
    return get_context(tx.conn, id);
  });
}

CoreResult<Context> reopen_context(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Context old, get_context(tx.conn, id));
    Context next = old;
    // Only the finished mark is cleared; the outcome text stays in the record that is written.
    next.finished.reset();
    return write_context(tx, old, std::move(next), std::nullopt);
  });
}

CoreResult<Context> archive_context(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, id));
    // Returning early keeps the first archive time when a context is archived a second time.
    if (ctx.archived_at) return ctx;
    QM_TRY(update_context_fields(tx, id, "archived_at = ?3", {tx.at}));
    return get_context(tx.conn, id);
  });
}

CoreResult<RestoreResult> restore_context(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<RestoreResult> {
    QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, id));
    if (!ctx.archived_at) return fail(CoreError::invalid("this context is not in the Archive"));
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    RestoreResult result;
    result.contexts = 1;
    std::optional<std::string> folder = ctx.folder_id;
    // Any error from the check sends the context to the top level instead of failing the restore.
    // A context that had no folder also ends up there, but at_top_level stays false because
    // nothing was moved.
    if (folder && !ensure_folder_not_archived(tree, *folder).ok()) {
      folder.reset();
      result.at_top_level = true;
    }
    QM_TRY(update_context_fields(tx, id, "archived_at = NULL, folder_id = ?3",
                                 {store::sql_opt(folder)}));
    return result;
  });
}

CoreResult<Context> set_context_folder(store::Store& store, std::string_view id,
                                       const std::optional<std::string>& folder_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, id));
    if (ctx.archived_at) return fail(CoreError::invalid(kArchivedContext));
    // Equal folders, including none and none, return before the folder tree is loaded and without
    // a write.
    if (ctx.folder_id == folder_id) return ctx;
    // Moving to the top level names no folder, so there is nothing to check, and sql_opt passes
    // the missing id on for the column.
    if (folder_id) {
      QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
      QM_TRY(ensure_folder_not_archived(tree, *folder_id));
    }
    QM_TRY(update_context_fields(tx, id, "folder_id = ?3", {store::sql_opt(folder_id)}));
    return get_context(tx.conn, id);
  });
}

CoreStatus remove_context(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) { return delete_context(tx, id); });
}

}  // namespace qm::services
