/*
 * Drives one HTTP transfer through libcurl's multi interface without a thread of its own. Starting
 * configures the handle, and the transfer then advances only while the caller is inside
 * wait_headers or read, both of which go through pump. During pump, libcurl calls the two
 * callbacks, which fill the status, headers and body buffer that the reading methods hand out.
 * Waits end at the caller's deadline, on socket activity or on a wake, so a caller should expect
 * Waiting and call again.
 */
#include "ai/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "ai/url.h"

namespace qm::ai {

namespace {

// curl_global_init is not thread-safe before its first call completes; every exchange passes
// through here first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Changes ASCII letters only, so the result does not depend on the process locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The end also loses CR and LF because libcurl passes each header line with its line ending; a
  // bare "\r\n" therefore becomes empty, which marks the end of the headers.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Turns a deadline into the int that curl_multi_poll takes. A passed deadline gives 0, since a
// negative timeout is not valid there, and a very distant one is capped at INT_MAX.
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

}  // namespace

// Owns the libcurl objects. The easy handle is detached from the multi handle before either is
// cleaned up, and the lists are freed last because libcurl does not copy them and the transfer
// refers to them until then.
struct HttpExchange::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  std::string body;  // must outlive the transfer
  ~Handles() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

// Called by libcurl once for each header line. It must return the full byte count, as any other
// number makes libcurl abort the transfer.
size_t qm_ai_header_cb(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<HttpExchange*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a 1xx one, say): its headers replace the earlier ones.
    x->headers_.clear();
    // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
    // give 200. A line without a space gives status 0.
    size_t sp = line.find(' ');
    x->status_ =
        sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (trim_ows(line).empty()) {
    // The blank line after an interim response such as 100 does not count, so callers go on
    // waiting for the final one.
    if (x->status_ >= 200) x->headers_done_ = true;
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      x->headers_.emplace_back(lower(trim_ows(line.substr(0, colon))),
                               std::string(trim_ows(line.substr(colon + 1))));
    }
  }
  return size * n;
}

size_t qm_ai_write_cb(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<HttpExchange*>(user);
  // Body bytes imply that the headers are over. The data is appended because several calls can
  // arrive before the caller reads.
  x->headers_done_ = true;
  x->body_.append(data, size * n);
  return size * n;
}

// Defined here rather than in the header because unique_ptr needs the complete Handles type to
// destroy it.
HttpExchange::~HttpExchange() = default;

Result<std::unique_ptr<HttpExchange>, AiError> HttpExchange::start(const HttpRequest& r) {
  global_init();
  std::unique_ptr<HttpExchange> x(new HttpExchange());
  x->h_ = std::make_unique<Handles>();
  x->error_buffer_.assign(CURL_ERROR_SIZE + 1, '\0');
  Handles& h = *x->h_;
  auto prepare_failed = [](std::string_view why) {
    return make_err(new_ai_error(AiErrorKind::ProviderError,
                                 "the connection could not be prepared: " + std::string(why)));
  };
  h.multi = curl_multi_init();
  h.easy = curl_easy_init();
  if (!h.multi || !h.easy) return prepare_failed("out of memory");

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    // Remembers the first failing option and skips the later ones, so a single test after all the
    // options is enough.
    if (rc == CURLE_OK) rc = curl_easy_setopt(h.easy, opt, value);
  };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_USERAGENT, "quillmere");
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count() * 1000));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_BUFFERSIZE, 256L * 1024L);
  set(CURLOPT_ERRORBUFFER, x->error_buffer_.data());
  set(CURLOPT_HEADERFUNCTION, qm_ai_header_cb);
  set(CURLOPT_HEADERDATA, x.get());
  set(CURLOPT_WRITEFUNCTION, qm_ai_write_cb);
  set(CURLOPT_WRITEDATA, x.get());
  if (r.reach == AiReach::Remote) {
    set(CURLOPT_PROTOCOLS_STR, "https");
  } else {
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Neither a configured proxy nor the environment's may see requests to this computer or
    // the local network.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  ParsedUrl parsed = parse_url(r.url);
  if (parsed.status == UrlParse::Ok && parsed.url.host && parsed.url.host->is_domain() &&
      std::get<std::string>(parsed.url.host->value) == "localhost") {
    unsigned port = parsed.url.port ? *parsed.url.port : (parsed.url.scheme == "https" ? 443 : 80);
    std::string pin = "localhost:" + std::to_string(port) + ":127.0.0.1,[::1]";
    h.resolve = curl_slist_append(nullptr, pin.c_str());
    set(CURLOPT_RESOLVE, h.resolve);
  }
  for (const std::string& line : r.headers) h.headers = curl_slist_append(h.headers, line.c_str());
  if (h.headers) set(CURLOPT_HTTPHEADER, h.headers);
  if (r.method == "POST") {
    // Copied because CURLOPT_POSTFIELDS keeps only a pointer, and the caller's request may be gone
    // before the upload ends.
    h.body = r.body;
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, h.body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(h.body.size()));
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (rc != CURLE_OK) return prepare_failed(curl_easy_strerror(rc));
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return prepare_failed("no transfer");
  return x;
}

