#pragma once
// Making, reading and listing checkpoints, and taking fields of a context back from one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "services/contexts/checkpoint.h"
#include "services/contexts/context.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

// Thoughts listed as changed since the previous checkpoint, oldest first.
inline constexpr size_t kEntriesSincePreviousLimit = 200;

// The texts of a context as a snapshot holds them.
SnapContext snap_context_of(const Context& c);

// Snapshots the context inside the caller's write; `kind` is manual or complete.
CoreResult<Checkpoint> make_checkpoint(store::Tx& tx, std::string_view context_id,
                                       CheckpointKind kind, std::string_view note);
// None at once for auto (the vault is not touched); otherwise one write around make_checkpoint.
CoreResult<std::optional<Checkpoint>> create_checkpoint(store::Store& store,
                                                        std::string_view context_id,
                                                        CheckpointKind kind, std::string_view note);

// The first row of "SELECT {checkpoint columns} {from_where}" with ?1 bound; none for no row.
CoreResult<std::optional<Checkpoint>> query_checkpoint(store::Connection& c,
                                                       std::string_view from_where,
                                                       const std::string& param);
// The live checkpoint; NotFound "checkpoint {id}".
CoreResult<Checkpoint> get_checkpoint(store::Connection& c, std::string_view id);
CoreResult<Checkpoint> get_checkpoint_locked(store::Store& store, std::string_view id);
// The newest live checkpoint of the context, of any kind.
CoreResult<std::optional<Checkpoint>> latest_checkpoint(store::Connection& c,
                                                        std::string_view context_id);
// Every live checkpoint of the context, newest first.
CoreResult<std::vector<CheckpointSummary>> list_checkpoints(store::Connection& c,
                                                            std::string_view context_id);
// The same under the read lock.
CoreResult<std::vector<CheckpointSummary>> list_checkpoints(store::Store& store,
                                                            std::string_view context_id);

// The context fields a checkpoint can give back.
enum class RestorableField : uint8_t { Scratchpad = 0, CurrentState, NextAction, Description };
QM_ENUM_CODES(RestorableField, "scratchpad", "current_state", "next_action", "description")

// One write: records the context as it stands, then sets the named fields to the snapshot's.
CoreResult<Context> restore_checkpoint_fields(store::Store& store, std::string_view checkpoint_id,
                                              const std::vector<RestorableField>& fields);

}  // namespace qm::services
