/*
 * Builds the rows of the trash from tombstones, the rows whose deleted_at is set. Each kind has
 * its own query through list_rows, newest first and cut at kTrashKindLimit, and trash_list joins
 * the parts on one connection and sorts them by time. Rows that one deletion removed share one
 * deleted_at, so the thought and capture queries compare a row's instant with its parent's and
 * show just the top of a removed group. deleted_capture_group walks such a group down from its
 * top, here to count subtasks and in trash_restore to bring them back.
 */
#include <algorithm>

#include "services/contexts/text.h"
#include "services/trash/trash.h"
#include "store/tx.h"

namespace qm::services {

using store::EntityType;

namespace {

// The limit handed to first_line_summary. A context's title does not pass through it and is shown
// as stored.
constexpr size_t kLabelChars = 100;

// A thought shows in the trash only when it was not removed together with its parent; a thought
// of a deleted context comes back with the context and is not listed on its own.
constexpr const char* kEntryRows =
    "SELECT e.id, e.context_id, e.body, e.deleted_at FROM entries e "
    "JOIN contexts c ON c.id = e.context_id AND c.deleted_at IS NULL "
    "WHERE e.deleted_at IS NOT NULL AND NOT EXISTS (SELECT 1 FROM entries p "
    "WHERE p.id = e.parent_id AND p.deleted_at = e.deleted_at) ";

// Reads the columns in the order kEntryRows selects them; both thought queries share it, so a
// change to that select list must be made here too.
CoreResult<DeletedItem> entry_item(const store::Statement& st) {
  DeletedItem d;
  d.entity_type = EntityType::Entry;
  QM_TRY_ASSIGN(d.id, st.text(0));
  QM_TRY_ASSIGN(std::string context_id, st.text(1));
  d.context_id = std::move(context_id);
  QM_TRY_ASSIGN(std::string body, st.text(2));
  d.label = first_line_summary(body, kLabelChars);
  QM_TRY_ASSIGN(d.deleted_at, st.i64(3));
  return d;
}

// Runs one query and maps its rows. The map is a plain function pointer, so a lambda passed here
// cannot capture anything; whatever it needs must come from the row.
CoreResult<std::vector<DeletedItem>> list_rows(
    store::Connection& c, std::string_view sql, const store::Params& params,
    CoreResult<DeletedItem> (*map)(const store::Statement&)) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  return store::collect_rows(st, map);
}

// Contexts removed at the same instant are ordered by rid, highest first, so the cut at the limit
// falls at the same place on every read.
CoreResult<std::vector<DeletedItem>> deleted_contexts(store::Connection& c) {
  return list_rows(c,
                   "SELECT id, title, deleted_at FROM contexts WHERE deleted_at IS NOT NULL "
                   "ORDER BY deleted_at DESC, rid DESC LIMIT ?1",
                   {kTrashKindLimit}, [](const store::Statement& st) -> CoreResult<DeletedItem> {
                     DeletedItem d;
                     d.entity_type = EntityType::Context;
                     QM_TRY_ASSIGN(d.id, st.text(0));
                     QM_TRY_ASSIGN(d.label, st.text(1));
                     // A context names itself here, so a reader of the list finds the context of a
                     // thought and of a context in the same field.
                     d.context_id = d.id;
                     QM_TRY_ASSIGN(d.deleted_at, st.i64(2));
                     return d;
                   });
}

// The limit applies after the parent check of kEntryRows, so replies removed along with their
// parent do not use up places in the list.
CoreResult<std::vector<DeletedItem>> deleted_entries(store::Connection& c) {
  return list_rows(c, std::string(kEntryRows) + "ORDER BY e.deleted_at DESC, e.rid DESC LIMIT ?1",
                   {kTrashKindLimit}, entry_item);
}

// The count is added after the text is shortened, so a long body cannot push it out and the label
// may run past kLabelChars. With a body "Buy milk", 1 other gives "Buy milk (+1 subtask)", 3 give
// "Buy milk (+3 subtasks)" and 0 leave the text alone.
std::string capture_label(std::string_view body, size_t others) {
  std::string label =
      body.empty() ? std::string("Voice capture") : first_line_summary(body, kLabelChars);
  if (others > 0) {
    label += " (+" + std::to_string(others) + " subtask" + (others == 1 ? "" : "s") + ")";
  }
  return label;
}

// A capture removed together with its parent (same instant, same state) is part of the
// parent's row; one removed on its own, or from another state, is a row of its own.
CoreResult<std::vector<DeletedItem>> deleted_captures(store::Connection& c) {
  QM_TRY_ASSIGN(
      std::vector<DeletedItem> rows,
      list_rows(c,
                "SELECT k.id, k.body, k.deleted_at FROM captures k WHERE k.deleted_at IS NOT NULL "
                "AND NOT EXISTS (SELECT 1 FROM captures p WHERE p.id = k.parent_id AND "
                "p.deleted_at = k.deleted_at AND p.triage_state = k.triage_state) "
                "ORDER BY k.deleted_at DESC, k.position ASC LIMIT ?1",
                {kTrashKindLimit}, [](const store::Statement& st) -> CoreResult<DeletedItem> {
                  DeletedItem d;
                  d.entity_type = EntityType::Capture;
                  QM_TRY_ASSIGN(d.id, st.text(0));
                  QM_TRY_ASSIGN(d.label, st.text(1));  // the shown wording, labelled below
                  QM_TRY_ASSIGN(d.deleted_at, st.i64(2));
                  return d;
                }));
  for (DeletedItem& d : rows) {
    // The label needs the size of the whole group, which the query above does not give, so each
    // listed capture costs one more query.
    QM_TRY_ASSIGN(std::vector<std::string> group, deleted_capture_group(c, d.id));
    // The group counts the capture itself: 3 ids mean 2 others. The empty case is split off
    // because size_t would wrap on 0 - 1.
    size_t others = group.empty() ? 0 : group.size() - 1;
    d.label = capture_label(d.label, others);
  }
  return rows;
}

// A title of nothing but white space counts as missing, and so does such a body, so the label is
// not left blank.
std::string note_label(std::string_view title, std::string_view body) {
  if (!trim_white_space(title).empty()) return first_line_summary(title, kLabelChars);
  if (!trim_white_space(body).empty()) return first_line_summary(body, kLabelChars);
  return "Untitled note";
}

}  // namespace

