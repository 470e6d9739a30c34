#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port that stands in for an AI provider:
// it records every request it receives and answers each with a scripted response, sent in the
// given pieces (so event streams can arrive split anywhere) with optional pauses. Every answer
// closes its connection.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm::test {

struct FakeRequest {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The value of the header, or "<none>".
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::string> headers;  // "Name: value"
  std::vector<std::string> pieces;   // the body, each piece written on its own
  std::chrono::milliseconds before_headers{0};
  std::chrono::milliseconds between_pieces{0};
  // Keep the connection open after the last piece until the server stops.
  bool hold_open = false;

  static FakeResponse event_stream(std::vector<std::string> pieces);
  static FakeResponse json(int status, std::string body);
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base() const;
  std::vector<FakeRequest> received() const;

  // A port on 127.0.0.1 where nothing listens (bound, then closed).
  static uint16_t refusing_port();

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::vector<FakeRequest> received_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

}  // namespace qm::test
