/*
 * Finds commands by name and runs them on the worker pool. Registration fills a flat entry list
 * plus an index by name length, which lookup uses to compare only names of equal size. Dispatch
 * looks up the entry, wraps the reply path so it fires once, and posts a task that calls
 * run_command. Registration must be finished before lookups start, since the table has no locking.
 */
#include "commands/dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace qm::app {

void CommandTable::add(std::string_view name, CommandFn run) {
  auto names = all_command_names();
  bool known = std::find(names.begin(), names.end(), name) != names.end();
  if (!known || find(name) != nullptr || run == nullptr) {
    // A programming error of a command group: the table is fixed when the program is built.
    std::fprintf(stderr, "[quillmere] command table: cannot add `%.*s`\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // A nine-character name belongs at index 9, so the index must have ten slots.
  if (by_length_.size() <= name.size()) by_length_.resize(name.size() + 1);
  // Taken before the push_back below, so it is the new entry's position.
  by_length_[name.size()].push_back(static_cast<uint16_t>(entries_.size()));
  entries_.push_back({name, run});
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (uint16_t at : by_length_[name.size()]) {
    const CommandEntry& e = entries_[at];
    // Lengths already match here, so the comparison stays within both names.
    if (std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
  }
  return nullptr;
}

std::vector<std::string_view> missing_command_names() {
  const CommandTable& table = command_table();
  std::vector<std::string_view> out;
  for (std::string_view n : all_command_names()) {
    if (!table.find(n)) out.push_back(n);
  }
  return out;
}

std::string not_found_text(std::string_view name) {
  std::string t = "Command ";
  t.append(name).append(" not found");
  return t;
}

bool dispatch_command(AppHandle& app, Invocation invocation, ReplyPath reply) {
  return dispatch_command(app, command_table(), std::move(invocation), std::move(reply));
}

Reply run_command(AppHandle& app, const CommandEntry& entry, Invocation invocation) {
  try {
    CommandCall call(app, entry.name, std::move(invocation));
    return entry.run(call);
  } catch (const std::exception& e) {
    // The call still gets its one answer.
    return Reply{ReplyKind::Text, e.what()};
  }
}

bool dispatch_command(AppHandle& app, const CommandTable& table, Invocation invocation,
                      ReplyPath reply) {
  const CommandEntry* entry = table.find(invocation.name);
  if (!entry) return false;
  // The reply path takes one answer; a guard keeps it so whatever the caller passed.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ReplyPath once = [answered, path = std::move(reply)](Reply r) {
    // exchange returns the previous value, so only the first call sends. Copies share the flag
    // through the pointer.
    if (!answered->exchange(true)) send_command_reply(path, std::move(r));
  };
  // The entry is copied into the task, but `app` is captured by reference and must outlive it.
  app.pool().post(
      [&app, entry = *entry, inv = std::move(invocation), once = std::move(once)]() mutable {
        once(run_command(app, entry, std::move(inv)));
      });
  return true;
}

}  // namespace qm::app
