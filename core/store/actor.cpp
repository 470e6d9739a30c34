#include "store/actor.h"

namespace qm::store {

namespace {
constexpr const char* kActorCodes[] = {"user", "assistant", "agent", "import", "integration"};
}

const char* actor_kind_code(ActorKind k) {
  return kActorCodes[static_cast<int>(k)];
}

ActorKind parse_actor_kind(std::string_view code) {
  for (int i = 0; i < 5; ++i) {
    if (code == kActorCodes[i]) return static_cast<ActorKind>(i);
  }
  return ActorKind::Integration;
}

}  // namespace qm::store
