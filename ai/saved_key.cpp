/*
 * Loads, checks and deletes the API key saved for a connection, and decides whether it may go to
 * the current destination. Control runs from saved_key_loader through read_stored_key to
 * parse_stored, and the key found then passes key_text_check, the same test a typed key gets.
 * Failures travel as SavedKeyError values, whose kind selects a fixed code and a readable
 * sentence. The raw record, the parsed key and the working copy are each passed to wipe_text after
 * use.
 */
#include "ai/saved_key.h"

#include "json/json.h"
#include "services/contexts/text.h"

namespace qm::ai {

void wipe_text(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeros as dead stores
  // ahead of clear(). Only size() bytes are covered, so a string has to be wiped before it is
  // shortened.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

Secret& Secret::operator=(Secret&& o) noexcept {
  if (this != &o) {
    // The old text is overwritten first, because std::string's own assignment would release or
    // reuse the buffer without zeroing it. The self check stops an object moved onto itself from
    // wiping its own value.
    wipe();
    text_ = std::move(o.text_);
    o.text_.clear();
  }
  return *this;
}

void Secret::wipe() {
  wipe_text(text_);
}

const char* SavedKeyError::code() const {
  switch (kind) {
    case SavedKeyErrorKind::Invalid:
      return "ai_key_invalid";
    case SavedKeyErrorKind::NeedsConfirmation:
      return "ai_key_needs_confirmation";
    case SavedKeyErrorKind::Missing:
      return "ai_key_missing";
    case SavedKeyErrorKind::OtherAddress:
      return "ai_key_other_address";
    case SavedKeyErrorKind::Damaged:
      return "ai_key_damaged";
    case SavedKeyErrorKind::Store:
      return "ai_key_store";
  }
  // Reached only if kind holds a value outside the enum. With no default case above, compilers can
  // warn about a new kind that is not handled.
  return "ai_key_store";
}

std::string SavedKeyError::text() const {
  switch (kind) {
    case SavedKeyErrorKind::Invalid:
    case SavedKeyErrorKind::Store:
      // These two kinds bring their own wording. The address kinds build theirs from endpoint and
      // now, which of() leaves empty, so the code raising the error must fill them in.
      return message;
    case SavedKeyErrorKind::NeedsConfirmation:
      return endpoint +
             " is another device on your network and the connection is not encrypted, so the key "
             "could be read on the way: confirm that to save and send it";
    case SavedKeyErrorKind::Missing:
      return "there is no key saved for this connection";
    case SavedKeyErrorKind::OtherAddress:
      return "the saved key was entered for " + endpoint + ", not " + now +
             ": enter it again to use it there";
    case SavedKeyErrorKind::Damaged:
      return "the saved key cannot be read: enter it again";
  }
  return message;
}

std::string key_account(std::string_view connection_id) {
  // Trimming makes " abc " and "abc" share the entry "ai.abc".
  return "ai." + std::string(services::trim_white_space(connection_id));
}

// parse_stored demands these four fields with these types and v equal to 1, so the two functions
// have to change together.
std::string write_stored(std::string_view origin, std::string_view key, bool unencrypted_network) {
  json::Writer w;
  w.begin_object()
      .field("v", 1)
      .field("origin", origin)
      .field("key", key)
      .field("unencrypted_network", unencrypted_network)
      .end_object();
  return w.take();
}

size_t utf16_units(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes (10xxxxxx) are skipped, so each character counts at its lead byte. A lead
    // byte from 0xF0 up starts a four-byte sequence, which needs a surrogate pair: "a" plus one
    // emoji is 5 bytes and 3 units.
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

namespace {

// The record, or none when it breaks a rule; the parsed copy of the key is wiped either way.
std::optional<Stored> parse_stored(const std::string& text) {
  auto parsed = json::parse_strict(text);
  if (!parsed.ok()) return std::nullopt;
  json::Value& v = parsed.value();
  std::optional<Stored> out;
  if (v.is_object()) {
    auto ver = v.find("v");
    auto origin = v.find("origin");
    auto key = v.find("key");
    auto unenc = v.find("unencrypted_network");
    // The four comparisons with end() must come before the iterators are dereferenced. Extra
    // fields are ignored.
    bool shaped = ver != v.end() && origin != v.end() && key != v.end() && unenc != v.end() &&
                  ver->is_number() && *ver == 1 && origin->is_string() && key->is_string() &&
                  unenc->is_boolean();
    if (shaped) {
      out.emplace();
      out->origin = origin->get<std::string>();
      out->key = Secret(key->get<std::string>());
      out->unencrypted_network = unenc->get<bool>();
    }
    // get_ref reaches the string inside the parsed tree; get<std::string>() would return a copy
    // and leave the original unwiped. This stands outside the shaped branch so that a record with,
    // say, a wrong version is covered too.
    if (key != v.end() && key->is_string()) wipe_text(key->get_ref<std::string&>());
  }
  return out;
}

}  // namespace

Result<std::optional<Stored>, SavedKeyError> read_stored_key(const KeyAccess& keys,
                                                             std::string_view connection_id) {
  auto got = keys.get(key_account(connection_id));
  if (!got.ok()) return make_err(SavedKeyError::store(std::move(got).error()));
  // An absent entry is a success without a value, which callers can tell from a failing store and
  // from a damaged record.
  if (!got.value()) return std::optional<Stored>{};
  std::string raw = std::move(*got.value());
  auto stored = parse_stored(raw);
  wipe_text(raw);
  if (!stored) return make_err(SavedKeyError::of(SavedKeyErrorKind::Damaged));
  return stored;
}

Result<Secret, std::string> key_text_check(std::string& typed) {
  // t is a view into typed, so typed must stay intact until out holds its own copy. That is why
  // the branches only fill out and the wipe comes last.
  std::string_view t = services::trim_white_space(typed);
  Result<Secret, std::string> out = make_err(std::string());
  if (t.empty()) {
    out = make_err(std::string("no key was entered"));
  } else if (t.size() > 1000) {
    out = make_err(std::string("that is too long to be a key"));
  } else {
    bool plain = true;
    // Only printable ASCII without the space passes; multi-byte UTF-8 fails because its bytes are
    // 0x80 or higher.
    for (unsigned char c : t) plain = plain && c >= 0x21 && c <= 0x7E;
    if (plain) {
      out = Secret(std::string(t));
    } else {
      out = make_err(std::string("a key has no spaces or special characters"));
    }
  }
  wipe_text(typed);
  return out;
}

Result<std::optional<Secret>, SavedKeyError> saved_key_loader(const KeyAccess& keys, bool needs_key,
                                                              const Destination& destination) {
  auto read = read_stored_key(keys, destination.connection_id);
  SavedKeyError missing = SavedKeyError::of(SavedKeyErrorKind::Missing);
  // A damaged record is reported even when no key is needed, while a store failure waits until
  // needs_key is looked at below.
  if (!read.ok() && read.error().kind == SavedKeyErrorKind::Damaged) {
    return make_err(std::move(read).error());
  }
  if (read.ok() && read.value()) {
    Stored& s = *read.value();
    // The strings are compared exactly, so a key is returned only for the same endpoint text it
    // was saved with.
    if (s.origin != destination.endpoint) {
      SavedKeyError e = SavedKeyError::of(SavedKeyErrorKind::OtherAddress);
      e.endpoint = s.origin;
      e.now = destination.endpoint;
      return make_err(std::move(e));
    }
    if (destination.unencrypted_network() && !s.unencrypted_network) {
      SavedKeyError e = SavedKeyError::of(SavedKeyErrorKind::NeedsConfirmation);
      e.endpoint = destination.endpoint;
      return make_err(std::move(e));
    }
    // key_text_check wipes its argument, so it gets a copy. Its wording is replaced by Damaged
    // because this text came from the store and was not just typed.
    std::string copy = s.key.text();
    auto checked = key_text_check(copy);
    if (!checked.ok()) return make_err(SavedKeyError::of(SavedKeyErrorKind::Damaged));
    return std::optional<Secret>(std::move(checked).value());
  }
  // No entry, or a keychain that cannot be read: a provider that needs no key goes on without.
  if (!needs_key) return std::optional<Secret>{};
  // The store's failure goes before Missing, so an unreadable keychain is not reported as having
  // no key.
  if (!read.ok()) return make_err(std::move(read).error());
  return make_err(std::move(missing));
}

Result<bool, SavedKeyError> delete_saved_key(const KeyAccess& keys,
                                             std::string_view connection_id) {
  auto removed = keys.remove(key_account(connection_id));
  if (!removed.ok()) return make_err(SavedKeyError::store(std::move(removed).error()));
  return removed.value();
}

}  // namespace qm::ai
