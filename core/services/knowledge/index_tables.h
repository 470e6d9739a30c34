#pragma once
// The semantic index's tables: which notes are stale for a model, the hashes stored for a note,
// and the write of one index pass (rows, the sweep of notes that no longer qualify, the meta
// rows). Derived data only: no change-log rows and no change events.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "services/knowledge/chunks.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::services::knowledge {

inline constexpr size_t kNotesPerPass = 16;

struct StaleNote {
  std::string note_id;
  std::string notebook_id;
  int64_t note_rev = 0;
  int64_t notebook_rev = 0;
  std::string notebook_title;
  std::string note_title;
  std::string body;
};

// Up to `limit` qualifying notes without a current row at ordinal 0 for the model, most recently
// changed first, then by id.
CoreResult<std::vector<StaleNote>> select_stale_notes(store::Connection& c,
                                                      const std::string& model_id, size_t limit);
// ordinal -> text hash of the note's rows for the model.
CoreResult<std::map<int64_t, std::string>> stored_hashes(store::Connection& c,
                                                         const std::string& note_id,
                                                         const std::string& model_id);

struct IndexedNote {
  std::string note_id;
  std::string notebook_id;
  int64_t note_rev = 0;
  int64_t notebook_rev = 0;
  std::vector<Chunk> chunks;
  // Per ordinal: the new vector, or none when the chunk's text is unchanged.
  std::vector<std::optional<std::vector<float>>> vectors;
};

class ChunkVectors;  // chunk_vectors.h

// The write phase of a pass inside the caller's transaction; `vectors` (may be none) gets the
// rows of the notes written or swept once the transaction commits.
CoreStatus write_index_pass(store::Tx& tx, const std::vector<IndexedNote>& notes,
                            const std::string& model_id, size_t dims, ChunkVectors* vectors);

// Empties both tables (the rebuild), and `vectors` (may be none) once the transaction commits.
CoreStatus clear_index(store::Tx& tx, ChunkVectors* vectors);

// The little-endian float32 bytes of a vector.
std::string vector_blob(const std::vector<float>& v);

}  // namespace qm::services::knowledge
