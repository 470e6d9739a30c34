// The OpenAI Responses API, streamed.
#include "ai/reply_status.h"
#include "json/json.h"

namespace qm::ai {

namespace {

constexpr const char* kName = "OpenAI";

// The error object's "code" (empty when it is not text) and "type".
std::optional<AiErrorKind> openai_error_kind(const std::string& code, const std::string& type) {
  for (const char* c : {"organization_spend_limit_exceeded", "organization_usage_limit_exceeded",
                        "billing_hard_limit_reached", "project_spend_limit_exceeded",
                        "credit_balance_exhausted", "insufficient_quota"}) {
    if (code == c) return AiErrorKind::SpendCap;
  }
  // Looks at the type as well, so an exhausted quota is recognised even when the code is missing
  // or unknown.
  if (type == "insufficient_quota") return AiErrorKind::SpendCap;
  if (code == "slow_down" || code == "rate_limit_exceeded") return AiErrorKind::RateLimited;
  if (code == "invalid_prompt" || code == "model_not_found") return AiErrorKind::BadRequest;
  if (code == "invalid_api_key") return AiErrorKind::Auth;
  if (code == "server_is_overloaded") return AiErrorKind::Overloaded;
  if (code == "context_length_exceeded") return AiErrorKind::TooLarge;
  // No guess is made for unknown words: each caller supplies its own fallback, which differs
  // between a 400 status and a streamed error.
  return std::nullopt;
}

// Combines the HTTP status with the error body. For some statuses the number alone decides; for
// 429 and most other 4xx ones the body can refine the kind. The last two parameters are not needed
// here.
AiErrorKind openai_status(long status, const nlohmann::json& error, const std::string&, bool) {
  auto code = openai_error_kind(text_member(error, "code").value_or(""),
                                text_member(error, "type").value_or(""));
  switch (status) {
    case 400:
      // A 400 whose code is "context_length_exceeded" thus becomes TooLarge, while one without a
      // known code stays BadRequest.
      return code.value_or(AiErrorKind::BadRequest);
    case 401:
      return AiErrorKind::Auth;
    case 402:
      return AiErrorKind::ProviderError;
    case 403:
      return AiErrorKind::Permission;
    case 413:
      return AiErrorKind::TooLarge;
    case 429:
      // Status 429 covers more than going too fast. "insufficient_quota" gives SpendCap and
      // "server_is_overloaded" gives Overloaded; any other code, known or not, is treated as
      // RateLimited.
      if (code == AiErrorKind::SpendCap || code == AiErrorKind::Overloaded) return *code;
      return AiErrorKind::RateLimited;
    case 503:
      return AiErrorKind::Overloaded;
    case 529:
      return AiErrorKind::ProviderError;
    default:
      // A 404 with "model_not_found" lands here and gives BadRequest. Statuses outside the 4xx
      // range that have no case of their own become ProviderError.
      if (status >= 400 && status <= 499) return code.value_or(AiErrorKind::BadRequest);
      return AiErrorKind::ProviderError;
  }
}

// Turns the stream's JSON events into reply events. The base class delivers each event to handle,
// which pushes the results and calls finish once an event closes the reply.
class ResponsesReader final : public EventStreamReader {
 public:
  using EventStreamReader::EventStreamReader;

 private:
  // Reports the model and token counts carried by a response object. It runs on the created event
  // and again on the closing ones, so consumers can receive these values more than once.
  void snapshot(std::optional<sj::Element> response) {
    if (!response) return;
    if (auto model = sj::text(*response, "model")) push(ReplyEvent::model(*model));
    auto usage = sj::member(*response, "usage");
    if (!usage) return;
    auto in = sj::i64(*usage, "input_tokens");
    auto out = sj::i64(*usage, "output_tokens");
    // One count is enough to report; the other is then passed as none rather than as zero.
    if (in || out) push(ReplyEvent::usage(in, out));
  }
  // Accepts a missing error object or missing members: with neither code nor message the result is
  // a ProviderError reading "OpenAI reported: an error". It always finishes the reply.
  void error_event(std::optional<sj::Element> error) {
    std::optional<std::string> message, code, type;
    if (error) {
      message = sj::text(*error, "message");
      code = sj::text(*error, "code");
      type = sj::text(*error, "type");
    }
    push(new_ai_error(openai_error_kind(code.value_or(""), type.value_or(""))
                          .value_or(AiErrorKind::ProviderError),
                      "OpenAI reported: " + message.value_or("an error")));
    finish();
  }
  void text_delta(sj::Element data) {
    auto delta = sj::text(data, "delta");
    // Empty deltas are dropped, so each chunk that is pushed carries text.
    if (delta && !delta->empty()) push(ReplyEvent::chunk(std::move(*delta)));
  }

