/*
 * Reads, creates, changes and tombstones rows of the contexts table. Lookups go through
 * get_context, which filters on deleted_at, so a deleted context fails the same way as one that
 * never existed. The writers share one store::Tx: they stamp rows with tx.at, run their SQL, and
 * then record a change carrying the context's rev. insert_context and write_context also record a
 * revision with the field map, while the narrower writers leave no revision behind.
 */
#include "services/contexts/context_service.h"

#include <utility>
#include <vector>

#include "services/contexts/text.h"
#include "services/folders/folder_tree.h"
#include "store/revisions.h"

namespace qm::services {

namespace {

// Built once, on first use, and shared by later reads. context_row reads the result by position,
// so the column list and that reader have to change together.
const std::string& select_live_context_sql() {
  static const std::string sql = std::string("SELECT ") + store::kContextColumns +
                                 " FROM contexts WHERE id = ?1 AND deleted_at IS NULL";
  return sql;
}

store::SqlValue text_param(std::string_view s) {
  return std::string(s);
}

// An unfinished context is stored as SQL NULL, which is what the summary filters test with IS NULL
// and IS NOT NULL.
store::SqlValue finished_param(const std::optional<Finished>& f) {
  if (!f) return store::sql_null();
  return store::code_param(*f);
}

// Runs an UPDATE ... RETURNING rev and reads the one rev; no row is the "no rows" failure.
CoreResult<int64_t> update_returning_rev(store::Connection& c, std::string_view sql,
                                         const store::Params& params) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  QM_TRY_ASSIGN(bool row, st.step());
  // An UPDATE that matches no row is not an error to SQLite, so the missing RETURNING row is
  // turned into a failure here. Callers thus never record a change for a row that was not written.
  if (!row) return fail(CoreError::db(store::kNoRows));
  QM_TRY_ASSIGN(int64_t rev, st.i64(0));
  // Run the statement to its end so that the update is complete before the next statement.
  while (true) {
    QM_TRY_ASSIGN(bool more, st.step());
    if (!more) break;
  }
  return rev;
}

}  // namespace

CoreResult<Context> get_context(store::Connection& c, std::string_view id) {
  return store::found_or(
      store::query_opt_row(c, select_live_context_sql(), {text_param(id)}, context_row),
      CoreError::not_found("context " + std::string(id)));
}

CoreResult<Context> get_context_locked(store::Store& store, std::string_view id) {
  store::ReadLock lock(store);
  return get_context(lock.conn(), id);
}

// The lookup runs first, so a missing or deleted id answers NotFound and only a live, archived one
// answers Invalid.
CoreResult<Context> ensure_context_writable(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(Context ctx, get_context(c, id));
  if (ctx.archived_at) return fail(CoreError::invalid(kArchivedContext));
  return ctx;
}

CoreResult<Context> ensure_context_writable_locked(store::Store& store, std::string_view id) {
  store::ReadLock lock(store);
  return ensure_context_writable(lock.conn(), id);
}

// Checks everything before the INSERT: a title of white space alone is refused, the parent has to
// be live and unarchived, and the folder has to be live and not itself archived. Parent and folder
// are each optional and checked independently.
CoreResult<Context> insert_context(store::Tx& tx, std::string_view title,
                                   std::string_view description,
                                   const std::optional<std::string>& parent_id,
                                   const std::optional<std::string>& folder_id) {
  std::string_view trimmed = trim_white_space(title);
  if (trimmed.empty()) return fail(CoreError::invalid(kTitleNeeded));
  if (parent_id) QM_TRY(ensure_context_writable(tx.conn, *parent_id));
  if (folder_id) {
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(tx.conn));
    QM_TRY(ensure_folder_not_archived(tree, *folder_id));
  }
  std::string id = store::new_id();
  // ?5 is bound once and fills last_active_at, created_at and updated_at, so the three are equal
  // on a new context. The parameter list is positional: tx.at must stay fifth.
  QM_TRY(tx.conn.execute(
      "INSERT INTO contexts(id, parent_id, title, description, last_active_at, created_at, "
      "updated_at, folder_id, origin_kind, origin_identity) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?5, ?6, ?7, ?8)",
      {id, store::sql_opt(parent_id), text_param(trimmed), text_param(description), tx.at,
       store::sql_opt(folder_id), std::string(store::actor_kind_code(tx.actor.kind)),
       tx.actor.identity}));
  // The row is read back because the INSERT names neither rev nor the remaining content columns.
  // The change and the revision then carry what the table really holds.
  QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, id));
  QM_TRY(store::record_change(tx, "context", id, "put", ctx.rev));
  QM_TRY(store::record_revision(tx, "context", id, ctx.rev, context_fields(ctx), std::nullopt));
  return ctx;
}

CoreResult<Context> create_context(store::Store& store, const NewContext& input) {
  return store::write_tx(store, [&](store::Tx& tx) {
    return insert_context(tx, input.title, input.description.value_or(std::string()),
                          input.parent_id, input.folder_id);
  });
}

