/*
 * Reads and writes notebooks, which live as rows of explorations, with their thoughts tied on
 * through exploration_thought_links. A change runs inside one write_tx in a fixed order: check
 * that the notebook is live, read the rev, update the row, then record the change with the rev the
 * update produced. Removal only sets deleted_at, on notebooks and links alike, so later code must
 * tell a tombstone from a missing row. Reads meet in get_notebook, which takes no lock itself and
 * relies on the connection its caller holds.
 */
#include "services/notebooks/notebook.h"

#include <utility>

#include "services/contexts/text.h"
#include "services/entries/entry_service.h"
#include "store/title.h"

namespace qm::services {

namespace {

// Reads by position, so the indexes 0 to 9 must follow the column order of the thoughts SELECT in
// get_notebook; a column added there in the middle shifts the ones after it.
CoreResult<NotebookThought> notebook_thought_row(const store::Statement& st) {
  NotebookThought t;
  QM_TRY_ASSIGN(t.id, st.text(0));
  QM_TRY_ASSIGN(t.context_id, st.text(1));
  QM_TRY_ASSIGN(t.context_title, st.text(2));
  QM_TRY_ASSIGN(t.context_archived, st.boolean(3));
  QM_TRY_ASSIGN(t.context_deleted, st.boolean(4));
  QM_TRY_ASSIGN(t.kind, store::read_enum<store::EntryKind>(st, 5));
  QM_TRY_ASSIGN(t.body, st.text(6));
  QM_TRY_ASSIGN(t.created_at, st.i64(7));
  QM_TRY_ASSIGN(t.deleted, st.boolean(8));
  QM_TRY_ASSIGN(t.linked_at, st.i64(9));
  return t;
}

// "UPDATE explorations SET {assignments}, updated_at, rev + 1" and the notebook's change;
// `assignments` is a constant of the caller with its values from ?2 on.
CoreStatus update_notebook(store::Tx& tx, std::string_view id, int64_t rev,
                           std::string_view assignments, const store::SqlValue& value,
                           std::string_view op = "put") {
  // `rev` must be the row's current value, read in the same write: the SQL adds one by itself and
  // the recorded change adds one to `rev`, so 4 becomes 5 in both places. The row count is not
  // looked at, so callers first make sure that the row exists.
  QM_TRY(tx.conn.execute("UPDATE explorations SET " + std::string(assignments) +
                             ", updated_at = ?3, rev = rev + 1 WHERE id = ?1",
                         {std::string(id), value, tx.at}));
  return store::record_change(tx, "exploration", id, op, rev + 1);
}

}  // namespace

// Cuts at each \r or \n and skips blank pieces, so "Plan\r\n\r\n B " gives the pieces "Plan", "",
// "" and "", then "B", and ends as "Plan B". Spaces inside a line stay as they are.
std::string normalize_notebook_title(std::string_view text) {
  std::string joined;
  size_t start = 0;
  // The test is <= so that the text after the last break is looked at even when it is empty; the
  // final piece sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) {
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    start = end + 1;
  }
  if (joined.empty()) return store::kUntitledNotebook;
  return std::string(prefix_chars(joined, kMaxNotebookTitle));
}

