/*
 * Derives the identity of a model request and looks up earlier requests by it. The hash made from
 * the prompt, destination and source revisions is the value that the reuse query compares with the
 * stored input_hash, so a change to how the key is built stops earlier results from matching. The
 * rest writes JSON for the record and numbers attempts; the database is only read here.
 */
#include "services/conversion/request_keys.h"

#include "store/tx.h"

namespace qm::services {

InputHash chunk_input_hash(std::string_view provider, std::string_view endpoint,
                           std::string_view requested_model, std::string_view system,
                           std::string_view material, std::span<const PromptSource> sources) {
  InputHash h;
  std::string prompt;
  prompt.reserve(system.size() + 1 + material.size());
  // The NUL marks where the system text ends. Without it "ab" with "c" and "a" with "bc" would
  // give the same hash.
  prompt.append(system).push_back('\0');
  prompt.append(material);
  h.prompt_sha256 = store::sha256_hex(prompt);
  std::string key = std::string(kPromptVersion) + "|" + std::string(provider) + "|" +
                    std::string(endpoint) + "|" + std::string(requested_model) + "|" +
                    h.prompt_sha256;
  for (const PromptSource& s : sources) {
    // The order of the sources counts, and a new rev changes the key even when the prompt text is
    // the same.
    key += "|" + s.source + ":" + s.id + ":" + std::to_string(s.rev);
  }
  h.input_hash = store::sha256_hex(key);
  return h;
}

void write_manifest_items(json::Writer& w, std::span<const PromptSource> sources) {
  w.begin_array();
  for (const PromptSource& s : sources) {
    w.begin_object().field("id", s.id).field("rev", s.rev).field("source", s.source).end_object();
  }
  w.end_array();
}

std::string write_members(std::span<const uint64_t> units, std::span<const std::string> chunks) {
  json::Writer w;
  w.begin_object().key("units").begin_array();
  for (uint64_t u : units) w.uint64(u);
  w.end_array().key("chunks").begin_array();
  for (const std::string& c : chunks) w.string(c);
  w.end_array().end_object();
  return w.take();
}

CoreResult<int64_t> next_chunk_attempt(store::Connection& c, std::string_view conversion_id,
                                       store::ChunkStage stage, int64_t level, int64_t ordinal) {
  // MAX over no rows is NULL, which COALESCE turns into 0, so the first attempt is 1; after
  // attempts 1 and 3 the next is 4. Nothing is reserved: two callers that ask before either has
  // recorded its row get the same number.
  return store::query_i64(c,
                          "SELECT COALESCE(MAX(attempt), 0) + 1 FROM synthesis_chunks WHERE "
                          "generation_id = ?1 AND stage = ?2 AND level = ?3 AND ordinal = ?4",
                          {std::string(conversion_id), store::code_param(stage), level, ordinal});
}

CoreResult<std::optional<ReusableChunk>> find_reusable_chunk(store::Connection& c,
                                                             std::string_view input_hash,
                                                             store::ChunkStage stage) {
  // The rowid decides between rows created at the same time.
  return store::query_opt_row(
      c,
      "SELECT output, model FROM synthesis_chunks WHERE input_hash = ?1 AND stage = ?2 AND "
      "status = 'complete' AND output <> '' ORDER BY created_at DESC, rowid DESC LIMIT 1",
      {std::string(input_hash), store::code_param(stage)},
      [](const store::Statement& st) -> CoreResult<ReusableChunk> {
        ReusableChunk r;
        QM_TRY_ASSIGN(r.output, st.text(0));
        QM_TRY_ASSIGN(r.model, st.text(1));
        return r;
      });
}

}  // namespace qm::services
