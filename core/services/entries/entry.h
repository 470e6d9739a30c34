#pragma once
// A thought: the record every reply that carries thoughts uses, its row mapping and its JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/entries/entry_lists.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

using store::EntryKind;
using store::EntryState;

// Fields in the order of the record, which is also the order of its JSON object.
struct Entry {
  std::string id;
  std::string context_id;
  EntryKind kind = EntryKind::Thought;
  std::string body;
  std::string rationale;
  EntryState state = EntryState::Open;
  std::optional<int64_t> resolved_at;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t rev = 0;
  std::optional<std::string> parent_id;
  bool in_progress = false;
  bool considered = false;
  std::optional<std::string> moved_to;
  std::optional<int64_t> moved_at;
  store::Origin origin;
  // Filled by the stream and the threads; every other read leaves them empty.
  std::vector<Highlight> highlights;
  std::vector<NotebookRef> explorations;
};

// Maps one row of store::kEntryColumns (the lists empty).
CoreResult<Entry> entry_row(const store::Statement& st);
// Every remaining row of a statement selecting store::kEntryColumns (parameters bound); the
// first failing row ends it.
CoreResult<std::vector<Entry>> collect_entries(store::Statement& rows);

// The 18 keys, none left out.
void write_entry_json(json::Writer& w, const Entry& e);
// The key and the array of thoughts as the next member of an open object.
void write_entries_field(json::Writer& w, std::string_view key, const std::vector<Entry>& list);

}  // namespace qm::services
