#pragma once
// The sentence-embedding model as the rest of the program sees it: an immutable Embedder behind a
// shared handle, loaded from the model folder, and the model's pinned files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace qm::embed {

using Vector = std::vector<float>;

class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual std::string model_id() const = 0;
  virtual size_t dims() const = 0;
  // One unit vector per text, in order. A model can still give values that are not numbers for
  // some text; those who store or compare a vector check it with finite_vector().
  virtual Result<std::vector<Vector>, std::string> embed_passages(
      const std::vector<std::string>& texts) const = 0;
  // The vector of the query instruction followed by the text.
  virtual Result<Vector, std::string> embed_query(const std::string& text) const = 0;
  // The lowest cosine similarity that counts as a match.
  virtual float min_score() const = 0;
};

// Whether every value of a vector is a finite number: only such vectors are stored and compared.
bool finite_vector(const Vector& v);

struct ModelFileInfo {
  std::string name;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// The three files of the shipped model, in download order.
const std::vector<ModelFileInfo>& model_files();
// Their sizes added up: what the download reports as its total.
uint64_t model_total_bytes();

// True when each model file is in `folder` at exactly its size; the content is not examined.
bool model_files_complete(const std::filesystem::path& folder);
Result<std::shared_ptr<const Embedder>, std::string> load_embedder(
    const std::filesystem::path& folder);

}  // namespace qm::embed
