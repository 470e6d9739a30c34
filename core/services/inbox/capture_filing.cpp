/*
 * Turns a capture into a thought in an existing context, or into the start of a new context. For a
 * stored capture, check_capture_fileable runs first and hands back the record whose id, text and
 * rev the later steps use. The thought or context is created next, then linked to the capture, and
 * file_capture marks the row filed, all in one transaction. A capture that is just being created
 * skips the check and joins its creator's transaction through file_new_capture.
 */
#include "services/inbox/capture_filing.h"

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/entries/entry_service.h"
#include "services/entries/link_service.h"

namespace qm::services {

using store::EntityType;
using store::Relation;

namespace {

constexpr size_t kTitleFromTextLength = 80;

// The thought made from a capture, linked back to it.
CoreResult<Entry> thought_from(store::Tx& tx, std::string_view capture_id,
                               std::string_view context_id, store::EntryKind kind,
                               std::string_view body) {
  // The entry comes first because the link needs its id. The link runs from entry to capture, the
  // direction in which the capture list looks up where a capture was filed.
  QM_TRY_ASSIGN(Entry e, insert_entry(tx, context_id, std::nullopt, kind, body, ""));
  QM_TRY(add_link(tx, EntityType::Entry, e.id, EntityType::Capture, capture_id,
                  Relation::DerivedFrom, ""));
  return e;
}

}  // namespace

CoreResult<Capture> check_capture_fileable(store::Connection& c, std::string_view capture_id) {
  QM_TRY_ASSIGN(Capture cap, get_capture(c, capture_id));
  if (cap.triage_state == TriageState::Filed) {
    return fail(CoreError::invalid("this capture is already filed"));
  }
  // Only live subtasks in the capture's own triage state block filing: an Inbox task is held back
  // by an Inbox subtask, but not by a filed or dismissed one.
  QM_TRY_ASSIGN(bool subtasks,
                store::query_exists(c,
                                    "SELECT EXISTS (SELECT 1 FROM captures WHERE parent_id = ?1 "
                                    "AND triage_state = ?2 AND deleted_at IS NULL)",
                                    {cap.id, store::code_param(cap.triage_state)}));
  if (subtasks) {
    return fail(CoreError::invalid(
        "this task has subtasks, so it cannot be filed. Move them elsewhere or archive them "
        "first"));
  }
  return cap;
}

CoreStatus file_new_capture(store::Tx& tx, std::string_view capture_id, std::string_view context_id,
                            store::EntryKind kind, std::string_view body) {
  QM_TRY(thought_from(tx, capture_id, context_id, kind, body));
  // The row was inserted in this same transaction with rev 1, so filing takes it to rev 2.
  return file_capture(tx, capture_id, 1);
}

CoreResult<Entry> file_capture_into_context(store::Store& store, std::string_view capture_id,
                                            std::string_view context_id,
                                            std::optional<store::EntryKind> kind) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Capture cap, check_capture_fileable(tx.conn, capture_id));
    if (trim_white_space(cap.text).empty()) {
      return fail(CoreError::invalid("this voice capture has no text yet"));
    }
    QM_TRY_ASSIGN(Entry e, thought_from(tx, cap.id, context_id,
                                        kind.value_or(store::EntryKind::Thought), cap.text));
    QM_TRY(file_capture(tx, cap.id, cap.rev));
    return e;
  });
}

CoreResult<Context> start_context_from_capture(store::Store& store, std::string_view capture_id,
                                               const std::optional<std::string>& title,
                                               const std::optional<std::string>& parent_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Capture cap, check_capture_fileable(tx.conn, capture_id));
    std::string name = title ? std::string(trim_white_space(*title)) : std::string();
    // The title falls back in steps: a given title of only spaces trims to nothing and the text's
    // first line is used; a voice capture without text has none, which leaves "Untitled context".
    if (name.empty()) name = first_line_summary(cap.text, kTitleFromTextLength);
    if (name.empty()) name = "Untitled context";
    QM_TRY_ASSIGN(Context ctx, insert_context(tx, name, "", parent_id, std::nullopt));
    // A capture without text still starts a context, but gets no thought. The context's own link
    // below is then its only trace back to the capture.
    if (!trim_white_space(cap.text).empty()) {
      QM_TRY(thought_from(tx, cap.id, ctx.id, store::EntryKind::Thought, cap.text));
    }
    QM_TRY(add_link(tx, EntityType::Context, ctx.id, EntityType::Capture, cap.id,
                    Relation::DerivedFrom, ""));
    QM_TRY(file_capture(tx, cap.id, cap.rev));
    QM_TRY(touch_context(tx, ctx.id));
    // Read again after touch_context, because ctx still holds the values from the insert.
    return get_context(tx.conn, ctx.id);
  });
}

}  // namespace qm::services
