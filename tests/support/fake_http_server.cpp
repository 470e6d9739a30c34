/*
 * A small HTTP/1.1 server on the loopback address that answers with whatever the test's handler
 * returns, with optional delays between pieces. One thread accepts connections and starts a thread
 * for each, which reads a single request, calls the handler, sends the reply and closes. mutex_
 * guards the stop flag, the open sockets, the connection threads and the received requests. The
 * destructor raises the flag, wakes every blocked thread and joins them all, so no thread outlives
 * the object.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qm::test {

namespace {

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the test program.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower(name)) return v;
  }
  return "<none>";
}

bool FakeRequest::has_header(const std::string& name) const {
  return header(name) != "<none>";
}

FakeResponse FakeResponse::event_stream(std::vector<std::string> pieces) {
  FakeResponse r;
  r.headers = {"Content-Type: text/event-stream"};
  r.pieces = std::move(pieces);
  return r;
}

FakeResponse FakeResponse::json(int status, std::string body) {
  FakeResponse r;
  r.status = status;
  r.headers = {"Content-Type: application/json"};
  r.pieces = {std::move(body)};
  return r;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below. The socket is
  // already listening before the accept thread starts, so a client can connect as soon as the
  // constructor returns.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down wakes threads blocked in recv or send. Closing is left to each
    // connection's own thread.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  // The accept thread is the one that adds to connections_, so the list is final only after this
  // join.
  acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock, because serve takes it on its way out
    // and would otherwise deadlock.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::string FakeHttpServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FakeRequest> FakeHttpServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Binds a free port and closes it without listening, so a connection to it is refused as long as
// nothing else takes the port.
uint16_t FakeHttpServer::refusing_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Checked under the lock the destructor uses: a new socket is either listed before the
    // destructor shuts them all down, or closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string in;
  char buf[65536];
  size_t head_end = std::string::npos;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  FakeRequest req;
  if (head_end != std::string::npos) {
    std::string head = in.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
    // index 4, "/a".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    size_t content_length = 0;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") content_length = std::stoul(value);
        req.headers.emplace_back(name, value);
      }
      pos = e + 2;
    }
    // The last read may have gone past the blank line, so the body starts with those bytes and the
    // loop fetches only what Content-Length still lacks.
    req.body = in.substr(head_end + 4);
    while (req.body.size() < content_length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
  }
  // Called without the lock, so handlers of several connections can run at once and may call
  // received(). The request is listed there only after its handler returns. A connection that ends
  // before a full head gives the handler an empty request.
  FakeResponse resp = handler_(req);
  {
    std::lock_guard lock(mutex_);
    received_.push_back(req);
  }
  // Returns true when the delay has passed and false when the server is stopping, which skips the
  // rest of the reply.
  auto pause = [this](std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock lock(mutex_);
    return !stopped_cv_.wait_for(lock, d, [this] { return stopping_; });
  };
  bool ok = pause(resp.before_headers);
  if (ok) {
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " Fake\r\n";
    for (const auto& h : resp.headers) head += h + "\r\n";
    // No length is added here, so unless the handler's headers give one, the client finds the end
    // of the body by the connection closing.
    head += "Connection: close\r\n\r\n";
    ok = send_all(fd, head);
  }
  for (size_t i = 0; ok && i < resp.pieces.size(); ++i) {
    if (i > 0) ok = pause(resp.between_pieces);
    if (ok) ok = send_all(fd, resp.pieces[i]);
  }
  if (ok && resp.hold_open) {
    std::unique_lock lock(mutex_);
    stopped_cv_.wait(lock, [this] { return stopping_; });
  }
  ::shutdown(fd, SHUT_WR);
  {
    // Taken off the list before it is closed, since the system may reuse the number and the
    // destructor would then shut down an unrelated socket.
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::close(fd);
}

}  // namespace qm::test
