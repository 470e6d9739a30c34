// The Anthropic Messages API, streamed; its model list page by page.
#include <cstdio>

#include "ai/reply_status.h"
#include "ai/url.h"
#include "json/json.h"

namespace qm::ai {

namespace {

constexpr const char* kName = "Anthropic";
constexpr const char* kVersion = "2026-10-21";
// With 100 models asked for per page, 20 pages give up to 2000 models. The cap ends the loop even
// if the server goes on reporting more.
constexpr int kMaxModelPages = 20;

std::string error_code_of(const nlohmann::json& error) {
  const nlohmann::json* details = member(error, "details");
  return details ? text_member(*details, "error_code").value_or("") : "";
}

// Passed as a callback for both the streamed reply and the model list, so a status means the same
// kind in either.
AiErrorKind anthropic_status(long status, const nlohmann::json& error, const std::string& message,
                             bool retry_after) {
  switch (status) {
    case 400:
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      return message.rfind("prompt is too long", 0) == 0 ? AiErrorKind::TooLarge
                                                         : AiErrorKind::BadRequest;
    case 401:
      return AiErrorKind::Auth;
    // 402 needs its own case, because the range test under default would make it BadRequest.
    case 402:
      return AiErrorKind::ProviderError;
    case 403:
      return AiErrorKind::Permission;
    case 413:
      return AiErrorKind::TooLarge;
    case 429:
      // A spend limit also arrives as 429. It counts as SpendCap only when no retry time came with
      // it; with one, the error stays RateLimited.
      return error_code_of(error) == "enforced_spend_limit_reached" && !retry_after
                 ? AiErrorKind::SpendCap
                 : AiErrorKind::RateLimited;
    case 503:
      return AiErrorKind::ProviderError;
    case 529:
      return AiErrorKind::Overloaded;
    default:
      if (status >= 400 && status <= 499) return AiErrorKind::BadRequest;
      return AiErrorKind::ProviderError;
  }
}

// For errors reported inside a stream, where no HTTP status tells the kind. The code is tested
// before the type, so a spend limit sent with type "rate_limit_error" gives SpendCap and not
// RateLimited.
AiErrorKind error_event_kind(const std::string& error_code, const std::string& type) {
  if (error_code == "enforced_spend_limit_reached") return AiErrorKind::SpendCap;
  if (type == "overloaded_error") return AiErrorKind::Overloaded;
  if (type == "rate_limit_error") return AiErrorKind::RateLimited;
  if (type == "permission_error") return AiErrorKind::Permission;
  if (type == "request_too_large") return AiErrorKind::TooLarge;
  if (type == "authentication_error") return AiErrorKind::Auth;
  if (type == "invalid_request_error") return AiErrorKind::BadRequest;
  return AiErrorKind::ProviderError;
}

// Turns the Messages stream into reply events: the model and input count from message_start, text
// from the content blocks, the stop reason and output count from message_delta, and the end at
// message_stop. Event types without a branch in handle are ignored.
class MessagesReader final : public EventStreamReader {
 public:
  using EventStreamReader::EventStreamReader;

 private:
  void usage(std::optional<sj::Element> u, bool with_output) {
    if (!u) return;
    std::optional<int64_t> in;
    // The API counts cached tokens apart from input_tokens, so the three are added: 10 plus 200
    // written to the cache plus 3000 read from it gives 3210. Without input_tokens the sum stays
    // unset, even when cache counts are there.
    if (auto base = sj::i64(*u, "input_tokens")) {
      in = *base + sj::i64(*u, "cache_creation_input_tokens").value_or(0) +
           sj::i64(*u, "cache_read_input_tokens").value_or(0);
    }
    std::optional<int64_t> out = with_output ? sj::i64(*u, "output_tokens") : std::nullopt;
    if (in || out) push(ReplyEvent::usage(in, out));
  }
  // A block start and a delta both keep their words under "text" but name their type differently,
  // so the caller passes the type it expects. A block of another type, or of none, adds nothing to
  // the reply.
  void text_of(std::optional<sj::Element> block, const char* type) {
    if (!block || sj::text(*block, "type") != type) return;
    auto text = sj::text(*block, "text");
    if (text && !text->empty()) push(ReplyEvent::chunk(std::move(*text)));
  }

  void handle(const std::string& event_name, sj::Element data) override {
    std::string type = sj::text(data, "type").value_or(event_name);
    if (type == "message_start") {
      auto message = sj::member(data, "message");
      if (!message) return;
      if (auto model = sj::text(*message, "model")) push(ReplyEvent::model(*model));
      // The output count is not final at this point, so it is left for message_delta to report.
      usage(sj::member(*message, "usage"), false);
    } else if (type == "message_delta") {
      if (auto delta = sj::member(data, "delta")) {
        // message_stop carries no reason of its own, so this one is kept until then.
        if (auto reason = sj::text(*delta, "stop_reason")) stop_reason_ = *reason;
      }
      usage(sj::member(data, "usage"), true);
    } else if (type == "content_block_start") {
      text_of(sj::member(data, "content_block"), "text");
    } else if (type == "content_block_delta") {
      text_of(sj::member(data, "delta"), "text_delta");
    } else if (type == "message_stop") {
      // Must be read before the next line moves the string away; the clear after it puts the
      // member back into a known state.
      bool refused = stop_reason_ == "refusal";
      push(ReplyEvent::end(std::move(stop_reason_), refused));
      stop_reason_.clear();
      finish();
    } else if (type == "error") {
      auto error = sj::member(data, "error");
      std::optional<std::string> message, code, kind;
      if (error) {
        message = sj::text(*error, "message");
        kind = sj::text(*error, "type");
        if (auto details = sj::member(*error, "details")) code = sj::text(*details, "error_code");
      }
      push(new_ai_error(error_event_kind(code.value_or(""), kind.value_or("")),
                        "Anthropic reported: " + message.value_or("an error")));
      finish();
    }
  }

