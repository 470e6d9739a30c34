// Servers that speak the OpenAI chat-completions protocol (LM Studio and any other), streamed;
// their model list, and LM Studio's own list that tells which models are loaded.
#include "ai/reply_status.h"
#include "json/json.h"

namespace qm::ai {

namespace {

// Applies to each list request by itself, the standard one and LM Studio's own.
constexpr size_t kModelListLimit = 4194304;

// An unset code or type equals none of these texts. The empty result leaves the fallback to the
// caller: BadRequest for a 400 status, ProviderError for an error inside the stream.
std::optional<AiErrorKind> chat_error_kind(const std::optional<std::string>& code,
                                           const std::optional<std::string>& type) {
  if (code == "insufficient_quota") return AiErrorKind::SpendCap;
  if (code == "context_length_exceeded") return AiErrorKind::TooLarge;
  if (type == "insufficient_quota") return AiErrorKind::SpendCap;
  return std::nullopt;
}

AiErrorKind chat_status(long status, const nlohmann::json& error, const std::string&, bool) {
  auto code = chat_error_kind(text_member(error, "code"), text_member(error, "type"));
  switch (status) {
    case 400:
      return code.value_or(AiErrorKind::BadRequest);
    case 401:
      return AiErrorKind::Auth;
    case 402:
      return AiErrorKind::SpendCap;
    case 403:
      return AiErrorKind::Permission;
    case 413:
      return AiErrorKind::TooLarge;
    case 429:
      // Only a spend limit from the body is heeded here; another known code, such as
      // "context_length_exceeded", still gives RateLimited.
      return code == AiErrorKind::SpendCap ? AiErrorKind::SpendCap : AiErrorKind::RateLimited;
    case 503:
      return AiErrorKind::Overloaded;
    case 529:
      return AiErrorKind::ProviderError;
    default:
      // Other client errors keep the kind their body names, so a 422 with
      // "context_length_exceeded" becomes TooLarge and one without a known code BadRequest.
      if (status >= 400 && status <= 499) return code.value_or(AiErrorKind::BadRequest);
      return AiErrorKind::ProviderError;
  }
}

// Turns chat chunks into reply events. A finish reason is not yet the end, because the token
// counts asked for with include_usage come in a later chunk; the reason therefore waits in
// pending_ until the stream is done or the body ends.
class ChatReader final : public EventStreamReader {
 public:
  using EventStreamReader::EventStreamReader;

 private:
  void finish_chat_reply() {
    // The first call empties pending_, so a done marker followed by the body's end yields a single
    // end event. When no finish reason was seen, nothing is pushed here.
    if (!pending_) return;
    std::string reason;
    reason.swap(*pending_);
    pending_.reset();
    finish();
    // A refusal outranks the reason, since a refused reply can finish with an ordinary "stop".
    if (refusal_seen_) {
      push(ReplyEvent::end("refusal", true));
    } else if (reason == "length") {
      // The common reasons are renamed to the Anthropic API's words, so both protocols end with
      // the same ones: "length" becomes "max_tokens", which classify_reply_end reads as TooLarge.
      push(ReplyEvent::end("max_tokens", false));
    } else if (reason == "stop") {
      push(ReplyEvent::end("end_turn", false));
    } else if (reason == "content_filter") {
      push(new_ai_error(AiErrorKind::ProviderError,
                        name() + " ended the reply early: content_filter"));
    } else {
      // Other reasons, such as "tool_calls", pass through unchanged.
      push(ReplyEvent::end(std::move(reason), false));
    }
  }

  void on_done() override { finish_chat_reply(); }
  void on_body_end() override { finish_chat_reply(); }

