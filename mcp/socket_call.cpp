/*
 * Carries one tool call to Quillmere over a Unix socket and turns each way it can end into a
 * CallOutcome. call_quillmere signs the request with the client's token and a fresh nonce, sends
 * it as one line, reads one line back and checks its proof against the same nonce. Each call opens
 * its own socket; another thread reaches it only through CallCancel, whose mutex guards the
 * descriptor from attach to detach.
 */
#include "socket_call.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "json/json.h"
#include "local_api/signing.h"

namespace qm::mcp {

namespace {

// A tool may read a large context; the reply line is read up to this size.
constexpr size_t kMaxReply = 64u << 20;
// Limits each single wait in poll, so the clock starts again after every chunk received.
constexpr int kReplyTimeoutMs = 120'000;

// Sixteen random bytes in hex, 32 digits. getrandom may be interrupted or return fewer bytes than
// asked, hence the loop.
std::string fresh_nonce() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no randomness: no request could be made safely
    filled += static_cast<size_t>(n);
  }
  return local_api::hex_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// Owns the socket for one call. The destructor detaches before it closes: the other way round,
// cancel() could shut down a descriptor number that had already been reused for something else.
struct Fd {
  int fd = -1;
  CallCancel* cancel = nullptr;
  ~Fd() {
    if (cancel) cancel->detach();
    if (fd >= 0) ::close(fd);
  }
};

// 1048576 as 1,048,576.
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right so that earlier positions stay valid: 1048576 has i = 7, giving 1048,576,
  // then i = 4, giving 1,048,576, and stops at i = 1.
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string not_reached(const ClientSettings& s, const char* why) {
  return "Quillmere could not be reached: it is not running, or its access for AI clients is "
         "not available (" +
         s.pipe + ": " + why + ").";
}

// What a refusal means to the model, with what the user can do about it.
std::string explain(const std::string& code, const std::string& message) {
  std::string text = "Quillmere refused the call (" + code + "): " + message;
  if (code == "not_registered") {
    text +=
        ". The user can register this client again in Quillmere's settings and update its "
        "configuration.";
  } else if (code == "bad_token") {
    text +=
        ". The token in this client's configuration does not match; the user can copy the "
        "configuration from Quillmere's settings again.";
  } else if (code == "key_store") {
    text +=
        ". The keychain that holds this client's token is locked or unavailable; once the user "
        "unlocks it, the same call works again (there is no need to register the client again).";
  } else if (code == "bad_request" && message == "no request, or one too long") {
    // Matched by its message ahead of the general bad_request branch, which would otherwise put it
    // down to a version mismatch.
    text += ". The request may be too large: send less in one call.";
  } else if (code == "bad_request" || code == "replayed") {
    text += ". This may be a version mismatch between qm-mcp and Quillmere.";
  }
  return text;
}

}  // namespace

// Only shuts the socket down, which wakes a waiting poll; closing stays with Fd. Holding the mutex
// throughout keeps detach, and so the close, from slipping in between.
void CallCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool CallCancel::cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// Testing the flag and storing the descriptor under one lock leaves no gap: a cancel either came
// first and is refused here, or comes later and finds the socket.
bool CallCancel::attach(int fd) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  fd_ = fd;
  return true;
}

void CallCancel::detach() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
}

