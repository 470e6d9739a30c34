#pragma once
// The draft of a conversion or of an AI client's proposal as the review shows it: derived on
// every load from the stored rows and the vault's current state; loading writes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/proposal_source.h"
#include "services/conversion/source_view.h"
#include "services/notebooks/proposals.h"
#include "store/connection.h"

namespace qm::services {

// One request of a conversion (a row of synthesis_chunks) as the draft and the request task
// read it.
struct ChunkRow {
  std::string id;
  store::ChunkStage stage = store::ChunkStage::Map;
  int64_t level = 0;
  int64_t ordinal = 0;
  int64_t attempt = 1;
  std::string members;
  std::string output;
  store::ChunkStatus status = store::ChunkStatus::Pending;
  std::string model;
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
  std::string input_hash;
};

struct DraftSection {
  std::string id;
  std::optional<std::string> parent_id;
  int64_t depth = 0;
  bool placed = false;
  int64_t position = 0;
  std::string title;
  std::string body;
  std::optional<std::string> edited_title;
  std::optional<std::string> edited_body;
  bool included = true;
  std::vector<SourceView> sources;
  std::vector<Finding> findings;
  std::string op;
  std::optional<std::string> target_note_id;
  std::optional<std::string> target_title;
  std::optional<std::string> current_body;
  bool replaces_your_edits = false;
  bool diff_accepted = false;
  bool stale = false;
};

struct DraftContext {
  std::string context_id;
  std::string title;
  Standing standing = Standing::Converted;
};

struct DraftProposal {
  std::string client;
  bool unread = false;
  bool archived = false;
  std::vector<ProposalContextRef> contexts;
  std::optional<std::string> notebook_id;
};

struct ConversionDraft {
  Conversion conversion;
  std::string context_title;
  std::vector<std::string> models;
  bool hierarchical = false;
  int64_t done = 0;
  int64_t planned = 0;
  std::optional<std::string> stage;
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
  std::vector<DraftSection> sections;
  std::vector<Finding> findings;
  std::vector<DraftContext> contexts;
  std::vector<LeftOut> left_out;
  bool resumable = false;  // stopped or failed
  bool updates = false;    // the scope names a target notebook
  std::optional<std::string> proposed_by;
  std::optional<DraftProposal> proposal;
};

// The conversion's requests by level, ordinal and attempt; an unknown stage or status fails.
CoreResult<std::vector<ChunkRow>> load_conversion_chunks(store::Connection& c,
                                                         std::string_view generation_id);

// Whether the findings text reads as a list holding a "replaces_your_edits" finding; a text
// that does not read counts as none.
bool has_replaces_your_edits(std::string_view findings_text);
// sha256_hex of the base hash, the effective title and the effective body joined by zero bytes:
// what an accepted replacement is bound to, so that any later edit withdraws the acceptance.
std::string replacement_diff_hash(std::string_view base_hash, std::string_view title,
                                  std::string_view body);

CoreResult<ConversionDraft> load_conversion_draft(store::Connection& c, const Conversion& g);

void write_conversion_draft(json::Writer& w, const ConversionDraft& d);

}  // namespace qm::services
