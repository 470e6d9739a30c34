#pragma once
// The dispatcher: matches an invocation's name against the built commands and runs the command
// as a task on the worker pool, which answers exactly once through the reply path.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "commands/invocation.h"
#include "runtime/app_handle.h"

namespace qm::app {

struct CommandEntry {
  std::string_view name;
  CommandFn run;
};

// Collects the commands of every group (see registry.cpp).
class CommandTable {
 public:
  // `name` must be one of all_command_names() and not added before.
  void add(std::string_view name, CommandFn run);
  // Matching by length, then byte for byte; case-sensitive, no prefixes.
  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
  // The places in `entries_` of the names of each length, indexed by the length.
  std::vector<std::vector<uint16_t>> by_length_;
};

// The table of every command built into this program, made once.
const CommandTable& command_table();

// The names of all 161 commands the front end may call, built or not.
std::span<const std::string_view> all_command_names();
// Those of all_command_names() that no group has built yet, in table order.
std::vector<std::string_view> missing_command_names();

// True when a task has been started that will answer; false (the invocation released, nothing
// answered) when no built command has this name. The caller then answers
// not_found_text(name).
bool dispatch_command(AppHandle& app, Invocation invocation, ReplyPath reply);
// The same against a table of the caller's (tests probe the bridge with commands of their own).
bool dispatch_command(AppHandle& app, const CommandTable& table, Invocation invocation,
                      ReplyPath reply);

// Runs a matched command on the calling thread and returns its one answer, for a caller that
// answers it itself (qm-dispatch runs a lone line where it read it). A failure that escapes the
// command (a value the JSON writer cannot write, memory) becomes the bridge's text.
Reply run_command(AppHandle& app, const CommandEntry& entry, Invocation invocation);

// "Command {name} not found", the name exactly as sent.
std::string not_found_text(std::string_view name);

}  // namespace qm::app
