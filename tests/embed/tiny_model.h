/*
 * Builds a small BERT from seeded random weights, keeps it in memory and writes it to a folder, so
 * that tests can go through the real loader. make_tiny_model fills the tensors first, turns them
 * into file bytes, writes the files and then takes the manifest's sizes and hashes from those same
 * bytes, so both agree with the folder. A test that wants a damaged model changes the tensors or
 * files afterwards, and the manifest goes on describing the undamaged ones. The byte and file
 * helpers also serve tests that build their own files.
 */
#pragma once
// A tiny model of the shipped architecture (vocabulary of 44, hidden 8, 2 heads, 2 layers),
// written as the three model files into a folder, with the file table and shape that load it. Its
// weights stay in memory for the double-precision reference.
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "embed/model_files.h"

namespace qm::embed::tiny {

// Two lowercase digits a byte, high half first, so 0x0a gives "0a" and the text is 64 characters
// long.
inline std::string sha256_hex_of(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// Values are row-major and their count must be the product of the shape; safetensors_bytes writes
// both as given, without comparing them.
struct Tensor {
  std::vector<uint64_t> shape;
  std::vector<float> values;
};

// A token's place here is its line in vocab.txt. The count sets the size of the word embeddings,
// so adding a token shifts the random draws of all later tensors. LoadRefusals also relies on the
// count of 44 and on the last token having two letters.
inline const std::vector<std::string>& tiny_vocab_lines() {
  static const std::vector<std::string> lines = {
      "[PAD]",     "[UNK]", "[CLS]",    "[SEP]",    "[MASK]", "the",    "cat",    "sat",      "on",
      "mat",       "##s",   "cafe",     "e",        "-",      "mail",   "a",      "##a",      "x",
      ",",         ".",     "日",       "本",       "语",     "un",     "##able", "to",       "go",
      "##ing",     "note",  "plan",     "work",     "›",      "search", "for",    "passages", ":",
      "represent", "this",  "sentence", "relevant", "##b",    "b",      "zz",     "ab"};
  return lines;
}

// The members are separate copies: a change to tensors reaches neither model_bytes nor the file
// until a test serializes and writes it again.
struct TinyModel {
  std::filesystem::path folder;
  ModelManifest manifest;
  std::map<std::string, Tensor> tensors;
  std::string config_bytes, vocab_bytes, model_bytes;
};

// The map gives the tensors in name order and their data is laid end to end. Offsets count from
// the first byte after the header, so a lone 2 x 3 tensor gets [0,24].
inline std::string safetensors_bytes(const std::map<std::string, Tensor>& tensors) {
  std::string header = "{";
  std::string data;
  bool first = true;
  for (const auto& [name, t] : tensors) {
    const uint64_t start = data.size();
    for (float f : t.values) {
      uint32_t u;
      // Copying the bits keeps NaNs and subnormals exact, and the shifts write little-endian on
      // any host: 1.0f, 0x3f800000, becomes 00 00 80 3f.
      std::memcpy(&u, &f, 4);
      for (int i = 0; i < 4; ++i) data += static_cast<char>((u >> (8 * i)) & 0xff);
    }
    std::string shape;
    for (size_t i = 0; i < t.shape.size(); ++i)
      shape += (i ? "," : "") + std::to_string(t.shape[i]);
    header += std::string(first ? "" : ",") + "\"" + name + "\":{\"dtype\":\"F32\",\"shape\":[" +
              shape + "],\"data_offsets\":[" + std::to_string(start) + "," +
              std::to_string(data.size()) + "]}";
    first = false;
  }
  header += "}";
  std::string out(8, '\0');
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + header + data;
}

// Binary mode keeps line feeds as single bytes, so sizes match the manifest. The temporary stream
// closes at the end of the statement, so the bytes are in the file before a caller loads it.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline TinyModel make_tiny_model(const std::filesystem::path& folder, uint32_t seed = 7) {
  TinyModel m;
  m.folder = folder;
  BertConfig c;
  c.vocab_size = tiny_vocab_lines().size();
  c.hidden = 8;
  c.heads = 2;
  c.layers = 2;
  c.intermediate = 16;
  c.max_positions = 512;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  // Draws come from one generator in call order, so a new or moved call changes the weights after
  // it. Layer norm weights are centred on 1 and lie between 0.5 and 1.5, so they neither cancel
  // nor flip a dimension.
  auto add = [&](const std::string& name, std::vector<uint64_t> shape, float center = 0.0f) {
    uint64_t count = 1;
    for (uint64_t d : shape) count *= d;
    Tensor t{shape, std::vector<float>(count)};
    for (float& v : t.values) v = center + u(rng);
    m.tensors[name] = std::move(t);
  };
  add("embeddings.word_embeddings.weight", {c.vocab_size, c.hidden});
  add("embeddings.position_embeddings.weight", {c.max_positions, c.hidden});
  add("embeddings.token_type_embeddings.weight", {2, c.hidden});
  add("embeddings.LayerNorm.weight", {c.hidden}, 1.0f);
  add("embeddings.LayerNorm.bias", {c.hidden});
  for (size_t i = 0; i < c.layers; ++i) {
    const std::string p = "encoder.layer." + std::to_string(i);
    for (const char* lin : {".attention.self.query", ".attention.self.key", ".attention.self.value",
                            ".attention.output.dense"}) {
      add(p + lin + ".weight", {c.hidden, c.hidden});
      add(p + lin + ".bias", {c.hidden});
    }
    // Weight shapes are outputs by inputs: 16 x 8 here to widen, 8 x 16 below to come back.
    add(p + ".intermediate.dense.weight", {c.intermediate, c.hidden});
    add(p + ".intermediate.dense.bias", {c.intermediate});
    add(p + ".output.dense.weight", {c.hidden, c.intermediate});
    add(p + ".output.dense.bias", {c.hidden});
    for (const char* ln : {".attention.output.LayerNorm", ".output.LayerNorm"}) {
      add(p + ln + ".weight", {c.hidden}, 1.0f);
      add(p + ln + ".bias", {c.hidden});
    }
  }
  m.config_bytes = "{\"hidden_size\": 8}\n";
  for (const std::string& l : tiny_vocab_lines()) m.vocab_bytes += l + "\n";
  m.model_bytes = safetensors_bytes(m.tensors);
  // Must come before the writes, as opening a file for writing does not create its folder.
  std::filesystem::create_directories(folder);
  write_file(folder / "config.json", m.config_bytes);
  write_file(folder / "vocab.txt", m.vocab_bytes);
  write_file(folder / "model.safetensors", m.model_bytes);
  m.manifest.config = c;
  m.manifest.files = {{"config.json", m.config_bytes.size(), sha256_hex_of(m.config_bytes)},
                      {"vocab.txt", m.vocab_bytes.size(), sha256_hex_of(m.vocab_bytes)},
                      {"model.safetensors", m.model_bytes.size(), sha256_hex_of(m.model_bytes)}};
  m.manifest.model_id = "tiny/bert@0000000";
  m.manifest.min_score = 0.58f;
  // Each word is in the vocabulary above, and the trailing space parts the instruction from the
  // query put after it.
  m.manifest.query_instruction = "represent this sentence for search : ";
  return m;
}

}  // namespace qm::embed::tiny
