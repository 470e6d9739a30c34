#pragma once
// The failure every command answers with: {"code", "message"}, code first.
#include <string>

#include "base/core_error.h"

namespace qm::app {

struct CommandError {
  std::string code;
  std::string message;
};

// The code follows the variant; the message is the display text.
CommandError to_command_error(const CoreError& e);
// The shell's own failures: code "shell", message without a kind prefix.
CommandError shell_error(std::string message);
// The JSON object {"code": ..., "message": ...}.
std::string serialize_command_error(const CommandError& e);

template <class T>
using CommandResult = Result<T, CommandError>;
using CommandStatus = Result<void, CommandError>;

}  // namespace qm::app
