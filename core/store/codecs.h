#pragma once
// The codec between stored rows and records: the stored enumerations with their text codes, the
// typed reads of a column, the column lists that the row mappers read by position, and a few
// routines that the queries of the services share.
//
// Row mappers live with the records they build (contexts, thoughts, captures, references...):
// each reads its column list below through the typed reads of Statement and read_enum /
// read_opt_enum / read_actor here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "store/actor.h"
#include "store/connection.h"

namespace qm::store {

enum class EntryKind : uint8_t {
  Thought = 0,
  Observation,
  Question,
  Decision,
  Insight,
  Action,
  Fact
};
enum class EntryState : uint8_t { Open = 0, Resolved, Dropped, Superseded };
enum class Relation : uint8_t { Related = 0, DerivedFrom, Answers, Supersedes, EvolvedFrom, Cites };
// The first five are the kinds of thing a link may join, in the order of their tables.
enum class EntityType : uint8_t {
  Context = 0,
  Entry,
  Capture,
  Ref,
  Checkpoint,
  Exploration,
  ExplorationNote
};
enum class RefKind : uint8_t { Url = 0, File, Attachment, Text };
enum class CheckpointKind : uint8_t { Manual = 0, Auto, Complete };
enum class Finished : uint8_t { Completed = 0, Abandoned };
enum class InputMode : uint8_t { Text = 0, Voice };
enum class TriageState : uint8_t { Inbox = 0, Filed, Dismissed };
enum class AiReach : uint8_t { ThisComputer = 0, LocalNetwork, Remote };
enum class ChunkStage : uint8_t { Map = 0, Reduce, Write };
enum class ChunkStatus : uint8_t { Pending = 0, Streaming, Complete, Failed, Stopped };
enum class ConversionStatus : uint8_t {
  Running = 0,
  Review,
  Applied,
  PartlyApplied,
  Discarded,
  Failed,
  Stopped
};
enum class ContextAnswer : uint8_t { AllowedOnce = 0, Declined };
enum class WorkMode : uint8_t { Deep = 0, Shallow };
enum class WorkState : uint8_t { Running = 0, Paused, Stopped };

QM_ENUM_CODES(EntryKind, "thought", "observation", "question", "decision", "insight", "action",
              "fact")
QM_ENUM_CODES(EntryState, "open", "resolved", "dropped", "superseded")
QM_ENUM_CODES(Relation, "related", "derived_from", "answers", "supersedes", "evolved_from", "cites")
QM_ENUM_CODES(EntityType, "context", "entry", "capture", "ref", "checkpoint", "exploration",
              "exploration_note")
QM_ENUM_CODES(RefKind, "url", "file", "attachment", "text")
QM_ENUM_CODES(CheckpointKind, "manual", "auto", "complete")
QM_ENUM_CODES(Finished, "completed", "abandoned")
QM_ENUM_CODES(InputMode, "text", "voice")
QM_ENUM_CODES(TriageState, "inbox", "filed", "dismissed")
QM_ENUM_CODES(AiReach, "this_computer", "local_network", "remote")
QM_ENUM_CODES(ChunkStage, "map", "reduce", "write")
QM_ENUM_CODES(ChunkStatus, "pending", "streaming", "complete", "failed", "stopped")
QM_ENUM_CODES(ConversionStatus, "running", "review", "applied", "partly_applied", "discarded",
              "failed", "stopped")
QM_ENUM_CODES(ContextAnswer, "allowed_once", "declined")
QM_ENUM_CODES(WorkMode, "deep", "shallow")
QM_ENUM_CODES(WorkState, "running", "paused", "stopped")

using qm::code_of;
using qm::EnumCodes;

// The code as a statement parameter.
template <class E>
SqlValue code_param(E v) {
  return std::string(code_of(v));
}

// Decodes an exact code (byte for byte, never trimmed); any other text is Invalid with
// "unknown {Enumeration}: {code}".
template <class E>
CoreResult<E> parse_code(std::string_view code) {
  if (std::optional<E> v = value_of_code<E>(code)) return *v;
  return fail(
      CoreError::invalid("unknown " + std::string(EnumCodes<E>::name) + ": " + std::string(code)));
}

// The failure of a column whose text is not a code: "Conversion error from type Text at index:
// {index}, " and the decoder's display text.
CoreError conversion_error(const Statement& st, int index, const CoreError& cause);

// Reads a stored enumeration at column `i`: a TEXT value (anything else, NULL included, is the
// type failure), valid UTF-8, holding one of the codes.
template <class E>
CoreResult<E> read_enum(const Statement& st, int i) {
  QM_TRY_ASSIGN(std::string code, st.text(i));
  auto v = parse_code<E>(code);
  if (!v.ok()) return fail(conversion_error(st, i, v.error()));
  return v.value();
}
// NULL reads as none before any check.
template <class E>
CoreResult<std::optional<E>> read_opt_enum(const Statement& st, int i) {
  QM_TRY(st.check_index(i));
  if (st.is_null(i)) return std::optional<E>();
  QM_TRY_ASSIGN(E v, read_enum<E>(st, i));
  return std::optional<E>(v);
}
// The kind at `i` and the identity at `i + 1`, both TEXT. An unknown kind reads as integration.
CoreResult<Actor> read_actor(const Statement& st, int i);

// The column lists the row mappers read, selected verbatim by the owners' queries.
inline constexpr const char* kContextColumns =
    "id, parent_id, title, description, finished, current_state, next_action, scratchpad, "
    "outcome, last_active_at, created_at, updated_at, rev, folder_id, archived_at, origin_kind, "
    "origin_identity";
inline constexpr const char* kEntryColumns =
    "id, context_id, kind, body, rationale, state, resolved_at, created_at, updated_at, rev, "
    "parent_id, in_progress, considered, moved_to, moved_at, origin_kind, origin_identity";
inline constexpr const char* kCaptureColumns =
    "id, raw_text, source, input_mode, audio_sha256, audio_mime, audio_ms, transcript_engine, "
    "during_context_id, triage_state, triaged_at, created_at, updated_at, rev, priority, done_at, "
    "in_progress, parent_id, position, edited_text, use_original, body, origin_kind, "
    "origin_identity";
inline constexpr const char* kRefColumns =
    "id, context_id, kind, title, locator, note, mime, size, created_at, updated_at, rev, width, "
    "height, thumb_w, thumb_h, origin_kind, origin_identity";
inline constexpr const char* kLinkColumns =
    "id, from_type, from_id, to_type, to_id, relation, note, created_at, origin_kind, "
    "origin_identity";
inline constexpr const char* kFolderColumns =
    "id, parent_id, name, created_at, updated_at, archived_at, origin_kind, origin_identity";
inline constexpr const char* kGrantColumns =
    "id, context_id, connection_id, provider, endpoint, endpoint_reach, reach, network_confirmed, "
    "created_at, origin_kind, origin_identity, revoked_at, revoked_kind, revoked_identity";
inline constexpr const char* kExplorationNoteColumns =
    "id, exploration_id, parent_id, title, body, position, created_at, updated_at, rev, "
    "origin_kind, origin_identity";
inline constexpr const char* kHighlightColumns =
    "id, entry_id, start_offset, end_offset, quoted_text, color, resolved, created_at";
inline constexpr const char* kCheckpointColumns =
    "id, context_id, kind, note, snapshot, snapshot_version, created_at, origin_kind, "
    "origin_identity";
inline constexpr const char* kRevisionColumns =
    "id, entity_type, entity_id, parent_id, rev, data, device_id, created_at, actor_kind, "
    "actor_identity";

// "alias.a, alias.b, ...": each comma-separated piece trimmed and prefixed with the alias.
std::string qualify_columns(std::string_view alias, std::string_view columns);
// Appends the compact JSON array of the texts to `out` ("[]" for none); statements expand it
// with json_each.
void json_string_array(const std::vector<std::string>& items, std::string& out);
std::string json_string_array(const std::vector<std::string>& items);
// Every remaining row (parameters already bound) read by `map`, a (const Statement&) ->
// CoreResult<T>, in row order; the first step or read that fails ends it with its error.
template <class F>
auto collect_rows(Statement& rows, F&& map) -> CoreResult<
    std::vector<std::decay_t<decltype(map(std::declval<const Statement&>()).value())>>> {
  using T = std::decay_t<decltype(map(std::declval<const Statement&>()).value())>;
  std::vector<T> out;
  while (true) {
    QM_TRY_ASSIGN(bool row, rows.step());
    if (!row) break;
    QM_TRY_ASSIGN(T item, map(static_cast<const Statement&>(rows)));
    out.push_back(std::move(item));
  }
  return out;
}

// The text at position 0 of every remaining row, in row order (parameters already bound).
CoreResult<std::vector<std::string>> collect_text_column(Statement& rows);

}  // namespace qm::store
