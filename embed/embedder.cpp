#include "embed/embedder.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "embed/model_files.h"
#include "embed/safetensors.h"
#include "embed/tokenizer.h"

namespace qm::embed {

namespace {

constexpr const char* kIncomplete = "the search model is not complete in its folder";
constexpr const char* kNotNumbers = "the model's files give values that are not numbers";
// Encoded once at load: weights that are finite one by one can still overflow together, and a
// NaN or infinite vector would score as a match for every query or none.
constexpr const char* kProbeText = "a note about planning the work for the week";

class BertEmbedder final : public Embedder {
 public:
  BertEmbedder(Vocabulary vocab, BertModel model, const ModelManifest& manifest)
      : vocab_(std::move(vocab)),
        model_(std::move(model)),
        model_id_(manifest.model_id),
        min_score_(manifest.min_score),
        instruction_(manifest.query_instruction),
        teams_(manifest.threads ? manifest.threads : default_encoder_threads()) {}

  std::string model_id() const override { return model_id_; }
  size_t dims() const override { return model_.config.hidden; }
  float min_score() const override { return min_score_; }

  Result<std::vector<Vector>, std::string> embed_passages(
      const std::vector<std::string>& texts) const override {
    std::vector<Vector> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) out.push_back(embed_one(t));
    return out;
  }

  Result<Vector, std::string> embed_query(const std::string& text) const override {
    return embed_one(instruction_ + text);
  }

  // Whether the model's output for a fixed text is made of numbers.
  bool gives_numbers() const { return finite_vector(embed_one(kProbeText)); }

 private:
  Vector embed_one(const std::string& text) const {
    std::vector<int32_t> ids = tokenize_for_model(vocab_, text);
    Vector v = teams_.encode(model_, ids);
    normalize(v);
    return v;
  }

  Vocabulary vocab_;
  BertModel model_;
  std::string model_id_;
  float min_score_;
  std::string instruction_;
  // Threads kept between texts; what they compute depends only on the model and the text.
  mutable EncoderTeams teams_;
};

}  // namespace

bool finite_vector(const Vector& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

const ModelManifest& shipped_model_manifest() {
  // Never destroyed: the index worker may still read it while the process exits.
  static const ModelManifest* const manifest = [] {
    auto* s = new ModelManifest;
    // The digests of the pinned revision's published files; a file whose digest differs is never
    // kept by the download.
    s->files = {
        {"config.json", 743, "094f8e891b932f2000c92cfc663bac4c62069f5d8af5b5278c4306aef3084750"},
        {"vocab.txt", 231508, "07eced375cec144d27c900241f3e339478dec958f92fddbc551f295c992038a3"},
        {"model.safetensors", 133466304,
         "3c9f31665447c8911517620762200d2245a2518d6e7208acc78cd9db317e21ad"},
    };
    s->config = BertConfig{};
    s->model_id = "BAAI/bge-small-en-v1.5@5c38ec7";
    s->min_score = 0.58f;
    s->query_instruction = "Represent this sentence for searching relevant passages: ";
    return s;
  }();
  return *manifest;
}

const std::vector<ModelFileInfo>& model_files() {
  return shipped_model_manifest().files;
}

uint64_t model_total_bytes() {
  uint64_t total = 0;
  for (const ModelFileInfo& f : model_files()) total += f.size;
  return total;
}

bool model_files_complete(const std::filesystem::path& folder, const ModelManifest& manifest) {
  for (const ModelFileInfo& f : manifest.files) {
    std::error_code ec;
    const std::filesystem::path p = folder / f.name;
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    auto size = std::filesystem::file_size(p, ec);
    if (ec || size != f.size) return false;
  }
  return true;
}

bool model_files_complete(const std::filesystem::path& folder) {
  return model_files_complete(folder, shipped_model_manifest());
}

Result<std::shared_ptr<const Embedder>, std::string> load_embedder(
    const std::filesystem::path& folder, const ModelManifest& manifest) {
  if (!model_files_complete(folder, manifest)) return make_err(std::string(kIncomplete));
  QM_TRY_ASSIGN(Vocabulary vocab, load_vocabulary(folder / "vocab.txt"));
  // Every id the tokenizer can give must be a row of the word-embedding table.
  if (vocab.lines > manifest.config.vocab_size)
    return make_err("the vocabulary has " + std::to_string(vocab.lines) +
                    " lines, more than the model's " + std::to_string(manifest.config.vocab_size) +
                    " tokens");
  QM_TRY_ASSIGN(ModelFile file, open_model_file(folder / "model.safetensors"));
  QM_TRY_ASSIGN(BertModel model, read_bert_model(file, manifest.config));
  pack_weights(model);
  auto embedder = std::make_shared<BertEmbedder>(std::move(vocab), std::move(model), manifest);
  if (!embedder->gives_numbers()) return make_err(std::string(kNotNumbers));
  return std::shared_ptr<const Embedder>(std::move(embedder));
}

Result<std::shared_ptr<const Embedder>, std::string> load_embedder(
    const std::filesystem::path& folder) {
  return load_embedder(folder, shipped_model_manifest());
}

}  // namespace qm::embed
