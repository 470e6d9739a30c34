/*
 * Reads thoughts, creates them and lists them across contexts. Creation runs through insert_entry,
 * which checks its input, writes the row, reads it back and logs it inside the caller's
 * transaction; add_entry merely wraps it in a transaction of its own. The listing functions take
 * the read lock themselves, while get_entry works on a connection it is given and so also serves
 * inside a write. The lists across contexts share one SELECT, whose column order
 * entry_with_context_row depends on.
 */
#include "services/entries/entry_service.h"

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"

namespace qm::services {

namespace {

// Looks at deletion only, so a thought stamped as moved is still found.
const std::string& select_live_entry_sql() {
  static const std::string sql = std::string("SELECT ") + store::kEntryColumns +
                                 " FROM entries WHERE id = ?1 AND deleted_at IS NULL";
  return sql;
}

// The SELECT and FROM of both lists across contexts.
std::string entry_with_context_select(std::string_view from) {
  // The title and the finished code follow the thought's columns, where entry_with_context_row
  // expects them. The text ends inside the WHERE clause, so callers add conditions with AND.
  return "SELECT " + store::qualify_columns("e", store::kEntryColumns) + ", c.title, c.finished " +
         std::string(from) +
         " JOIN contexts c ON c.id = e.context_id WHERE e.deleted_at IS NULL AND c.deleted_at IS "
         "NULL AND c.archived_at IS NULL";
}

CoreResult<std::vector<EntryWithContext>> collect_with_context(store::Statement& st) {
  return store::collect_rows(st, entry_with_context_row);
}

}  // namespace

// A deleted thought gives the same NotFound as an id that never existed.
CoreResult<Entry> get_entry(store::Connection& c, std::string_view id) {
  return store::found_or(
      store::query_opt_row(c, select_live_entry_sql(), {std::string(id)}, entry_row),
      CoreError::not_found("entry " + std::string(id)));
}

CoreResult<std::vector<Entry>> list_entries(store::Store& store, std::string_view context_id) {
  static const std::string sql = std::string("SELECT ") + store::kEntryColumns +
                                 " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL "
                                 "ORDER BY created_at, rid";
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st, lock.conn().prepare(sql));
  QM_TRY(st.bind_all({std::string(context_id)}));
  return collect_entries(st);
}

