// The work timer.
#include <cstdint>
#include <vector>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "json/decode.h"
#include "services/work/work.h"
#include "store/tx.h"

namespace qm::app {

namespace {

using services::WorkMode;

// Runs the work timer's commands and reads its daily totals. Starting, pausing, resuming and
// stopping each take the store's time, pass it to the service and answer with the work status, in
// the same shape as the plain status query. The totals take a list of integers, which integer_list
// decodes item by item.
decode::Decoded<std::vector<int64_t>> integer_list(const json::Value& v) {
  if (!v.is_array()) return make_err(decode::invalid_type(v, "a sequence"));
  std::vector<int64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto n = decode::integer<int64_t>(item);
    // The first bad item ends the decoding with its own error, and no partial list gets out: [1,
    // "x", 3] fails at "x" and 3 is never looked at. An empty array gives an empty list.
    if (!n.ok()) return make_err(std::move(n).error());
    out.push_back(n.value());
  }
  return out;
}

Reply work_status(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  return reply_command_result(services::read_work_status(*state->store),
                              services::write_work_status);
}

// The time of a writing command is taken before it waits for the writer lock.
Reply work_start(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(WorkMode mode, extract_enum_argument<WorkMode>(call, "mode"));
  const int64_t t = store::store_now(*state->store);
  return reply_command_result(services::start_work(*state->store, mode, t),
                              services::write_work_status);
}

Reply work_pause(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // If the service then waits for the writer lock, the pause still carries the moment of the
  // request, so the wait is not counted as work.
  const int64_t t = store::store_now(*state->store);
  return reply_command_result(services::pause_work(*state->store, t), services::write_work_status);
}

Reply work_resume(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  const int64_t t = store::store_now(*state->store);
  return reply_command_result(services::resume_work(*state->store, t), services::write_work_status);
}

Reply work_stop(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  const int64_t t = store::store_now(*state->store);
  return reply_command_result(services::stop_work(*state->store, t), services::write_work_status);
}

Reply work_totals(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  // The decoder is passed by hand to pair the "bounds" key with integer_list, which keeps the
  // values in the order sent, duplicates included.
  QM_ARG(std::vector<int64_t> bounds,
         detail::required_argument<std::vector<int64_t>>(call, "bounds", integer_list));
  return reply_command_result(services::work_day_totals(*state->store, bounds),
                              services::write_day_totals);
}

}  // namespace

void register_work_commands(CommandTable& table) {
  table.add("work_status", work_status);
  table.add("work_start", work_start);
  table.add("work_pause", work_pause);
  table.add("work_resume", work_resume);
  table.add("work_stop", work_stop);
  table.add("work_totals", work_totals);
}

}  // namespace qm::app
