/*
 * Lists conversions for display, loads one draft, and discards a conversion with its undecided
 * sections. Reads go through a connection or read lock; discarding runs in one write transaction
 * that checks the status, rejects the pending sections, marks the conversion and records the
 * change under its new revision.
 */
#include "services/conversion/conversion_list.h"

#include "services/notebooks/proposals.h"
#include "store/tx.h"

namespace qm::services {

CoreResult<std::vector<ConversionSummary>> list_conversions(store::Connection& c, bool all) {
  // The flag ?1 makes the status test true for every row; without it four statuses remain.
  // Archived rows stay out either way. An edited title wins over the original one, and the id
  // settles the order of equal times. The columns have to stay in step with what
  // conversion_summary_row reads.
  QM_TRY_ASSIGN(
      store::Statement st,
      c.prepare("SELECT g.id, g.context_id, COALESCE(x.title, ''), COALESCE(g.edited_title, "
                "g.title), g.status, g.exploration_id, g.updated_at, json_extract(g.scope, "
                "'$.target') IS NOT NULL, CASE WHEN g.provider = 'mcp' THEN g.requested_model END "
                "FROM exploration_generations g LEFT JOIN contexts x ON x.id = g.context_id "
                "WHERE (?1 OR g.status IN ('running', 'review', 'stopped', 'failed')) AND "
                "g.archived_at IS NULL ORDER BY g.updated_at DESC, g.id"));
  QM_TRY(st.bind_all({store::sql_bool(all)}));
  return store::collect_rows(st, conversion_summary_row);
}

void write_conversion_summary(json::Writer& w, const ConversionSummary& s) {
  w.begin_object()
      .field("id", s.id)
      .field("context_id", s.context_id)
      .field("context_title", s.context_title)
      .field("title", s.title)
      .field("status", store::code_of(s.status))
      .field_opt("exploration_id", s.exploration_id)
      .field("updated_at", s.updated_at)
      .field("updates", s.updates)
      .field_opt("proposed_by", s.proposed_by)
      .end_object();
}

CoreResult<ConversionDraft> read_conversion_draft(store::Store& store, std::string_view id) {
  // Held until the return, so the conversion and its draft are both read under the same lock.
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(Conversion g, load_conversion(lock.conn(), id));
  return load_conversion_draft(lock.conn(), g);
}

// Runs in the caller's transaction and touches only pending rows, so sections already decided keep
// their decision, time and actor.
CoreStatus reject_pending_sections(store::Tx& tx, std::string_view generation_id) {
  QM_TRY(tx.conn.execute(
      "UPDATE exploration_note_proposals SET status = 'rejected', decided_at = ?2, "
      "decided_kind = ?3, decided_identity = ?4, updated_at = ?2 WHERE generation_id = ?1 AND "
      "status = 'pending'",
      {std::string(generation_id), tx.at, std::string(store::actor_kind_code(tx.actor.kind)),
       tx.actor.identity}));
  return {};
}

CoreStatus discard_conversion(store::Store& store, std::string_view conversion_id) {
  QM_TRY(ensure_user_may(store, "discard a draft"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    // Loaded inside the transaction, so the status tested is the one the updates below act on.
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, conversion_id));
    using S = store::ConversionStatus;
    if (g.status != S::Review && g.status != S::Stopped && g.status != S::Failed) {
      return fail(
          CoreError::invalid("only a draft, or a stopped or failed conversion, can be discarded"));
    }
    // Applies in every status that passed above: a proposal in review is refused as well.
    if (g.provider == kProposalProvider) {
      return fail(CoreError::invalid(
          "a proposal from an AI app is not discarded: archive it, and it stays here if you want "
          "it back"));
    }
    QM_TRY(reject_pending_sections(tx, g.id));
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_generations SET status = 'discarded', decided_at = ?2, updated_at = "
        "?2, rev = rev + 1 WHERE id = ?1",
        {g.id, tx.at}));
    // Read back after the increment, so the change is recorded with the new number: a row at rev 4
    // is recorded as 5.
    QM_TRY_ASSIGN(int64_t rev, store::query_i64(tx.conn,
                                                "SELECT rev FROM exploration_generations WHERE "
                                                "id = ?1",
                                                {g.id}));
    return store::record_change(tx, "generation", g.id, "put", rev);
  });
}

}  // namespace qm::services
