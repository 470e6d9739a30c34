/*
 * Stores a notebook's notes as rows that point to their parent, and keeps their order, change
 * records and text history in step. The functions that take a Store open their own transaction or
 * read lock; the others work on the caller's connection or transaction. Writes first load the live
 * note and check that its notebook is live, then change rows through update_note, which raises the
 * rev and records the change. Text history is separate: record_note_revision decides whether a
 * save deserves a revision. Deleting only marks the row, and reads here skip marked rows.
 */
#include "services/notebooks/note.h"

#include <algorithm>
#include <utility>

#include "services/contexts/text.h"
#include "services/notebooks/notebook.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

constexpr const char* kLiveNoteById =
    " FROM exploration_notes WHERE id = ?1 AND deleted_at IS NULL";

// Rows are mapped by note_row, so `sql` must select the columns that note_select puts in front.
CoreResult<std::vector<Note>> collect_notes(store::Connection& c, const std::string& sql,
                                            const store::Params& params) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  return store::collect_rows(st, note_row);
}

// note_row reads by column index, so selects share this one column list. The tail is appended
// directly and must start with a space.
std::string note_select(std::string_view tail) {
  return std::string("SELECT ") + store::kExplorationNoteColumns + std::string(tail);
}

// The note's rev + 1, its updated_at, and a put change; `assignments` is a constant of the
// caller with its values from ?2 on.
CoreStatus update_note(store::Tx& tx, const Note& n, std::string_view assignments,
                       store::Params values, std::string_view op = "put") {
  store::Params params{n.id};
  for (auto& v : values) params.push_back(std::move(v));
  params.push_back(tx.at);
  // The time is bound last, after the id and the caller's values: with "title = ?2, body = ?3"
  // there are four parameters and updated_at takes ?4.
  const std::string at_param = "?" + std::to_string(params.size());
  QM_TRY(tx.conn.execute("UPDATE exploration_notes SET " + std::string(assignments) +
                             (assignments.empty() ? "" : ", ") + "updated_at = " + at_param +
                             ", rev = rev + 1 WHERE id = ?1",
                         params));
  // The row's rev is raised in SQL while the change record uses n.rev + 1, so `n` must carry the
  // rev now stored; a stale copy would record a wrong number.
  return store::record_change(tx, "exploration_note", n.id, op, n.rev + 1);
}

}  // namespace

CoreResult<Note> note_row(const store::Statement& st) {
  Note n;
  QM_TRY_ASSIGN(n.id, st.text(0));
  QM_TRY_ASSIGN(n.exploration_id, st.text(1));
  QM_TRY_ASSIGN(n.parent_id, st.opt_text(2));
  QM_TRY_ASSIGN(n.title, st.text(3));
  QM_TRY_ASSIGN(n.body, st.text(4));
  QM_TRY_ASSIGN(n.position, st.i64(5));
  QM_TRY_ASSIGN(n.created_at, st.i64(6));
  QM_TRY_ASSIGN(n.updated_at, st.i64(7));
  QM_TRY_ASSIGN(n.rev, st.i64(8));
  QM_TRY_ASSIGN(n.origin, store::read_actor(st, 9));
  return n;
}

