#pragma once
// The search over notebooks filed in Knowledge: two keyword lists (notes by BM25, notebook
// titles) and a list by meaning over the chunk vectors, fused by reciprocal rank.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

namespace qm::services::knowledge {

struct QueryEmbedding {
  std::string model_id;
  std::vector<float> vector;  // unit length
  float min_score = 0.0f;
};

struct RankedHit {
  std::string notebook_id;
  std::optional<std::string> note_id;  // none for a hit on a notebook's title
  std::optional<int64_t> chunk_ordinal;
  std::optional<std::string> snippet;
  double score = 0.0;
  bool keyword = false;
  bool semantic = false;
};

// Whether a hit may be shown: (notebook id, note id or none for a title hit). It must answer
// the same for a note throughout one search.
using VisibilityFilter = std::function<bool(const std::string&, const std::optional<std::string>&)>;

class ChunkVectors;  // chunk_vectors.h

// The caller holds the vault lock and has bounded `limit`. With `vectors` the list by meaning
// reads the chunks held there (the same rows as the table's, read once); without, it reads the
// table. A query vector or a stored vector holding a value that is not a finite number is
// compared with nothing.
CoreResult<std::vector<RankedHit>> find_knowledge_hits(
    store::Connection& c, const std::string& query, const QueryEmbedding* embedding, size_t limit,
    const VisibilityFilter& visible, ChunkVectors* vectors = nullptr);

struct IndexCounts {
  int64_t total = 0;    // notes that qualify for the index
  int64_t indexed = 0;  // of those, up to date for the model id
};
CoreResult<IndexCounts> count_indexed_notes(store::Connection& c, const std::string& model_id);

// The dot product of the search: over the shorter length, summed in single precision, the
// chunk's floats read little-endian from its blob.
float chunk_score(const std::vector<float>& query, const unsigned char* blob, size_t blob_bytes);

}  // namespace qm::services::knowledge
