/*
 * Takes things back out of the trash by clearing deleted_at, all inside the one write that
 * trash_restore opens. Each kind's function first finds the tombstoned row and answers not found
 * when there is none. The shared deleted_at is what ties a removed group together, so the group is
 * collected before any of its tombstones is cleared. Each revived row has its rev raised by one,
 * and a change with that new rev is recorded. Contexts, thoughts and notes lose a parent link that
 * no longer leads to a live row.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "services/contexts/context_service.h"
#include "services/entries/entry_edit.h"
#include "services/notebooks/notebook.h"
#include "services/trash/trash.h"
#include "store/tx.h"

namespace qm::services {

using store::EntityType;

namespace {

// A restore is never a creation: every change names the row's revision after the write.
CoreStatus record_put(store::Tx& tx, EntityType kind, const std::string& id, int64_t rev) {
  return store::record_change(tx, store::code_of(kind), id, "put", rev);
}

// The ids and revisions of the rows of `table` that one context deletion tombstoned.
CoreResult<std::vector<std::pair<std::string, int64_t>>> group_rows(store::Connection& c,
                                                                    std::string_view table,
                                                                    const std::string& context_id,
                                                                    int64_t deleted_at) {
  // The table name is joined into the text because SQL cannot bind one; it comes from the fixed
  // kChildren names, while the id and the instant are bound. Call this before the UPDATE, since
  // cleared rows no longer match the instant.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, rev FROM " + std::string(table) +
                          " WHERE context_id = ?1 AND deleted_at = ?2 ORDER BY rid"));
  QM_TRY(st.bind_all({context_id, deleted_at}));
  return store::collect_rows(
      st, [](const store::Statement& row) -> CoreResult<std::pair<std::string, int64_t>> {
        QM_TRY_ASSIGN(std::string id, row.text(0));
        QM_TRY_ASSIGN(int64_t rev, row.i64(1));
        return std::pair<std::string, int64_t>(std::move(id), rev);
      });
}

// The row of a tombstoned thing that its restore reads: an integer (a time or a position), two
// ids that may be missing and a flag.
struct DeletedRow {
  // deleted_at for a context or a thought, the old position for a note.
  int64_t value = 0;
  // The parent of a context, the context of a thought or the notebook of a note.
  std::optional<std::string> first;
  // The folder of a context, or the parent of a thought or a note.
  std::optional<std::string> second;
  // Whether a context is archived; the thought and note queries select a constant 0.
  bool flag = false;
};

// The row `sql` finds for the id, or NotFound "{what} {id}" when nothing of that id is in the
// trash.
CoreResult<DeletedRow> deleted_row(store::Connection& c, std::string_view sql,
                                   const std::string& id, std::string_view what) {
  // The query must select four columns in the order of DeletedRow and must itself demand a
  // tombstone. An unknown id and a live row then look the same: no row, so not found.
  return store::found_or(
      store::query_opt_row(c, sql, {id},
                           [](const store::Statement& st) -> CoreResult<DeletedRow> {
                             DeletedRow r;
                             QM_TRY_ASSIGN(r.value, st.i64(0));
                             QM_TRY_ASSIGN(r.first, st.opt_text(1));
                             QM_TRY_ASSIGN(r.second, st.opt_text(2));
                             QM_TRY_ASSIGN(r.flag, st.boolean(3));
                             return r;
                           }),
      CoreError::not_found(std::string(what) + " " + id));
}

CoreResult<bool> live_context_exists(store::Connection& c, const std::string& id) {
  return store::query_exists(
      c, "SELECT EXISTS (SELECT 1 FROM contexts WHERE id = ?1 AND deleted_at IS NULL)", {id});
}

// Revives the context, then the thoughts, references and checkpoints that carry the same instant.
// With a context deleted at 900, a thought deleted at 700 keeps its tombstone and shows in the
// trash on its own afterwards.
CoreStatus restore_deleted_context(store::Tx& tx, const std::string& id) {
  store::Connection& c = tx.conn;
  QM_TRY_ASSIGN(const DeletedRow r,
                deleted_row(c,
                            "SELECT deleted_at, parent_id, folder_id, archived_at IS NOT NULL "
                            "FROM contexts WHERE id = ?1 AND deleted_at IS NOT NULL",
                            id, "deleted context"));
  // Kept from before the UPDATE, which clears the column; the children below are found by this
  // value.
  const int64_t deleted_at = r.value;
  // Stays true without a parent, where keeping the column simply keeps NULL. It turns false only
  // for a parent that is itself deleted or gone.
  bool keep_parent = true;
  if (r.first) {
    QM_TRY_ASSIGN(keep_parent, live_context_exists(c, *r.first));
  }
  // The archived flag goes along because an archived context may return to an archived folder, but
  // an unarchived one may not and then comes back without a folder.
  bool keep_folder = true;
  if (r.second) {
    QM_TRY_ASSIGN(keep_folder, folder_can_hold_context(c, *r.second, r.flag));
  }
  // last_active_at moves only when the actor is a user, so a restore by another actor does not
  // make the context look recently used.
  QM_TRY(
      c.execute("UPDATE contexts SET deleted_at = NULL, updated_at = ?2, rev = rev + 1, "
                "last_active_at = CASE WHEN ?3 THEN ?2 ELSE last_active_at END, "
                "parent_id = CASE WHEN ?4 THEN parent_id ELSE NULL END, "
                "folder_id = CASE WHEN ?5 THEN folder_id ELSE NULL END WHERE id = ?1",
                {id, tx.at, store::sql_bool(tx.actor.is_user()), store::sql_bool(keep_parent),
                 store::sql_bool(keep_folder)}));

  struct Child {
    std::string_view table;
    EntityType kind;
  };
  constexpr Child kChildren[] = {{"entries", EntityType::Entry},
                                 {"refs", EntityType::Ref},
                                 {"checkpoints", EntityType::Checkpoint}};
  for (const Child& child : kChildren) {
    QM_TRY_ASSIGN(auto rows, group_rows(c, child.table, id, deleted_at));
    if (rows.empty()) continue;
    // The condition is the same as in group_rows, so the rows updated are exactly those whose ids
    // and revisions were just read.
    QM_TRY(c.execute("UPDATE " + std::string(child.table) +
                         " SET deleted_at = NULL, updated_at = ?3, rev = rev + 1 "
                         "WHERE context_id = ?1 AND deleted_at = ?2",
                     {id, deleted_at, tx.at}));
    // The revisions were read before the update: a row read at 4 is now stored at 5, and 5 is what
    // must be recorded.
    for (const auto& [child_id, rev] : rows) QM_TRY(record_put(tx, child.kind, child_id, rev + 1));
  }
  // DeletedRow does not carry the revision, so it is read back after the update and recorded
  // without adding one.
  QM_TRY_ASSIGN(int64_t rev, store::query_i64(c, "SELECT rev FROM contexts WHERE id = ?1", {id}));
  return record_put(tx, EntityType::Context, id, rev);
}

CoreStatus restore_deleted_entry(store::Tx& tx, const std::string& id) {
  store::Connection& c = tx.conn;
  QM_TRY_ASSIGN(const DeletedRow r, deleted_row(c,
                                                "SELECT deleted_at, context_id, parent_id, 0 FROM "
                                                "entries WHERE id = ?1 AND deleted_at IS NOT NULL",
                                                id, "deleted entry"));
  const int64_t deleted_at = r.value;
  // Only the outcome matters here, not the context itself: a thought cannot come back into a
  // context that is not available.
  auto ctx = get_context(c, r.first.value_or(""));
  if (!ctx.ok()) {
    // A failing database is reported as itself, not as a missing context.
    if (ctx.error().is_db()) return fail(std::move(ctx).error());
    return fail(CoreError::invalid("restore its context first"));
  }
  // A thought can be in the trash while its parent is deleted too, from another instant. It then
  // returns without a parent, and restoring the parent later does not join them again.
  bool keep_parent = true;
  if (r.second) {
    QM_TRY_ASSIGN(keep_parent, live_entry_exists(c, *r.second));
  }
  QM_TRY_ASSIGN(auto thread, collect_entry_descendants(c, id, deleted_at));
  for (const auto& [entry_id, rev] : thread) {
    // Only the thought asked for can lose its parent link. Those beneath it hang on thoughts that
    // this same loop revives, so their links stay.
    const bool keep = entry_id != id || keep_parent;
    QM_TRY(
        c.execute("UPDATE entries SET deleted_at = NULL, updated_at = ?2, "
                  "rev = rev + 1, parent_id = CASE WHEN ?3 THEN parent_id ELSE NULL "
                  "END WHERE id = ?1",
                  {entry_id, tx.at, store::sql_bool(keep)}));
    QM_TRY(record_put(tx, EntityType::Entry, entry_id, rev + 1));
  }
  return {};
}

CoreStatus restore_deleted_captures(store::Tx& tx, const std::string& id) {
  store::Connection& c = tx.conn;
  // Collected in full before the loop, because the query starts from a tombstoned root and would
  // find nothing once that root is revived.
  QM_TRY_ASSIGN(std::vector<std::string> group, deleted_capture_group(c, id));
  if (group.empty()) return fail(CoreError::not_found("deleted capture " + id));
  for (const std::string& member : group) {
    QM_TRY(c.execute(
        "UPDATE captures SET deleted_at = NULL, updated_at = ?2, rev = rev + 1 WHERE id = ?1",
        {member, tx.at}));
    // The group holds ids without revisions, so the new one is read back after each update.
    QM_TRY_ASSIGN(int64_t rev,
                  store::query_i64(c, "SELECT rev FROM captures WHERE id = ?1", {member}));
    QM_TRY(record_put(tx, EntityType::Capture, member, rev));
  }
  return {};
}

// Only the notebook's own row changes. Notes without a tombstone are reachable again with it,
// while notes deleted on their own stay in the trash.
CoreStatus restore_deleted_notebook(store::Tx& tx, const std::string& id) {
  store::Connection& c = tx.conn;
  auto rev = store::found_or(
      store::query_opt_row(c,
                           "SELECT rev FROM explorations WHERE id = ?1 AND deleted_at IS NOT NULL",
                           {id}, [](const store::Statement& st) { return st.i64(0); }),
      CoreError::not_found("deleted notebook " + id));
  if (!rev.ok()) return fail(std::move(rev).error());
  QM_TRY(
      c.execute("UPDATE explorations SET deleted_at = NULL, updated_at = ?2, rev = rev + 1 "
                "WHERE id = ?1",
                {id, tx.at}));
  return record_put(tx, EntityType::Exploration, id, rev.value() + 1);
}

// Puts the note back among its siblings, near its old place if its parent is still there. The
// order matters: siblings are loaded before the note is revived, so that it can be inserted once,
// and the notebook's revision is read after the places are written.
CoreStatus restore_deleted_note(store::Tx& tx, const std::string& id) {
  store::Connection& c = tx.conn;
  QM_TRY_ASSIGN(const DeletedRow r,
                deleted_row(c,
                            "SELECT position, exploration_id, parent_id, 0 FROM exploration_notes "
                            "WHERE id = ?1 AND deleted_at IS NOT NULL",
                            id, "deleted note"));
  const std::string notebook = r.first.value_or("");
  // A note has to return to a live notebook, so a deleted one must be restored first.
  QM_TRY(ensure_notebook_live(c, notebook));
  std::optional<std::string> parent;
  if (r.second) {
    // A parent that is not found sends the note to the top level; another error ends the restore
    // instead of passing for a missing parent.
    auto live = get_note(c, *r.second);
    if (live.ok()) {
      parent = r.second;
    } else if (!live.error().is_not_found()) {
      return fail(std::move(live).error());
    }
  }
  QM_TRY_ASSIGN(std::vector<Note> siblings, load_note_siblings(c, notebook, parent));
  const auto count = static_cast<int64_t>(siblings.size());
  // With 3 siblings, an old position of 1 stays 1 and one of 5 becomes 3, the end. If the parent
  // was lost, the old position says nothing about the new list and the note goes last. Two empty
  // parents compare equal, so a top-level note keeps its place.
  const int64_t index = parent == r.second ? std::clamp<int64_t>(r.value, 0, count) : count;
  QM_TRY(
      c.execute("UPDATE exploration_notes SET deleted_at = NULL, parent_id = ?2, position = ?3, "
                "updated_at = ?4, rev = rev + 1 WHERE id = ?1",
                {id, store::sql_opt(parent), index, tx.at}));
  QM_TRY_ASSIGN(Note restored, get_note(c, id));
  // Must come before the insert below, which moves the note away.
  QM_TRY(record_put(tx, EntityType::ExplorationNote, id, restored.rev));
  // The clamp keeps index between 0 and the sibling count, so the iterator stays within the list
  // or at its end.
  siblings.insert(siblings.begin() + index, std::move(restored));
  QM_TRY(write_note_places(tx, parent, siblings));
  QM_TRY_ASSIGN(int64_t rev, notebook_rev(c, notebook));
  return record_put(tx, EntityType::Exploration, notebook, rev);
}

}  // namespace

// A deleted or unknown folder answers false, an unarchived one true, and an archived one true only
// for an archived context.
CoreResult<bool> folder_can_hold_context(store::Connection& c, std::string_view folder_id,
                                         bool context_archived) {
  return store::query_exists(c,
                             "SELECT EXISTS (SELECT 1 FROM folders WHERE id = ?1 AND deleted_at "
                             "IS NULL AND (archived_at IS NULL OR ?2))",
                             {std::string(folder_id), store::sql_bool(context_archived)});
}

// False for a tombstoned thought as well as for an unknown id.
CoreResult<bool> live_entry_exists(store::Connection& c, std::string_view id) {
  return store::query_exists(
      c, "SELECT EXISTS (SELECT 1 FROM entries WHERE id = ?1 AND deleted_at IS NULL)",
      {std::string(id)});
}

// Gives the same thoughts in the same order as restore_entry_ids' source,
// collect_entry_descendants, which restore_deleted_entry uses directly because it also needs the
// revisions.
CoreResult<std::vector<std::string>> restore_entry_ids(store::Connection& c, std::string_view id,
                                                       int64_t deleted_at) {
  QM_TRY_ASSIGN(auto thread, collect_entry_descendants(c, id, deleted_at));
  std::vector<std::string> ids;
  ids.reserve(thread.size());
  for (auto& [entry_id, rev] : thread) ids.push_back(std::move(entry_id));
  return ids;
}

CoreStatus trash_restore(store::Store& store, EntityType kind, std::string_view id_view) {
  const std::string id(id_view);
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    switch (kind) {
      case EntityType::Context:
        return restore_deleted_context(tx, id);
      case EntityType::Entry:
        return restore_deleted_entry(tx, id);
      case EntityType::Capture:
        return restore_deleted_captures(tx, id);
      case EntityType::Exploration:
        return restore_deleted_notebook(tx, id);
      case EntityType::ExplorationNote:
        return restore_deleted_note(tx, id);
      // References and checkpoints come back only with their context, so asking for one alone
      // falls through to the refusal below.
      case EntityType::Ref:
      case EntityType::Checkpoint:
        break;
    }
    return fail(
        CoreError::invalid(std::string(store::code_of(kind)) + " cannot be restored from trash"));
  });
}

}  // namespace qm::services
