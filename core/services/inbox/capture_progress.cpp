/*
 * Changes a capture's step, star, wording or transcript. Each public call opens one write, reads
 * the current row, checks that the change is allowed, and passes the rev it read to
 * update_capture_row. Requests that would leave a task's step, star or wording as they are return
 * early, without a new rev or a recorded change. The single and the bulk update share
 * set_capture_progress, which works inside the caller's transaction.
 */
#include "services/inbox/capture_progress.h"

#include "services/contexts/text.h"

namespace qm::services {

TaskStep capture_step(const Capture& c) {
  // done_at decides first, so a row with a completion time counts as done whatever in_progress
  // says.
  if (c.done_at) return TaskStep::Done;
  return c.in_progress ? TaskStep::InProgress : TaskStep::NotStarted;
}

CoreResult<bool> set_capture_progress(store::Tx& tx, std::string_view id,
                                      const CapturePatch& patch) {
  QM_TRY_ASSIGN(Capture cap, get_capture(tx.conn, id));
  const bool priority = patch.priority.value_or(cap.priority);
  bool in_progress = cap.in_progress;
  std::optional<int64_t> done_at = cap.done_at;
  bool step_changed = false;
  // Asking for the step the task already has is no change, so marking a done task done again keeps
  // its first completion time. The Inbox rule sits inside this branch, so the star can be changed
  // in any triage state.
  if (patch.step && *patch.step != capture_step(cap)) {
    if (cap.triage_state != TriageState::Inbox) {
      return fail(CoreError::invalid("only a task in the Inbox can change how far it has got"));
    }
    // Both columns follow from the new step, so they cannot contradict each other: Done clears
    // in_progress and sets the time, InProgress sets the flag and clears the time, NotStarted
    // clears both.
    in_progress = *patch.step == TaskStep::InProgress;
    done_at = *patch.step == TaskStep::Done ? std::optional<int64_t>(tx.at) : std::nullopt;
    step_changed = true;
  }
  if (priority == cap.priority && !step_changed) return false;
  QM_TRY(update_capture_row(
      tx, id, cap.rev, "priority = ?4, done_at = ?5, in_progress = ?6",
      {store::sql_bool(priority), store::sql_opt(done_at), store::sql_bool(in_progress)}));
  return true;
}

CoreResult<Capture> update_capture(store::Store& store, std::string_view id,
                                   const CapturePatch& patch) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Capture> {
    QM_TRY(set_capture_progress(tx, id, patch));
    return get_capture(tx.conn, id);
  });
}

CoreResult<int64_t> update_captures(store::Store& store, const std::vector<std::string>& ids,
                                    const CapturePatch& patch) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<int64_t> {
    int64_t changed = 0;
    for (const std::string& id : ids) {
      // The first id that fails ends the call with its error. An id listed twice counts once,
      // since the second pass finds the row already changed.
      QM_TRY_ASSIGN(bool did, set_capture_progress(tx, id, patch));
      if (did) ++changed;
    }
    return changed;
  });
}

CoreResult<Capture> reword_capture(store::Store& store, std::string_view id, std::string_view text,
                                   const std::optional<std::string>& expected) {
  const std::string wording(trim_white_space(text));
  if (wording.empty()) return fail(CoreError::invalid("a task needs some text"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Capture> {
    QM_TRY_ASSIGN(Capture cap, ensure_inbox_task(tx.conn, id, "reworded"));
    if (cap.raw_text.empty()) return fail(CoreError::invalid("this voice note has no text yet"));
    // Tested before the expected text, so a caller whose wording already matches succeeds even if
    // its expected text is out of date.
    if (wording == trim_white_space(cap.text)) return cap;
    if (expected && *expected != cap.text) {
      return fail(CoreError::conflict("this task's text was changed elsewhere"));
    }
    std::optional<std::string> edited;
    // Going back to the original wording drops the edit: with raw text "Buy milk" and an edit "Buy
    // oat milk", rewording to "Buy milk" stores a null edited_text.
    if (wording != trim_white_space(cap.raw_text)) edited = wording;
    QM_TRY(update_capture_row(tx, id, cap.rev, "edited_text = ?4, use_original = 0",
                              {store::sql_opt(edited)}));
    return get_capture(tx.conn, id);
  });
}

CoreResult<Capture> choose_capture_wording(store::Store& store, std::string_view id,
                                           bool original) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Capture> {
    QM_TRY_ASSIGN(Capture cap, ensure_inbox_task(tx.conn, id, "reworded"));
    if (!cap.edited_text) {
      return fail(CoreError::invalid("this task has only its original wording"));
    }
    if (cap.use_original == original) return cap;
    QM_TRY(update_capture_row(tx, id, cap.rev, "use_original = ?4", {store::sql_bool(original)}));
    return get_capture(tx.conn, id);
  });
}

CoreResult<Capture> set_capture_transcript(store::Store& store, std::string_view id,
                                           std::string_view text,
                                           const std::optional<std::string>& engine) {
  if (trim_white_space(text).empty()) return fail(CoreError::invalid("transcription is empty"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Capture> {
    QM_TRY_ASSIGN(Capture cap, get_capture(tx.conn, id));
    // Existing text is not overwritten, so a transcript can be set once. The triage state is not
    // checked here.
    if (!cap.raw_text.empty() || !cap.audio_sha256) {
      return fail(CoreError::invalid("only a voice capture without text can be transcribed"));
    }
    // Trimming served only the emptiness check; the text is stored with its outer white space.
    QM_TRY(update_capture_row(tx, id, cap.rev, "raw_text = ?4, transcript_engine = ?5",
                              {std::string(text), store::sql_opt(engine)}));
    return get_capture(tx.conn, id);
  });
}

}  // namespace qm::services
