#pragma once
// Whether a conversion may send its material where it goes, go on, or be resumed: read from
// the vault on the caller's connection, inside the caller's transaction. The checks only read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/destination.h"
#include "store/connection.h"

namespace qm::services {

// The reasons a running conversion stops on its own, as stored in `stop_reason`.
inline constexpr const char* kStopContextDeleted = "context_deleted";
inline constexpr const char* kStopContextArchived = "context_archived";
inline constexpr const char* kStopAiDisabled = "ai_disabled";
inline constexpr const char* kStopDestinationWithdrawn = "destination_withdrawn";
inline constexpr const char* kStopContextUnavailable = "context_unavailable";
inline constexpr const char* kStopPermissionChanged = "permission_changed";
inline constexpr const char* kStopSourceChanged = "source_changed";

inline constexpr const char* kOtherDestination =
    "this conversion was started for another connection or address; it can only go on with the "
    "same one";
inline constexpr const char* kOnlyStoppedResumes =
    "only a stopped or failed conversion can be resumed";
inline constexpr const char* kSourcesMovedSince =
    "thoughts or notes this conversion reads were deleted or moved since: start a new conversion";

// One context and one destination.
struct ContextAvailability {
  bool deleted = false;
  bool archived = false;
  bool ai_enabled = false;  // no setting means off
  bool granted = false;     // a live grant matches the destination exactly
};

// The context a check let through, with the destination it may send to.
struct AllowedContext {
  std::string context_id;
  AiDestination destination;
};

struct QuestionNotebook {
  std::string id;
  std::string title;
  int64_t notes = 0;
};

// A question about another context to answer before a conversion may carry its material.
struct ContextQuestion {
  std::string context_id;
  std::string title;
  std::optional<std::string> folder;  // the folder's name
  std::vector<QuestionNotebook> notebooks;
  int64_t items = 0;
  int64_t chars = 0;
  int64_t estimated_tokens = 0;
  std::optional<store::ContextAnswer> answer;
  bool chosen = false;
};

// Invalid kOtherDestination unless connection, provider, endpoint (byte for byte) and reach are
// the ones the conversion was started with; a conversion without a recorded reach never matches.
CoreStatus check_same_destination(const Conversion& g, const AiDestination& d);

// NotFound "context {id}" when no row has the id (deleted rows are found).
CoreResult<ContextAvailability> context_availability(store::Connection& c,
                                                     std::string_view context_id,
                                                     const AiDestination& d);

// Deleted, archived, AI off (AiUnavailable) or no matching grant (AiNotAllowed), in that order.
CoreResult<AllowedContext> check_ai_allowed_for_context(store::Connection& c,
                                                        std::string_view context_id,
                                                        const AiDestination& d);

// None while the conversion may go on, else the first reason that holds.
CoreResult<std::optional<std::string>> conversion_stop_reason(store::Connection& c,
                                                              const Conversion& g,
                                                              const AiDestination& d);
// None, kStopContextUnavailable or kStopPermissionChanged for another context of the scope.
CoreResult<std::optional<std::string>> other_context_reason(store::Connection& c,
                                                            std::string_view generation_id,
                                                            std::string_view context_id,
                                                            const AiDestination& d);
// Whether a thought, note or reference of the scope is gone or moved, or its target notebook
// deleted. An edit in place is not a change.
CoreResult<bool> sources_changed(store::Connection& c, const Conversion& g);

// The questions to ask again before a stopped or failed conversion goes on, or why it cannot.
CoreResult<std::vector<ContextQuestion>> check_conversion_resumable(store::Connection& c,
                                                                    const Conversion& g,
                                                                    const AiDestination& d);

// The title of the context row, in any state; none without a row.
CoreResult<std::optional<std::string>> context_title(store::Connection& c,
                                                     std::string_view context_id);

// [{"id", "notes", "title"}] in list order: a built value, keys in byte order as in the rest of
// the answer's record.
json::Value question_notebooks_value(const std::vector<QuestionNotebook>& notebooks);

// {context_id, title, folder, notebooks [{id, title, notes}], items, chars, estimated_tokens,
// answer, chosen}
void write_context_question(json::Writer& w, const ContextQuestion& q);

}  // namespace qm::services
