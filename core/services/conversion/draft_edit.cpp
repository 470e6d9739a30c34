/*
 * Writes a user's change to one section or to the draft's title inside a write transaction, then
 * hands back the whole draft as reloaded from the store. Both entry points check the user's right
 * first and refuse a conversion that has left review or was archived before the first UPDATE. A
 * section edit runs in a fixed order: store the edited text, reread the text now in force, then
 * settle whether a replacement of a note the user edited is still accepted, since the acceptance
 * is a hash of that text.
 */
#include "services/conversion/draft_edit.h"

#include <variant>

#include "services/conversion/conversion_status.h"
#include "services/conversion/proposal_tree.h"
#include "services/notebooks/notebook.h"
#include "services/notebooks/proposal_review.h"
#include "services/notebooks/proposals.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The stored section before the edit: `title` and `body` are the proposed texts an edit is
// compared with, and `rev` is the number the edit raises by one.
struct SectionRow {
  std::string generation_id;
  std::string title;
  std::string body;
  int64_t rev = 0;
  std::string findings;
  std::optional<std::string> base_hash;
};

// The conversion of a draft that may still change: in review and not set aside.
CoreResult<Conversion> load_open_draft(store::Tx& tx, std::string_view id) {
  QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
  if (g.status != store::ConversionStatus::Review) return fail(CoreError::invalid(kDraftFinished));
  QM_TRY(ensure_proposal_not_archived(g.archived_at.has_value()));
  return g;
}

// Touches the conversion before loading it, so the returned draft carries the record as it stands
// after the edit; both callers make this their last step.
CoreResult<ConversionDraft> draft_after(store::Tx& tx, std::string_view id) {
  QM_TRY(touch_conversion(tx, id));
  QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
  return load_conversion_draft(tx.conn, g);
}

// EditSet gives its text and anything else gives NULL, which empties the edited column. Callers
// must sort out EditNotGiven first, or a field left out of the edit would wipe an earlier one.
store::SqlValue edit_param(const EditChange& change) {
  if (const auto* set = std::get_if<EditSet>(&change)) return set->text;
  return store::sql_null();
}

}  // namespace

CoreResult<ConversionDraft> edit_draft_section(store::Store& store, const DraftEdit& edit) {
  QM_TRY(ensure_user_may(store, "edit a draft"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    const std::string& id = edit.proposal_id;
    QM_TRY_ASSIGN(
        auto found,
        store::query_opt_row(tx.conn,
                             "SELECT generation_id, title, body, rev, findings, base_hash FROM "
                             "exploration_note_proposals WHERE id = ?1 AND status = 'pending'",
                             {id}, [](const store::Statement& st) -> CoreResult<SectionRow> {
                               SectionRow r;
                               QM_TRY_ASSIGN(r.generation_id, st.text(0));
                               QM_TRY_ASSIGN(r.title, st.text(1));
                               QM_TRY_ASSIGN(r.body, st.text(2));
                               QM_TRY_ASSIGN(r.rev, st.i64(3));
                               QM_TRY_ASSIGN(r.findings, st.text(4));
                               QM_TRY_ASSIGN(r.base_hash, st.opt_text(5));
                               return r;
                             }));
    // An unknown id and a section that is no longer pending both end here, because the query
    // filters on the status.
    if (!found) return fail(CoreError::not_found("draft section " + id));
    const SectionRow& s = *found;
    bool replaces_edits = has_replaces_your_edits(s.findings);
    // Tests that the field was given, not its value: even a withdrawal (false) is refused for a
    // section without that finding.
    if (edit.accept_replacement && !replaces_edits) {
      return fail(CoreError::invalid(
          "only a section that replaces a note you edited is accepted this way"));
    }
    QM_TRY(load_open_draft(tx, s.generation_id));

    if (edit.reset) {
      QM_TRY(tx.conn.execute(
          "UPDATE exploration_note_proposals SET edited_title = NULL, edited_body = NULL, "
          "updated_at = ?2, rev = ?3 WHERE id = ?1",
          {id, tx.at, s.rev + 1}));
    } else {
      EditChange title = edit_if_changed(trim_optional_text(edit.title), s.title);
      if (!std::holds_alternative<EditNotGiven>(title)) {
        QM_TRY(
            tx.conn.execute("UPDATE exploration_note_proposals SET edited_title = ?2 WHERE id = ?1",
                            {id, edit_param(title)}));
      }
      EditChange body = edit_if_changed(edit.body, s.body);
      if (!std::holds_alternative<EditNotGiven>(body)) {
        QM_TRY(
            tx.conn.execute("UPDATE exploration_note_proposals SET edited_body = ?2 WHERE id = ?1",
                            {id, edit_param(body)}));
      }
      if (edit.included) {
        QM_TRY(tx.conn.execute("UPDATE exploration_note_proposals SET included = ?2 WHERE id = ?1",
                               {id, store::sql_bool(*edit.included)}));
      }
      QM_TRY(tx.conn.execute(
          "UPDATE exploration_note_proposals SET updated_at = ?2, rev = ?3 WHERE id = ?1",
          {id, tx.at, s.rev + 1}));
    }

    if (replaces_edits) {
      // Reads the title and body in force after the updates above, so the hash describes the text
      // as just edited. Read any earlier, it would keep an acceptance that was given for a
      // different text.
      QM_TRY_ASSIGN(ProposalCurrentText now, load_proposal_current_text(tx.conn, id));
      std::string hash = replacement_diff_hash(s.base_hash.value_or(""), now.title, now.body);
      bool accept = edit.accept_replacement.value_or(false);
      // When the edit says nothing about acceptance and the hash still matches, an accepted
      // section can be unticked and ticked again without a new acceptance. A changed body gives
      // another hash and falls through to the branches below.
      if (!edit.accept_replacement && now.accepted_diff_hash == hash) {
        // Still accepted for exactly this text.
      } else if (!edit.accept_replacement && edit.included.value_or(false) && !edit.reset) {
        return fail(CoreError::invalid(
            "this replaces a note you edited: look at the change and accept it to include it"));
      } else if (accept) {
        // Acceptance includes the section even when the same edit carried included = false.
        QM_TRY(tx.conn.execute(
            "UPDATE exploration_note_proposals SET included = 1, accepted_diff_hash = ?2, "
            "accepted_diff_at = ?3 WHERE id = ?1",
            {id, hash, tx.at}));
      } else {
        // Reached by a withdrawal, or when the stored hash does not match the present text and the
        // edit did not ask for inclusion. The section then stays out until it is accepted anew.
        QM_TRY(tx.conn.execute(
            "UPDATE exploration_note_proposals SET included = 0, accepted_diff_hash = NULL, "
            "accepted_diff_at = NULL WHERE id = ?1",
            {id}));
      }
    }
    return draft_after(tx, s.generation_id);
  });
}

CoreResult<ConversionDraft> set_draft_title(store::Store& store, std::string_view conversion_id,
                                            const std::optional<std::string>& title) {
  QM_TRY(ensure_user_may(store, "edit a draft"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    QM_TRY_ASSIGN(Conversion g, load_open_draft(tx, conversion_id));
    std::optional<std::string> edited;
    if (title) {
      std::string normal = normalize_notebook_title(*title);
      if (normal != g.title) edited = std::move(normal);
    }
    QM_TRY(tx.conn.execute("UPDATE exploration_generations SET edited_title = ?2 WHERE id = ?1",
                           {g.id, store::sql_opt(edited)}));
    return draft_after(tx, g.id);
  });
}

}  // namespace qm::services
