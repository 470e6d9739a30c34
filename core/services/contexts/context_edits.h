#pragma once
// The whole writes behind the context commands: each is one write transaction around the
// context service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"
#include "services/contexts/context.h"
#include "store/store.h"

namespace qm::services {

// The editor's save: every field optional; none leaves it unchanged.
struct ContextPatch {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> current_state;
  std::optional<std::string> next_action;
  std::optional<std::string> scratchpad;
  std::optional<std::string> outcome;
  // The rev the editor last saw; when given the save is refused unless it is the stored one.
  std::optional<int64_t> expected_rev;
};

struct FinishContext {
  Finished how = Finished::Completed;
  std::optional<std::string> outcome;          // replaces the outcome when given
  std::optional<std::string> checkpoint_note;  // none: the empty note
};

// What a restore from the Archive brought back; the folders' restore answers the same form.
struct RestoreResult {
  int64_t folders = 0;
  int64_t contexts = 0;
  bool at_top_level = false;
  std::optional<std::string> renamed_to;
};
void write_restore_result(json::Writer& w, const RestoreResult& r);

// A context with this title at the top level, read back as a writable context.
CoreResult<Context> create_top_level_context(store::Store& store, std::string_view title);

// Revisions coalesce within the window unless `settle` is true.
CoreResult<Context> autosave_context(store::Store& store, std::string_view id,
                                     const ContextPatch& patch, bool settle);
// Sets how the work ended and always makes a complete checkpoint, in one write.
CoreResult<Context> finish_context(store::Store& store, std::string_view id,
                                   const FinishContext& input);
CoreResult<Context> reopen_context(store::Store& store, std::string_view id);
// An archived context is answered unchanged.
CoreResult<Context> archive_context(store::Store& store, std::string_view id);
// The folder stays when it is live and not archived; otherwise the context goes to the top.
CoreResult<RestoreResult> restore_context(store::Store& store, std::string_view id);
CoreResult<Context> set_context_folder(store::Store& store, std::string_view id,
                                       const std::optional<std::string>& folder_id);
CoreStatus remove_context(store::Store& store, std::string_view id);

}  // namespace qm::services
