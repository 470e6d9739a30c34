#pragma once
// The nonces already answered, per client, so that a captured request line is answered once.
// Each client has its own bounded memory, so one client's traffic never pushes another's nonces
// out; with a journal file the memory outlives the process, so a line captured before a restart
// is still refused after it.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qm::local_api {

class ReplayMemory {
 public:
  static constexpr size_t kCapacity = 8192;  // nonces remembered per client

  // Without a journal the memory lives as long as the object. With one, the journal's nonces
  // are remembered first (a journal that cannot be read is reported on standard error and
  // started afresh) and every admitted nonce is appended to it.
  explicit ReplayMemory(std::optional<std::filesystem::path> journal = std::nullopt,
                        size_t capacity = kCapacity);
  ~ReplayMemory();
  ReplayMemory(const ReplayMemory&) = delete;
  ReplayMemory& operator=(const ReplayMemory&) = delete;

  // True when the nonce was new for this client (it is now remembered); false when it was
  // already answered.
  bool admit(std::string_view client, std::string_view nonce);

 private:
  struct Seen {
    std::unordered_set<std::string> set;
    std::deque<std::string> order;
  };
  bool remember(const std::string& client, const std::string& nonce);
  void rewrite_journal();
  void append_to_journal(const std::string& client, const std::string& nonce);

  std::mutex mutex_;
  size_t capacity_;
  std::map<std::string, Seen, std::less<>> clients_;
  std::optional<std::filesystem::path> journal_;
  int fd_ = -1;
  size_t journal_lines_ = 0;
  size_t held_ = 0;
  bool reported_ = false;
};

}  // namespace qm::local_api
