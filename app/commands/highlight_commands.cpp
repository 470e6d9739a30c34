// Highlights on a thought's text.
#include <limits>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "services/entries/highlight_service.h"

namespace qm::app {

namespace {

// Offsets past any text are refused by the service as a part that does not exist.
int64_t offset(uint64_t v) {
  // The comparison comes before the cast because a plain cast would wrap: 18446744073709551615
  // would turn into -1, whereas here it becomes 9223372036854775807. Values up to that maximum
  // pass unchanged, so 42 stays 42.
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
             ? std::numeric_limits<int64_t>::max()
             : static_cast<int64_t>(v);
}

// Start and end are read as unsigned, so both reach the service as non-negative numbers. Their
// order and their fit to the text are not checked here.
Reply highlight_add(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string entry_id, extract_text_argument(call, "entry_id"));
  QM_ARG(uint64_t start, extract_integer_argument<uint64_t>(call, "start"));
  QM_ARG(uint64_t end, extract_integer_argument<uint64_t>(call, "end"));
  QM_ARG(std::string color, extract_text_argument(call, "color"));
  return reply_command_result(
      services::add_highlight(*state->store, entry_id, offset(start), offset(end), color),
      services::write_highlights_json);
}

// Takes a list of ids and removes them with one service call, so the reply covers the whole list.
Reply highlight_remove(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  return reply_unit(services::remove_highlights(*state->store, ids));
}

}  // namespace

void register_highlight_commands(CommandTable& table) {
  table.add("highlight_add", highlight_add);
  table.add("highlight_remove", highlight_remove);
}

}  // namespace qm::app
