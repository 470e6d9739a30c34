// The OpenAI Responses API, streamed.
#include "ai/reply_status.h"
#include "json/json.h"

namespace qm::ai {

namespace {

constexpr const char* kName = "OpenAI";

std::optional<AiErrorKind> openai_error_kind(const nlohmann::json& error) {
  std::string code = text_member(error, "code").value_or("");
  std::string type = text_member(error, "type").value_or("");
  for (const char* c : {"organization_spend_limit_exceeded", "organization_usage_limit_exceeded",
                        "billing_hard_limit_reached", "project_spend_limit_exceeded",
                        "credit_balance_exhausted", "insufficient_quota"}) {
    if (code == c) return AiErrorKind::SpendCap;
  }
  if (type == "insufficient_quota") return AiErrorKind::SpendCap;
  if (code == "slow_down" || code == "rate_limit_exceeded") return AiErrorKind::RateLimited;
  if (code == "invalid_prompt" || code == "model_not_found") return AiErrorKind::BadRequest;
  if (code == "invalid_api_key") return AiErrorKind::Auth;
  if (code == "server_is_overloaded") return AiErrorKind::Overloaded;
  if (code == "context_length_exceeded") return AiErrorKind::TooLarge;
  return std::nullopt;
}

AiErrorKind openai_status(long status, const nlohmann::json& error, const std::string&, bool) {
  auto code = openai_error_kind(error);
  switch (status) {
    case 400:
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
      if (code == AiErrorKind::SpendCap || code == AiErrorKind::Overloaded) return *code;
      return AiErrorKind::RateLimited;
    case 503:
      return AiErrorKind::Overloaded;
    case 529:
      return AiErrorKind::ProviderError;
    default:
      if (status >= 400 && status <= 499) return code.value_or(AiErrorKind::BadRequest);
      return AiErrorKind::ProviderError;
  }
}

class ResponsesReader final : public EventStreamReader {
 public:
  using EventStreamReader::EventStreamReader;

 private:
  void snapshot(const nlohmann::json& response) {
    if (auto model = text_member(response, "model")) push(ReplyEvent::model(*model));
    const nlohmann::json* usage = member(response, "usage");
    if (!usage) return;
    auto in = i64_member(*usage, "input_tokens");
    auto out = i64_member(*usage, "output_tokens");
    if (in || out) push(ReplyEvent::usage(in, out));
  }
  void error_event(const nlohmann::json& error) {
    std::string message = text_member(error, "message").value_or("an error");
    push(new_ai_error(openai_error_kind(error).value_or(AiErrorKind::ProviderError),
                      "OpenAI reported: " + message));
    finish();
  }

  void handle(const std::string& event_name, const nlohmann::json& data) override {
    std::string type = text_member(data, "type").value_or(event_name);
    static const nlohmann::json kNull = nullptr;
    const nlohmann::json* r = member(data, "response");
    const nlohmann::json& response = r ? *r : kNull;
    if (type == "error") {
      const nlohmann::json* e = member(data, "error");
      error_event(e && e->is_object() ? *e : data);
    } else if (type == "response.created") {
      snapshot(response);
    } else if (type == "response.output_text.delta") {
      auto delta = text_member(data, "delta");
      if (delta && !delta->empty()) push(ReplyEvent::chunk(std::move(*delta)));
    } else if (type == "response.refusal.delta") {
      refused_ = true;
      auto delta = text_member(data, "delta");
      if (delta && !delta->empty()) push(ReplyEvent::chunk(std::move(*delta)));
    } else if (type == "response.completed") {
      snapshot(response);
      push(ReplyEvent::end(refused_ ? "refusal" : "end_turn", refused_));
      finish();
    } else if (type == "response.incomplete") {
      snapshot(response);
      const nlohmann::json* details = member(response, "incomplete_details");
      auto reason = details ? text_member(*details, "reason") : std::nullopt;
      if (reason == "max_output_tokens") {
        push(ReplyEvent::end("max_tokens", refused_));
      } else {
        push(new_ai_error(AiErrorKind::ProviderError,
                          "OpenAI ended the reply early: " + reason.value_or("no reason given")));
      }
      finish();
    } else if (type == "response.failed") {
      snapshot(response);
      const nlohmann::json* e = member(response, "error");
      error_event(e ? *e : kNull);
    }
  }

  bool refused_ = false;
};

class OpenAiProvider final : public Provider {
 public:
  explicit OpenAiProvider(std::string base) : base_(std::move(base)) {}

  std::string_view kind() const override { return "openai"; }
  bool needs_key() const override { return true; }
  uint32_t assumed_context() const override { return 128000; }

  std::optional<AiError> check_address(const Destination& d) const override {
    if (d.address == base_) return std::nullopt;
    return new_ai_error(AiErrorKind::BadRequest,
                        "an OpenAI connection goes to " + base_ + " and nowhere else");
  }

  std::unique_ptr<PendingReply> stream_reply(const AiRequest& req, const std::string* key,
                                             uint32_t max_tokens) const override {
    if (auto bad = check_address(req.destination)) return failed_reply(std::move(*bad));
    if (!key) return failed_reply(new_ai_error(AiErrorKind::Auth, "there is no key to send"));
    auto headers = bearer_headers(key);
    if (!headers.ok()) return failed_reply(std::move(headers).error());
    json::Writer w;
    w.begin_object().field("model", req.model).field("instructions", req.instructions);
    w.key("input").begin_array();
    for (const ChatMessage& m : req.messages) {
      w.begin_object().field("role", chat_role_name(m.role)).field("content", m.text).end_object();
    }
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
    http.reach = req.destination.endpoint_reach;
    std::string endpoint = req.destination.endpoint;
    return send_streamed(http, kName, endpoint, key, openai_status,
                         [endpoint](std::unique_ptr<HttpExchange> x) {
                           return std::make_unique<ResponsesReader>(std::move(x), kName, endpoint);
                         });
  }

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
    if (!data || !data->is_array()) return make_err(unreadable_model_list());
    std::vector<ModelInfo> models;
    for (const auto& m : *data) {
      if (auto id = text_member(m, "id")) models.push_back({*id, *id, std::nullopt, std::nullopt});
    }
    sort_models(models);
    return models;
  }

 private:
  std::string base_;
};

}  // namespace

std::shared_ptr<const Provider> make_openai_provider(std::string base) {
  return std::make_shared<OpenAiProvider>(std::move(base));
}

}  // namespace qm::ai
