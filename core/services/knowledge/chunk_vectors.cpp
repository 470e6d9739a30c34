#include "services/knowledge/chunk_vectors.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

namespace qm::services::knowledge {

namespace {

// The columns of a row from `first` on, in this order.
constexpr const char* kRowColumns =
    "rowid, ordinal, notebook_id, note_rev, notebook_rev, model_id, dims, vector";

// As much of the vault as a 64-bit process maps for the read connection (SQLite keeps it within
// its own limit).
constexpr const char* kMapVault = "PRAGMA mmap_size = 68719476736";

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
    // The table is read whole: from the read connection's map of the vault file, not copied
    // page by page into its cache, which took most of the load. The connection keeps the map
    // from then on; it is made only here, after the program has started, and only outside a
    // transaction, where no page is held that a new map would leave behind.
    if (sqlite3_db_readonly(c.raw(), "main") == 1 && !c.in_transaction())
      QM_TRY(c.exec_batch(kMapVault));
    QM_TRY_ASSIGN(store::Statement rows, c.prepare(std::string("SELECT note_id, ") + kRowColumns +
                                                   " FROM knowledge_chunks ORDER BY rowid"));
    // A note's rows mostly come one after another: they are gathered in `run`, whose buffer is
    // kept from note to note, and handed over at their exact size, so that each vector is
    // copied once and the table is looked up once per note rather than once per row.
    std::string run_note;
    bool in_run = false;
    NoteChunks run;
    auto hand_over = [&] {
      if (!in_run) return;
      NoteChunks& into = read[run_note];
      for (ChunkRow& r : run.rows) {
        r.at += into.vectors.size();
        into.rows.push_back(std::move(r));
      }
      into.vectors.append(run.vectors);
      run.rows.clear();
      run.vectors.clear();
    };
    sqlite3_stmt* raw = rows.raw();
    for (;;) {
      QM_TRY_ASSIGN(bool row, rows.step());
      if (!row) break;
      if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) return fail(rows.type_error(0));
      const std::string_view note(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                                  static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
      if (!in_run || note != run_note) {
        hand_over();
        run_note.assign(note);
        in_run = true;
      }
      QM_TRY(append_row(rows, 1, run));
    }
    hand_over();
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

std::vector<std::string> ChunkVectors::notes_not_numbers() const {
  std::vector<std::string> out;
  std::shared_lock lock(mutex_);
  for (const auto& [id, note] : notes_) {
    // A float32 is NaN or an infinity exactly when its exponent bits are all ones.
    bool numbers = true;
    for (size_t at = 0; numbers && at + 4 <= note.vectors.size(); at += 4) {
      uint32_t u;
      std::memcpy(&u, note.vectors.data() + at, 4);
      if constexpr (std::endian::native != std::endian::little) u = __builtin_bswap32(u);
      numbers = (u & 0x7f800000u) != 0x7f800000u;
    }
    if (!numbers) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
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