void write_deleted_item(json::Writer& w, const DeletedItem& item) {
  w.begin_object();
  w.field("entity_type", store::code_of(item.entity_type));
  w.field("id", item.id);
  w.field("label", item.label);
  w.field_opt("context_id", item.context_id);
  w.field("deleted_at", item.deleted_at);
  w.end_object();
}

void write_deleted_items(json::Writer& w, const std::vector<DeletedItem>& items) {
  w.array(items, write_deleted_item);
}

void write_opt_deleted_item(json::Writer& w, const std::optional<DeletedItem>& item) {
  w.opt_value(item, write_deleted_item);
}

// Returns up to twice kTrashKindLimit rows, and the two kinds are not merged by time here. Notes
// of a deleted notebook are dropped by the join; one with its own tombstone is listed again once
// the notebook is live.
CoreResult<std::vector<DeletedItem>> trash_list_query(store::Connection& c) {
  QM_TRY_ASSIGN(
      std::vector<DeletedItem> out,
      list_rows(c,
                "SELECT id, title, deleted_at FROM explorations WHERE deleted_at IS NOT NULL "
                "ORDER BY deleted_at DESC, rid DESC LIMIT ?1",
                {kTrashKindLimit}, [](const store::Statement& st) -> CoreResult<DeletedItem> {
                  DeletedItem d;
                  d.entity_type = EntityType::Exploration;
                  QM_TRY_ASSIGN(d.id, st.text(0));
                  QM_TRY_ASSIGN(std::string title, st.text(1));
                  d.label = first_line_summary(title, kLabelChars);
                  QM_TRY_ASSIGN(d.deleted_at, st.i64(2));
                  return d;
                }));
  QM_TRY_ASSIGN(
      std::vector<DeletedItem> notes,
      list_rows(c,
                "SELECT n.id, n.title, n.body, n.deleted_at FROM exploration_notes n "
                "JOIN explorations x ON x.id = n.exploration_id AND x.deleted_at IS NULL "
                "WHERE n.deleted_at IS NOT NULL ORDER BY n.deleted_at DESC, n.rid DESC LIMIT ?1",
                {kTrashKindLimit}, [](const store::Statement& st) -> CoreResult<DeletedItem> {
                  DeletedItem d;
                  d.entity_type = EntityType::ExplorationNote;
                  QM_TRY_ASSIGN(d.id, st.text(0));
                  QM_TRY_ASSIGN(std::string title, st.text(1));
                  QM_TRY_ASSIGN(std::string body, st.text(2));
                  d.label = note_label(title, body);
                  QM_TRY_ASSIGN(d.deleted_at, st.i64(3));
                  return d;
                }));
  out.insert(out.end(), std::make_move_iterator(notes.begin()),
             std::make_move_iterator(notes.end()));
  return out;
}

