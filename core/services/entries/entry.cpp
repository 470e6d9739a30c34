/*
 * Carries thoughts from database rows to JSON. entry_row fills an Entry from a selected row,
 * collect_entries applies it to the rest of a statement, and the two writers put one thought or a
 * list into a JSON object. Highlights and explorations do not come from the row, so they are
 * written as they stand in the Entry.
 */
#include "services/entries/entry.h"

#include "store/tx.h"

namespace qm::services {

// The indexes are positions in store::kEntryColumns, so a column moved or inserted there needs the
// same shift here. The first failed read returns its error, and no partly filled Entry gets out.
CoreResult<Entry> entry_row(const store::Statement& st) {
  Entry e;
  QM_TRY_ASSIGN(e.id, st.text(0));
  QM_TRY_ASSIGN(e.context_id, st.text(1));
  QM_TRY_ASSIGN(e.kind, store::read_enum<EntryKind>(st, 2));
  QM_TRY_ASSIGN(e.body, st.text(3));
  QM_TRY_ASSIGN(e.rationale, st.text(4));
  QM_TRY_ASSIGN(e.state, store::read_enum<EntryState>(st, 5));
  QM_TRY_ASSIGN(e.resolved_at, st.opt_i64(6));
  QM_TRY_ASSIGN(e.created_at, st.i64(7));
  QM_TRY_ASSIGN(e.updated_at, st.i64(8));
  QM_TRY_ASSIGN(e.rev, st.i64(9));
  QM_TRY_ASSIGN(e.parent_id, st.opt_text(10));
  QM_TRY_ASSIGN(e.in_progress, st.boolean(11));
  QM_TRY_ASSIGN(e.considered, st.boolean(12));
  QM_TRY_ASSIGN(e.moved_to, st.opt_text(13));
  QM_TRY_ASSIGN(e.moved_at, st.opt_i64(14));
  QM_TRY_ASSIGN(e.origin, store::read_actor(st, 15));
  return e;
}

CoreResult<std::vector<Entry>> collect_entries(store::Statement& rows) {
  return store::collect_rows(rows, entry_row);
}

void write_entry_json(json::Writer& w, const Entry& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("context_id", e.context_id);
  w.field("kind", store::code_of(e.kind));
  w.field("body", e.body);
  w.field("rationale", e.rationale);
  w.field("state", store::code_of(e.state));
  w.field_opt("resolved_at", e.resolved_at);
  w.field("created_at", e.created_at);
  w.field("updated_at", e.updated_at);
  w.field("rev", e.rev);
  w.field_opt("parent_id", e.parent_id);
  w.field("in_progress", e.in_progress);
  w.field("considered", e.considered);
  w.field_opt("moved_to", e.moved_to);
  w.field_opt("moved_at", e.moved_at);
  store::write_origin_field(w, "origin", e.origin);
  // The key must come directly before the call that writes its value.
  w.key("highlights");
  write_highlights_json(w, e.highlights);
  w.key("explorations");
  write_notebook_refs_json(w, e.explorations);
  w.end_object();
}

void write_entries_field(json::Writer& w, std::string_view key, const std::vector<Entry>& list) {
  w.key(key).array(list, write_entry_json);
}

}  // namespace qm::services
