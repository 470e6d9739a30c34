#include "local_api/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "base/utf8.h"

namespace qm::local_api {

namespace {

using asio::local::stream_protocol;

constexpr size_t kReadBuffer = 8192;
constexpr const char* kUnreadable = "no request, or one too long";

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(stream_protocol::socket socket, const LineHandler& handler, asio::thread_pool& pool,
             const ServerLimits& limits)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        handler_(handler),
        pool_(pool),
        limits_(limits),
        allowance_(limits.max_line + 1),
        reader_(limits.max_line) {}

  void start() {
    if (!peer_is_ours()) return;  // closed unanswered when the last reference goes
    timer_.expires_after(limits_.read_deadline);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec) return;
      self->timed_out_ = true;
      asio::error_code ignored;
      self->socket_.cancel(ignored);
    });
    read_line();
  }

 private:
  bool peer_is_ours() {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      return false;
    }
    return cred.uid == limits_.peer_uid;
  }

  void read_line() {
    socket_.async_read_some(asio::buffer(buffer_, std::min(kReadBuffer, reader_.room())),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                              self->on_read(ec, n);
                            });
  }

  void on_read(const asio::error_code& ec, size_t n) {
    if (timed_out_) return answer(unsigned_refusal("bad_request", kUnreadable));
    read_ += n;
    const bool over = reader_.feed(std::string_view(buffer_, n));
    if (ec == asio::error::eof || over) return finish_read();
    if (ec) return answer(unsigned_refusal("bad_request", kUnreadable));
    read_line();
  }

  void finish_read() {
    timer_.cancel();
    auto line = reader_.take();
    if (!line) return answer(unsigned_refusal("bad_request", kUnreadable));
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

  void close() {
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  stream_protocol::socket socket_;
  asio::steady_timer timer_;
  const LineHandler& handler_;
  asio::thread_pool& pool_;
  const ServerLimits& limits_;
  const size_t allowance_;
  size_t read_ = 0;
  bool timed_out_ = false;
  LineReader reader_;
  char buffer_[kReadBuffer];
  std::string out_;
};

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
      : state(std::move(s)), limits(l), handler(std::move(h)), pool(limits.blocking_threads) {
    if (!handler) {
      handler = [state = state](std::string_view line) {
        return handle_local_api_request(*state, line);
      };
    }
  }

  void accept() {
    acceptor.async_accept([this](const asio::error_code& ec, stream_protocol::socket socket) {
      if (!ec) {
        std::make_shared<Connection>(std::move(socket), handler, pool, limits)->start();
      }
      if (acceptor.is_open()) accept();
    });
  }

  std::shared_ptr<LocalApiState> state;
  ServerLimits limits;
  LineHandler handler;
  asio::io_context io;
  stream_protocol::acceptor acceptor{io};
  asio::thread_pool pool;
  std::thread runner;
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

  impl->accept();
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
  impl_->pool.join();
}

}  // namespace qm::local_api