  void handle(const std::string& event_name, sj::Element data) override {
    // The type inside the data wins over the event's name, which is used only when the data has no
    // text member "type". Types not listed below are ignored.
    std::string type = sj::text(data, "type").value_or(event_name);
    auto response = sj::member(data, "response");
    if (type == "error") {
      auto e = sj::member(data, "error");
      // The details may sit in a nested "error" object or directly in the event, so the event
      // itself is searched when there is no such object.
      error_event(e && e->is_object() ? e : std::optional<sj::Element>(data));
    } else if (type == "response.created") {
      snapshot(response);
    } else if (type == "response.output_text.delta") {
      text_delta(data);
    } else if (type == "response.refusal.delta") {
      // Refusal text is passed on like ordinary text, and the flag is kept because the closing
      // event is where the refusal gets reported.
      refused_ = true;
      text_delta(data);
    } else if (type == "response.completed") {
      // Pushed before the end event, so the final token counts reach the consumer ahead of the end
      // of the reply.
      snapshot(response);
      push(ReplyEvent::end(refused_ ? "refusal" : "end_turn", refused_));
      finish();
    } else if (type == "response.incomplete") {
      snapshot(response);
      auto details = response ? sj::member(*response, "incomplete_details") : std::nullopt;
      auto reason = details ? sj::text(*details, "reason") : std::nullopt;
      // Reaching the token limit is a normal end with a cut-off text; any other reason, or none,
      // is reported as an error. An empty optional compares unequal here, so a missing reason
      // takes the error branch.
      if (reason == "max_output_tokens") {
        push(ReplyEvent::end("max_tokens", refused_));
      } else {
        push(new_ai_error(AiErrorKind::ProviderError,
                          "OpenAI ended the reply early: " + reason.value_or("no reason given")));
      }
      finish();
    } else if (type == "response.failed") {
      snapshot(response);
      error_event(response ? sj::member(*response, "error") : std::nullopt);
    }
  }

  // Set by the first refusal delta and not cleared again, since one reader serves one reply.
  bool refused_ = false;
};

class OpenAiProvider final : public HostedProvider {
 public:
  explicit OpenAiProvider(std::string base) : HostedProvider(std::move(base), "OpenAI") {}

  std::string_view kind() const override { return "openai"; }
  uint32_t assumed_context() const override { return 128000; }

  // Failures found before sending come back as a PendingReply that has already failed, so the
  // caller handles them in the same way as failures during the stream.
  std::unique_ptr<PendingReply> stream_reply(const AiRequest& req, const std::string* key,
                                             uint32_t max_tokens) const override {
    if (auto bad = check_address(req.destination)) return failed_reply(std::move(*bad));
    // Tested before the headers are built, so that a missing key is reported as an Auth error with
    // a clear text.
    if (!key) return failed_reply(new_ai_error(AiErrorKind::Auth, "there is no key to send"));
    auto headers = bearer_headers(key);
    if (!headers.ok()) return failed_reply(std::move(headers).error());
    json::Writer w;
    w.begin_object().field("model", req.model).field("instructions", req.instructions);
    w.key("input").begin_array();
    for (const ChatMessage& m : req.messages) {
      w.begin_object().field("role", chat_role_name(m.role)).field("content", m.text).end_object();
    }
    // The token limit is raised to at least 16: a max_tokens of 5 is sent as 16, while 4000 is
    // sent unchanged. With "stream" true the answer arrives as the events that ResponsesReader
    // understands.
    w.end_array()
        .key("max_output_tokens")
        .uint64(max_tokens < 16 ? 16 : max_tokens)
        .field("stream", true)
        .field("store", false)
        .end_object();
    HttpRequest http;
    http.method = "POST";
    http.url = base_ + "/v1/responses";
    http.headers = std::move(headers).value();
    http.body = w.take();
    // The reach decides which protocols and proxies the HTTP client allows, so it has to come from
    // the same destination that was checked above.
    http.reach = req.destination.endpoint_reach;
    // A copy of its own, captured by value below, because the reader is created later, when the
    // request object may no longer exist.
    std::string endpoint = req.destination.endpoint;
    return send_streamed(http, kName, endpoint, key, openai_status,
                         [endpoint](std::unique_ptr<HttpExchange> x) {
                           return std::make_unique<ResponsesReader>(std::move(x), kName, endpoint);
                         });
  }

  // Fetches the list in one plain GET, the default method of HttpRequest. The caller's deadline
  // and the error to give when it passes are handed through to get_json.
  Result<std::vector<ModelInfo>, AiError> list_models(const Destination& d, const std::string* key,
                                                      Clock::time_point deadline,
                                                      const AiError& on_deadline) const override {
    if (!key) return make_err(new_ai_error(AiErrorKind::Auth, "there is no key to send"));
    if (auto bad = check_address(d)) return make_err(std::move(*bad));
    QM_TRY_ASSIGN(auto headers, bearer_headers(key));
    HttpRequest http;
    http.url = base_ + "/v1/models";
    http.headers = std::move(headers);
    http.reach = d.endpoint_reach;
    QM_TRY_ASSIGN(nlohmann::json body, get_json(http, kName, d.endpoint, key, openai_status,
                                                2097152, deadline, on_deadline));
    const nlohmann::json* data = member(body, "data");
    // A body that is valid JSON but has no "data" array is an error, whereas an empty array gives
    // an empty list.
    if (!data || !data->is_array()) return make_err(unreadable_model_list());
    std::vector<ModelInfo> models;
    for (const auto& m : *data) {
      // Entries without a text "id" are skipped instead of failing the whole list. The id is used
      // for both of the first two fields, and the remaining two stay empty.
      if (auto id = text_member(m, "id")) models.push_back({*id, *id, std::nullopt, std::nullopt});
    }
    sort_models(models);
    return models;
  }
};

}  // namespace

// The class is local to this source, so callers can hold the provider only through the Provider
// interface, as a const object.
std::shared_ptr<const Provider> make_openai_provider(std::string base) {
  return std::make_shared<OpenAiProvider>(std::move(base));
}

}  // namespace qm::ai
