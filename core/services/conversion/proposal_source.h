#pragma once
// What a proposed section cites (its sources) and what the program noticed about a section or a
// whole draft (its findings), as kept in the JSON list columns `sources` and `findings`.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/record_json.h"

namespace qm::services {

struct ProposalSource {
  std::string tag;  // as the model cited it; empty for an AI client's proposal
  std::string source_type;
  std::string id;
  int64_t rev = 0;
  std::vector<std::string> contexts;
};

struct Finding {
  std::string kind;
  std::string message;
};

inline constexpr std::string_view kReplacesYourEdits = "replaces_your_edits";

// A `sources` or `findings` column: one JSON array of the records; the Json error otherwise.
CoreResult<std::vector<ProposalSource>> parse_proposal_sources(std::string_view text);
CoreResult<std::vector<Finding>> parse_findings(std::string_view text);

// The arrays [{"tag", "source_type", "id", "rev", "contexts"}] and [{"kind", "message"}].
void write_sources(json::Writer& w, const std::vector<ProposalSource>& list);
void write_findings(json::Writer& w, const std::vector<Finding>& list);
std::string sources_json(const std::vector<ProposalSource>& list);
std::string findings_json(const std::vector<Finding>& list);

record_json::Decoded<void> read_value(const json::Value& v, ProposalSource& out);
record_json::Decoded<void> read_value(const json::Value& v, Finding& out);

}  // namespace qm::services
