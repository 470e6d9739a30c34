// The proposals of outside AI clients as the main window lists and reviews them.
#include <memory>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "commands/main_window.h"
#include "services/conversion/draft.h"
#include "services/notebooks/proposal_review.h"
#include "services/notebooks/proposals.h"

namespace qm::app {

namespace {

// Answers the main window's calls about proposals by turning each one into a single call of the
// proposal services on the open store. A handler gets the state first, then its arguments, and
// passes the service's result to a reply helper, with a writer where there is content to
// serialise. Changes that leave the proposal in place answer with its draft through respond_draft,
// while a deletion answers through reply_unit.
Reply proposal_list(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(std::string context_id, extract_text_argument(call, "context_id"));
  // Read with the plain extractor, not the optional one that proposal_move uses for its parent, so
  // the caller has to state whether archived proposals are wanted.
  QM_ARG(bool include_archived, extract_bool_argument(call, "include_archived"));
  return reply_command_result(
      services::list_context_proposals(*state->store, context_id, include_archived),
      services::write_proposal_summaries);
}

Reply proposal_notices(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  return reply_command_result(services::list_proposal_notices(*state->store),
                              services::write_proposal_summaries);
}

Reply proposal_unread_counts(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  return reply_command_result(services::proposal_unread_counts(*state->store),
                              services::write_unread_counts);
}

Reply proposal_delete(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return reply_unit(services::delete_proposal(*state->store, id));
}

// Shared end of the mark-seen, archive and move handlers: the draft that the service returns goes
// back in the same reply, in one JSON shape for all three.
Reply respond_draft(const CoreResult<services::ConversionDraft>& r) {
  return reply_command_result(r, services::write_conversion_draft);
}

Reply proposal_mark_seen(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  return respond_draft(services::mark_proposal_seen(*state->store, id));
}

Reply proposal_archive(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  QM_ARG(bool archived, extract_bool_argument(call, "archived"));
  // The flag is handed on as the wanted state, so the same command serves both true and false and
  // nothing is toggled here.
  return respond_draft(services::archive_proposal(*state->store, id, archived));
}

Reply proposal_move(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(std::string section_id, extract_text_argument(call, "section_id"));
  // A call without a parent is valid: the empty optional goes to arrange_proposal as it is, and no
  // default is put in its place.
  QM_ARG(auto parent, extract_opt_text_argument(call, "parent"));
  QM_ARG(int64_t index, extract_integer_argument<int64_t>(call, "index"));
  return respond_draft(services::arrange_proposal(*state->store, section_id, parent, index));
}

#undef QM_MAIN_WINDOW

}  // namespace

void register_proposal_commands(CommandTable& table) {
  table.add("proposal_list", proposal_list);
  table.add("proposal_notices", proposal_notices);
  table.add("proposal_unread_counts", proposal_unread_counts);
  table.add("proposal_delete", proposal_delete);
  table.add("proposal_mark_seen", proposal_mark_seen);
  table.add("proposal_archive", proposal_archive);
  table.add("proposal_move", proposal_move);
}

}  // namespace qm::app
