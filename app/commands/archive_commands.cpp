// The Archive of folders: putting a folder away with everything in it, bringing it back, the
// listing and the deletes from the Archive.
#include <string>

#include "commands/command.h"
#include "commands/context_helpers.h"
#include "commands/dispatch.h"
#include "runtime/active_context.h"
#include "services/folders/archive.h"

namespace qm::app {

namespace {

Reply folder_archive(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The counts stay in a local because more work follows a success. A failure answers on the next
  // line, before the remembered context is touched, so a folder that could not be archived leaves
  // that memory as it was.
  auto counts = services::archive_folder(*state->store, id);
  if (!counts.ok()) return reply_core_error(counts.error());
  // The remembered context may have gone into the Archive with the folder.
  forget_archived_active_context(*state);
  return reply_command_result(counts, services::write_archive_counts);
}

Reply folder_restore(CommandCall& call) {
  // The state is read before the id: with no state registered, a call that also lacks its id is
  // answered with the text about the state.
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_command_result(services::restore_folder(*state->store, id),
                              services::write_restore_result);
}

Reply archive_list(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::load_archive(*state->store),
                              services::write_archive_listing);
}

Reply archive_delete_folder(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Answers through the same writer as folder_archive, so the page reads one shape of counts for
  // archiving and for both deletes.
  return reply_command_result(services::delete_archived_folder(*state->store, id),
                              services::write_archive_counts);
}

Reply archive_delete_context(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_command_result(services::delete_archived_context(*state->store, id),
                              services::write_archive_counts);
}

}  // namespace

// The functions above have internal linkage, so the table is how the dispatcher reaches them. The
// page calls by these strings: renaming one breaks its callers without a compile error.
void register_archive_commands(CommandTable& table) {
  table.add("folder_archive", folder_archive);
  table.add("folder_restore", folder_restore);
  table.add("archive_list", archive_list);
  table.add("archive_delete_folder", archive_delete_folder);
  table.add("archive_delete_context", archive_delete_context);
}

}  // namespace qm::app
