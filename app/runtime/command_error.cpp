/*
 * Brings core errors and the shell's own messages into one code-and-message pair and writes it as
 * JSON, with the code first.
 */
#include "runtime/command_error.h"

#include "json/json.h"

namespace qm::app {

CommandError to_command_error(const CoreError& e) {
  return {e.code(), e.message()};
}

CommandError shell_error(std::string message) {
  return {"shell", std::move(message)};
}

std::string serialize_command_error(const CommandError& e) {
  json::Writer w;
  w.begin_object().field("code", e.code).field("message", e.message).end_object();
  return w.take();
}

}  // namespace qm::app
