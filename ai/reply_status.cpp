/*
 * Takes a provider request from its start to either a stream reader or an AiError. send_streamed
 * starts the exchange and wraps it in a pending reply, whose wait goes from headers to
 * check_reply_status and then gives an accepted exchange to the reader factory. get_json takes the
 * same steps, but blocks until its deadline and then parses the body. In both, the provider's
 * StatusTable picks the error kind, and the key is passed along so that error texts can be cleaned
 * with it. The JSON helpers at the end answer a missing or mistyped member with null or none.
 */
#include "ai/reply_status.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::ai {

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    // CR and LF fail here, so a value cannot run on into a second header line. An empty value
    // passes.
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

Result<std::vector<std::string>, AiError> bearer_headers(const std::string* key) {
  std::vector<std::string> h;
  if (key) {
    // Checked before the header is built; the error text does not contain the key.
    if (!valid_header_value(*key)) {
      return make_err(new_ai_error(AiErrorKind::Auth, "the key cannot be sent"));
    }
    h.push_back("Authorization: Bearer " + *key);
  }
  h.push_back("Content-Type: application/json");
  return h;
}

// Checks the number's form by hand and leaves the conversion to strtold, which by itself would
// also take "inf", hex or trailing text. "1.5" gives 1500000000 ns; the HTTP date form has no
// leading digits and gives none.
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view v) {
  if (!valid_header_value(v)) return std::nullopt;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // Plain decimal only: digits with an optional fraction and exponent (no sign, no "inf").
  size_t i = 0;
  if (i < v.size() && v[i] == '+') ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone does not.
  size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    size_t exp = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++exp;
    // An exponent needs digits of its own: "1e3" is 1000 seconds, "1e" is refused.
    if (exp == 0) return std::nullopt;
  }
  // The whole value must have been used up, so "120 s" gives none.
  if (i != v.size()) return std::nullopt;
  long double secs = std::strtold(std::string(v).c_str(), nullptr);
  // A value too large for strtold, such as "1e99999", comes back as infinity and fails the upper
  // bound.
  if (!(secs >= 0) || secs >= std::ldexp(1.0L, 64)) return std::nullopt;
  // Rounds to the nearest nanosecond: 0.0000000016 s is 1.6 ns, and floor(2.1) gives 2.
  long double ns = std::floor(secs * 1e9L + 0.5L);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  // Clamps before the cast, which would be undefined beyond int64_t. 1e10 seconds is 1e19 ns,
  // above the limit of about 9.22e18, and becomes the maximum.
  if (ns >= static_cast<long double>(kMax)) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// Only 200 is accepted; a 204 takes the error path like a 500. The caller owns `body` and passes
// the same one on each call until the result is Ready, so that a read cut short by `until` can go
// on.
PollState check_reply_status(HttpExchange& x, std::string_view name, const std::string* key,
                             const StatusTable& table, Clock::time_point until, std::string& body,
                             std::optional<AiError>& out) {
  long status = x.status();
  if (status == 200) {
    out.reset();
    return PollState::Ready;
  }
  if (status >= 300 && status <= 399) {
    out = new_ai_error(AiErrorKind::Redirected,
                       "the server tried to send the request to another address, which is not "
                       "followed");
    return PollState::Ready;
  }
  BodyRead r = read_limited_body(x, kErrorBodyLimit, until, body);
  if (r == BodyRead::Waiting) return PollState::Waiting;
  // A body that could not be read does not hide the status: the table then sees a null error and
  // an empty message.
  if (r == BodyRead::Failed) body.clear();
  // With the last argument false, bad JSON yields a discarded value instead of an exception.
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) parsed = nullptr;
  nlohmann::json error =
      parsed.is_object() && parsed.contains("error") ? parsed["error"] : nlohmann::json(nullptr);
  // Takes both common shapes: {"error":{"message":"x"}} and {"error":"x"} give the message x.
  std::optional<std::string> message = text_member(error, "message");
  if (!message && error.is_string()) message = error.get<std::string>();
  std::optional<std::chrono::nanoseconds> retry;
  if (auto h = x.header("retry-after")) retry = parse_retry_after(*h);
  AiErrorKind kind = table(status, error, message.value_or(""), retry.has_value());
  std::string text = std::string(name) + " answered " + std::to_string(status);
  if (message) text += ": " + *message;
  // The server's words may repeat the key, so the joined text, such as "NAME answered 429: slow
  // down", is cleaned before it is stored.
  out = new_ai_error(kind, provider_message_cleaning(text, key));
  out->retry_after = retry;
  return PollState::Ready;
}

namespace {

// Lets a failure before sending travel the same path as a later one: the first wait is Ready at
// once. The error is copied out, so waiting again gives it again.
class FailedReply final : public PendingReply {
 public:
  explicit FailedReply(AiError e) : error_(std::move(e)) {}
  PollState wait(Clock::time_point, Result<std::unique_ptr<ReplyStream>, AiError>& out) override {
    out = make_err(error_);
    return PollState::Ready;
  }
  void wake() override {}