  void handle(const std::string& event_name, sj::Element data) override {
    auto error = sj::member(data, "error");
    // A null error member counts as no error. An event named "error" counts even without that
    // member, and its message is then looked for in the data itself.
    if (!sj::is_null(error) || event_name == "error") {
      std::optional<std::string> message, code, type;
      if (error) {
        message = sj::text(*error, "message");
        // The error may be plain text instead of an object: an error of "no model" from LM Studio
        // reads "LM Studio reported: no model".
        if (!message) message = sj::as_text(*error);
        code = sj::text(*error, "code");
        type = sj::text(*error, "type");
      }
      if (!message) message = sj::text(data, "message");
      push(new_ai_error(chat_error_kind(code, type).value_or(AiErrorKind::ProviderError),
                        name() + " reported: " + message.value_or("an error")));
      finish();
      return;
    }
    // Chunks repeat the model's name, so only the first one that is not empty is reported.
    if (!model_seen_) {
      auto model = sj::text(data, "model");
      if (model && !model->empty()) {
        model_seen_ = true;
        push(ReplyEvent::model(std::move(*model)));
      }
    }
    simdjson::dom::array choices;
    // get returns an error code that is zero on success, so a value that is not an array is
    // skipped. The chunk with the token counts has an empty array and goes straight on to usage
    // below.
    if (auto c = sj::member(data, "choices"); c && !c->get(choices)) {
      for (sj::Element choice : choices) {
        // Only the first choice is the reply: a positive index is another one.
        bool other = false;
        // A missing, negative or non-integer index counts as the first choice. The unsigned branch
        // is for numbers too large for a signed one.
        if (auto i = sj::member(choice, "index")) {
          int64_t v = 0;
          uint64_t u = 0;
          if (i->is_int64() && !i->get(v)) {
            other = v > 0;
          } else if (i->is_uint64() && !i->get(u)) {
            other = u > 0;
          }
        }
        if (other) continue;
        if (auto delta = sj::member(choice, "delta")) {
          auto content = sj::text(*delta, "content");
          if (content && !content->empty()) push(ReplyEvent::chunk(std::move(*content)));
          // The words of a refusal are passed on as reply text, and the flag makes
          // finish_chat_reply end the reply as refused whatever the finish reason says.
          auto refusal = sj::text(*delta, "refusal");
          if (refusal && !refusal->empty()) {
            refusal_seen_ = true;
            push(ReplyEvent::chunk(std::move(*refusal)));
          }
        }
        if (auto finish_reason = sj::text(choice, "finish_reason")) pending_ = *finish_reason;
      }
    }
    if (auto usage = sj::member(data, "usage")) {
      auto in = sj::i64(*usage, "prompt_tokens");
      auto out = sj::i64(*usage, "completion_tokens");
      if (in || out) push(ReplyEvent::usage(in, out));
    }
  }

  std::optional<std::string> pending_;
  bool model_seen_ = false;
  bool refusal_seen_ = false;
};

// A model can be listed under the id of a loaded instance instead of its key, so both are compared
// and the first match wins. The result points into entries and must not outlive it.
const nlohmann::json* lm_studio_match(const nlohmann::json& entries, const std::string& id) {
  for (const auto& e : entries) {
    if (text_member(e, "key") == id) return &e;
    const nlohmann::json* loaded = member(e, "loaded_instances");
    if (!loaded || !loaded->is_array()) continue;
    for (const auto& inst : *loaded) {
      if (text_member(inst, "id") == id) return &e;
    }
  }
  return nullptr;
}

// False when the model is to leave the list.
bool merge_lm_studio_entry(const nlohmann::json& entries, ModelInfo& m) {
  if (entries.empty()) return true;
  const nlohmann::json* e = lm_studio_match(entries, m.id);
  // A model that LM Studio's own list does not know is kept as it is.
  if (!e) return true;
  if (text_member(*e, "type") == "embedding") return false;
  // Loaded instances of one model can differ in context length. With 8192 and 4096 the smaller is
  // taken, because what fits it fits both; instances that give no length are passed over.
  std::optional<uint32_t> smallest;
  if (const nlohmann::json* loaded = member(*e, "loaded_instances"); loaded && loaded->is_array()) {
    for (const auto& inst : *loaded) {
      const nlohmann::json* config = member(inst, "config");
      auto len = config ? size_member(*config, "context_length") : std::nullopt;
      if (len && (!smallest || *len < *smallest)) smallest = len;
    }
  }
  std::string display = text_member(*e, "display_name").value_or(m.id);
  // Stays unset when no instance gave a length. The model's maximum goes only into the name, as in
  // "Model A, not loaded (up to 32768 tokens)", and is not taken as the context in use.
  m.context_tokens = smallest;
  if (smallest) {
    m.name = display + ", loaded";
  } else if (auto max = i64_member(*e, "max_context_length"); max && *max >= 0) {
    m.name = display + ", not loaded (up to " + std::to_string(*max) + " tokens)";
  } else {
    m.name = display;
  }
  return true;
}

// Serves LM Studio and other servers alike; they differ in id, display name and whether LM
// Studio's own list is asked for as well. The address comes from the connection, so unlike a
// hosted provider it accepts any destination, and it does not require a key.
class ChatProvider final : public Provider {
 public:
  ChatProvider(std::string id, std::string display_name, bool lm_studio)
      : id_(std::move(id)), name_(std::move(display_name)), lm_studio_(lm_studio) {}

  std::string_view kind() const override { return id_; }
  bool needs_key() const override { return false; }
  uint32_t assumed_context() const override { return 4096; }
  std::optional<AiError> check_address(const Destination&) const override { return std::nullopt; }

