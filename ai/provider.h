#pragma once
// The one interface through which the AI layer talks to a provider, and the records that go in
// and come out. Every reply is a stream of items, each a ReplyEvent or an AiError; an AiError ends
// the reply.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/ai_error.h"
#include "ai/connection.h"
#include "ai/http_client.h"
#include "base/result.h"

namespace qm::ai {

struct ChatMessage {
  enum class Role : uint8_t { User, Assistant };
  Role role = Role::User;
  std::string text;
};
const char* chat_role_name(ChatMessage::Role role);

struct AiRequest {
  Destination destination;
  std::string model;
  std::string instructions;
  std::vector<ChatMessage> messages;
};

struct ModelInfo {
  std::string id;
  std::string name;
  std::optional<uint32_t> context_tokens;
  std::optional<uint32_t> max_output;
};

struct ReplyEvent {
  enum class Kind : uint8_t { Activity, Model, Text, Usage, End };
  Kind kind = Kind::Activity;
  std::string text;  // Model: the name; Text: the chunk; End: the reason
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
  bool refused = false;  // End only

  static ReplyEvent make(Kind k, std::string text = {}, std::optional<int64_t> in = {},
                         std::optional<int64_t> out = {}, bool refused = false) {
    ReplyEvent e;
    e.kind = k;
    e.text = std::move(text);
    e.input_tokens = in;
    e.output_tokens = out;
    e.refused = refused;
    return e;
  }
  static ReplyEvent activity() { return make(Kind::Activity); }
  static ReplyEvent model(std::string name) { return make(Kind::Model, std::move(name)); }
  static ReplyEvent chunk(std::string text) { return make(Kind::Text, std::move(text)); }
  static ReplyEvent usage(std::optional<int64_t> in, std::optional<int64_t> out) {
    return make(Kind::Usage, {}, in, out);
  }
  static ReplyEvent end(std::string reason, bool refused) {
    return make(Kind::End, std::move(reason), {}, {}, refused);
  }
};

using ReplyItem = std::variant<ReplyEvent, AiError>;

// What polling a stream or a pending reply gives.
enum class PollState : uint8_t { Ready, Ended, Waiting };

class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Ready with the next item; Ended when the body is over; Waiting when `until` passed or the
  // stream was woken before anything was ready.
  virtual PollState next(Clock::time_point until, ReplyItem& item) = 0;
  virtual void wake() = 0;
};

// A request on its way: gives the reply stream once the server accepted it, else an AiError.
class PendingReply {
 public:
  virtual ~PendingReply() = default;
  // Ready (with `out` set) or Waiting.
  virtual PollState wait(Clock::time_point until,
                         Result<std::unique_ptr<ReplyStream>, AiError>& out) = 0;
  virtual void wake() = 0;
};

// A pending reply that failed before anything was sent.
std::unique_ptr<PendingReply> failed_reply(AiError error);

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string_view kind() const = 0;
  virtual std::optional<AiError> check_address(const Destination& d) const = 0;
  virtual bool needs_key() const = 0;
  virtual uint32_t assumed_context() const = 0;
  virtual std::unique_ptr<PendingReply> stream_reply(const AiRequest& request,
                                                     const std::string* key,
                                                     uint32_t max_tokens) const = 0;
  // Gives up at `deadline` with `on_deadline`.
  virtual Result<std::vector<ModelInfo>, AiError> list_models(const Destination& d,
                                                              const std::string* key,
                                                              Clock::time_point deadline,
                                                              const AiError& on_deadline) const = 0;
};

// A hosted service: one fixed address (its public one, or the test override) and a key.
class HostedProvider : public Provider {
 public:
  // `product` names the service in the refusal of another address ("an OpenAI connection goes
  // to …").
  HostedProvider(std::string base, std::string product)
      : base_(std::move(base)), product_(std::move(product)) {}
  bool needs_key() const override { return true; }
  std::optional<AiError> check_address(const Destination& d) const override;

 protected:
  std::string base_;

 private:
  std::string product_;
};

// The four providers of this version, in the order the gateway searches them. With an override,
// both hosted providers send to it instead of their public addresses.
std::vector<std::shared_ptr<const Provider>> build_providers(
    const std::optional<std::string>& base_url_override);
// The provider of that kind (compared byte for byte), or ai_provider_unsupported.
CodedResult<std::shared_ptr<const Provider>> find_provider(
    const std::vector<std::shared_ptr<const Provider>>& providers, std::string_view kind);
std::shared_ptr<const Provider> make_openai_provider(std::string base);
std::shared_ptr<const Provider> make_anthropic_provider(std::string base);
std::shared_ptr<const Provider> make_chat_provider(std::string id, std::string display_name,
                                                   bool lm_studio);

}  // namespace qm::ai