// Keeps the two failures apart: no row at all is NotFound, while a tombstoned row is Invalid with
// a text that tells the user where to restore it. Writers here call it first, inside their
// transaction, so the answer still holds when they update.
CoreStatus ensure_notebook_live(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT deleted_at IS NOT NULL FROM explorations WHERE id = ?1"));
  QM_TRY(st.bind_all({std::string(id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return fail(CoreError::not_found("notebook " + std::string(id)));
  QM_TRY_ASSIGN(bool deleted, st.boolean(0));
  if (deleted) return fail(CoreError::invalid(kNotebookDeleted));
  return {};
}

CoreResult<int64_t> notebook_rev(store::Connection& c, std::string_view id) {
  return store::query_i64(c, "SELECT rev FROM explorations WHERE id = ?1", {std::string(id)});
}

// Three reads build the answer: the row, its linked thoughts, its notes. They agree with each
// other only when the caller holds a read lock or a write for the whole call.
CoreResult<Notebook> get_notebook(store::Connection& c, std::string_view id, int64_t body_chars) {
  Notebook n;
  n.id = std::string(id);
  {
    // The inner scopes end each statement before the next query is prepared on the same
    // connection.
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT title, rev, created_at, deleted_at IS NOT NULL FROM "
                            "explorations WHERE id = ?1"));
    QM_TRY(st.bind_all({n.id}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return fail(CoreError::not_found("notebook " + n.id));
    QM_TRY_ASSIGN(n.title, st.text(0));
    QM_TRY_ASSIGN(n.rev, st.i64(1));
    QM_TRY_ASSIGN(n.created_at, st.i64(2));
    QM_TRY_ASSIGN(n.deleted, st.boolean(3));
  }
  {
    // The plain JOIN drops links whose entry has no row, but tombstoned entries stay and are
    // flagged. The LEFT JOIN keeps a thought whose context has no row: its title is empty, it
    // counts as not archived, and it is reported as deleted. The order is the thought's own age,
    // not the time it was linked.
    QM_TRY_ASSIGN(
        store::Statement st,
        c.prepare("SELECT e.id, e.context_id, COALESCE(c.title, ''), "
                  "COALESCE(c.archived_at IS NOT NULL, 0), c.id IS NULL OR c.deleted_at IS NOT "
                  "NULL, e.kind, substr(e.body, 1, ?2), e.created_at, e.deleted_at IS NOT NULL, "
                  "l.created_at FROM exploration_thought_links l JOIN entries e ON e.id = "
                  "l.thought_id LEFT JOIN contexts c ON c.id = e.context_id "
                  "WHERE l.exploration_id = ?1 AND l.deleted_at IS NULL "
                  "ORDER BY e.created_at, e.id"));
    QM_TRY(st.bind_all({n.id, body_chars}));
    QM_TRY_ASSIGN(n.thoughts, store::collect_rows(st, notebook_thought_row));
  }
  QM_TRY_ASSIGN(n.notes, list_notebook_notes(c, n.id));
  return n;
}

CoreResult<Notebook> load_notebook_view(store::Store& store, std::string_view id) {
  store::ReadLock lock(store);
  return get_notebook(lock.conn(), id, kViewBodyChars);
}

// The notebook, its change, its first note and the optional link are one write. The thought is
// read before the insert, so a failure there ends the work before anything is written.
CoreResult<std::string> create_notebook(store::Store& store,
                                        const std::optional<std::string>& thought_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<std::string> {
    std::string title = store::kUntitledNotebook;
    if (thought_id) {
      QM_TRY_ASSIGN(Entry thought, get_entry(tx.conn, *thought_id));
      title = store::title_from_text(thought.body);
    }
    const std::string id = store::new_id();
    // ?3 fills both times. The insert leaves rev to the table's default while the change below is
    // recorded as rev 1, so that default has to be 1.
    QM_TRY(tx.conn.execute(
        "INSERT INTO explorations(id, title, created_at, updated_at, origin_kind, "
        "origin_identity, destination) VALUES (?1, ?2, ?3, ?3, ?4, ?5, 'knowledge')",
        {id, title, tx.at, std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    QM_TRY(store::record_change(tx, "exploration", id, "put", 1));
    QM_TRY(insert_note(tx, id, std::nullopt, "", 0));
    // Has to follow the insert, because the link checks that the notebook row exists and is live
    // in this same transaction.
    if (thought_id) QM_TRY(link_thought_to_notebook(tx, id, *thought_id));
    return id;
  });
}

// The new title is normalized before it is compared, so a blank one becomes the untitled default
// instead of an error.
CoreResult<Notebook> rename_notebook(store::Store& store, std::string_view id,
                                     std::string_view title, std::optional<int64_t> expected_rev) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Notebook> {
    QM_TRY(ensure_notebook_live(tx.conn, id));
    QM_TRY_ASSIGN(std::string stored, store::query_text(tx.conn,
                                                        "SELECT title FROM explorations WHERE "
                                                        "id = ?1",
                                                        {std::string(id)}));
    QM_TRY_ASSIGN(int64_t rev, notebook_rev(tx.conn, id));
    const std::string next = normalize_notebook_title(title);
    // An unchanged title writes nothing and skips the rev check, so repeating a rename that
    // already took effect succeeds even with an old rev. With "Plan" stored at rev 3 and 2
    // expected, "Plan\n" answers the notebook as it is, while "Plan B" is a conflict.
    if (next != stored) {
      // Without an expected rev the rename overwrites whatever title is stored.
      if (expected_rev && *expected_rev != rev) {
        return fail(CoreError::conflict("notebook changed (have rev " +
                                        std::to_string(*expected_rev) + ", stored rev " +
                                        std::to_string(rev) + ")"));
      }
      QM_TRY(update_notebook(tx, id, rev, "title = ?2", next));
    }
    // Read inside the write, so the answer carries the new title and the raised rev.
    return get_notebook(tx.conn, id, kViewBodyChars);
  });
}

// Notes and links are left untouched. Deleting twice fails the second time with the "was deleted"
// error rather than moving the deletion time.
CoreStatus delete_notebook(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(ensure_notebook_live(tx.conn, id));
    QM_TRY_ASSIGN(int64_t rev, notebook_rev(tx.conn, id));
    return update_notebook(tx, id, rev, "deleted_at = ?2", tx.at, "delete");
  });
}

CoreStatus set_notebook_in_knowledge(store::Store& store, std::string_view id, bool in_knowledge) {
  if (!store.actor.is_user()) return fail(CoreError::invalid(kOnlyYouFileKnowledge));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(ensure_notebook_live(tx.conn, id));
    QM_TRY_ASSIGN(
        std::optional<std::string> stored,
        store::query_opt_text(tx.conn, "SELECT destination FROM explorations WHERE id = ?1",
                              {std::string(id)}));
    // Outside Knowledge the destination is NULL, not an empty string, so both sides are compared
    // as optionals.
    const std::optional<std::string> target =
        in_knowledge ? std::optional<std::string>("knowledge") : std::nullopt;
    // Already filed as asked: no update, no rev, no recorded change.
    if (stored == target) return {};
    QM_TRY_ASSIGN(int64_t rev, notebook_rev(tx.conn, id));
    return update_notebook(tx, id, rev, "destination = ?2", store::sql_opt(target));
  });
}