  std::unique_ptr<PendingReply> stream_reply(const AiRequest& req, const std::string* key,
                                             uint32_t max_tokens) const override {
    auto headers = bearer_headers(key);
    if (!headers.ok()) return failed_reply(std::move(headers).error());
    json::Writer w;
    w.begin_object().field("model", req.model).key("messages").begin_array();
    // Here the instructions travel as the first message, under the role "system".
    w.begin_object().field("role", "system").field("content", req.instructions).end_object();
    for (const ChatMessage& m : req.messages) {
      w.begin_object().field("role", chat_role_name(m.role)).field("content", m.text).end_object();
    }
    w.end_array().key("max_tokens").uint64(max_tokens).field("stream", true);
    // Without this option a streamed reply need not carry token counts, and ChatReader would have
    // no usage to report.
    w.key("stream_options").begin_object().field("include_usage", true).end_object();
    w.end_object();
    HttpRequest http;
    http.method = "POST";
    http.url = req.destination.address + "/chat/completions";
    http.headers = std::move(headers).value();
    http.body = w.take();
    http.reach = req.destination.endpoint_reach;
    std::string endpoint = req.destination.endpoint;
    // The function that makes the reader holds its own copies of the name and the endpoint, so it
    // depends on neither this provider nor the request.
    std::string name = name_;
    return send_streamed(http, name_, endpoint, key, chat_status,
                         [endpoint, name](std::unique_ptr<HttpExchange> x) {
                           return std::make_unique<ChatReader>(std::move(x), name, endpoint);
                         });
  }

  // Both list requests go through here and so share the same headers, size limit and error kinds.
  Result<nlohmann::json, AiError> compatible_get_json(const Destination& d, const std::string* key,
                                                      std::string url, Clock::time_point deadline,
                                                      const AiError& on_deadline) const {
    QM_TRY_ASSIGN(auto headers, bearer_headers(key));
    HttpRequest http;
    http.url = std::move(url);
    http.headers = std::move(headers);
    http.reach = d.endpoint_reach;
    return get_json(http, name_, d.endpoint, key, chat_status, kModelListLimit, deadline,
                    on_deadline);
  }

  Result<std::vector<ModelInfo>, AiError> list_models(const Destination& d, const std::string* key,
                                                      Clock::time_point deadline,
                                                      const AiError& on_deadline) const override {
    QM_TRY_ASSIGN(nlohmann::json body,
                  compatible_get_json(d, key, d.address + "/models", deadline, on_deadline));
    const nlohmann::json* data = member(body, "data");
    if (!data || !data->is_array()) return make_err(unreadable_model_list());
    std::vector<ModelInfo> models;
    for (const auto& m : *data) {
      if (auto id = text_member(m, "id")) models.push_back({*id, *id, std::nullopt, std::nullopt});
    }
    if (lm_studio_) {
      // This list hangs off the origin, not the address: with an address ending in "/v1" the first
      // request asks for "/v1/models" and this one for "/api/v1/models". It only adds detail, so
      // if it fails the standard list stands.
      auto own = compatible_get_json(d, key, d.endpoint + "/api/v1/models", deadline, on_deadline);
      const nlohmann::json* entries = own.ok() ? member(own.value(), "models") : nullptr;
      if (entries && entries->is_array()) {
        std::vector<ModelInfo> kept;
        for (ModelInfo& m : models) {
          if (merge_lm_studio_entry(*entries, m)) kept.push_back(std::move(m));
        }
        models = std::move(kept);
      }
    }
    // Sorted last, once the merge has settled the names and which models remain.
    sort_models(models);
    return models;
  }

 private:
  std::string id_;
  std::string name_;
  bool lm_studio_;
};

}  // namespace

std::shared_ptr<const Provider> make_chat_provider(std::string id, std::string display_name,
                                                   bool lm_studio) {
  return std::make_shared<ChatProvider>(std::move(id), std::move(display_name), lm_studio);
}

// Used for both protocols. Every role but Assistant is written as "user".
const char* chat_role_name(ChatMessage::Role role) {
  return role == ChatMessage::Role::Assistant ? "assistant" : "user";
}

// Takes the first provider whose kind equals the text exactly. The caller shares ownership of it,
// so it may outlive the list.
CodedResult<std::shared_ptr<const Provider>> find_provider(
    const std::vector<std::shared_ptr<const Provider>>& providers, std::string_view kind) {
  for (const auto& p : providers) {
    if (p->kind() == kind) return p;
  }
  return make_err(provider_unsupported(kind));
}

// An exact text comparison, so even a different path on the same host is refused. The "an" of the
// message fits the products named here, Anthropic and OpenAI.
std::optional<AiError> HostedProvider::check_address(const Destination& d) const {
  if (d.address == base_) return std::nullopt;
  return new_ai_error(AiErrorKind::BadRequest,
                      "an " + product_ + " connection goes to " + base_ + " and nowhere else");
}

// The override replaces the address of both hosted services at once. The other two take theirs
// from each destination and are not affected. The ids must equal the kinds stored in connections,
// or find_provider will not find them.
std::vector<std::shared_ptr<const Provider>> build_providers(
    const std::optional<std::string>& base_url_override) {
  return {
      make_anthropic_provider(base_url_override.value_or(std::string(kAnthropicAddress))),
      make_openai_provider(base_url_override.value_or(std::string(kOpenAiAddress))),
      make_chat_provider("lm_studio", "LM Studio", true),
      make_chat_provider("openai_compatible", "The server", false),
  };
}

}  // namespace qm::ai
