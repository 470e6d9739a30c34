#include "services/conversion/conversion_status.h"

#include "services/contexts/text.h"

namespace qm::services {

CoreStatus set_conversion_status(store::Tx& tx, const Conversion& g, store::ConversionStatus status,
                                 std::string_view stop_reason, std::string_view error) {
  // The rev recorded is read back from the row written: the loaded one may be behind when an
  // earlier write of the same transaction (a touch, another status) already raised it, and a
  // change that names a rev the row never had would leave the windows a step behind.
  QM_TRY_ASSIGN(store::Statement st,
                tx.conn.prepare("UPDATE exploration_generations SET status = ?2, stop_reason = ?3, "
                                "error = ?4, updated_at = ?5, rev = rev + 1 WHERE id = ?1 "
                                "RETURNING rev"));
  QM_TRY(st.bind_all({g.id, std::string(store::code_of(status)), std::string(stop_reason),
                      std::string(error), tx.at}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return fail(CoreError::not_found("conversion " + g.id));
  QM_TRY_ASSIGN(int64_t rev, st.i64(0));
  QM_TRY_ASSIGN(bool more, st.step());
  (void)more;
  return store::record_change(tx, "generation", g.id, "put", rev);
}

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trim_white_space(*text));
}

EditChange edit_if_changed(const std::optional<std::string>& edited, std::string_view written) {
  if (!edited) return EditNotGiven{};
  if (*edited == written) return EditCleared{};
  return EditSet{*edited};
}

CoreResult<ProposalCurrentText> load_proposal_current_text(store::Connection& c,
                                                           std::string_view proposal_id) {
  return store::query_row(
      c,
      "SELECT COALESCE(edited_title, title), COALESCE(edited_body, body), accepted_diff_hash "
      "FROM exploration_note_proposals WHERE id = ?1",
      {std::string(proposal_id)},
      [](const store::Statement& row) -> CoreResult<ProposalCurrentText> {
        ProposalCurrentText t;
        QM_TRY_ASSIGN(t.title, row.text(0));
        QM_TRY_ASSIGN(t.body, row.text(1));
        QM_TRY_ASSIGN(t.accepted_diff_hash, row.opt_text(2));
        return t;
      });
}

}  // namespace qm::services
