#pragma once
// The rows of knowledge_chunks held in memory, vectors included, so that the list by meaning
// reads them from one place instead of stepping through the table's pages. They are read from
// the table once, by the index worker when it loads the model (or by the first search by meaning,
// should that come first), and from then on kept in step by the index pass and the rebuild, the
// only writers of the table: each write hands over, after its commit and still under the writer
// lock, the complete rows of every note it touched.
//
// Memory: the vectors as stored (4 bytes per value: 1,536 bytes per chunk of the shipped
// model, 154 MB for 100,000 chunks) and about 60 bytes more per row.
//
// Locks: the rows are under one shared mutex, always taken last: a search holds it shared for
// its scan (under the read lock, or under the writer lock when it runs inside a write), a
// commit exclusively for a moment (under the writer lock). Loading reads the table without it;
// the changes committed meanwhile are kept and replayed onto what was read.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services::knowledge {

struct ChunkRow {
  int64_t rowid = 0;
  int64_t ordinal = 0;
  std::string notebook_id;
  int64_t note_rev = 0;
  int64_t notebook_rev = 0;
  std::string model_id;
  int64_t dims = 0;
  size_t at = 0;     // where the vector's bytes start in the note's bytes
  size_t bytes = 0;  // how many there are
};

// One note's rows in rowid order (the order of the table) and their vectors' bytes.
struct NoteChunks {
  std::vector<ChunkRow> rows;
  std::string vectors;
};

class ChunkVectors {
 public:
  // Reads the table unless it was read before; the caller holds the connection's lock.
  CoreStatus load(store::Connection& c);

  // Calls visit(note id, note's rows) for every note held, under the shared lock.
  template <class F>
  void for_each_note(F&& visit) const {
    std::shared_lock lock(mutex_);
    for (const auto& [id, note] : notes_) visit(id, note);
  }

  // The notes held with a row whose vector holds a value that is not a finite number (stored
  // by a version that did not refuse them), in id order.
  std::vector<std::string> notes_not_numbers() const;

  // Inside the write that changes knowledge_chunks: after the write's statements, reads back
  // the rows of these notes and hands them over once the write commits.
  CoreStatus update_after_commit(store::Tx& tx, std::vector<std::string> note_ids);
  // Inside the write that empties the table.
  void clear_after_commit(store::Tx& tx);

 private:
  // Every note's complete rows (none: the note has none left), or everything gone.
  struct Change {
    bool clear = false;
    std::vector<std::pair<std::string, NoteChunks>> notes;
  };
  using Notes = std::unordered_map<std::string, NoteChunks>;

  void commit(const std::shared_ptr<const Change>& change);
  static void apply(const Change& change, Notes& notes);

  mutable std::shared_mutex mutex_;
  bool loaded_ = false;
  int loading_ = 0;
  std::vector<std::shared_ptr<const Change>> during_load_;
  Notes notes_;
};

// The store's vectors, made at the first call; none for a store opened without the slot.
ChunkVectors* chunk_vectors(store::Store& store);

}  // namespace qm::services::knowledge