// A deleted note gives the same NotFound as an id that never existed. The notebook's state is not
// looked at, so writers call ensure_notebook_live themselves.
CoreResult<Note> get_note(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(note_select(kLiveNoteById)));
  QM_TRY(st.bind_all({std::string(id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return fail(CoreError::not_found("note " + std::string(id)));
  return note_row(st);
}

// `parent_id IS ?2` also matches when the parent is null, which selects the top level; with `=` a
// null would match no row. The rid settles ties in position and creation time.
CoreResult<std::vector<Note>> load_note_siblings(store::Connection& c, std::string_view notebook_id,
                                                 const std::optional<std::string>& parent) {
  return collect_notes(c,
                       note_select(" FROM exploration_notes WHERE exploration_id = ?1 AND "
                                   "deleted_at IS NULL AND parent_id IS ?2 "
                                   "ORDER BY position, created_at, rid"),
                       {std::string(notebook_id), store::sql_opt(parent)});
}

// Positions count per parent, so levels come interleaved: all notes at position 0 precede those at
// 1, whatever their parent. A reader rebuilds the tree from parent_id.
CoreResult<std::vector<Note>> list_notebook_notes(store::Connection& c,
                                                  std::string_view notebook_id) {
  return collect_notes(c,
                       note_select(" FROM exploration_notes WHERE exploration_id = ?1 AND "
                                   "deleted_at IS NULL ORDER BY position, created_at, rid"),
                       {std::string(notebook_id)});
}

CoreResult<Note> read_note(store::Store& store, std::string_view id) {
  store::ReadLock lock(store);
  return get_note(lock.conn(), id);
}

// Checks neither the notebook nor the parent and moves no siblings aside; the caller must have
// done so and chosen a free position.
CoreResult<Note> insert_note(store::Tx& tx, std::string_view notebook_id,
                             const std::optional<std::string>& parent_id, std::string_view title,
                             int64_t position) {
  const std::string id = store::new_id();
  QM_TRY(tx.conn.execute(
      "INSERT INTO exploration_notes(id, exploration_id, parent_id, title, position, created_at, "
      "updated_at, origin_kind, origin_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8)",
      {id, std::string(notebook_id), store::sql_opt(parent_id), std::string(title), position, tx.at,
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
  // The insert names neither body nor rev, so the row is read back to get the values the table
  // gave them.
  QM_TRY_ASSIGN(Note note, get_note(tx.conn, id));
  QM_TRY(store::record_change(tx, "exploration_note", id, "put", note.rev));
  QM_TRY(record_note_revision(tx, note, false));
  return note;
}

// The typing window runs from the newest revision, not from the last save, so steady typing still
// leaves a revision about every two minutes. With the newest at 1,000,000 ms, the same writer's
// typing save at 1,090,000 is held back and one at 1,120,000 is written. A settled save or another
// writer's save ignores the window.
CoreStatus record_note_revision(store::Tx& tx, const Note& note, bool unsettled) {
  {
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT title, body, actor_kind, actor_identity, created_at "
                                  "FROM exploration_note_revisions WHERE note_id = ?1 "
                                  "ORDER BY created_at DESC, rowid DESC LIMIT 1"));
    QM_TRY(st.bind_all({note.id}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (row) {
      QM_TRY_ASSIGN(std::string title, st.text(0));
      QM_TRY_ASSIGN(std::string body, st.text(1));
      // Unchanged text adds no revision, even for a settled save.
      if (title == note.title && body == note.body) return {};
      QM_TRY_ASSIGN(std::string kind, st.text(2));
      QM_TRY_ASSIGN(std::string identity, st.text(3));
      QM_TRY_ASSIGN(int64_t created_at, st.i64(4));
      // Compared as stored texts, so that a writer of an unknown kind is never taken for one
      // of the five.
      const bool same_writer =
          kind == store::actor_kind_code(tx.actor.kind) && identity == tx.actor.identity;
      // A clock that went back counts as inside the window.
      if (unsettled && same_writer && tx.at - created_at < kTypingWindowMs) return {};
    }
  }
  QM_TRY(tx.conn.execute(
      "INSERT INTO exploration_note_revisions(id, note_id, rev, title, body, device_id, "
      "actor_kind, actor_identity, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {store::new_id(), note.id, note.rev, note.title, note.body, tx.device_id,
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity, tx.at}));
  return {};
}

CoreStatus write_note_places(store::Tx& tx, const std::optional<std::string>& parent,
                             const std::vector<Note>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Note& n = list[i];
    const auto index = static_cast<int64_t>(i);
    // Skipping notes already in place spares them a new rev and a change record. For the rest,
    // `list` must hold notes as stored now, since update_note builds on their rev.
    if (n.position == index && n.parent_id == parent) continue;
    QM_TRY(update_note(tx, n, "parent_id = ?2, position = ?3", {store::sql_opt(parent), index}));
  }
  return {};
}

CoreResult<Note> add_note(store::Store& store, std::string_view notebook_id,
                          const std::optional<std::string>& parent_id, std::string_view title) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Note> {
    QM_TRY(ensure_notebook_live(tx.conn, notebook_id));
    if (parent_id) {
      // get_note refuses a parent that is missing or deleted.
      QM_TRY_ASSIGN(Note parent, get_note(tx.conn, *parent_id));
      if (parent.exploration_id != notebook_id) {
        return fail(CoreError::invalid(kNoteOtherNotebook));
      }
    }
    // MAX is null without siblings, which gives 0. Positions 0, 1 and 4 give 5: gaps left by moves
    // and deletions are not filled.
    QM_TRY_ASSIGN(int64_t position,
                  store::query_i64(tx.conn,
                                   "SELECT COALESCE(MAX(position) + 1, 0) FROM exploration_notes "
                                   "WHERE exploration_id = ?1 AND parent_id IS ?2 AND "
                                   "deleted_at IS NULL",
                                   {std::string(notebook_id), store::sql_opt(parent_id)}));
    return insert_note(tx, notebook_id, parent_id, trim_white_space(title), position);
  });
}

CoreResult<Note> save_note(store::Store& store, std::string_view id, const NotePatch& patch,
                           bool settle) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Note> {
    QM_TRY_ASSIGN(Note note, get_note(tx.conn, id));
    QM_TRY(ensure_notebook_live(tx.conn, note.exploration_id));
    // Compared inside the write transaction that also does the update, so the rev checked is the
    // rev replaced.
    if (patch.expected_rev && *patch.expected_rev != note.rev) {
      return fail(CoreError::conflict("note changed (have rev " +
                                      std::to_string(*patch.expected_rev) + ", stored rev " +
                                      std::to_string(note.rev) + ")"));
    }
    const std::string& title = patch.title ? *patch.title : note.title;
    const std::string& body = patch.body ? *patch.body : note.body;
    if (title == note.title && body == note.body) {
      // Earlier typing saves may have stored this text without a revision, so settling tries to
      // add one even when nothing changes now.
      if (settle) QM_TRY(record_note_revision(tx, note, false));
      return note;
    }
    QM_TRY(update_note(tx, note, "title = ?2, body = ?3", {title, body}));
    // Brings the loaded copy in line with what update_note wrote. This must come before the
    // revision, which takes its text and rev from `note`.
    note.title = title;
    note.body = body;
    note.updated_at = tx.at;
    note.rev += 1;
    QM_TRY(record_note_revision(tx, note, !settle));
    return note;
  });
}

