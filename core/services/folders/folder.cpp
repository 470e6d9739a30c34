#include "services/folders/folder.h"

#include "store/codecs.h"
#include "store/tx.h"

namespace qm::services {

CoreResult<Folder> folder_row(const store::Statement& st) {
  Folder f;
  QM_TRY_ASSIGN(f.id, st.text(0));
  QM_TRY_ASSIGN(f.parent_id, st.opt_text(1));
  QM_TRY_ASSIGN(f.name, st.text(2));
  QM_TRY_ASSIGN(f.created_at, st.i64(3));
  QM_TRY_ASSIGN(f.updated_at, st.i64(4));
  QM_TRY_ASSIGN(f.archived_at, st.opt_i64(5));
  QM_TRY_ASSIGN(f.origin, store::read_actor(st, 6));
  return f;
}

CoreResult<std::vector<Folder>> list_folders(store::Store& store) {
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st,
                lock.conn().prepare(
                    "SELECT id, parent_id, name, created_at, updated_at, archived_at, origin_kind, "
                    "origin_identity FROM folders WHERE deleted_at IS NULL AND archived_at IS NULL "
                    "ORDER BY name COLLATE NOCASE, rid"));
  return store::collect_rows(st, folder_row);
}

void write_folder(json::Writer& w, const Folder& f) {
  w.begin_object();
  w.field("id", f.id);
  w.field_opt("parent_id", f.parent_id);
  w.field("name", f.name);
  w.field("created_at", f.created_at);
  w.field("updated_at", f.updated_at);
  w.field_opt("archived_at", f.archived_at);
  store::write_origin_field(w, "origin", f.origin);
  w.end_object();
}

void write_folders(json::Writer& w, const std::vector<Folder>& folders) {
  w.begin_array();
  for (const auto& f : folders) write_folder(w, f);
  w.end_array();
}

}  // namespace qm::services
