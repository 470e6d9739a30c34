#pragma once
// Append-only revisions of contexts, thoughts and references: each a field map (text keys to text
// values) naming the thing's previous revision as its parent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::store {

struct Tx;

// Ordered by key in ascending byte order, which is also the order of its JSON form.
using FieldMap = std::map<std::string, std::string>;

// The compact JSON object of strings, keys in ascending byte order.
std::string write_field_map(const FieldMap& fields);
void write_field_map(json::Writer& w, const FieldMap& fields);
// Accepts only one JSON object whose members are all strings (no key twice).
CoreResult<FieldMap> parse_field_map(std::string_view text);

// What the field map of a context is made of.
struct ContextRevisionInput {
  std::optional<std::string> parent_id;
  std::string title;
  std::string description;
  std::optional<std::string> finished;  // "completed" or "abandoned"; none while not finished
  std::string current_state;
  std::string next_action;
  std::string scratchpad;
  std::string outcome;
};
FieldMap context_revision_fields(const ContextRevisionInput& c);

// What the field map of a thought is made of (kind and state as their stored codes).
struct EntryRevisionInput {
  std::string kind;
  std::string body;
  std::string rationale;
  std::string state;
  std::optional<std::string> parent_id;
  bool in_progress = false;
  bool considered = false;
  std::optional<std::string> moved_to;
};
FieldMap entry_revision_fields(const EntryRevisionInput& e);

// The coalescing window of a context autosave.
inline constexpr int64_t kAutosaveWindowMs = 120000;

// Appends a revision unless the fields equal the latest one's, or (with a window) the latest
// revision by the same writer is younger than the window. True when a revision was written.
// `actor` is none only for the schema steps (before the actor columns exist).
CoreResult<bool> record_revision(Connection& c, int64_t at, const std::string& device_id,
                                 const Actor* actor, std::string_view entity_type,
                                 std::string_view entity_id, int64_t rev, const FieldMap& fields,
                                 std::optional<int64_t> window);
// The same inside a write, with the write's connection, time, device and actor.
CoreResult<bool> record_revision(Tx& tx, std::string_view entity_type, std::string_view entity_id,
                                 int64_t rev, const FieldMap& fields,
                                 std::optional<int64_t> window = std::nullopt);

struct Revision {
  std::string id;
  std::string entity_type;
  std::string entity_id;
  int64_t rev = 0;
  FieldMap data;
  std::string device_id;
  int64_t created_at = 0;
  Origin actor;
};

inline constexpr int64_t kRevisionListLimit = 300;

// At most 300 revisions of a thing, newest first; a stored data that is not an object of strings
// fails the whole list.
CoreResult<std::vector<Revision>> list_revisions(Connection& c, std::string_view entity_type,
                                                 std::string_view entity_id);
// {"id","entity_type","entity_id","rev","data","device_id","created_at","actor"}
void write_revision(json::Writer& w, const Revision& r);
// The service of the command revision_list: reads under the read lock, answers the JSON array.
CoreResult<std::string> revision_list_json(Store& store, std::string_view entity_type,
                                           std::string_view entity_id);

}  // namespace qm::store
