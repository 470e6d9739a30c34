#include "services/knowledge/chunk_vectors.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

namespace qm::services::knowledge {

namespace {

// The columns of a row from `first` on, in this order.
constexpr const char* kRowColumns =
    "rowid, ordinal, notebook_id, note_rev, notebook_rev, model_id, dims, vector";

CoreStatus append_row(const store::Statement& st, int first, NoteChunks& into) {
  ChunkRow r;
  QM_TRY_ASSIGN(r.rowid, st.i64(first));
  QM_TRY_ASSIGN(r.ordinal, st.i64(first + 1));
  QM_TRY_ASSIGN(r.notebook_id, st.text(first + 2));
  QM_TRY_ASSIGN(r.note_rev, st.i64(first + 3));
  QM_TRY_ASSIGN(r.notebook_rev, st.i64(first + 4));
  QM_TRY_ASSIGN(r.model_id, st.text(first + 5));
  QM_TRY_ASSIGN(r.dims, st.i64(first + 6));
  const int v = first + 7;
  if (st.column_type(v) != SQLITE_BLOB) return fail(st.type_error(v));
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(st.raw(), v));
  r.bytes = static_cast<size_t>(sqlite3_column_bytes(st.raw(), v));
  r.at = into.vectors.size();
  into.vectors.append(bytes ? bytes : "", r.bytes);
  into.rows.push_back(std::move(r));
  return {};
}

}  // namespace

CoreStatus ChunkVectors::load(store::Connection& c) {
  {
    std::unique_lock lock(mutex_);
    if (loaded_) return {};
    if (loading_++ == 0) during_load_.clear();
  }
  Notes read;
  CoreStatus st = [&]() -> CoreStatus {
    QM_TRY_ASSIGN(store::Statement rows, c.prepare(std::string("SELECT note_id, ") + kRowColumns +
                                                   " FROM knowledge_chunks ORDER BY rowid"));
    for (;;) {
      QM_TRY_ASSIGN(bool row, rows.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string note, rows.text(0));
      QM_TRY(append_row(rows, 1, read[note]));
    }
    for (auto& [id, note] : read) note.vectors.shrink_to_fit();
    return {};
  }();
  std::unique_lock lock(mutex_);
  if (st.ok() && !loaded_) {
    for (const auto& change : during_load_) apply(*change, read);
    notes_ = std::move(read);
    loaded_ = true;
  }
  if (--loading_ == 0) during_load_.clear();
  return st;
}

CoreStatus ChunkVectors::update_after_commit(store::Tx& tx, std::vector<std::string> note_ids) {
  auto change = std::make_shared<Change>();
  for (std::string& id : note_ids) {
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare(std::string("SELECT ") + kRowColumns +
                                  " FROM knowledge_chunks WHERE note_id = ?1 ORDER BY rowid"));
    QM_TRY(st.bind_all({id}));
    NoteChunks note;
    for (;;) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY(append_row(st, 0, note));
    }
    note.vectors.shrink_to_fit();
    change->notes.emplace_back(std::move(id), std::move(note));
  }
  tx.after_commit.push_back([this, change] { commit(change); });
  return {};
}

void ChunkVectors::clear_after_commit(store::Tx& tx) {
  auto change = std::make_shared<Change>();
  change->clear = true;
  tx.after_commit.push_back([this, change] { commit(change); });
}

void ChunkVectors::commit(const std::shared_ptr<const Change>& change) {
  std::unique_lock lock(mutex_);
  // A load under way has read the table before or after this commit: replaying the change
  // onto what it read gives the table as it is now either way, since a change holds complete
  // rows.
  if (loading_ > 0) during_load_.push_back(change);
  if (loaded_) apply(*change, notes_);
}

void ChunkVectors::apply(const Change& change, Notes& notes) {
  if (change.clear) notes.clear();
  for (const auto& [id, note] : change.notes) {
    if (note.rows.empty())
      notes.erase(id);
    else
      notes[id] = note;
  }
}

ChunkVectors* chunk_vectors(store::Store& store) {
  if (!store.knowledge_vectors) return nullptr;
  std::lock_guard lock(store.knowledge_vectors->first);
  auto& slot = store.knowledge_vectors->second;
  if (!slot) slot = std::make_shared<ChunkVectors>();
  return static_cast<ChunkVectors*>(slot.get());
}

}  // namespace qm::services::knowledge
