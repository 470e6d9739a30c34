#pragma once
// What the three providers share around a request: the header sets, the reading of a failed
// reply into an AiError, the pending reply that turns an accepted response into its reader, and
// the GET of a JSON document (model lists).
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/event_stream.h"
#include "ai/http_client.h"
#include "ai/provider.h"
#include "ai/saved_key.h"

namespace qm::ai {

// The kind of a failed reply by its status, the body's "error" member (null when none), its
// message (empty when none) and whether a Retry-After came.
using StatusTable = std::function<AiErrorKind(long status, const nlohmann::json& error,
                                              const std::string& message, bool retry_after)>;

// Whether the text can travel as a header value (visible ASCII, spaces and tabs).
bool valid_header_value(std::string_view v);
// Content-Type and, with a key, Authorization "Bearer {key}"; auth "the key cannot be sent".
Result<std::vector<std::string>, AiError> bearer_headers(const std::string* key);

// A Retry-After value in seconds (fractions to the nanosecond), or none.
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value);

inline constexpr size_t kErrorBodyLimit = 65536;

// Ready with an error, or with nothing when the status is 200.
PollState check_reply_status(HttpExchange& x, std::string_view name, const std::string* key,
                             const StatusTable& table, Clock::time_point until, std::string& body,
                             std::optional<AiError>& out);

using ReaderFactory =
    std::function<std::unique_ptr<ReplyStream>(std::unique_ptr<HttpExchange> exchange)>;

// Starts the exchange and hands the accepted response to the reader.
std::unique_ptr<PendingReply> send_streamed(const HttpRequest& request, std::string name,
                                            std::string endpoint, const std::string* key,
                                            StatusTable table, ReaderFactory reader);

// GET of a JSON document of at most `limit` bytes; transport failures cleaned with the key;
// "the list of models could not be read" for what is not JSON.
Result<nlohmann::json, AiError> get_json(const HttpRequest& request, std::string_view name,
                                         std::string_view endpoint, const std::string* key,
                                         const StatusTable& table, size_t limit,
                                         Clock::time_point deadline, const AiError& on_deadline);

AiError unreadable_model_list();

// Helpers over parsed JSON.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key);
std::optional<std::string> text_member(const nlohmann::json& j, std::string_view key);
std::optional<int64_t> i64_member(const nlohmann::json& j, std::string_view key);
// An integer from 1 to 4294967295.
std::optional<uint32_t> size_member(const nlohmann::json& j, std::string_view key);

// Sorted by id byte for byte, equal ids keeping their order.
void sort_models(std::vector<ModelInfo>& models);

}  // namespace qm::ai
