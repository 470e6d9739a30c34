#pragma once
// A working context: the record, its row mapping and its JSON form.
#include <cstdint>
#include <optional>
#include <string>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/revisions.h"

namespace qm::services {

using store::Finished;

// Fields in the order of the record, which is also the order of its JSON object.
struct Context {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::string description;
  std::optional<Finished> finished;
  std::string current_state;
  std::string next_action;
  std::string scratchpad;
  std::string outcome;
  int64_t last_active_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t rev = 0;
  std::optional<std::string> folder_id;
  std::optional<int64_t> archived_at;
  store::Origin origin;
};

// The argument of context_create.
struct NewContext {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> parent_id;
  std::optional<std::string> folder_id;
};

// Maps one row of store::kContextColumns.
CoreResult<Context> context_row(const store::Statement& st);

// The field map that revisions keep of a context.
store::FieldMap context_fields(const Context& c);

// The 16 keys of the record, nulls written out.
void write_context_json(json::Writer& w, const Context& c);

}  // namespace qm::services
