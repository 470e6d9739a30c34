#pragma once
// A connection's key lives only in the system keychain, as a small JSON record that also says
// for which endpoint it was entered. Keys are wiped from memory once used and never appear in a
// message.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/connection.h"
#include "base/result.h"

namespace qm::ai {

// A text that is overwritten before its memory is given back.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(Secret&& o) noexcept : text_(std::move(o.text_)) { o.text_.clear(); }
  Secret& operator=(Secret&& o) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(); }

  const std::string& text() const { return text_; }
  void wipe();

 private:
  std::string text_;
};

// Overwrites the bytes of a string that held a secret, then empties it.
void wipe_text(std::string& s);

// The keychain of one service, by account. The platform's store sits behind these calls.
struct KeyAccess {
  std::function<Result<std::optional<std::string>, std::string>(std::string_view account)> get;
  std::function<Result<void, std::string>(std::string_view account, std::string_view text)> set;
  std::function<Result<bool, std::string>(std::string_view account)> remove;
};

struct Stored {
  std::string origin;
  Secret key;
  bool unencrypted_network = false;
};

enum class SavedKeyErrorKind : uint8_t {
  Invalid = 0,
  NeedsConfirmation,
  Missing,
  OtherAddress,
  Damaged,
  Store,
};

struct SavedKeyError {
  SavedKeyErrorKind kind = SavedKeyErrorKind::Store;
  std::string message;   // Invalid, Store
  std::string endpoint;  // NeedsConfirmation; OtherAddress: the endpoint it was entered for
  std::string now;       // OtherAddress: the endpoint now

  static SavedKeyError make(SavedKeyErrorKind k, std::string m = {}) {
    SavedKeyError e;
    e.kind = k;
    e.message = std::move(m);
    return e;
  }
  static SavedKeyError invalid(std::string m) {
    return make(SavedKeyErrorKind::Invalid, std::move(m));
  }
  static SavedKeyError store(std::string m) { return make(SavedKeyErrorKind::Store, std::move(m)); }
  static SavedKeyError of(SavedKeyErrorKind k) { return make(k); }

  const char* code() const;
  std::string text() const;
  CodedError coded() const { return {code(), text()}; }
};

// The longest entry the system's credential store is asked to hold, in UTF-16 code units.
inline constexpr size_t kMaxStoredUnits = 1280;

// "ai." and the connection id without white space at either end.
std::string key_account(std::string_view connection_id);

// The entry's exact text: {"v":1,"origin":...,"key":...,"unencrypted_network":...}.
std::string write_stored(std::string_view origin, std::string_view key, bool unencrypted_network);
size_t utf16_units(std::string_view utf8);

Result<std::optional<Stored>, SavedKeyError> read_stored_key(const KeyAccess& keys,
                                                             std::string_view connection_id);
// The key to send, none (the provider needs none and none is usable), or why not.
Result<std::optional<Secret>, SavedKeyError> saved_key_loader(const KeyAccess& keys, bool needs_key,
                                                              const Destination& destination);
// The typed key trimmed, or why it cannot be one. The typed text is wiped in every case.
Result<Secret, std::string> key_text_check(std::string& typed);
Result<bool, SavedKeyError> delete_saved_key(const KeyAccess& keys, std::string_view connection_id);

}  // namespace qm::ai
