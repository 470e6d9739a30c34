#pragma once
// Where a notebook comes from: the contexts that feed it, with how much each changed since the
// notebook took it in, and for each note the sources its text was drawn from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/conversion/notebook_notes.h"
#include "services/conversion/source_view.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

struct NoteSources {
  std::string note_id;
  std::vector<SourceView> sources;
  std::optional<std::string> generation_id;
  bool untouched = false;
};

struct SourceContext {
  std::string context_id;
  std::string title;
  bool archived = false;
  bool deleted = false;
  std::optional<int64_t> changed_since;
};

// One stored source row of a note.
struct NoteSourceRow {
  std::string type;  // as stored: entry, exploration_note, ref, context
  std::string id;
  std::optional<int64_t> rev;
  std::optional<std::string> context_id;
  std::optional<std::string> generation_id;
};

struct NotebookContextNote {
  TreeNote note;
  std::vector<std::string> context_ids;  // ascending, once each
  NoteEdited edited = NoteEdited::NeverGenerated;
};

struct NotebookContexts {
  std::string notebook_id;
  std::string title;
  std::vector<NotebookContextNote> notes;
  std::vector<std::string> context_ids;  // ascending, once each
};

// The note's current sources (its latest generation), each source once. A deleted note is
// found; no row is NotFound "note {id}". Takes the read lock.
CoreResult<NoteSources> load_note_sources(store::Store& store, std::string_view note_id);
// The thoughts of the contexts (deleted ones included) with any change after `seq`.
CoreResult<int64_t> count_entries_changed_since(store::Connection& c,
                                                const std::vector<std::string>& context_ids,
                                                int64_t seq);
// The notebook's live source contexts in the order they were added. Takes the read lock.
CoreResult<std::vector<SourceContext>> list_source_contexts(store::Store& store,
                                                            std::string_view notebook_id);
// The source rows of the note's newest generation (rows without one form one group), oldest
// first (created_at, then rowid). On a connection the caller holds.
CoreResult<std::vector<NoteSourceRow>> load_current_source_rows(store::Connection& c,
                                                                const std::string& note_id);
// On a connection the caller holds; a notebook without a row is the no-rows database error.
CoreResult<NotebookContexts> notebook_context_ids(store::Connection& c,
                                                  std::string_view notebook_id);

// {"note_id","generation_id","untouched","sources"}
void write_note_sources(json::Writer& w, const NoteSources& s);
void write_source_contexts(json::Writer& w, const std::vector<SourceContext>& list);

}  // namespace qm::services
