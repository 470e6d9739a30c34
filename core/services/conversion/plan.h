#pragma once
// The plan of a conversion run: its material measured against what one request to the chosen
// model may carry, flat (one request) or hierarchical (parts condensed first, then merged),
// and what the preview shows of it. Nothing here writes to the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/destination.h"
#include "services/conversion/material.h"
#include "services/conversion/scope.h"
#include "store/connection.h"

namespace qm::services {

// The options with what the chosen connection allows.
struct ResolvedConversionOptions {
  ConversionOptions options;
  std::string model;           // as stored; trimmed by the plan
  uint32_t input_tokens = 0;   // what one request may spend on its input
  uint32_t output_tokens = 0;  // the reply limit of one request
};

struct ConversionPlan {
  ConversionMaterial material;
  // Thoughts of the source contexts changed since the notebook being updated last took them in.
  std::optional<int64_t> changed_since;
  std::vector<Unit> units;                  // what the requests carry
  std::vector<std::vector<uint64_t>> maps;  // per condensing request, positions in `units`
  uint64_t item_cap = 0;
  uint64_t budget_chars = 0;
  int64_t estimated_tokens = 0;
  uint64_t requests = 1;
  bool hierarchical = false;
};

struct ConversionPreview {
  std::string context_id;
  std::string context_title;
  std::string connection_id;
  std::string provider;
  std::string endpoint;
  store::AiReach reach = store::AiReach::Remote;
  std::string model;
  uint32_t budget_tokens = 0;
  uint32_t output_tokens = 0;
  int64_t thoughts = 0;
  int64_t answers = 0;
  int64_t notes = 0;
  int64_t references = 0;
  std::vector<ContextQuestion> questions;
  std::vector<MaterialContext> contexts;
  std::vector<ConversionNotebook> notebooks;
  std::vector<LeftOut> left_out;
  int64_t estimated_tokens = 0;
  bool hierarchical = false;
  uint64_t requests = 1;
  int64_t unanswered = 0;
  bool ready = false;  // nothing unanswered and something besides answers to send
  std::vector<ThoughtBranch> branches;
  std::optional<TargetNotebookSummary> target;
  std::optional<int64_t> changed_since;
};

// Invalid "choose a model" for a blank model, before anything is read; then the failures of
// gathering and rendering the material unchanged, and Invalid when the model leaves too little
// room (see material_room).
CoreResult<ConversionPlan> conversion_budget(store::Connection& c,
                                             const ResolvedConversionOptions& resolved,
                                             const AiDestination& destination);

ConversionPreview build_conversion_preview(const ConversionPlan& plan,
                                           const ResolvedConversionOptions& resolved,
                                           const AiDestination& destination);

// The Scope (version 2) a started conversion keeps of its plan; the plan's material is moved.
Scope plan_scope(ConversionPlan&& plan, const ResolvedConversionOptions& resolved);

// The preview object, keys in the order of the record; absent values as null.
void write_conversion_preview(json::Writer& w, const ConversionPreview& p);

}  // namespace qm::services