CallOutcome call_quillmere(const ClientSettings& s, const std::string& tool,
                           const std::string& args_json, CallCancel* cancel) {
  // Signed into the request and again into the expected reply proof, which ties the reply to this
  // very call.
  const std::string nonce = fresh_nonce();
  json::Writer w;
  w.begin_object()
      .field("v", 1)
      .field("client", s.client)
      .field("nonce", nonce)
      .field("tool", tool)
      .field("args", args_json)
      .field("proof", local_api::sign(s.token, local_api::request_signed_text(s.client, nonce, tool,
                                                                              args_json)))
      .end_object();
  std::string line = w.take();
  // Added before the size check, because kMaxRequestLine counts the newline.
  line.push_back('\n');
  // Sent anyway, it would be cut off by Quillmere and end in a broken pipe. What is measured is
  // what Quillmere bounds, the whole line, in which the arguments are escaped once more.
  if (line.size() > kMaxRequestLine) {
    return {false, "The request is too large for Quillmere: the arguments come to " +
                       grouped(args_json.size()) +
                       " bytes as compact JSON, and the request line that carries them, where "
                       "they are escaped once more, to " +
                       grouped(line.size()) + " bytes, " + grouped(line.size() - kMaxRequestLine) +
                       (line.size() - kMaxRequestLine == 1 ? " byte" : " bytes") +
                       " more than the " + grouped(kMaxRequestLine) +
                       " bytes one request line may carry. Send less in one call (for example "
                       "fewer or shorter notes, in several proposals)."};
  }

  Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (cancel) {
    // sock.cancel is still null on this return, so the destructor closes the socket without
    // detaching.
    if (!cancel->attach(sock.fd)) return {false, "The call was cancelled."};
    sock.cancel = cancel;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal size is refused too: the zeroed address must keep one byte to end the path, so a
  // 108-byte sun_path takes at most 107.
  if (s.pipe.size() >= sizeof addr.sun_path) return {false, not_reached(s, "path too long")};
  std::memcpy(addr.sun_path, s.pipe.data(), s.pipe.size());
  if (sock.fd < 0 || ::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return {false, not_reached(s, std::strerror(errno))};
  }
  // When Quillmere stops reading early it has usually written its refusal first: that line is
  // read below, and the broken pipe is reported only when there is none.
  int send_error = 0;
  for (size_t off = 0; off < line.size();) {
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE and end the whole process,
    // with all its other calls.
    const ssize_t n = ::send(sock.fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      send_error = n < 0 ? errno : EPIPE;
      break;
    }
    off += static_cast<size_t>(n);
  }
  // Closes the sending half only: Quillmere sees the end of the request while the reply can still
  // come in.
  if (!send_error) ::shutdown(sock.fd, SHUT_WR);

  std::string reply;
  char buf[65536];
  for (;;) {
    pollfd p{sock.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kReplyTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {false, "Quillmere did not answer within two minutes."};
    const ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a reset after everything queued was read
    reply.append(buf, static_cast<size_t>(n));
    if (reply.find('\n') != std::string::npos) break;
    // Tested after the newline, so it bounds an unfinished line only; the buffer passes the limit
    // by at most one chunk.
    if (reply.size() > kMaxReply) return {false, "Quillmere's answer was too large to read."};
  }
  const size_t end = reply.find('\n');
  if (end == std::string::npos) {
    if (send_error) return {false, not_reached(s, std::strerror(send_error))};
    return {false, "Quillmere closed the connection without an answer."};
  }
  // Drops the newline and anything received behind it.
  reply.resize(end);

  auto parsed = json::parse_strict(reply);
  // Presence and type of all three fields are settled here, so the get calls below cannot meet a
  // missing or mistyped one.
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("ok") ||
      !(*parsed)["ok"].is_boolean() || !parsed->contains("body") ||
      !(*parsed)["body"].is_string() || !parsed->contains("proof") ||
      !(*parsed)["proof"].is_string()) {
    return {false, "Quillmere's answer could not be read."};
  }
  const bool ok = (*parsed)["ok"].get<bool>();
  std::string body = (*parsed)["body"].get<std::string>();
  const std::string proof = (*parsed)["proof"].get<std::string>();
  // Only refusals made before the request was verified come unsigned; a success never does.
  if (!proof.empty() || ok) {
    // The signature covers the nonce, the ok flag and the body, so a change to any of them no
    // longer matches the proof.
    const std::string expected =
        local_api::sign(s.token, local_api::reply_signed_text(nonce, ok, body));
    if (!local_api::proofs_equal(proof, expected)) {
      return {false,
              "The answer was not signed by Quillmere with this client's token, so it was "
              "dropped."};
    }
  }
  if (ok) return {true, std::move(body)};
  // A refusal's body is itself JSON with a code and a message; one in another shape gets the plain
  // sentence at the end.
  auto error = json::parse_strict(body);
  if (error.ok() && error->is_object() && error->contains("code") && (*error)["code"].is_string() &&
      error->contains("message") && (*error)["message"].is_string()) {
    return {false,
            explain((*error)["code"].get<std::string>(), (*error)["message"].get<std::string>())};
  }
  return {false, "Quillmere refused the call."};
}

}  // namespace qm::mcp
