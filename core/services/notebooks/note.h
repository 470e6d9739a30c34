#pragma once
// The notes of a notebook: a tree of Markdown texts ordered among their siblings, with a history
// of revisions that holds back the saves of one stretch of typing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

struct Note {
  std::string id;
  std::string exploration_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::string body;
  int64_t position = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t rev = 0;
  store::Origin origin;
};

// What a save changes; an absent field keeps the stored value, an absent rev is not checked.
struct NotePatch {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<int64_t> expected_rev;
};

inline constexpr const char* kNoteOtherNotebook = "a note stays in its own notebook";
inline constexpr const char* kNoteInsideItself = "a note cannot be moved inside itself";
inline constexpr const char* kNoteLoop = "the notes of this notebook are nested in a loop";
// A typing save by the newest revision's writer adds a revision only this long after it.
inline constexpr int64_t kTypingWindowMs = 120'000;
// The longest chain of parents a move walks before it calls the tree a loop.
inline constexpr int64_t kNoteDepthBudget = 10'000;

// Reads the eleven note columns (store::kExplorationNoteColumns) in order.
CoreResult<Note> note_row(const store::Statement& st);

// The live note, whatever its notebook's state; NotFound "note {id}".
CoreResult<Note> get_note(store::Connection& c, std::string_view id);
// The live notes under `parent` (none: the top level), in sibling order.
CoreResult<std::vector<Note>> load_note_siblings(store::Connection& c, std::string_view notebook_id,
                                                 const std::optional<std::string>& parent);
// Every live note of the notebook by position, creation time and row.
CoreResult<std::vector<Note>> list_notebook_notes(store::Connection& c,
                                                  std::string_view notebook_id);

// Inside the caller's write: a new note row with its change and its first revision.
CoreResult<Note> insert_note(store::Tx& tx, std::string_view notebook_id,
                             const std::optional<std::string>& parent_id, std::string_view title,
                             int64_t position);
// Writes a revision of `note` unless the newest one holds its text, or (when `unsettled`) the
// newest is the same writer's and younger than the typing window.
CoreStatus record_note_revision(store::Tx& tx, const Note& note, bool unsettled);
// Gives every note of `list` its index as position and `parent` as parent; notes already in
// place are left alone.
CoreStatus write_note_places(store::Tx& tx, const std::optional<std::string>& parent,
                             const std::vector<Note>& list);

// After the last live sibling under `parent`; the title trimmed.
CoreResult<Note> add_note(store::Store& store, std::string_view notebook_id,
                          const std::optional<std::string>& parent_id, std::string_view title);
// `settle` false is a typing save.
CoreResult<Note> save_note(store::Store& store, std::string_view id, const NotePatch& patch,
                           bool settle);
// Places the note at `index` (clamped) under `parent`; answers the notebook's notes.
CoreResult<std::vector<Note>> move_note(store::Store& store, std::string_view id,
                                        const std::optional<std::string>& parent, int64_t index);
// Tombstones the note; its children take its place among its siblings.
CoreStatus delete_note(store::Store& store, std::string_view id);
// get_note under the read lock.
CoreResult<Note> read_note(store::Store& store, std::string_view id);

// {"id","exploration_id","parent_id","title","body","position","created_at","updated_at","rev",
//  "origin"}
void write_note(json::Writer& w, const Note& n);
void write_notes(json::Writer& w, const std::vector<Note>& notes);

}  // namespace qm::services
