#pragma once
// What the request task needs of the conversion itself: its record and status, its checks, and
// the planning of each next request. The conversion layer implements it; the gateway is built
// with one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/connection.h"
#include "ai/conversion_events.h"
#include "base/core_error.h"
#include "services/conversion/request_keys.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::ai {

struct ConversionRecord {
  std::string status;  // "running", "review", ... as stored
  std::string requested_model;
  uint32_t output_tokens = 0;  // the Scope's, the request's max_tokens
};

// An item a prompt reads, as the manifest and the input hash name it.
using PromptItem = services::PromptSource;

struct PlannedRequest {
  ChunkStage stage = ChunkStage::Map;
  int64_t level = 0;
  int64_t ordinal = 0;
  std::string members;              // the Members JSON
  std::vector<std::string> chunks;  // the member chunk ids
  std::string system;
  std::string material;
  std::vector<PromptItem> items;
};

struct PlanStep {
  enum class Kind : uint8_t { Request, CannotCondense, SourceChanged };
  Kind kind = Kind::Request;
  PlannedRequest request;
  std::string message;  // CannotCondense
};

class ConversionStage {
 public:
  virtual ~ConversionStage() = default;

  // None when it may run, a reason code when not, or the error of the check.
  virtual CoreResult<std::optional<std::string>> check_may_run(store::Store& store,
                                                               const std::string& id,
                                                               const Destination& d) = 0;
  // Every running conversion (only `id` when given) and its streaming rows stopped with the
  // reason, recording the changes.
  virtual CoreStatus stop_running(store::Tx& tx, const std::optional<std::string>& id,
                                  std::string_view reason) = 0;

  virtual CoreResult<ConversionRecord> load(store::Tx& tx, const std::string& id) = 0;
  // A destination the conversion was not started with is an error.
  virtual CoreStatus check_destination(store::Tx& tx, const std::string& id,
                                       const Destination& d) = 0;
  virtual CoreResult<std::optional<std::string>> stop_reason(store::Tx& tx, const std::string& id,
                                                             const Destination& d) = 0;
  // The next request, from the rows written so far.
  virtual CoreResult<PlanStep> plan_next(store::Tx& tx, const std::string& id) = 0;

  virtual CoreStatus set_status(store::Tx& tx, const std::string& id, std::string_view status,
                                std::string_view reason, std::string_view error) = 0;
  virtual CoreStatus touch(store::Tx& tx, const std::string& id) = 0;
  // The write request's reply into the draft; a message when the reply held no notebook.
  virtual CoreResult<std::optional<std::string>> validate_reply(store::Tx& tx,
                                                                const std::string& id,
                                                                const std::string& row_id) = 0;
  // "an {} must say who it is" and the like; ok when the actor may write.
  virtual CoreStatus check_actor(store::ActorKind kind, std::string_view identity) = 0;
};

}  // namespace qm::ai