// Walks from the new parent up to the top before writing anything. Meeting the note itself on the
// way means the target is the note or lies below it, and the move is refused.
CoreResult<std::vector<Note>> move_note(store::Store& store, std::string_view id,
                                        const std::optional<std::string>& parent, int64_t index) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<std::vector<Note>> {
    QM_TRY_ASSIGN(Note note, get_note(tx.conn, id));
    QM_TRY(ensure_notebook_live(tx.conn, note.exploration_id));
    // Upward walk with a fixed budget: a damaged tree that loops ends it instead of running on.
    std::optional<std::string> current = parent;
    int64_t visited = 0;
    while (current) {
      if (*current == note.id) return fail(CoreError::invalid(kNoteInsideItself));
      QM_TRY_ASSIGN(Note above, get_note(tx.conn, *current));
      if (above.exploration_id != note.exploration_id) {
        return fail(CoreError::invalid(kNoteOtherNotebook));
      }
      // A chain of 10,000 parents passes and one more is refused. Without the budget, a loop that
      // does not contain the moved note would never end.
      if (visited == kNoteDepthBudget) return fail(CoreError::invalid(kNoteLoop));
      ++visited;
      current = std::move(above.parent_id);
    }
    QM_TRY_ASSIGN(std::vector<Note> list, load_note_siblings(tx.conn, note.exploration_id, parent));
    // The note leaves the list first, so `index` counts among the other siblings. Moving the first
    // of A, B, C to index 1 gives B, A, C; an index of 9 is clamped to 2 and puts it last.
    std::erase_if(list, [&](const Note& n) { return n.id == note.id; });
    const auto at = std::clamp<int64_t>(index, 0, static_cast<int64_t>(list.size()));
    list.insert(list.begin() + at, note);
    // Only the new parent's list is renumbered. The old siblings keep their positions, with a gap
    // that does not change their order.
    QM_TRY(write_note_places(tx, parent, list));
    return list_notebook_notes(tx.conn, note.exploration_id);
  });
}

CoreStatus delete_note(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(Note note, get_note(tx.conn, id));
    QM_TRY(ensure_notebook_live(tx.conn, note.exploration_id));
    // Keeps the final text in the history, since the last typing saves may have been held back.
    QM_TRY(record_note_revision(tx, note, false));
    // Only direct children get a new parent; deeper notes stay attached to theirs. If the note
    // stands between A and B and has children X and Y, the list becomes A, X, Y, B with positions
    // 0 to 3. Without children nothing is renumbered.
    QM_TRY_ASSIGN(std::vector<Note> children,
                  load_note_siblings(tx.conn, note.exploration_id, note.id));
    if (!children.empty()) {
      QM_TRY_ASSIGN(std::vector<Note> siblings,
                    load_note_siblings(tx.conn, note.exploration_id, note.parent_id));
      auto it = std::find_if(siblings.begin(), siblings.end(),
                             [&](const Note& n) { return n.id == note.id; });
      // The place is kept as an index because erase invalidates the iterator.
      const auto at = static_cast<size_t>(it - siblings.begin());
      if (it != siblings.end()) siblings.erase(it);
      siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), children.begin(),
                      children.end());
      QM_TRY(write_note_places(tx, note.parent_id, siblings));
    }
    // The note was taken out of the renumbered list, so its rev is still the one loaded above and
    // the delete record gets the right number.
    return update_note(tx, note, "deleted_at = ?2", {tx.at}, "delete");
  });
}

void write_note(json::Writer& w, const Note& n) {
  w.begin_object();
  w.field("id", n.id);
  w.field("exploration_id", n.exploration_id);
  w.field_opt("parent_id", n.parent_id);
  w.field("title", n.title);
  w.field("body", n.body);
  w.field("position", n.position);
  w.field("created_at", n.created_at);
  w.field("updated_at", n.updated_at);
  w.field("rev", n.rev);
  store::write_origin_field(w, "origin", n.origin);
  w.end_object();
}

// No notes give an empty array.
void write_notes(json::Writer& w, const std::vector<Note>& notes) {
  w.begin_array();
  for (const Note& n : notes) write_note(w, n);
  w.end_array();
}

}  // namespace qm::services