CoreResult<std::vector<std::string>> collect_id_column(store::Statement& st,
                                                       const store::Params& params) {
  QM_TRY(st.bind_all(params));
  return store::collect_rows(st, [](const store::Statement& row) { return row.text(0); });
}

CoreResult<std::vector<std::string>> deleted_capture_group(store::Connection& c,
                                                           std::string_view id) {
  // Each step compares with the root, not with the child's direct parent. If the root went at 500,
  // a child of 500 in the same state joins and a child of 300 does not, nor is anything looked for
  // beneath it. UNION drops ids already found, so the walk ends even if parent links form a loop.
  QM_TRY_ASSIGN(
      store::Statement st,
      c.prepare("WITH RECURSIVE root(id, deleted_at, triage_state) AS ("
                "SELECT id, deleted_at, triage_state FROM captures "
                "WHERE id = ?1 AND deleted_at IS NOT NULL), "
                "grp(id) AS (SELECT id FROM root UNION "
                "SELECT k.id FROM captures k JOIN grp g ON k.parent_id = g.id "
                "JOIN root r ON k.deleted_at = r.deleted_at AND k.triage_state = r.triage_state) "
                "SELECT id FROM grp"));
  return collect_id_column(st, {std::string(id)});
}

CoreResult<std::vector<DeletedItem>> trash_list(store::Store& store) {
  // Held until the return, so every part is read through the same connection under one lock.
  store::ReadLock read(store);
  store::Connection& c = read.conn();
  std::vector<DeletedItem> all;
  auto append = [&all](std::vector<DeletedItem>&& part) {
    all.insert(all.end(), std::make_move_iterator(part.begin()),
               std::make_move_iterator(part.end()));
  };
  QM_TRY_ASSIGN(std::vector<DeletedItem> contexts, deleted_contexts(c));
  append(std::move(contexts));
  QM_TRY_ASSIGN(std::vector<DeletedItem> entries, deleted_entries(c));
  append(std::move(entries));
  QM_TRY_ASSIGN(std::vector<DeletedItem> captures, deleted_captures(c));
  append(std::move(captures));
  QM_TRY_ASSIGN(std::vector<DeletedItem> notebooks, trash_list_query(c));
  append(std::move(notebooks));
  // Equal instants compare as neither first, and the stable sort then keeps the order of the
  // append calls: a context and a capture both removed at 500 stay in that order. A plain sort
  // could swap them.
  std::stable_sort(all.begin(), all.end(), [](const DeletedItem& a, const DeletedItem& b) {
    return a.deleted_at > b.deleted_at;
  });
  return all;
}

CoreResult<std::optional<DeletedItem>> entry_latest_deletion(store::Store& store,
                                                             std::string_view context_id) {
  store::ReadLock read(store);
  QM_TRY_ASSIGN(
      std::vector<DeletedItem> rows,
      list_rows(read.conn(),
                std::string(kEntryRows) +
                    "AND e.context_id = ?1 ORDER BY e.deleted_at DESC, e.rid DESC LIMIT 1",
                {std::string(context_id)}, entry_item));
  if (rows.empty()) return std::optional<DeletedItem>{};
  return std::optional<DeletedItem>(std::move(rows.front()));
}

}  // namespace qm::services
