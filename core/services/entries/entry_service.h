#pragma once
// Thoughts: reading one or a context's, creating them (every service creates thoughts through
// insert_entry), and the lists of thoughts by kind and of marked thoughts across contexts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/entries/entry.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

inline constexpr const char* kEntryNeedsText = "an entry needs some text";
inline constexpr const char* kParentGone = "the thought you are adding beneath no longer exists";
inline constexpr const char* kParentOtherContext =
    "a thought can only be added beneath a thought in the same context";
inline constexpr const char* kParentMoved =
    "the thought you are adding beneath was moved to another context; restore it here first";

// The argument of entry_add.
struct NewEntry {
  std::string context_id;
  EntryKind kind = EntryKind::Thought;
  std::string body;
  std::optional<std::string> rationale;
  std::optional<std::string> parent_id;
};

// One line of the lists across contexts.
struct EntryWithContext {
  Entry entry;
  std::string context_title;
  std::optional<store::Finished> context_finished;
};

inline constexpr int64_t kByKindDefaultLimit = 200;
inline constexpr int64_t kMarkedDefaultLimit = 300;

// The live thought (its lists empty); NotFound "entry {id}".
CoreResult<Entry> get_entry(store::Connection& c, std::string_view id);
// Every live thought of a context, oldest first, under the read lock.
CoreResult<std::vector<Entry>> list_entries(store::Store& store, std::string_view context_id);

// Creates a thought inside the caller's write: checks the text, the context and the parent,
// inserts, records the change and the first revision, and touches the context.
CoreResult<Entry> insert_entry(store::Tx& tx, std::string_view context_id,
                               const std::optional<std::string>& parent_id, EntryKind kind,
                               std::string_view body, std::string_view rationale);
// insert_entry as one write of its own.
CoreResult<Entry> add_entry(store::Store& store, const NewEntry& input);

// Live thoughts of live contexts outside the Archive, newest first; 200 when no limit.
CoreResult<std::vector<EntryWithContext>> list_entries_by_kind(store::Store& store,
                                                               std::optional<EntryKind> kind,
                                                               std::optional<EntryState> state,
                                                               std::optional<int64_t> limit);
// Every kind but a plain thought or observation, newest first; 300 when no limit.
CoreResult<std::vector<EntryWithContext>> list_entries_marked(store::Store& store,
                                                              std::optional<int64_t> limit);
// Positions 0 to 16 a thought, 17 the context's title, 18 its finished code.
CoreResult<EntryWithContext> entry_with_context_row(const store::Statement& st);

// {"entry","context_title","context_finished"}
void write_entry_with_context_json(json::Writer& w, const EntryWithContext& e);
void write_entries_with_context_json(json::Writer& w, const std::vector<EntryWithContext>& list);
// The array of thoughts.
void write_entry_list_json(json::Writer& w, const std::vector<Entry>& list);

// The field map that revisions keep of a thought.
store::FieldMap entry_revision_fields(const Entry& e);

}  // namespace qm::services
