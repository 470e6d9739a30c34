#pragma once
// The local socket: one request line and one reply line per connection, with the size and time
// limits of a connection and a bound on the connections held at once. The socket is bound inside
// a folder only this user can enter and renamed into place once it is private, a peer running as
// another user is not served, and the socket file is removed again when the server ends.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "local_api/protocol.h"

namespace qm::local_api {

struct ServerLimits {
  size_t max_line = 1'048'576;  // bytes, the newline included
  std::chrono::milliseconds read_deadline{10'000};
  std::chrono::milliseconds drain_deadline{5'000};
  size_t blocking_threads = 4;
  // Connections held at once. Beyond it a new connection takes the place of the oldest one that
  // has sent nothing yet or has had its answer; one whose request has begun is served to the end,
  // and while no place can be made new ones wait in the system's queue.
  size_t max_connections = 48;
  // A connection that has sent nothing gives way only after this long, while others are being
  // served, so that a peer that has just connected has the time to send its request. When none
  // is being served, no place would come free otherwise, and it gives way at once.
  std::chrono::milliseconds silent_grace{100};
  // Descriptors the socket leaves to the rest of the program (the vault, backups, exports,
  // attachments): a connection is not kept when fewer than this would remain free.
  size_t descriptor_reserve = 128;
  // After the system refused a descriptor, accepting waits before it tries again, doubling up
  // to the longer pause.
  std::chrono::milliseconds accept_pause{50};
  std::chrono::milliseconds accept_pause_max{1'000};
  // The user whose peers are served; the program's own by default.
  uid_t peer_uid = ::geteuid();
};

// What a connection does with the line it read; the signed request protocol by default.
using LineHandler = std::function<Reply(std::string_view line)>;

class LocalApiServer {
 public:
  // Binds at `path` and serves until destroyed. A socket that cannot be bound or made private
  // is reported on standard error and gives none; the program goes on without it.
  static std::shared_ptr<LocalApiServer> start(const std::filesystem::path& path,
                                               std::shared_ptr<LocalApiState> state,
                                               ServerLimits limits = {}, LineHandler handler = {});
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  struct Impl;

 private:
  explicit LocalApiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::local_api
