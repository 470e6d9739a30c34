#pragma once
// Taking a capture into the Inbox, or filing it at once into a context.
#include <cstdint>
#include <optional>
#include <string>

#include "base/core_error.h"
#include "services/inbox/capture_record.h"
#include "store/codecs.h"
#include "store/store.h"

namespace qm::services {

// The argument of capture_create; keys of its JSON form are the same.
struct NewCapture {
  std::string text;  // may be empty for a voice capture
  std::optional<std::string> source;
  std::optional<std::string> parent_id;
  std::optional<std::string> during_context_id;
  std::optional<std::string> context_id;  // file at once into this context
  std::optional<store::EntryKind> kind;   // only with context_id
  std::optional<InputMode> input_mode;
  std::optional<std::string> audio_sha256;
  std::optional<std::string> audio_mime;
  std::optional<int64_t> audio_ms;
};

CoreResult<Capture> create_capture(store::Store& store, const NewCapture& input);

}  // namespace qm::services
