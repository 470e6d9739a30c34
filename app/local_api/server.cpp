#include "local_api/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "base/utf8.h"

namespace qm::local_api {

namespace {

using asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadBuffer = 8192;
constexpr const char* kUnreadable = "no request, or one too long";

class Connection;

// The connections held at once, oldest first. Touched only on the listener's thread, where every
// connection opens, changes phase and closes; a connection leaves it when it closes, so the
// pointers held are always to live connections.
class Connections {
 public:
  using Slot = std::list<Connection*>::iterator;

  explicit Connections(size_t max) : max_(max) {}

  Slot admit(Connection* c) { return held_.insert(held_.end(), c); }
  void closed(Slot slot) {
    held_.erase(slot);
    room_changed();
  }
  // A held connection closed, or has had its answer and may now give way.
  void room_changed() {
    if (room_changed_) room_changed_();
  }
  void on_room_changed(std::function<void()> f) { room_changed_ = std::move(f); }

  bool full() const { return held_.size() >= max_; }

  struct Room {
    bool made = false;
    // When no place could be made: when the oldest silent connection may give way, if any.
    std::optional<Clock::time_point> retry_at;
  };
  // Closes the oldest connection that may give way to a new one.
  Room make_room(Clock::time_point now, std::chrono::milliseconds silent_grace);

 private:
  size_t max_;
  std::list<Connection*> held_;
  std::function<void()> room_changed_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(stream_protocol::socket socket, const LineHandler& handler, asio::thread_pool& pool,
             const ServerLimits& limits, Connections& table)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        handler_(handler),
        pool_(pool),
        limits_(limits),
        table_(table),
        allowance_(limits.max_line + 1),
        reader_(limits.max_line) {}

  // False when the peer is not served; the connection then closes unanswered when the last
  // reference goes, without ever being held.
  bool start() {
    if (!peer_is_ours()) return false;
    asio::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return false;
    timer_.expires_after(limits_.read_deadline);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->phase_ != Phase::Reading) return;
      self->timed_out_ = true;
      asio::error_code ignored;
      self->socket_.cancel(ignored);
    });
    read_line();
    return true;
  }

  // Nothing of its request has come yet: such a connection may give way to a new one.
  bool silent() {
    if (phase_ != Phase::Reading || read_ > 0) return false;
    asio::error_code ec;
    return socket_.available(ec) == 0;
  }
  // Its request has begun and is not answered yet: it is served to the end.
  bool serving() { return phase_ == Phase::Answering || (phase_ == Phase::Reading && !silent()); }
  // Answered and only waiting for the peer to go: it may give way too.
  bool answered() const { return phase_ == Phase::Draining; }
  Clock::time_point accepted_at() const { return accepted_at_; }

  void close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    if (slot_) table_.closed(*slot_);
  }
  void hold() { slot_ = table_.admit(this); }

 private:
  enum class Phase { Reading, Answering, Draining, Closed };

  bool peer_is_ours() {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      return false;
    }
    return cred.uid == limits_.peer_uid;
  }

  // Bytes are read only once the socket has them, and then at once, so that what has come is
  // either counted or still waiting in the socket whenever the listener looks for a connection
  // that may give way: never in a read that has finished but not yet been handled.
  void read_line() {
    socket_.async_wait(
        stream_protocol::socket::wait_read,
        [self = shared_from_this()](const asio::error_code& ec) { self->on_readable(ec); });
  }

  void on_readable(const asio::error_code& ec) {
    if (phase_ == Phase::Closed) return;  // given way to a newer connection
    if (timed_out_ || ec) return answer(unsigned_refusal("bad_request", kUnreadable));
    // Everything that has come is taken now, a buffer at a time, before the next wait.
    for (;;) {
      asio::error_code rec;
      const size_t n =
          socket_.read_some(asio::buffer(buffer_, std::min(kReadBuffer, reader_.room())), rec);
      if (rec == asio::error::would_block || rec == asio::error::try_again) return read_line();
      read_ += n;
      const bool over = reader_.feed(std::string_view(buffer_, n));
      if (rec == asio::error::eof || over) return finish_read();
      if (rec) return answer(unsigned_refusal("bad_request", kUnreadable));
    }
  }

  void finish_read() {
    timer_.cancel();
    auto line = reader_.take();
    if (!line) return answer(unsigned_refusal("bad_request", kUnreadable));
    phase_ = Phase::Answering;
    asio::post(pool_, [self = shared_from_this(), line = std::move(*line)] {
      Reply reply;
      try {
        reply = self->handler_(line);
      } catch (...) {
        reply = unsigned_refusal("failed", "the call failed");
      }
      asio::post(self->socket_.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
    });
  }

  void answer(Reply reply) {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Answering;
    out_ = reply_line(reply);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](const asio::error_code& ec, size_t) {
                        if (ec) return self->close();
                        self->drain();
                      });
  }

  // Whatever the peer still sends is read and dropped until it closes, the allowance is used up,
  // or the drain deadline passes.
  void drain() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Draining;
    if (slot_) table_.room_changed();
    asio::error_code ignored;
    socket_.shutdown(stream_protocol::socket::shutdown_send, ignored);
    timed_out_ = false;
    timer_.expires_after(limits_.drain_deadline);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->close();
    });
    drain_some();
  }

  void drain_some() {
    if (read_ >= allowance_) return close();
    const size_t room = std::min(kReadBuffer, allowance_ - read_);
    socket_.async_read_some(asio::buffer(buffer_, room),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                              self->read_ += n;
                              if (ec) return self->close();
                              self->drain_some();
                            });
  }

  stream_protocol::socket socket_;
  asio::steady_timer timer_;
  const LineHandler& handler_;
  asio::thread_pool& pool_;
  const ServerLimits& limits_;
  Connections& table_;
  const Clock::time_point accepted_at_ = Clock::now();
  const size_t allowance_;
  size_t read_ = 0;
  bool timed_out_ = false;
  std::optional<Connections::Slot> slot_;  // while held
  Phase phase_ = Phase::Reading;
  LineReader reader_;
  char buffer_[kReadBuffer];
  std::string out_;
};

