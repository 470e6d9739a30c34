/*
 * Carries out the user's actions on a draft that waits for a decision: marking it seen, archiving
 * it and moving its sections. Each first refuses any actor but the user, then opens one write that
 * loads the draft, checks its state, changes the rows and answers with the draft read again. Seen
 * and archive write only when the state really changes, so repeating them is harmless and does not
 * raise the rev.
 */
#include "services/notebooks/proposal_review.h"

#include <algorithm>
#include <utility>

#include "services/conversion/proposal_tree.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The draft as the write leaves it.
CoreResult<ConversionDraft> reload_draft(store::Tx& tx, const std::string& id) {
  // The conversion is loaded anew because the caller's copy still holds the rev and times from
  // before the update.
  QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
  return load_conversion_draft(tx.conn, g);
}

}  // namespace

CoreResult<ConversionDraft> mark_proposal_seen(store::Store& store, std::string_view id) {
  QM_TRY(ensure_user_may(store, "open a proposal"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
    QM_TRY(ensure_ai_app_proposal(g.provider));
    // Only the first opening sets the time; later ones keep it and just answer the draft.
    if (!g.seen_at) {
      QM_TRY(
          tx.conn.execute("UPDATE exploration_generations SET seen_at = ?2, updated_at = ?2, "
                          "rev = rev + 1 WHERE id = ?1",
                          {g.id, tx.at}));
      // g.rev is the value read before the update, so a draft at rev 2 is stored and recorded as
      // 3.
      QM_TRY(store::record_change(tx, "generation", g.id, "put", g.rev + 1));
    }
    return reload_draft(tx, g.id);
  });
}

CoreResult<ConversionDraft> archive_proposal(store::Store& store, std::string_view id,
                                             bool archived) {
  QM_TRY(ensure_user_may(store, "archive a proposal"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
    QM_TRY(ensure_ai_app_proposal(g.provider));
    // Archiving an archived proposal would otherwise replace its first archive time; bringing back
    // one that is not archived is likewise left alone.
    if (archived != g.archived_at.has_value()) {
      QM_TRY(
          tx.conn.execute("UPDATE exploration_generations SET archived_at = ?2, "
                          "updated_at = ?3, rev = rev + 1 WHERE id = ?1",
                          {g.id, archived ? store::SqlValue(tx.at) : store::sql_null(), tx.at}));
      QM_TRY(store::record_change(tx, "generation", g.id, "put", g.rev + 1));
    }
    return reload_draft(tx, g.id);
  });
}

// The section's id alone leads to its draft. There is no check of the provider, so this works on
// any draft still in review and not archived.
CoreResult<ConversionDraft> arrange_proposal(store::Store& store, std::string_view section_id,
                                             const std::optional<std::string>& parent,
                                             int64_t index) {
  QM_TRY(ensure_user_may(store, "arrange a proposal"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    // A section already decided is reported as not found, just like an unknown id.
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT generation_id FROM exploration_note_proposals WHERE "
                                  "id = ?1 AND status = 'pending'"));
    QM_TRY(st.bind_all({std::string(section_id)}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return fail(CoreError::not_found("draft section " + std::string(section_id)));
    QM_TRY_ASSIGN(std::string generation_id, st.text(0));
    st = store::Statement();
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, generation_id));
    if (g.status != store::ConversionStatus::Review) {
      return fail(CoreError::invalid(kDraftFinished));
    }
    QM_TRY(ensure_proposal_not_archived(g.archived_at.has_value()));
    QM_TRY_ASSIGN(std::vector<ProposalPlacement> placements,
                  load_proposal_placements(tx.conn, g.id));
    // The move is worked out on the loaded placements before any row is written, so a refused move
    // changes nothing. An index of -3 is taken as 0.
    auto changes = move_proposal_note(placements, section_id, parent, std::max<int64_t>(index, 0));
    if (!changes.ok()) return fail(CoreError::invalid(std::move(changes).error()));
    for (const PlacementChange& change : changes.value()) {
      // One move can change several sections, and each gets its new place here. A missing parent
      // is stored as NULL, the top level.
      QM_TRY(
          tx.conn.execute("UPDATE exploration_note_proposals SET placed = 1, placed_parent = ?2, "
                          "placed_position = ?3, updated_at = ?4, rev = rev + 1 WHERE id = ?1",
                          {change.id, store::sql_opt(change.parent), change.position, tx.at}));
    }
    // The section updates record no change of their own in this function; this call is made once
    // for the draft as a whole, after them.
    QM_TRY(touch_conversion(tx, g.id));
    return reload_draft(tx, g.id);
  });
}

}  // namespace qm::services
