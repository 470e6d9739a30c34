#pragma once
// The keys under which a conversion's requests are recorded and found again: the attempt
// number, the input hash, the members and the manifest's items, and the reuse of an earlier
// request whose input was the same, in this conversion or any other.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

inline constexpr std::string_view kPromptVersion = "convert@3";

// One row a prompt reads, as the input hash and the manifest name it.
struct PromptSource {
  std::string source;  // the source type: "entry", "exploration_note", "ref", "context"
  std::string id;
  int64_t rev = 0;
};

struct InputHash {
  std::string prompt_sha256;  // of the system text, a NUL and the material text
  std::string input_hash;     // of the key over the prompt, the destination and the sources
};

// The stage, level, ordinal and attempt are not part of the key: the stage is matched apart.
InputHash chunk_input_hash(std::string_view provider, std::string_view endpoint,
                           std::string_view requested_model, std::string_view system,
                           std::string_view material, std::span<const PromptSource> sources);

// [{"id","rev","source"}...] in the order of the sources (keys in byte order).
void write_manifest_items(json::Writer& w, std::span<const PromptSource> sources);

// {"units":[...],"chunks":[...]}
std::string write_members(std::span<const uint64_t> units, std::span<const std::string> chunks);

// 1 for the first attempt of a request, one more than the last otherwise.
CoreResult<int64_t> next_chunk_attempt(store::Connection& c, std::string_view conversion_id,
                                       store::ChunkStage stage, int64_t level, int64_t ordinal);

struct ReusableChunk {
  std::string output;
  std::string model;
};
// The newest complete request of any conversion with that hash and stage and some output.
CoreResult<std::optional<ReusableChunk>> find_reusable_chunk(store::Connection& c,
                                                             std::string_view input_hash,
                                                             store::ChunkStage stage);

}  // namespace qm::services
