#pragma once
// Who makes a write, and who created a row (read back as its origin).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/enum_codes.h"

namespace qm::store {

enum class ActorKind : uint8_t { User = 0, Assistant, Agent, Import, Integration };
QM_ENUM_CODES(ActorKind, "user", "assistant", "agent", "import", "integration")

struct Actor {
  std::string identity;  // empty for the person at the computer
  ActorKind kind = ActorKind::User;
  bool is_user() const { return kind == ActorKind::User; }
};
using Origin = Actor;

const char* actor_kind_code(ActorKind k);
// Any text other than the five codes reads as Integration, so that an unknown writer is never
// taken for the user.
ActorKind parse_actor_kind(std::string_view code);

}  // namespace qm::store
