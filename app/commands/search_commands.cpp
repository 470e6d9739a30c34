// Full-text search of the workspace and of the Archive.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/search/search.h"

namespace qm::app {

namespace {

// Runs the workspace search and the Archive search through one handler, where the command's name,
// not an argument from the caller, fixes the scope.
Reply run_search(CommandCall& call, bool archive_scope) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string query, extract_text_argument(call, "query"));
  // A missing limit stays an empty optional, so the choice of a default is left to
  // search_everything. The unsigned type leaves no way to pass a negative limit on.
  QM_ARG(std::optional<uint64_t> limit, extract_opt_integer_argument<uint64_t>(call, "limit"));
  return reply_command_result(
      services::search_everything(*state->store, query, limit, archive_scope),
      services::write_search_results);
}

Reply search(CommandCall& call) {
  return run_search(call, false);
}

Reply archive_search(CommandCall& call) {
  return run_search(call, true);
}

}  // namespace

void register_search_commands(CommandTable& table) {
  table.add("search", search);
  table.add("archive_search", archive_search);
}

}  // namespace qm::app
