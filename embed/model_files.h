#pragma once
// Everything that pins the shipped model, in one record, so that tests can load a tiny model of
// the same architecture. The program itself only ever uses shipped_model_manifest().
#include <string>
#include <vector>

#include "embed/bert.h"
#include "embed/embedder.h"

namespace qm::embed {

struct ModelManifest {
  std::vector<ModelFileInfo> files;  // config.json, vocab.txt, model.safetensors
  BertConfig config;
  std::string model_id;
  float min_score = 0.58f;
  std::string query_instruction;
  size_t threads = 0;  // 0: default_encoder_threads()
};

const ModelManifest& shipped_model_manifest();

bool model_files_complete(const std::filesystem::path& folder, const ModelManifest& manifest);
Result<std::shared_ptr<const Embedder>, std::string> load_embedder(
    const std::filesystem::path& folder, const ModelManifest& manifest);

}  // namespace qm::embed
