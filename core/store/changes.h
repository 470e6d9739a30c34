#pragma once
// The change feed: what a committed write changed, as events for the windows and the background
// workers, built from the change_log rows of the write and delivered after its commit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::store {

// One change_log row written inside the current write transaction.
struct PendingChange {
  std::string entity_type;
  std::string entity_id;
  int64_t seq = 0;
  bool deleted = false;  // the op was "delete"
  bool created = false;  // the op was "put" and the rev was 1
};

// The kinds that become events; any other entity_type of change_log is skipped.
enum class ChangeEntity : uint8_t {
  Context = 0,
  Entry,
  Ref,
  Capture,
  Checkpoint,
  Link,
  Folder,
  Exploration,
  ExplorationNote,
  ExplorationLink,
  AiPolicy,
  AiGrant,
  Generation,
};
const char* change_entity_text(ChangeEntity e);
std::optional<ChangeEntity> parse_change_entity(std::string_view text);

enum class ChangeOp : uint8_t { Created = 0, Updated, Deleted };
const char* change_op_text(ChangeOp op);

// A thing related to an event: an end of a link, a thought of a notebook.
struct ChangeEnd {
  ChangeEntity entity = ChangeEntity::Context;
  std::string id;
  std::optional<std::string> context_id;
  bool operator==(const ChangeEnd&) const = default;
};

// One changed thing, or a folded group of like changes (id none, count > 1).
struct ChangeEvent {
  ChangeEntity entity = ChangeEntity::Context;
  ChangeOp op = ChangeOp::Updated;
  std::optional<std::string> id;
  std::optional<std::string> context_id;
  std::optional<std::string> parent_id;
  std::vector<ChangeEnd> ends;
  uint32_t count = 1;
  bool operator==(const ChangeEvent&) const = default;
};

struct ChangeBatch {
  std::vector<ChangeEvent> events;
  int64_t seq = 0;        // last change_log seq covered
  int64_t first_seq = 0;  // first change_log seq covered
  bool overflow = false;  // changes_since had more rows than it answers
};

// Groups larger than this are folded into one event.
inline constexpr size_t kFoldThreshold = 40;
// changes_since answers at most this many rows, else overflow.
inline constexpr int64_t kChangesSinceLimit = 5000;

// Merges the rows by thing, decides each op, fills in the scope from the current database state
// and folds large groups. Never fails: a lookup that fails or finds nothing leaves its field none.
std::vector<ChangeEvent> build_change_events(Connection& c,
                                             const std::vector<PendingChange>& changes);

// The hook first, then every listener in the order added; no store lock is held meanwhile.
void deliver_change_batch(StoreShared& shared, ChangeBatch batch);
// Listeners are only ever added.
void subscribe_changes(StoreShared& shared, ChangeCallback listener);
// Replaces the one change hook (the shell's, which forwards batches to the windows).
void install_change_hook(Store& store, ChangeCallback hook);

// "SELECT COALESCE(MAX(seq), 0) FROM change_log"
CoreResult<int64_t> current_change_seq(Connection& c);

// {"seq","first_seq","events":[...],"overflow"}; the payload of "qm://changed".
void write_change_batch(json::Writer& w, const ChangeBatch& batch);
std::string change_batch_json(const ChangeBatch& batch);

// The feed after `after`, on a connection the caller holds.
CoreResult<ChangeBatch> changes_since(Connection& c, int64_t after);

// The services of the commands changes_since and change_seq: read under the read lock, which is
// released before the answer is written.
CoreResult<std::string> changes_since_json(Store& store, int64_t after);
CoreResult<int64_t> change_seq(Store& store);

}  // namespace qm::store
