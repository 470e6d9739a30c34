#pragma once
// The operations through which every subsystem reads and writes contexts. Writes run inside the
// caller's write transaction; only create_context opens one of its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/contexts/context.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

inline constexpr const char* kArchivedContext = "this context is in the Archive. Restore it first";
inline constexpr const char* kTitleNeeded = "a context needs a title";
inline constexpr const char* kLiveSubContexts = "move or delete its sub-contexts first";

// The live context (archived or not); NotFound "context {id}".
CoreResult<Context> get_context(store::Connection& c, std::string_view id);
// The same under the read lock.
CoreResult<Context> get_context_locked(store::Store& store, std::string_view id);
// The live context when it is not archived.
CoreResult<Context> ensure_context_writable(store::Connection& c, std::string_view id);
// The same under the read lock.
CoreResult<Context> ensure_context_writable_locked(store::Store& store, std::string_view id);

CoreResult<Context> insert_context(store::Tx& tx, std::string_view title,
                                   std::string_view description,
                                   const std::optional<std::string>& parent_id,
                                   const std::optional<std::string>& folder_id);
CoreResult<Context> create_context(store::Store& store, const NewContext& input);

// Writes the content fields of `next` when its field map differs from `old`'s; otherwise
// writes nothing and answers `old`. `window` coalesces revisions by the same writer.
CoreResult<Context> write_context(store::Tx& tx, const Context& old, Context next,
                                  std::optional<int64_t> window = std::nullopt);

// "UPDATE contexts SET {assignments}, updated_at = ?2, rev = rev + 1 WHERE id = ?1 RETURNING
// rev" with `further` bound from ?3 on. `assignments` is the caller's constant text, never user
// input. Answers the new rev; records a change and no revision.
CoreResult<int64_t> update_context_fields(store::Tx& tx, std::string_view id,
                                          std::string_view assignments,
                                          const store::Params& further);

// Marks activity: updated_at (and last_active_at for the user); rev is unchanged.
CoreResult<int64_t> touch_context(store::Tx& tx, std::string_view id);

// Tombstones the context with its thoughts, references and checkpoints, all with the write's
// time; refuses while live sub-contexts remain.
CoreStatus delete_context(store::Tx& tx, std::string_view id);

}  // namespace qm::services
