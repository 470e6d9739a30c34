#pragma once
// The BERT encoder of the sentence-embedding model, in single precision, and its weights.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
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
  LinearWeights query, key, value, attention_output;
  LayerNormWeights attention_norm;
  LinearWeights intermediate, output;
  LayerNormWeights output_norm;
};

struct BertModel {
  BertConfig config;
  std::vector<float> word_embeddings;        // vocab_size x hidden
  std::vector<float> position_embeddings;    // max_positions x hidden
  std::vector<float> token_type_embeddings;  // 2 x hidden; row 0 is used
  LayerNormWeights embeddings_norm;
  std::vector<EncoderLayer> layers;
};

// Reads every tensor of the model in load order; the first failure's text.
Result<BertModel, std::string> read_bert_model(const ModelFile& file, const BertConfig& config);

// Half the processors online, at least 1 and at most 4.
size_t default_encoder_threads();

// The encoder's output at position 0 for the first max_positions ids (hidden values). The ids
// must be below the vocabulary size (the tokenizer's vocabulary is checked against it at load).
// `threads` share the attention heads and, for inputs of 32 rows or more, the matrix products;
// the result does not depend on it.
std::vector<float> encode_tokens(const BertModel& model, std::span<const int32_t> ids,
                                 size_t threads);

// Scales a vector to unit length (a zero vector stays zero).
void normalize(std::vector<float>& v);

}  // namespace qm::embed