 private:
  AiError error_;
};

// Owns the exchange until the reader takes it. After a wait that gave a stream x_ is null, so wait
// must not be called again.
class HttpPendingReply final : public PendingReply {
 public:
  HttpPendingReply(std::unique_ptr<HttpExchange> x, std::string name, std::string endpoint,
                   const std::string* key, StatusTable table, ReaderFactory reader)
      : x_(std::move(x)),
        name_(std::move(name)),
        endpoint_(std::move(endpoint)),
        key_(key ? std::optional<Secret>(Secret(*key)) : std::nullopt),
        table_(std::move(table)),
        reader_(std::move(reader)) {}

  PollState wait(Clock::time_point until,
                 Result<std::unique_ptr<ReplyStream>, AiError>& out) override {
    const std::string* key = key_ ? &key_->text() : nullptr;
    if (x_->wait_headers(until) == HttpExchange::Poll::Waiting) return PollState::Waiting;
    // The wait is over but no response came: a transport failure, with no status to look at.
    if (!x_->has_response()) {
      AiError e = transport_error(*x_, endpoint_);
      clean_ai_error(e, key);
      out = make_err(std::move(e));
      return PollState::Ready;
    }
    std::optional<AiError> failed;
    if (check_reply_status(*x_, name_, key, table_, until, error_body_, failed) ==
        PollState::Waiting) {
      return PollState::Waiting;
    }
    if (failed) {
      out = make_err(std::move(*failed));
    } else {
      // An accepted response leaves with its exchange; from here on x_ is null, which is why wake
      // tests it.
      out = reader_(std::move(x_));
    }
    // Here the key served only to clean error texts, so the copy is wiped once the status is
    // settled.
    if (key_) key_->wipe();
    return PollState::Ready;
  }
  void wake() override {
    if (x_) x_->wake();
  }

 private:
  std::unique_ptr<HttpExchange> x_;
  std::string name_;
  std::string endpoint_;
  std::optional<Secret> key_;
  StatusTable table_;
  ReaderFactory reader_;
  std::string error_body_;
};

}  // namespace

std::unique_ptr<PendingReply> failed_reply(AiError error) {
  return std::make_unique<FailedReply>(std::move(error));
}

std::unique_ptr<PendingReply> send_streamed(const HttpRequest& request, std::string name,
                                            std::string endpoint, const std::string* key,
                                            StatusTable table, ReaderFactory reader) {
  auto x = HttpExchange::start(request);
  // A request that could not start still gives a pending reply, so callers need no null check.
  if (!x.ok()) return failed_reply(std::move(x).error());
  return std::make_unique<HttpPendingReply>(std::move(x).value(), std::move(name),
                                            std::move(endpoint), key, std::move(table),
                                            std::move(reader));
}

AiError unreadable_model_list() {
  return new_ai_error(AiErrorKind::ProviderError, "the list of models could not be read");
}

Result<nlohmann::json, AiError> get_json(const HttpRequest& request, std::string_view name,
                                         std::string_view endpoint, const std::string* key,
                                         const StatusTable& table, size_t limit,
                                         Clock::time_point deadline, const AiError& on_deadline) {
  auto started = HttpExchange::start(request);
  if (!started.ok()) return make_err(std::move(started).error());
  HttpExchange& x = *started.value();
  auto transport = [&] {
    AiError e = transport_error(x, endpoint);
    clean_ai_error(e, key);
    return make_err(std::move(e));
  };
  while (x.wait_headers(deadline) == HttpExchange::Poll::Waiting) {
    // Waiting does not by itself mean that time is up; the loop gives up only once the clock has
    // reached the deadline.
    if (Clock::now() >= deadline) return make_err(on_deadline);
  }
  if (!x.has_response()) return transport();
  std::string body;
  std::optional<AiError> failed;
  while (check_reply_status(x, name, key, table, deadline, body, failed) == PollState::Waiting) {
    if (Clock::now() >= deadline) return make_err(on_deadline);
  }
  if (failed) return make_err(std::move(*failed));
  // The buffer was lent to the error path; the document must start from an empty one.
  body.clear();
  BodyRead r;
  while ((r = read_limited_body(x, limit, deadline, body)) == BodyRead::Waiting) {
    if (Clock::now() >= deadline) return make_err(on_deadline);
  }
  if (r == BodyRead::Failed) return transport();
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return make_err(unreadable_model_list());
  return parsed;
}

// The pointer leads into `j` and is valid only while `j` lives unchanged. A value that is not an
// object gives null.
const nlohmann::json* member(const nlohmann::json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& j, std::string_view key) {
  const nlohmann::json* m = member(j, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<int64_t> i64_member(const nlohmann::json& j, std::string_view key) {
  const nlohmann::json* m = member(j, key);
  if (!m) return std::nullopt;
  if (m->is_number_integer()) return m->get<int64_t>();
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(u);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> size_member(const nlohmann::json& j, std::string_view key) {
  const nlohmann::json* m = member(j, key);
  if (!m || !(m->is_number_integer() || m->is_number_unsigned())) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so 8192 is tested here and -1 below. 0
  // and 4294967296 both give none.
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u >= 1 && u <= 4294967295u) return static_cast<uint32_t>(u);
    return std::nullopt;
  }
  int64_t i = m->get<int64_t>();
  if (i >= 1 && i <= 4294967295LL) return static_cast<uint32_t>(i);
  return std::nullopt;
}

void sort_models(std::vector<ModelInfo>& models) {
  std::stable_sort(models.begin(), models.end(),
                   [](const ModelInfo& a, const ModelInfo& b) { return a.id < b.id; });
}

}  // namespace qm::ai
