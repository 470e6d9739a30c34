/*
 * Writes one progress event as a JSON object. The fields shared by all kinds come first, followed
 * by those of the event's own kind; a Started event adds none.
 */
#include "ai/conversion_events.h"

#include <limits>

#include "json/json.h"

namespace qm::ai {

const char* chunk_stage_name(ChunkStage s) {
  return store::code_of(s).data();
}

std::string write_conversion_event(const ChunkEvent& e) {
  // In the order of ChunkEvent::Kind, whose value is the index.
  static const char* kKinds[] = {"started", "text", "retrying", "ended", "finished"};
  json::Writer w;
  w.begin_object().field("generation_id", e.generation_id).field_opt("chunk_id", e.chunk_id);
  w.key("stage");
  if (e.stage) {
    w.string(chunk_stage_name(*e.stage));
  } else {
    w.null();
  }
  w.key("seq").uint64(e.seq).field("kind", kKinds[static_cast<size_t>(e.kind)]);
  switch (e.kind) {
    case ChunkEvent::Kind::Text:
      w.key("chars").uint64(e.chars);
      break;
    case ChunkEvent::Kind::Retrying: {
      // A negative wait counts as zero. For 2345678901 ns the result is 2 * 1000 + 345 = 2345 ms,
      // with the rest cut off.
      int64_t ns = e.wait.count() < 0 ? 0 : e.wait.count();
      // Whole seconds times 1000 plus the nanoseconds' whole milliseconds.
      uint64_t ms = static_cast<uint64_t>(ns / 1000000000) * 1000 +
                    static_cast<uint64_t>(ns % 1000000000) / 1000000;
      w.key("attempt").uint64(e.attempt).key("wait_ms").uint64(ms);
      w.field("because", ai_error_kind_name(e.because));
      break;
    }
    case ChunkEvent::Kind::Ended:
    case ChunkEvent::Kind::Finished:
      w.field("status", e.status);
      break;
    case ChunkEvent::Kind::Started:
      break;
  }
  w.end_object();
  return w.take();
}

}  // namespace qm::ai
