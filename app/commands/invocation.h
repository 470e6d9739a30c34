#pragma once
// What a caller of the command table (the GTK bridge, qm-dispatch, tests) hands over, and the
// one answer it gets back.
#include <functional>
#include <optional>
#include <string>

#include "json/json.h"

namespace qm::app {

struct Invocation {
  std::string name;
  // The body: a JSON object of named arguments (as text), or raw bytes when `raw` is set.
  bool raw = false;
  std::string body;
  // Label of the window whose page made the call ("main" or "capture"); never from the body.
  std::string window = "main";
  // The body already read, by a caller that had to read the whole message around it (the line
  // of qm-dispatch, the bridge's message); when present it stands for `body`, which is then
  // not read again.
  std::optional<json::Value> args = std::nullopt;
};

enum class ReplyKind {
  Value,  // success: `body` is the JSON text of the value
  Error,  // failure: `body` is the JSON text of a CommandError object {"code","message"}
  Text,   // the bridge's own failure: `body` is a plain text
  Bytes,  // success of a raw-bytes command: `body` holds the bytes
};

struct Reply {
  ReplyKind kind = ReplyKind::Value;
  std::string body;
};

// Accepts exactly one answer; may be called from any thread.
using ReplyPath = std::function<void(Reply)>;

}  // namespace qm::app
