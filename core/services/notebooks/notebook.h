#pragma once
// Notebooks: titled trees of notes that grow around thoughts, filed in Knowledge or kept beside
// the contexts they come from. Deleting one only tombstones its row, so that a restore brings
// back its notes, links and filing as they were.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/notebooks/note.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

struct NotebookThought {
  std::string id;
  std::string context_id;
  std::string context_title;
  bool context_archived = false;
  bool context_deleted = false;
  store::EntryKind kind = store::EntryKind::Thought;
  std::string body;  // cut to the reader's limit
  int64_t created_at = 0;
  bool deleted = false;
  int64_t linked_at = 0;
};

struct Notebook {
  std::string id;
  std::string title;
  int64_t rev = 0;
  int64_t created_at = 0;
  bool deleted = false;
  std::vector<NotebookThought> thoughts;
  std::vector<Note> notes;
};

inline constexpr const char* kNotebookDeleted =
    "this notebook was deleted: restore it from Recently deleted";
inline constexpr const char* kOnlyYouFileKnowledge =
    "only you can add a notebook to Knowledge or take it out";
inline constexpr const char* kThoughtNotLinked = "that thought is not linked to this notebook";
inline constexpr int64_t kMaxNotebookTitle = 200;
// Thought bodies in the notebook view and the rename answer.
inline constexpr int64_t kViewBodyChars = 600;
// Whole thought texts (the export).
inline constexpr int64_t kWholeBodyChars = 2147483647;

// The lines joined by single spaces, trimmed, cut to 200 characters; "Untitled notebook" when
// nothing is left.
std::string normalize_notebook_title(std::string_view text);

// NotFound "notebook {id}" without a row, Invalid kNotebookDeleted when tombstoned.
CoreStatus ensure_notebook_live(store::Connection& c, std::string_view id);
// The rev whether deleted or not; no row is the database's no-rows error.
CoreResult<int64_t> notebook_rev(store::Connection& c, std::string_view id);
// The notebook deleted or not, thought bodies cut to `body_chars` characters.
CoreResult<Notebook> get_notebook(store::Connection& c, std::string_view id, int64_t body_chars);
// get_notebook with the view's limit under the read lock.
CoreResult<Notebook> load_notebook_view(store::Store& store, std::string_view id);

// A notebook in Knowledge with one empty note, titled from the thought when one is given, and
// linked to it. Answers the id.
CoreResult<std::string> create_notebook(store::Store& store,
                                        const std::optional<std::string>& thought_id);
CoreResult<Notebook> rename_notebook(store::Store& store, std::string_view id,
                                     std::string_view title, std::optional<int64_t> expected_rev);
CoreStatus delete_notebook(store::Store& store, std::string_view id);
// Only the user files notebooks; refused before anything else when the store writes for
// someone else.
CoreStatus set_notebook_in_knowledge(store::Store& store, std::string_view id, bool in_knowledge);

// Inside the caller's write: leaves a live pair alone, revives a removed one or makes one.
CoreStatus link_thought_to_notebook(store::Tx& tx, std::string_view notebook_id,
                                    std::string_view thought_id);
CoreStatus link_thought(store::Store& store, std::string_view notebook_id,
                        std::string_view thought_id);
CoreStatus unlink_thought(store::Store& store, std::string_view notebook_id,
                          std::string_view thought_id);

// The export's walk: loads each notebook in turn with whole thought texts and hands it to
// `visit`; the first failure (of a load or of `visit`) ends the walk with its error.
CoreStatus walk_notebooks_for_export(store::Connection& c, const std::vector<std::string>& ids,
                                     const std::function<CoreStatus(const Notebook&)>& visit);
// The live notebooks in the order the export writes them (created_at, then id).
CoreResult<std::vector<std::string>> live_notebook_ids(store::Connection& c);

// {"id","title","rev","created_at","deleted","thoughts","notes"}
void write_notebook(json::Writer& w, const Notebook& n);

}  // namespace qm::services
