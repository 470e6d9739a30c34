#include "key_store.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace qm::keystore {

namespace {

constexpr const char* kIdentifier = "app.quillmere.Quillmere";

// UTF-8 with every invalid sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string valid_utf8(std::string_view in) {
  std::string out;
  size_t i = 0;
  auto byte = [&](size_t k) -> unsigned {
    return k < in.size() ? static_cast<unsigned char>(in[k]) : 0x100;
  };
  while (i < in.size()) {
    unsigned c = byte(i);
    size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    bool ok = need > 0;
    for (; ok && k <= need; ++k) {
      unsigned b = byte(i + k);
      bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!in_range) ok = false;
    }
    if (ok) {
      out.append(in.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      i += (need == 0) ? 1 : k - 1;
    }
  }
  return out;
}

class MemoryKeyStore final : public KeyStore {
 public:
  using KeyStore::KeyStore;
  ~MemoryKeyStore() override {
    for (auto& [k, v] : entries_) wipe(v);
  }

  Result<std::optional<std::string>, std::string> get(std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(account));
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Result<void, std::string> set(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::string(account)];
    wipe(slot);
    slot.assign(secret);
    return {};
  }
  Result<bool, std::string> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(account));
    if (it == entries_.end()) return false;
    wipe(it->second);
    entries_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string default_key_store_service() {
  return kIdentifier;
}

std::string key_store_service_for_folder(const std::filesystem::path& folder) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a64(valid_utf8(folder.native()))));
  return std::string(kIdentifier) + ".test-" + hex;
}

std::shared_ptr<KeyStore> make_memory_key_store(std::string service) {
  return std::make_shared<MemoryKeyStore>(std::move(service));
}

}  // namespace qm::keystore