// `old` has to be the row as it stands in this transaction: the new rev is computed from old.rev,
// not from the table, and the UPDATE does not compare revs. With old.rev 4 the row, the change and
// the revision all get 5.
CoreResult<Context> write_context(store::Tx& tx, const Context& old, Context next,
                                  std::optional<int64_t> window) {
  store::FieldMap before = context_fields(old);
  store::FieldMap after = context_fields(next);
  // Only the field maps are compared, so a call that changes nothing keeps the rev and the times
  // and records nothing.
  if (before == after) return old;

  // Columns this writer never writes keep their stored values in the answer.
  next.id = old.id;
  next.created_at = old.created_at;
  next.folder_id = old.folder_id;
  next.archived_at = old.archived_at;
  next.origin = old.origin;
  next.updated_at = tx.at;
  next.rev = old.rev + 1;
  // Only a user's write counts as activity. Any other actor's edit moves updated_at but leaves the
  // context's place in the lists, which are ordered by last_active_at.
  next.last_active_at = tx.actor.is_user() ? tx.at : old.last_active_at;

  QM_TRY(tx.conn.execute(
      "UPDATE contexts SET parent_id=?2, title=?3, description=?4, finished=?5, "
      "current_state=?6, next_action=?7, scratchpad=?8, outcome=?9, last_active_at=?10, "
      "updated_at=?11, rev=?12 WHERE id=?1",
      {next.id, store::sql_opt(next.parent_id), next.title, next.description,
       finished_param(next.finished), next.current_state, next.next_action, next.scratchpad,
       next.outcome, next.last_active_at, tx.at, next.rev}));
  QM_TRY(store::record_change(tx, "context", next.id, "put", next.rev));
  QM_TRY(store::record_revision(tx, "context", next.id, next.rev, after, window));
  return next;
}

// ?1 and ?2 are taken by the id and the time, so the caller's text numbers its own values from ?3:
// "folder_id = ?3" goes with a `further` of one value. The WHERE matches on the id alone, so the
// caller checks beforehand that the context is live.
CoreResult<int64_t> update_context_fields(store::Tx& tx, std::string_view id,
                                          std::string_view assignments,
                                          const store::Params& further) {
  std::string sql = "UPDATE contexts SET ";
  sql.append(assignments);
  sql.append(", updated_at = ?2, rev = rev + 1 WHERE id = ?1 RETURNING rev");
  store::Params params{text_param(id), tx.at};
  params.insert(params.end(), further.begin(), further.end());
  QM_TRY_ASSIGN(int64_t rev, update_returning_rev(tx.conn, sql, params));
  QM_TRY(store::record_change(tx, "context", id, "put", rev));
  return rev;
}

// Both statements bind the same two parameters and differ only in last_active_at. A missing or
// deleted context matches no row and comes back as the "no rows" failure.
CoreResult<int64_t> touch_context(store::Tx& tx, std::string_view id) {
  const char* sql =
      tx.actor.is_user()
          ? "UPDATE contexts SET last_active_at = ?2, updated_at = ?2 WHERE id = ?1 AND "
            "deleted_at IS NULL RETURNING rev"
          : "UPDATE contexts SET updated_at = ?2 WHERE id = ?1 AND deleted_at IS NULL RETURNING "
            "rev";
  QM_TRY_ASSIGN(int64_t rev, update_returning_rev(tx.conn, sql, {text_param(id), tx.at}));
  QM_TRY(store::record_change(tx, "context", id, "put", rev));
  return rev;
}

CoreStatus delete_context(store::Tx& tx, std::string_view id) {
  QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, id));
  // Archived sub-contexts count too, since the query tests deleted_at alone.
  QM_TRY_ASSIGN(int64_t children,
                store::query_i64(tx.conn,
                                 "SELECT COUNT(*) FROM contexts WHERE parent_id = ?1 AND "
                                 "deleted_at IS NULL",
                                 {text_param(id)}));
  if (children > 0) return fail(CoreError::invalid(kLiveSubContexts));

  struct Hanging {
    const char* table;
    const char* entity;
  };
  static constexpr Hanging kHanging[] = {
      {"entries", "entry"}, {"refs", "ref"}, {"checkpoints", "checkpoint"}};
  // For each table the live ids are collected before the UPDATE, because afterwards the deleted_at
  // test would no longer find them. Rows tombstoned earlier are left out of both steps, so they
  // keep their first deletion time and get no second change.
  for (const Hanging& h : kHanging) {
    std::vector<std::pair<std::string, int64_t>> rows;
    {
      QM_TRY_ASSIGN(store::Statement st,
                    tx.conn.prepare(std::string("SELECT id, rev FROM ") + h.table +
                                    " WHERE context_id = ?1 AND deleted_at IS NULL"));
      QM_TRY(st.bind_all({text_param(id)}));
      QM_TRY_ASSIGN(
          rows,
          store::collect_rows(
              st, [](const store::Statement& row) -> CoreResult<std::pair<std::string, int64_t>> {
                QM_TRY_ASSIGN(std::string rid, row.text(0));
                QM_TRY_ASSIGN(int64_t rev, row.i64(1));
                return std::pair{std::move(rid), rev};
              }));
    }
    QM_TRY(tx.conn.execute(std::string("UPDATE ") + h.table +
                               " SET deleted_at = ?2, updated_at = ?2 WHERE context_id = ?1 AND "
                               "deleted_at IS NULL",
                           {text_param(id), tx.at}));
    for (const auto& [row_id, rev] : rows) {
      // The UPDATE leaves rev alone, so the rev read beforehand is still the row's current one.
      QM_TRY(store::record_change(tx, h.entity, row_id, "delete", rev));
    }
  }
  QM_TRY(tx.conn.execute("UPDATE contexts SET deleted_at = ?2, updated_at = ?2 WHERE id = ?1",
                         {text_param(id), tx.at}));
  QM_TRY(store::record_change(tx, "context", id, "delete", ctx.rev));
  return {};
}

}  // namespace qm::services
