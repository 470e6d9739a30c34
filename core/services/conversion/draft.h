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
#include "services/conversion/source_view.h"
#include "services/notebooks/proposals.h"
#include "store/connection.h"

namespace qm::services {

struct Finding {
  std::string kind;
  std::string message;
};

struct LeftOut {
  std::string what;
  std::string reason;
  int64_t count = 0;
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
  std::string standing;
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
  bool updates = false;
  std::optional<DraftProposal> proposal;
};

// A `findings` column; a text that is not a list of findings is the JSON error.
CoreResult<std::vector<Finding>> parse_findings(std::string_view text);
bool has_replaces_your_edits(std::string_view findings_text);
std::string replacement_diff_hash(std::string_view base_hash, std::string_view title,
                                  std::string_view body);

CoreResult<ConversionDraft> load_conversion_draft(store::Connection& c, const Conversion& g);

void write_conversion_draft(json::Writer& w, const ConversionDraft& d);

}  // namespace qm::services