Connections::Room Connections::make_room(Clock::time_point now,
                                         std::chrono::milliseconds silent_grace) {
  bool serving = false;
  for (Connection* c : held_) serving = serving || c->serving();
  Room room;
  for (Connection* c : held_) {
    const bool silent = c->silent();
    if (c->answered() || (silent && (!serving || now - c->accepted_at() >= silent_grace))) {
      c->close();  // leaves the list
      room.made = true;
      return room;
    }
    // Oldest first: the first silent one is the first that may give way.
    if (silent && !room.retry_at) room.retry_at = c->accepted_at() + silent_grace;
  }
  return room;
}

// Descriptors are handed out lowest first, so a new one numbered n means that the n below it
// are all taken: it is kept only while the reserve above it stays free.
bool leaves_reserve(int fd, size_t reserve) {
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return true;
  return static_cast<rlim_t>(fd) + reserve < lim.rlim_cur;
}

std::string display(const std::filesystem::path& p) {
  return valid_utf8(p.native());
}

void report_bind_failure(const std::filesystem::path& path, const std::string& error) {
  std::fprintf(stderr, "[quillmere] MCP cannot listen on %s: %s\n", display(path).c_str(),
               error.c_str());
}

}  // namespace

struct LocalApiServer::Impl {
  Impl(std::shared_ptr<LocalApiState> s, ServerLimits l, LineHandler h)
      : state(std::move(s)),
        limits(l),
        handler(std::move(h)),
        table(std::max<size_t>(limits.max_connections, 1)),
        pause(limits.accept_pause) {
    if (!handler) {
      handler = [state = state](std::string_view line) {
        return handle_local_api_request(*state, line);
      };
    }
    table.on_room_changed([this] {
      if (!waiting_for_room) return;
      waiting_for_room = false;
      accept_next();
    });
  }

  // Until a held connection closes, or until a silent one may give way.
  void wait_for_room(std::optional<Clock::time_point> retry_at) {
    waiting_for_room = true;
    if (!retry_at) return;
    const uint64_t wait = ++room_waits;
    room_timer.expires_at(*retry_at);
    room_timer.async_wait([this, wait](const asio::error_code& ec) {
      if (ec || wait != room_waits || !waiting_for_room) return;
      waiting_for_room = false;
      accept_next();
    });
  }

  // Waits until a connection is pending and only then makes room for it, so that a connection
  // gives way only to one that is there. While no place can be made, new ones wait in the
  // system's queue.
  void accept_next() {
    if (!acceptor.is_open()) return;
    acceptor.async_wait(stream_protocol::acceptor::wait_read, [this](const asio::error_code& ec) {
      if (!ec && acceptor.is_open()) take_one();
    });
  }

