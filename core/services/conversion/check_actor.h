#pragma once
// Who an AI or an outside client is said to be on what it writes: a named identity, on one line
// and not too long, so that the review and the history can say who wrote what.
#include <string_view>

#include "base/core_error.h"
#include "store/actor.h"

namespace qm::services {

inline constexpr size_t kActorIdentityChars = 200;

// The actor with its identity trimmed of white space at both ends, or invalid "an {kind} must
// say who it is" for an empty one and "an actor identity is at most 200 characters, on one line"
// for a longer one or one holding a control character. The user is taken as given.
CoreResult<store::Actor> check_actor(store::ActorKind kind, std::string_view identity);

}  // namespace qm::services