  std::string stop_reason_;
};

// x-api-key, the version and the content type.
Result<std::vector<std::string>, AiError> anthropic_headers(const std::string& key) {
  // A key that cannot stand in a header is turned down before any request is built, and the
  // message does not quote it.
  if (!valid_header_value(key)) {
    return make_err(new_ai_error(AiErrorKind::Auth, "the key cannot be sent"));
  }
  return std::vector<std::string>{"x-api-key: " + key,
                                  std::string("anthropic-version: ") + kVersion,
                                  "Content-Type: application/json"};
}

// Form encoding byte by byte, for the page cursor in the model list's query: "a b/é" becomes
// "a+b%2F%C3%A9".
std::string form_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // The percent sign, two hex digits and the ending zero fill the four bytes exactly. The loop
      // variable is unsigned, so a byte above 0x7F cannot widen to a negative number and print
      // more digits.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class AnthropicProvider final : public HostedProvider {
 public:
  explicit AnthropicProvider(std::string base) : HostedProvider(std::move(base), "Anthropic") {}

  std::string_view kind() const override { return "anthropic"; }
  uint32_t assumed_context() const override { return 4096; }

  std::unique_ptr<PendingReply> stream_reply(const AiRequest& req, const std::string* key,
                                             uint32_t max_tokens) const override {
    // Checked before the key is put into a header: the request goes to base_, which has to be the
    // address the destination names.
    if (auto bad = check_address(req.destination)) return failed_reply(std::move(*bad));
    if (!key) return failed_reply(new_ai_error(AiErrorKind::Auth, "there is no key to send"));
    auto headers = anthropic_headers(*key);
    if (!headers.ok()) return failed_reply(std::move(headers).error());
    // This API takes the instructions as a top-level "system" field, not as a message in the list.
    json::Writer w;
    w.begin_object()
        .field("model", req.model)
        .key("max_tokens")
        .uint64(max_tokens)
        .field("system", req.instructions);
    w.key("messages").begin_array();
    for (const ChatMessage& m : req.messages) {
      w.begin_object().field("role", chat_role_name(m.role)).field("content", m.text).end_object();
    }
    w.end_array().field("stream", true).end_object();
    HttpRequest http;
    http.method = "POST";
    http.url = base_ + "/v1/messages";
    http.headers = std::move(headers).value();
    http.body = w.take();
    http.reach = req.destination.endpoint_reach;
    std::string endpoint = req.destination.endpoint;
    return send_streamed(http, kName, endpoint, key, anthropic_status,
                         [endpoint](std::unique_ptr<HttpExchange> x) {
                           return std::make_unique<MessagesReader>(std::move(x), kName, endpoint);
                         });
  }

  // Walks the pages, each asking for the models after the previous page's last_id. One deadline
  // covers the whole walk, and a failure on a later page discards what was gathered before it.
  Result<std::vector<ModelInfo>, AiError> list_models(const Destination& d, const std::string* key,
                                                      Clock::time_point deadline,
                                                      const AiError& on_deadline) const override {
    if (!key) return make_err(new_ai_error(AiErrorKind::Auth, "there is no key to send"));
    if (auto bad = check_address(d)) return make_err(std::move(*bad));
    QM_TRY_ASSIGN(auto headers, anthropic_headers(*key));
    std::vector<ModelInfo> models;
    std::optional<std::string> after;
    for (int page = 0; page < kMaxModelPages; ++page) {
      HttpRequest http;
      http.url = base_ + "/v1/models?limit=100";
      if (after) http.url += "&after_id=" + form_encode(*after);
      if (parse_url(http.url).status != UrlParse::Ok) return make_err(unreadable_model_list());
      http.headers = headers;
      http.reach = d.endpoint_reach;
      QM_TRY_ASSIGN(nlohmann::json body, get_json(http, kName, d.endpoint, key, anthropic_status,
                                                  2097152, deadline, on_deadline));
      const nlohmann::json* data = member(body, "data");
      if (!data || !data->is_array()) return make_err(unreadable_model_list());
      for (const auto& m : *data) {
        auto id = text_member(m, "id");
        if (!id) continue;
        models.push_back({*id, text_member(m, "display_name").value_or(*id),
                          size_member(m, "max_input_tokens"), size_member(m, "max_tokens")});
      }
      const nlohmann::json* more = member(body, "has_more");
      auto last = text_member(body, "last_id");
      // Without last_id there is no cursor for a next page, so the list ends there even when
      // has_more is true. Reaching the page cap also returns the models found so far, without an
      // error.
      if (!more || !more->is_boolean() || !more->get<bool>() || !last) break;
      after = std::move(last);
    }
    return models;
  }
};

}  // namespace

// The base must have no trailing "/": check_address compares it as plain text with a normalised
// address, and the request paths begin with "/".
std::shared_ptr<const Provider> make_anthropic_provider(std::string base) {
  return std::make_shared<AnthropicProvider>(std::move(base));
}

}  // namespace qm::ai