  void take_one() {
    if (table.full()) {
      const Connections::Room room = table.make_room(Clock::now(), limits.silent_grace);
      if (!room.made) return wait_for_room(room.retry_at);
    }
    asio::error_code ec;
    stream_protocol::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again ||
        ec == asio::error::connection_aborted) {
      return accept_next();  // the peer left before it was taken
    }
    if (ec) return pause_accepting();
    if (!leaves_reserve(socket.native_handle(), limits.descriptor_reserve)) {
      socket.close(ec);
      return pause_accepting();
    }
    pause = limits.accept_pause;
    auto c =
        std::make_shared<Connection>(std::move(socket), handler, blocking_pool(), limits, table);
    if (c->start()) c->hold();
    accept_next();
  }

  // Most runs never see a client: the pool's threads start with the first connection. Touched
  // only on the listener's thread, and joined in the destructor once that thread has ended.
  asio::thread_pool& blocking_pool() {
    if (!pool) pool.emplace(limits.blocking_threads);
    return *pool;
  }

  // Out of descriptors (or another refusal of the system): accepting again at once would only
  // spin, so it waits, longer each time, while the program's own files get theirs.
  void pause_accepting() {
    retry.expires_after(pause);
    pause = std::min(pause * 2, limits.accept_pause_max);
    retry.async_wait([this](const asio::error_code& ec) {
      if (!ec) accept_next();
    });
  }

  std::shared_ptr<LocalApiState> state;
  ServerLimits limits;
  LineHandler handler;
  Connections table;
  asio::io_context io;
  // While accepting waits for room, the replies coming back from the pool are all that is left
  // to do; the loop must not end for want of work meanwhile.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  stream_protocol::acceptor acceptor{io};
  asio::steady_timer retry{io};
  asio::steady_timer room_timer{io};
  // Which wait for room the timer belongs to: one that a closing connection ended early is over.
  uint64_t room_waits = 0;
  std::optional<asio::thread_pool> pool;
  std::chrono::milliseconds pause;
  bool waiting_for_room = false;
  std::thread runner;
  // The socket file as bound, removed at the end only while it is still this one.
  std::filesystem::path path;
  dev_t file_dev = 0;
  ino_t file_ino = 0;
};

std::shared_ptr<LocalApiServer> LocalApiServer::start(const std::filesystem::path& path,
                                                      std::shared_ptr<LocalApiState> state,
                                                      ServerLimits limits, LineHandler handler) {
  if (path.native().find('\0') != std::string::npos) {
    report_bind_failure(path, "the path holds a NUL byte");
    return nullptr;
  }
  // The socket is bound under a shorter name and moved; a path that a peer could not connect to
  // is refused here as the bind itself would refuse it.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) {
    report_bind_failure(path, "the path is too long for a socket");
    return nullptr;
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);

  // Bound inside a folder that only this user can enter, nobody else can reach the socket
  // before its own permission bits are narrowed; only then is it moved to its place.
  std::string folder_template = (path.parent_path() / ".mXXXXXX").native();
  if (::mkdtemp(folder_template.data()) == nullptr) {
    report_bind_failure(path, std::strerror(errno));
    return nullptr;
  }
  const std::filesystem::path folder = folder_template;
  const std::filesystem::path inside = folder / "s";
  struct FolderGone {
    const std::filesystem::path& p;
    ~FolderGone() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } folder_gone{folder};

  auto impl = std::make_unique<Impl>(std::move(state), limits, std::move(handler));
  asio::error_code ec;
  impl->acceptor.open(stream_protocol(), ec);
  if (!ec) impl->acceptor.bind(stream_protocol::endpoint(inside.native()), ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    report_bind_failure(path, ec.message());
    return nullptr;
  }
  int rc;
  do {
    rc = ::chmod(inside.c_str(), 0600);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    std::fprintf(stderr, "[quillmere] MCP: the socket could not be made private; not serving\n");
    return nullptr;
  }
  if (std::rename(inside.c_str(), path.c_str()) != 0) {
    report_bind_failure(path, std::strerror(errno));
    return nullptr;
  }

  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    impl->path = path;
    impl->file_dev = st.st_dev;
    impl->file_ino = st.st_ino;
  }

  impl->acceptor.non_blocking(true, ec);
  if (ec) {
    report_bind_failure(path, ec.message());
    return nullptr;
  }
  impl->accept_next();
  Impl* raw = impl.get();
  impl->runner = std::thread([raw] { raw->io.run(); });
  return std::shared_ptr<LocalApiServer>(new LocalApiServer(std::move(impl)));
}

LocalApiServer::LocalApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalApiServer::~LocalApiServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    asio::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->io.stop();
  if (impl_->runner.joinable()) impl_->runner.join();
  if (impl_->pool) impl_->pool->join();
  // A later run may have taken the path over in the meantime; its socket is left alone.
  struct stat st {};
  if (!impl_->path.empty() && ::lstat(impl_->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_dev == impl_->file_dev && st.st_ino == impl_->file_ino) {
    ::unlink(impl_->path.c_str());
  }
}

}  // namespace qm::local_api
