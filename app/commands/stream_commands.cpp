// The stream of a context read a page at a time, and whole threads of it.
#include "commands/command.h"
#include "commands/dispatch.h"
#include "commands/entry_args.h"
#include "services/entries/entry_threads.h"
#include "services/entries/stream_page.h"

namespace qm::app {

namespace {

// Reads a context's stream as one page for a decoded query, or as the threads of a given list of
// ids, and answers both as JSON.
Reply stream_page(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto query, extract_record_argument(call, "query", decode_stream_query));
  // The lambda bounds the read lock: it is held while the page is loaded through its connection
  // and released on return, before the page is written as JSON.
  CoreResult<services::StreamPage> page = [&] {
    store::ReadLock lock(*state->store);
    return services::load_stream_page(lock.conn(), query);
  }();
  return reply_command_result(page, services::write_stream_page_json);
}

Reply entry_threads(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  return reply_command_result(services::entry_threads(*state->store, ids),
                              services::write_threads_json);
}

}  // namespace

void register_stream_commands(CommandTable& table) {
  table.add("stream_page", stream_page);
  table.add("entry_threads", entry_threads);
}

}  // namespace qm::app
