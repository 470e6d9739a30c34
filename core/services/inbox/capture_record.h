#pragma once
// A capture (an Inbox task): the record, its row mapping and JSON form, and the small reads and
// writes every capture service shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/field_map.h"
#include "store/tx.h"

namespace qm::services {

using store::InputMode;
using store::TriageState;

// Fields in the order of store::kCaptureColumns (which is also the order of the JSON object,
// `text` standing for the generated `body` column).
struct Capture {
  std::string id;
  std::string raw_text;
  std::string source;
  InputMode input_mode = InputMode::Text;
  std::optional<std::string> audio_sha256;
  std::optional<std::string> audio_mime;
  std::optional<int64_t> audio_ms;
  std::optional<std::string> transcript_engine;
  std::optional<std::string> during_context_id;
  TriageState triage_state = TriageState::Inbox;
  std::optional<int64_t> triaged_at;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t rev = 0;
  bool priority = false;
  std::optional<int64_t> done_at;
  bool in_progress = false;
  std::optional<std::string> parent_id;
  double position = 0;
  std::optional<std::string> edited_text;
  bool use_original = false;
  std::string text;
  store::Origin origin;
};

// The columns of store::kCaptureColumns, the record's fields and the keys of its JSON.
struct CaptureFields {
  template <class V>
  static constexpr void each(V&& v) {
    v(0, "id", &Capture::id);
    v(1, "raw_text", &Capture::raw_text);
    v(2, "source", &Capture::source);
    v(3, "input_mode", &Capture::input_mode);
    v(4, "audio_sha256", &Capture::audio_sha256);
    v(5, "audio_mime", &Capture::audio_mime);
    v(6, "audio_ms", &Capture::audio_ms);
    v(7, "transcript_engine", &Capture::transcript_engine);
    v(8, "during_context_id", &Capture::during_context_id);
    v(9, "triage_state", &Capture::triage_state);
    v(10, "triaged_at", &Capture::triaged_at);
    v(11, "created_at", &Capture::created_at);
    v(12, "updated_at", &Capture::updated_at);
    v(13, "rev", &Capture::rev);
    v(14, "priority", &Capture::priority);
    v(15, "done_at", &Capture::done_at);
    v(16, "in_progress", &Capture::in_progress);
    v(17, "parent_id", &Capture::parent_id);
    v(18, "position", &Capture::position);
    v(19, "edited_text", &Capture::edited_text);
    v(20, "use_original", &Capture::use_original);
    v(21, "text", &Capture::text);
    v(22, "origin", &Capture::origin);  // origin_kind, origin_identity
  }
};
CaptureFields fields_of(Capture*);

// The number of columns of store::kCaptureColumns.
inline constexpr int kCaptureColumnCount = 24;

// Maps one row of store::kCaptureColumns, starting at column `first`.
CoreResult<Capture> capture_row(const store::Statement& st, int first = 0);

// The 23 keys of the record, nulls written out.
void write_capture(json::Writer& w, const Capture& c);

// The live capture in any triage state; NotFound "capture {id}".
CoreResult<Capture> get_capture(store::Connection& c, std::string_view id);

// The live capture when it is in the Inbox; otherwise Invalid
// "only a task in the Inbox can be {action}".
CoreResult<Capture> ensure_inbox_task(store::Connection& c, std::string_view id,
                                      std::string_view action);

// Marks the row filed at the write's time with rev `current_rev` + 1 and records the change.
// Checks nothing: callers decide first that the capture may be filed.
CoreStatus file_capture(store::Tx& tx, std::string_view id, int64_t current_rev);

// Sets `updated_at` to the write's time and `rev` to `current_rev` + 1, with the assignments the
// caller gives (a constant text of the caller's, never user input; ?1 is the id, ?2 the time,
// ?3 the new rev and `further` binds from ?4 on),
// then records a "capture" put with the new rev.
CoreStatus update_capture_row(store::Tx& tx, std::string_view id, int64_t current_rev,
                              std::string_view assignments, const store::Params& further);

}  // namespace qm::services
