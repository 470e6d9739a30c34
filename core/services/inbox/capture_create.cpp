/*
 * Takes in one new capture within a single write and, when a context is named, files it there
 * straight away. Blank text without audio, and a subtask aimed at a context, are turned away
 * before the write starts. Inside it the position is worked out first, then the row is inserted
 * and its change recorded. Filing comes last because it links to that row and updates it.
 */
#include "services/inbox/capture_create.h"

#include "services/contexts/text.h"
#include "services/inbox/capture_filing.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The first position of the top level: below every position stored.
CoreResult<double> first_position(store::Connection& c) {
  QM_TRY_ASSIGN(
      auto least,
      store::query_row(c, "SELECT MIN(position) FROM captures", {},
                       [](const store::Statement& st) -> CoreResult<std::optional<double>> {
                         // MIN over an empty table still gives one row, holding NULL, so an empty
                         // table shows up here and not as a missing row.
                         if (st.is_null(0)) {
                           return std::optional<double>();
                         }
                         QM_TRY_ASSIGN(double p, st.f64(0));
                         return std::optional<double>(p);
                       }));
  // The query has no WHERE, so deleted and filed rows count too. A least position of -4 gives -5;
  // an empty table gives -1.
  return least ? *least - 1 : -1.0;
}

// The last position of all: above every position stored.
CoreResult<double> last_position(store::Connection& c) {
  QM_TRY_ASSIGN(auto most, store::query_row(
                               c, "SELECT MAX(position) FROM captures", {},
                               [](const store::Statement& st) -> CoreResult<std::optional<double>> {
                                 if (st.is_null(0)) {
                                   return std::optional<double>();
                                 }
                                 QM_TRY_ASSIGN(double p, st.f64(0));
                                 return std::optional<double>(p);
                               }));
  return most ? *most + 1 : 1.0;
}

}  // namespace

CoreResult<Capture> create_capture(store::Store& store, const NewCapture& input) {
  const bool blank = trim_white_space(input.text).empty();
  if (blank && !input.audio_sha256) return fail(CoreError::invalid("nothing to capture"));
  if (input.parent_id && input.context_id) {
    return fail(CoreError::invalid("a subtask stays in the Inbox"));
  }
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Capture> {
    const std::string id = store::new_id();
    const InputMode mode =
        input.input_mode.value_or(input.audio_sha256 ? InputMode::Voice : InputMode::Text);
    double position = 0;
    if (input.parent_id) {
      // The parent must be a live capture in the Inbox. The last argument completes the message
      // "only a task in the Inbox can be given a subtask".
      QM_TRY(ensure_inbox_task(tx.conn, *input.parent_id, "given a subtask"));
      QM_TRY_ASSIGN(position, last_position(tx.conn));
    } else {
      QM_TRY_ASSIGN(position, first_position(tx.conn));
    }
    // ?10 fills both created_at and updated_at, so 13 values serve 14 columns and a new row starts
    // with equal times.
    QM_TRY(tx.conn.execute(
        "INSERT INTO captures (id, raw_text, source, input_mode, audio_sha256, audio_mime, "
        "audio_ms, during_context_id, parent_id, created_at, updated_at, origin_kind, "
        "origin_identity, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11, "
        "?12, ?13)",
        {id, input.text, input.source.value_or("app"), store::code_param(mode),
         store::sql_opt(input.audio_sha256), store::sql_opt(input.audio_mime),
         store::sql_opt(input.audio_ms), store::sql_opt(input.during_context_id),
         store::sql_opt(input.parent_id), tx.at, std::string(store::actor_kind_code(tx.actor.kind)),
         tx.actor.identity, position}));
    QM_TRY(store::record_change(tx, "capture", id, "put", 1));
    if (input.context_id) {
      // Blank text gets this far only with audio, since the check before the write refused it
      // otherwise.
      if (blank) {
        return fail(
            CoreError::invalid("a voice capture without text cannot be filed as an entry yet"));
      }
      QM_TRY(file_new_capture(tx, id, *input.context_id,
                              input.kind.value_or(store::EntryKind::Thought), input.text));
    }
    // Read back after any filing, so the result shows the triage state and rev that filing left.
    return get_capture(tx.conn, id);
  });
}

}  // namespace qm::services
