#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a port the system picks) for the model download's tests.
// Each path has a canned answer; every connection, on a thread of its own, serves one request
// and closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm::knowledge::testing {

struct Answer {
  std::string status = "200 OK";
  std::string body;
  std::string extra_headers;  // each ending in \r\n
  // Content-Length announces this many more bytes than are sent; then the connection closes.
  size_t missing_bytes = 0;
  // After this many body bytes the server sends nothing more until it is stopped.
  std::optional<size_t> stall_after;
};

inline Answer ok_answer(std::string body) {
  Answer a;
  a.body = std::move(body);
  return a;
}
inline Answer status_answer(std::string status, std::string headers = "", std::string body = "") {
  Answer a;
  a.status = std::move(status);
  a.extra_headers = std::move(headers);
  a.body = std::move(body);
  return a;
}

class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  int total_requests() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& [p, c] : counts_) n += c;
    return n;
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void serve() {
    while (wait_readable(fd_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A stalled answer must not hold up the connections after it.
      connections_.emplace_back([this, c] {
        handle(c);
        ::close(c);
      });
    }
    for (std::thread& t : connections_) t.join();
  }
  void send_all(int c, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t w = ::send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
  void handle(int c) {
    std::string req;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (req.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      if (!wait_readable(c)) return;
      ssize_t got = ::recv(c, buf, sizeof buf, 0);
      if (got <= 0) return;
      req.append(buf, static_cast<size_t>(got));
    }
    size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Answer a;
    {
      std::lock_guard lock(mutex_);
      counts_[path]++;
      last_ = req;
      auto it = answers_.find(path);
      if (it == answers_.end()) {
        a.status = "404 Not Found";
        a.body = "no such file";
      } else {
        a = it->second;
      }
    }
    std::string head = "HTTP/1.1 " + a.status +
                       "\r\nContent-Length: " + std::to_string(a.body.size() + a.missing_bytes) +
                       "\r\nConnection: close\r\n" + a.extra_headers + "\r\n";
    send_all(c, head);
    if (a.stall_after) {
      send_all(c, a.body.substr(0, *a.stall_after));
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    send_all(c, a.body);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;  // touched by the accepting thread only
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  std::string last_;
};

}  // namespace qm::knowledge::testing