// The lookup takes the pair's row in any state, tombstoned included, so linking again reuses that
// row instead of adding a second one for the same pair.
CoreStatus link_thought_to_notebook(store::Tx& tx, std::string_view notebook_id,
                                    std::string_view thought_id) {
  QM_TRY(ensure_notebook_live(tx.conn, notebook_id));
  // Only the failure matters here; the entry itself is dropped.
  QM_TRY(get_entry(tx.conn, thought_id));
  QM_TRY_ASSIGN(store::Statement st,
                tx.conn.prepare("SELECT id, rev, deleted_at IS NULL FROM exploration_thought_links "
                                "WHERE exploration_id = ?1 AND thought_id = ?2"));
  QM_TRY(st.bind_all({std::string(notebook_id), std::string(thought_id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (row) {
    QM_TRY_ASSIGN(std::string id, st.text(0));
    QM_TRY_ASSIGN(int64_t rev, st.i64(1));
    QM_TRY_ASSIGN(bool live, st.boolean(2));
    // The values are copied out first, then the empty statement replaces the open SELECT so that
    // it no longer reads the table when the update runs.
    st = store::Statement();
    if (live) return {};
    // A revived link keeps its id and created_at, so linked_at goes on showing when the pair was
    // first linked.
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_thought_links SET deleted_at = NULL, updated_at = ?2, rev = rev + 1 "
        "WHERE id = ?1",
        {id, tx.at}));
    return store::record_change(tx, "exploration_link", id, "put", rev + 1);
  }
  st = store::Statement();
  const std::string id = store::new_id();
  // As with a new notebook, rev comes from the table's default and the change is recorded as rev
  // 1.
  QM_TRY(tx.conn.execute(
      "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
      "updated_at, origin_kind, origin_identity) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
      {id, std::string(notebook_id), std::string(thought_id), tx.at,
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
  return store::record_change(tx, "exploration_link", id, "put", 1);
}

CoreStatus link_thought(store::Store& store, std::string_view notebook_id,
                        std::string_view thought_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    return link_thought_to_notebook(tx, notebook_id, thought_id);
  });
}

// Only a live link is found, so unlinking a second time is NotFound. The thought is not checked,
// which lets a link to a deleted thought be removed too.
CoreStatus unlink_thought(store::Store& store, std::string_view notebook_id,
                          std::string_view thought_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(ensure_notebook_live(tx.conn, notebook_id));
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT id, rev FROM exploration_thought_links WHERE "
                                  "exploration_id = ?1 AND thought_id = ?2 AND deleted_at IS "
                                  "NULL"));
    QM_TRY(st.bind_all({std::string(notebook_id), std::string(thought_id)}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return fail(CoreError::not_found(kThoughtNotLinked));
    QM_TRY_ASSIGN(std::string id, st.text(0));
    QM_TRY_ASSIGN(int64_t rev, st.i64(1));
    // Ends the SELECT before its own table is updated; id and rev are already copied.
    st = store::Statement();
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_thought_links SET deleted_at = ?2, updated_at = ?2, rev = rev + 1 "
        "WHERE id = ?1",
        {id, tx.at}));
    return store::record_change(tx, "exploration_link", id, "delete", rev + 1);
  });
}

