#pragma once
// The BERT encoder of the sentence-embedding model, in single precision, and its weights.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "embed/packed_products.h"
#include "embed/safetensors.h"

namespace qm::embed {

struct BertConfig {
  size_t vocab_size = 30522;
  size_t hidden = 384;
  size_t heads = 12;
  size_t layers = 12;
  size_t intermediate = 1536;
  size_t max_positions = 512;
};

struct EncoderLayer {
  // The query, key and value layers as one of 3 x hidden outputs, grouped by head (the head's
  // query, key and value outputs side by side), so that one product serves all three and a run of
  // heads is a run of outputs.
  LinearWeights query_key_value;
  LinearWeights attention_output;
  LayerNormWeights attention_norm;
  LinearWeights intermediate, output;
  LayerNormWeights output_norm;
  // The four products' weights laid out for the packed kernels (pack_weights), whose weight
  // matrices above are then emptied; empty where the processor has no such kernels.
  PackedLinear packed_query_key_value, packed_attention_output, packed_intermediate, packed_output;
};

struct BertModel {
  BertConfig config;
  std::vector<float> word_embeddings;        // vocab_size x hidden
  std::vector<float> position_embeddings;    // max_positions x hidden
  std::vector<float> token_type_embeddings;  // 2 x hidden; row 0 is used
  LayerNormWeights embeddings_norm;
  std::vector<EncoderLayer> layers;
};

// The query, key and value layers of `heads` heads grouped as EncoderLayer keeps them.
LinearWeights group_by_head(const LinearWeights& query, const LinearWeights& key,
                            const LinearWeights& value, size_t heads);

// Reads every tensor of the model in load order; the first failure's text.
Result<BertModel, std::string> read_bert_model(const ModelFile& file, const BertConfig& config);

// Lays the linear layers' weights out for the packed kernels where the processor has them, freeing
// their first layout; elsewhere leaves the model as it is. Either way encode_tokens serves it.
void pack_weights(BertModel& model);

// Half the processors online, at least 1 and at most 4.
size_t default_encoder_threads();

// The encoder's output at position 0 for the first max_positions ids (hidden values). The ids
// must be below the vocabulary size (the tokenizer's vocabulary is checked against it at load).
// `threads` workers (started for this call; EncoderTeams keeps them) share the attention heads and
// the matrix products: packed products at every length, OpenBLAS's for inputs of 32 rows or more.
// The work is cut the same way at any count, so the result does not depend on it.
std::vector<float> encode_tokens(const BertModel& model, std::span<const int32_t> ids,
                                 size_t threads);

class WorkerTeam;

// Worker teams kept across encodings, so that an encoding does not start threads. Each caller
// takes an idle team or makes one, and gives it back when its encoding ends; callers at the same
// time each have their own.
class EncoderTeams {
 public:
  explicit EncoderTeams(size_t threads);
  ~EncoderTeams();
  EncoderTeams(const EncoderTeams&) = delete;
  EncoderTeams& operator=(const EncoderTeams&) = delete;

  size_t threads() const { return threads_; }
  // encode_tokens at this many threads.
  std::vector<float> encode(const BertModel& model, std::span<const int32_t> ids);

 private:
  size_t threads_;
  std::mutex mu_;
  std::vector<std::unique_ptr<WorkerTeam>> idle_;
};

// Scales a vector to unit length (a zero vector stays zero).
void normalize(std::vector<float>& v);

}  // namespace qm::embed
