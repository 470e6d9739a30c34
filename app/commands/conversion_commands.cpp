// The conversions of the main window: following them, reviewing and editing their drafts,
// approving and discarding them.
#include "commands/ai_call.h"
#include "commands/dispatch.h"
#include "services/conversion/approve.h"
#include "services/conversion/conversion_list.h"
#include "services/conversion/draft.h"
#include "services/conversion/draft_edit.h"
#include "services/notebooks/proposals.h"

namespace qm::app {

namespace {

// Reading, editing and retitling all answer through this, so the window receives the same draft
// shape after each of them.
Reply respond_draft(const CoreResult<services::ConversionDraft>& r) {
  return reply_command_result(r, services::write_conversion_draft);
}

decode::Decoded<services::DraftEdit> decode_draft_edit(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "DraftEdit"));
  services::DraftEdit out;
  QM_TRY_ASSIGN(out.proposal_id, f.text("proposal_id"));
  QM_TRY_ASSIGN(out.title, f.opt_text("title"));
  QM_TRY_ASSIGN(out.body, f.opt_text("body"));
  QM_TRY_ASSIGN(out.included, f.opt_boolean("included"));
  // `reset` is read into a temporary because the struct holds a plain bool. A record with just a
  // proposal_id ends with reset false, while title, body, included and accept_replacement stay
  // unset and can be told apart from given values.
  std::optional<bool> reset;
  QM_TRY_ASSIGN(reset, f.opt_boolean("reset"));
  out.reset = reset.value_or(false);
  QM_TRY_ASSIGN(out.accept_replacement, f.opt_boolean("accept_replacement"));
  return out;
}

Reply ai_conversion_list(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(bool all, extract_bool_argument(call, "all"));
  // Settling comes before the read lock, so whatever it changes in the store is visible to the
  // list, and it does not run while this thread holds the lock.
  c.ai->gateway->settle_unstarted();
  store::ReadLock lock(*c.state->store);
  return reply_command_result(services::list_conversions(lock.conn(), all),
                              [](json::Writer& w, const auto& list) {
                                w.begin_array();
                                // The summaries are written one by one between the array marks, so
                                // an empty list still gives a valid empty array.
                                for (const auto& s : list) services::write_conversion_summary(w, s);
                                w.end_array();
                              });
}

Reply ai_conversion_get(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Settled first for the same reason as in the list: the draft read next should not show a state
  // that settling is about to change.
  c.ai->gateway->settle_unstarted();
  return respond_draft(services::read_conversion_draft(*c.state->store, id));
}

Reply ai_conversion_discard(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::discard_conversion(*c.state->store, id));
}

Reply ai_conversion_approve(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The permission check runs before approve_conversion, so a refused user changes nothing. The
  // quoted phrase names the action for the check.
  if (auto refused = services::ensure_user_may(*c.state->store, "approve a draft"); !refused.ok()) {
    return reply_core_error(refused.error());
  }
  // Success is a bare JSON string, not an object or a draft.
  return reply_command_result(
      services::approve_conversion(*c.state->store, id),
      [](json::Writer& w, const std::string& notebook) { w.string(notebook); });
}

Reply ai_conversion_draft_edit(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  // No conversion id is sent with an edit; the proposal_id inside the record is what identifies
  // the section.
  QM_ARG(services::DraftEdit edit, extract_record_argument(call, "edit", decode_draft_edit));
  return respond_draft(services::edit_draft_section(*c.state->store, edit));
}

Reply ai_conversion_draft_title(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The title may be absent, and set_draft_title then receives an empty optional and not an empty
  // string.
  QM_ARG(auto title, extract_opt_text_argument(call, "title"));
  return respond_draft(services::set_draft_title(*c.state->store, id, title));
}

}  // namespace

// As in the other groups, an unknown or repeated name aborts in CommandTable::add.
void register_conversion_commands(CommandTable& table) {
  table.add("ai_conversion_list", ai_conversion_list);
  table.add("ai_conversion_get", ai_conversion_get);
  table.add("ai_conversion_discard", ai_conversion_discard);
  table.add("ai_conversion_approve", ai_conversion_approve);
  table.add("ai_conversion_draft_edit", ai_conversion_draft_edit);
  table.add("ai_conversion_draft_title", ai_conversion_draft_title);
}

}  // namespace qm::app