CoreResult<Entry> insert_entry(store::Tx& tx, std::string_view context_id,
                               const std::optional<std::string>& parent_id, EntryKind kind,
                               std::string_view body, std::string_view rationale) {
  // Text of white space alone is refused, but the trimming serves only this test: the body is
  // stored with its spaces.
  if (trim_white_space(body).empty()) return fail(CoreError::invalid(kEntryNeedsText));
  QM_TRY(ensure_context_writable(tx.conn, context_id));
  if (parent_id) {
    // The parent must be live, in the same context and not moved away. The context check keeps a
    // thread within one context, which the walks over parents and children count on.
    auto parent = get_entry(tx.conn, *parent_id);
    if (!parent.ok()) return fail(CoreError::not_found(kParentGone));
    if (parent->context_id != context_id) return fail(CoreError::invalid(kParentOtherContext));
    if (parent->moved_to) return fail(CoreError::invalid(kParentMoved));
  }
  std::string id = store::new_id();
  // ?6 fills both created_at and updated_at, so the two are equal in a new row.
  QM_TRY(tx.conn.execute(
      "INSERT INTO entries(id, context_id, kind, body, rationale, created_at, updated_at, "
      "parent_id, origin_kind, origin_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?9)",
      {id, std::string(context_id), store::code_param(kind), std::string(body),
       std::string(rationale), tx.at, store::sql_opt(parent_id),
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
  // Read back because rev is not among the inserted columns, and both the change record and the
  // first revision need it.
  QM_TRY_ASSIGN(Entry e, get_entry(tx.conn, id));
  QM_TRY(store::record_change(tx, "entry", id, "put", e.rev));
  QM_TRY(store::record_revision(tx, "entry", id, e.rev, entry_revision_fields(e)));
  QM_TRY(touch_context(tx, context_id));
  return e;
}

CoreResult<Entry> add_entry(store::Store& store, const NewEntry& input) {
  return store::write_tx(store, [&](store::Tx& tx) {
    return insert_entry(tx, input.context_id, input.parent_id, input.kind, input.body,
                        input.rationale.value_or(std::string()));
  });
}

CoreResult<std::vector<EntryWithContext>> list_entries_by_kind(store::Store& store,
                                                               std::optional<EntryKind> kind,
                                                               std::optional<EntryState> state,
                                                               std::optional<int64_t> limit) {
  // Only the codes of the two closed enumerations go into the text.
  std::string sql = entry_with_context_select("FROM entries e");
  if (kind) sql += " AND e.kind = '" + std::string(store::code_of(*kind)) + "'";
  if (state) {
    sql += " AND e.state = '" + std::string(store::code_of(*state)) + "'";
    // A moved thought keeps its state, so without this it would still be listed as open beside its
    // copy. With another state, or with none given, moved thoughts are listed too.
    if (*state == EntryState::Open) sql += " AND e.moved_to IS NULL";
  }
  sql += " ORDER BY e.created_at DESC, e.rid DESC LIMIT ?1";
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st, lock.conn().prepare(sql));
  QM_TRY(st.bind_all({limit.value_or(kByKindDefaultLimit)}));
  return collect_with_context(st);
}

CoreResult<std::vector<EntryWithContext>> list_entries_marked(store::Store& store,
                                                              std::optional<int64_t> limit) {
  // SQLite refuses to prepare a query whose INDEXED BY index is missing or cannot be used. A
  // change to these conditions or to the entries_marked index has to keep the two compatible, or
  // the list fails instead of merely getting slower.
  static const std::string sql =
      entry_with_context_select("FROM entries e INDEXED BY entries_marked") +
      " AND e.kind IN ('question','decision','action','insight','fact') "
      "ORDER BY e.created_at DESC, e.id DESC LIMIT ?1";
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st, lock.conn().prepare(sql));
  QM_TRY(st.bind_all({limit.value_or(kMarkedDefaultLimit)}));
  return collect_with_context(st);
}

CoreResult<EntryWithContext> entry_with_context_row(const store::Statement& st) {
  EntryWithContext out;
  QM_TRY_ASSIGN(out.entry, entry_row(st));
  // These positions are fixed numbers: a column added to store::kEntryColumns moves the title and
  // the finished code along, and both must be changed with it.
  QM_TRY_ASSIGN(out.context_title, st.text(17));
  QM_TRY_ASSIGN(out.context_finished, store::read_opt_enum<store::Finished>(st, 18));
  return out;
}

void write_entry_with_context_json(json::Writer& w, const EntryWithContext& e) {
  w.begin_object();
  w.key("entry");
  write_entry_json(w, e.entry);
  w.field("context_title", e.context_title);
  w.field_opt("context_finished", e.context_finished);
  w.end_object();
}

void write_entries_with_context_json(json::Writer& w, const std::vector<EntryWithContext>& list) {
  w.array(list, write_entry_with_context_json);
}

void write_entry_list_json(json::Writer& w, const std::vector<Entry>& list) {
  w.array(list, write_entry_json);
}

// What is set here is all that a revision learns of a thought. The kind and state go in as their
// stored codes, and of the move only the target is passed, not its time.
store::FieldMap entry_revision_fields(const Entry& e) {
  store::EntryRevisionInput in;
  in.kind = std::string(store::code_of(e.kind));
  in.body = e.body;
  in.rationale = e.rationale;
  in.state = std::string(store::code_of(e.state));
  in.parent_id = e.parent_id;
  in.in_progress = e.in_progress;
  in.considered = e.considered;
  in.moved_to = e.moved_to;
  return store::entry_revision_fields(in);
}

}  // namespace qm::services
