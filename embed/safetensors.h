#pragma once
// Reads 32-bit float tensors out of a safetensors file: an 8-byte little-endian header length,
// a JSON header naming each tensor's dtype, shape and byte range, then the data area.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"

namespace qm::embed {

// Headers longer than this are refused before anything is allocated for them.
inline constexpr uint64_t kMaxHeaderBytes = 16777216;

struct TensorEntry {
  std::vector<uint64_t> shape;
  uint64_t start = 0;  // relative to the data area
  uint64_t end = 0;    // exclusive
};

// Open while the model loads; the descriptor closes with the object.
class ModelFile {
 public:
  ModelFile() = default;
  ModelFile(ModelFile&& o) noexcept;
  ModelFile& operator=(ModelFile&& o) noexcept;
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;
  ~ModelFile();

  int fd = -1;
  uint64_t data_start = 0;
  std::map<std::string, TensorEntry> tensors;
};

struct LayerNormWeights {
  std::vector<float> weight;
  std::vector<float> bias;
};
struct LinearWeights {
  std::vector<float> weight;  // outputs x inputs, one row per output
  std::vector<float> bias;    // outputs
  size_t outputs = 0;
  size_t inputs = 0;
};

Result<ModelFile, std::string> open_model_file(const std::filesystem::path& path);
Result<std::vector<float>, std::string> read_tensor(const ModelFile& file, const std::string& name,
                                                    const std::vector<uint64_t>& shape);
Result<LayerNormWeights, std::string> read_layer_norm(const ModelFile& file,
                                                      const std::string& prefix, size_t size);
Result<LinearWeights, std::string> read_linear(const ModelFile& file, const std::string& prefix,
                                               size_t outputs, size_t inputs);

}  // namespace qm::embed
