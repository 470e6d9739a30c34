/*
 * Trims an actor's identity and, for kinds other than the user, refuses one that is empty, too
 * long or holds a control character.
 */
#include "services/conversion/check_actor.h"

#include <string>

#include "base/utf8.h"
#include "services/contexts/text.h"

namespace qm::services {

namespace {

// Below U+0020, and U+007F to U+009F (two bytes in UTF-8: C2 80 to C2 9F).
bool has_control_char(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // The bound on i keeps a text that ends in C2 from being read past its end. C2 A0, the
    // no-break space, passes.
    if (b == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

CoreResult<store::Actor> check_actor(store::ActorKind kind, std::string_view identity) {
  std::string_view trimmed = trim_white_space(identity);
  // Returns before the checks below, so a user's identity may be empty or long.
  if (kind == store::ActorKind::User) return store::Actor{std::string(trimmed), kind};
  if (trimmed.empty()) {
    return fail(CoreError::invalid("an " + std::string(store::actor_kind_code(kind)) +
                                   " must say who it is"));
  }
  // The limit counts characters, not bytes.
  if (utf8_char_count(trimmed) > kActorIdentityChars || has_control_char(trimmed)) {
    return fail(CoreError::invalid("an actor identity is at most " +
                                   std::to_string(kActorIdentityChars) +
                                   " characters, on one line"));
  }
  return store::Actor{std::string(trimmed), kind};
}

}  // namespace qm::services