// Performs what can be done at once, then waits at most once. It may return with nothing new, so
// callers test the state again themselves.
void HttpExchange::pump(Clock::time_point until) {
  auto drive = [this] {
    int running = 0;
    curl_multi_perform(h_->multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(h_->multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        // The message belongs to libcurl and is valid only for a short time, so the result is
        // copied out here.
        result_ = m->data.result;
      }
    }
  };
  size_t before = body_.size();
  bool had_headers = headers_done_;
  drive();
  // Progress from the first drive is reported without polling; otherwise bytes already received
  // could sit unread until the next socket event or the deadline.
  if (done_ || body_.size() != before || headers_done_ != had_headers) return;
  int numfds = 0;
  curl_multi_poll(h_->multi, nullptr, 0, remaining_ms(until), &numfds);
  drive();
}

HttpExchange::Poll HttpExchange::wait_headers(Clock::time_point until) {
  for (;;) {
    // Tested before the deadline, so a response that is already there is reported even when the
    // time is up.
    if (headers_done_ || done_) return Poll::Ready;
    if (Clock::now() >= until) return Poll::Waiting;
    pump(until);
    if (headers_done_ || done_) return Poll::Ready;
    // A wake, or socket activity that gave nothing yet: let the caller look at its own sources.
    return Poll::Waiting;
  }
}

std::optional<std::string> HttpExchange::header(std::string_view name) const {
  std::string want = lower(name);
  std::optional<std::string> out;
  for (const auto& [k, v] : headers_) {
    // Later matches overwrite earlier ones, which makes the last value win. Stored names are
    // already lower case, so only the wanted name is converted.
    if (k == want) out = v;
  }
  return out;
}

HttpExchange::Read HttpExchange::read(Clock::time_point until, std::string& out) {
  if (body_.empty() && !done_ && Clock::now() < until) pump(until);
  // Buffered bytes are handed out before the transfer's end or failure is reported, so the last
  // part of a body is not lost when both arrive in one pump.
  if (!body_.empty()) {
    out.swap(body_);
    body_.clear();
    return Read::Data;
  }
  if (done_) return result_ == CURLE_OK ? Read::End : Read::Failed;
  return Read::Waiting;
}

bool HttpExchange::failed() const {
  return done_ && result_ != CURLE_OK;
}

bool HttpExchange::could_not_connect() const {
  switch (static_cast<CURLcode>(result_)) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return true;
    // A timeout counts as a failed connection only when no connect time was recorded; one that
    // struck after connecting is an ordinary transfer failure.
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connect_us = 0;
      curl_easy_getinfo(h_->easy, CURLINFO_CONNECT_TIME_T, &connect_us);
      return connect_us == 0;
    }
    default:
      return false;
  }
}

std::string HttpExchange::failure_text() const {
  std::string text = curl_easy_strerror(static_cast<CURLcode>(result_));
  std::string detail(error_buffer_.c_str());
  if (detail.empty()) return text;
  // libcurl's detail often ends with the same general words ("...: Couldn't connect to
  // server"): then it says everything alone.
  if (detail.find(text) != std::string::npos) return detail;
  return text + ": " + detail;
}

void HttpExchange::wake() {
  curl_multi_wakeup(h_->multi);
}

AiError transport_error(const HttpExchange& x, std::string_view endpoint) {
  bool no_connection = x.could_not_connect();
  AiError e = new_ai_error(
      AiErrorKind::Network,
      std::string(no_connection ? "could not connect to " : "the connection failed with ") +
          std::string(endpoint) + ": " + x.failure_text());
  e.could_not_connect = no_connection;
  return e;
}

// Appends to out and does not clear it, so after Waiting the caller can call again with the same
// string and go on from there.
BodyRead read_limited_body(HttpExchange& x, size_t limit, Clock::time_point until,
                           std::string& out) {
  std::string chunk;
  for (;;) {
    // Passing the limit still counts as Done. With a limit of 10 and two chunks of 6 bytes, out
    // reaches 12, is cut to 10 and the rest of the body is left unread.
    if (out.size() > limit) {
      out.resize(limit);
      return BodyRead::Done;
    }
    switch (x.read(until, chunk)) {
      case HttpExchange::Read::Data:
        out += chunk;
        continue;
      case HttpExchange::Read::End:
        if (out.size() > limit) out.resize(limit);
        return BodyRead::Done;
      case HttpExchange::Read::Failed:
        return BodyRead::Failed;
      case HttpExchange::Read::Waiting:
        return BodyRead::Waiting;
    }
  }
}

}  // namespace qm::ai
