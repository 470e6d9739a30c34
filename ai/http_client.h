#pragma once
// One HTTP exchange of an AI request: its own libcurl handle, driven on the caller's thread so
// that the caller can wait on it together with its own timers and stop signal. No redirects, no
// retries of its own, https only for remote destinations, no proxy for local ones, and the
// loopback host name pinned to the loopback addresses.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_error.h"
#include "ai/connection.h"
#include "base/result.h"

namespace qm::ai {

using Clock = std::chrono::steady_clock;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  AiReach reach = AiReach::Remote;
};

inline constexpr std::chrono::seconds kConnectTimeout{15};

class HttpExchange {
 public:
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // The handle is set up and the transfer started; a set-up failure is provider_error
  // "the connection could not be prepared: ...".
  static Result<std::unique_ptr<HttpExchange>, AiError> start(const HttpRequest& request);

  enum class Poll { Ready, Waiting };
  // Ready once the final response's headers are in or the transfer has ended; Waiting when
  // `until` passed or wake() was called first.
  Poll wait_headers(Clock::time_point until);
  bool has_response() const { return headers_done_; }
  long status() const { return status_; }
  // The last value of a header (name compared without case), trimmed.
  std::optional<std::string> header(std::string_view name) const;

  enum class Read { Data, End, Failed, Waiting };
  // Moves the body bytes that arrived into `out` (replacing it).
  Read read(Clock::time_point until, std::string& out);

  // The transfer's failure, once Read::Failed or a response never came.
  bool failed() const;
  bool could_not_connect() const;
  // The failure's text and its causes joined by ": ".
  std::string failure_text() const;

  // Makes a waiting call return early; any thread.
  void wake();

 private:
  HttpExchange() = default;
  void pump(Clock::time_point until);

  struct Handles;
  std::unique_ptr<Handles> h_;
  bool headers_done_ = false;
  bool done_ = false;
  int result_ = 0;  // CURLcode once done
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
  std::string error_buffer_;

  friend size_t qm_ai_header_cb(char*, size_t, size_t, void*);
  friend size_t qm_ai_write_cb(char*, size_t, size_t, void*);
};

// The network failure of an exchange: "could not connect to {endpoint}: ..." or "the connection
// failed with {endpoint}: ...".
AiError transport_error(const HttpExchange& exchange, std::string_view endpoint);

// Reads the whole body, keeping at most `limit` bytes. Waiting when `until` passed first.
enum class BodyRead { Done, Failed, Waiting };
BodyRead read_limited_body(HttpExchange& exchange, size_t limit, Clock::time_point until,
                           std::string& out);

}  // namespace qm::ai