CoreStatus walk_notebooks_for_export(store::Connection& c, const std::vector<std::string>& ids,
                                     const std::function<CoreStatus(const Notebook&)>& visit) {
  for (const std::string& id : ids) {
    // One notebook is held at a time and is gone after its turn, so `visit` must copy whatever it
    // wants to keep.
    QM_TRY_ASSIGN(Notebook n, get_notebook(c, id, kWholeBodyChars));
    QM_TRY(visit(n));
  }
  return {};
}

CoreResult<std::vector<std::string>> live_notebook_ids(store::Connection& c) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id FROM explorations WHERE deleted_at IS NULL "
                          "ORDER BY created_at, id"));
  return store::collect_text_column(st);
}

// Bodies are written as they were loaded: whole only when get_notebook was given kWholeBodyChars,
// cut to 600 characters for the view.
void write_notebook(json::Writer& w, const Notebook& n) {
  w.begin_object();
  w.field("id", n.id);
  w.field("title", n.title);
  w.field("rev", n.rev);
  w.field("created_at", n.created_at);
  w.field("deleted", n.deleted);
  w.key("thoughts").begin_array();
  for (const NotebookThought& t : n.thoughts) {
    w.begin_object();
    w.field("id", t.id);
    w.field("context_id", t.context_id);
    w.field("context_title", t.context_title);
    w.field("context_archived", t.context_archived);
    w.field("context_deleted", t.context_deleted);
    w.field("kind", store::code_of(t.kind));
    w.field("body", t.body);
    w.field("created_at", t.created_at);
    w.field("deleted", t.deleted);
    w.field("linked_at", t.linked_at);
    w.end_object();
  }
  w.end_array();
  w.key("notes");
  write_notes(w, n.notes);
  w.end_object();
}

}  // namespace qm::services
