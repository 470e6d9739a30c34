#include "store/actor.h"

namespace qm::store {

const char* actor_kind_code(ActorKind k) {
  // The codes are string literals, so the view ends at a NUL.
  return code_of(k).data();
}

ActorKind parse_actor_kind(std::string_view code) {
  return value_of_code<ActorKind>(code).value_or(ActorKind::Integration);
}

}  // namespace qm::store
