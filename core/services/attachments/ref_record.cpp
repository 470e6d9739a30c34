/*
 * Moves references from SQL rows into Reference records and on into JSON. Both queries select
 * store::kRefColumns and map through ref_row, so the column list, the indexes there and the
 * selected columns must change together. Tombstoned rows are filtered out in the SQL, which is why
 * callers such as delete_reference and reference_thumbnail see them as missing.
 */
#include "services/attachments/ref_record.h"

#include "store/tx.h"

namespace qm::services {

// Reads by position, not by name: reordering store::kRefColumns without these indexes would put
// values in the wrong fields. The first column that fails to read ends the mapping with its error.
CoreResult<Reference> ref_row(const store::Statement& st) {
  Reference r;
  QM_TRY_ASSIGN(r.id, st.text(0));
  QM_TRY_ASSIGN(r.context_id, st.text(1));
  QM_TRY_ASSIGN(r.kind, store::read_enum<RefKind>(st, 2));
  QM_TRY_ASSIGN(r.title, st.text(3));
  QM_TRY_ASSIGN(r.locator, st.text(4));
  QM_TRY_ASSIGN(r.note, st.text(5));
  // The opt_ readers are used where null is a valid value, such as the sizes of an attachment
  // without a thumbnail.
  QM_TRY_ASSIGN(r.mime, st.opt_text(6));
  QM_TRY_ASSIGN(r.size, st.opt_i64(7));
  QM_TRY_ASSIGN(r.created_at, st.i64(8));
  QM_TRY_ASSIGN(r.updated_at, st.i64(9));
  QM_TRY_ASSIGN(r.rev, st.i64(10));
  QM_TRY_ASSIGN(r.width, st.opt_i64(11));
  QM_TRY_ASSIGN(r.height, st.opt_i64(12));
  QM_TRY_ASSIGN(r.thumb_w, st.opt_i64(13));
  QM_TRY_ASSIGN(r.thumb_h, st.opt_i64(14));
  // The origin starts at index 15, after the fifteen plain columns 0 to 14.
  QM_TRY_ASSIGN(r.origin, store::read_actor(st, 15));
  return r;
}

CoreResult<std::vector<Reference>> collect_references(store::Statement& rows) {
  return store::collect_rows(rows, ref_row);
}

CoreResult<Reference> get_reference(store::Connection& c, std::string_view id) {
  // Built on the first call and reused; the id is bound as a parameter and never becomes part of
  // the text.
  static const std::string sql = std::string("SELECT ") + store::kRefColumns +
                                 " FROM refs WHERE id = ?1 AND deleted_at IS NULL";
  return store::found_or(store::query_opt_row(c, sql, {std::string(id)}, ref_row),
                         CoreError::not_found("reference " + std::string(id)));
}

CoreResult<std::vector<Reference>> live_references_of_context(store::Connection& c,
                                                              std::string_view context_id) {
  // rid settles the order of rows created at the same time, so the list does not shuffle between
  // reads.
  static const std::string sql = std::string("SELECT ") + store::kRefColumns +
                                 " FROM refs WHERE context_id = ?1 AND deleted_at IS NULL "
                                 "ORDER BY created_at, rid";
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({std::string(context_id)}));
  return collect_references(st);
}

void write_reference(json::Writer& w, const Reference& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("context_id", r.context_id);
  w.field("kind", store::code_of(r.kind));
  w.field("title", r.title);
  w.field("locator", r.locator);
  w.field("note", r.note);
  // field_opt keeps the key when the value is missing, so the object has the same shape for every
  // kind.
  w.field_opt("mime", r.mime);
  w.field_opt("size", r.size);
  w.field("created_at", r.created_at);
  w.field("updated_at", r.updated_at);
  w.field("rev", r.rev);
  w.field_opt("width", r.width);
  w.field_opt("height", r.height);
  w.field_opt("thumb_w", r.thumb_w);
  w.field_opt("thumb_h", r.thumb_h);
  store::write_origin_field(w, "origin", r.origin);
  w.end_object();
}

void write_references(json::Writer& w, const std::vector<Reference>& list) {
  w.array(list, write_reference);
}

}  // namespace qm::services
