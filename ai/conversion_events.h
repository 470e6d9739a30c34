#pragma once
// Progress of a running conversion, as the request task reports it; the sink turns each event
// into "qm://conversion" for the main window. The stored rows stay the record.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ai/ai_error.h"
#include "store/codecs.h"

namespace qm::ai {

// The stored stage codes are the vault's.
using store::ChunkStage;
const char* chunk_stage_name(ChunkStage s);

struct ChunkEvent {
  enum class Kind : uint8_t { Started, Text, Retrying, Ended, Finished };
  std::string generation_id;
  std::optional<std::string> chunk_id;
  std::optional<ChunkStage> stage;
  uint64_t seq = 0;
  Kind kind = Kind::Started;
  uint64_t chars = 0;                                // Text
  uint32_t attempt = 0;                              // Retrying
  std::chrono::nanoseconds wait{0};                  // Retrying
  AiErrorKind because = AiErrorKind::ProviderError;  // Retrying
  std::string status;                                // Ended: the row's; Finished: the conversion's
};

// The compact JSON payload, keys in their fixed order.
std::string write_conversion_event(const ChunkEvent& e);

// Receives every event; never holds the task up (a failure to emit drops the event).
using ConversionEvents = std::function<void(const ChunkEvent&)>;

}  // namespace qm::ai
