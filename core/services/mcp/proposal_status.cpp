// proposal_status: what became of a proposal a client made, in words for the client to pass on.
#include "services/mcp/proposal_status.h"

#include "services/mcp/sorted_object.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/tool_set.h"
#include "services/notebooks/proposals.h"

namespace qm::services::mcp {

// `archived` matters only while the proposal is in review; once decided, the outcome is told
// whether or not it was archived. A status not listed here reads as "unknown".
std::string proposal_status_text(std::string_view status, bool archived) {
  if (status == "review")
    return archived ? "set aside by the user" : "waiting for the user's review";
  if (status == "applied") return "approved";
  if (status == "partly_applied") return "approved in part";
  if (status == "discarded") return "discarded by the user";
  return "unknown";
}

// Covers one section of a proposal, whose stored words differ from those of the proposal as a
// whole: "accepted" here, "applied" there.
std::string section_status_text(std::string_view status) {
  if (status == "pending") return "waiting";
  if (status == "accepted") return "approved";
  if (status == "accepted_edited") return "approved, edited by the user";
  if (status == "rejected") return "left out by the user";
  if (status == "stale") return "not applied: the note changed meanwhile";
  return std::string(status);
}

// Reads the proposal's row, then its sections, and turns both stored statuses into words. It
// changes nothing in the store.
CoreResult<ToolAnswer> proposal_status_tool(store::Tx& tx, const ToolCall& call) {
  QM_TRY_ASSIGN(std::string id, required_text_argument(call.args, "id"));
  struct Row {
    std::string status;
    std::optional<std::string> notebook_id;
    std::string title;
    bool archived = false;
  };
  // The row must match the id, the provider and the calling client's own id. Another client's
  // proposal therefore finds no row and is refused exactly like one that does not exist.
  QM_TRY_ASSIGN(
      std::optional<Row> row,
      store::query_opt_row(tx.conn,
                           "SELECT status, exploration_id, title, archived_at IS NOT NULL FROM "
                           "exploration_generations WHERE id = ?1 AND provider = ?2 AND "
                           "connection_id = ?3",
                           {id, std::string(kProposalProvider), call.client.client_id},
                           [](const store::Statement& st) -> CoreResult<Row> {
                             // The reads go by column number and must follow the order of the
                             // SELECT list.
                             Row r;
                             QM_TRY_ASSIGN(r.status, st.text(0));
                             QM_TRY_ASSIGN(r.notebook_id, st.opt_text(1));
                             QM_TRY_ASSIGN(r.title, st.text(2));
                             QM_TRY_ASSIGN(r.archived, st.boolean(3));
                             return r;
                           }));
  if (!row) return fail(not_shared("proposal"));

  // Position gives the order of the sections, with the id settling equal positions.
  QM_TRY_ASSIGN(store::Statement st,
                tx.conn.prepare("SELECT title, status FROM exploration_note_proposals WHERE "
                                "generation_id = ?1 ORDER BY position, id"));
  QM_TRY(st.bind_all({id}));
  json::Writer sections;
  sections.begin_array();
  while (true) {
    // A false step means the rows have run out; a failed one ends the whole call, so no shortened
    // list is returned as if complete.
    QM_TRY_ASSIGN(bool more, st.step());
    if (!more) break;
    QM_TRY_ASSIGN(std::string title, st.text(0));
    QM_TRY_ASSIGN(std::string status, st.text(1));
    sections.begin_object();
    sections.field("status", section_status_text(status));
    sections.field("title", title);
    sections.end_object();
  }
  sections.end_array();

  // Approval in part counts too, since some of the proposal was then accepted.
  const bool approved = row->status == "applied" || row->status == "partly_applied";
  SortedObject reply;
  reply.text("id", id);
  // Until approval the notebook id is null, even if the row already holds one.
  if (approved && row->notebook_id) {
    reply.text("notebook_id", *row->notebook_id);
  } else {
    reply.null("notebook_id");
  }
  reply.raw("sections", sections.take());
  reply.text("status", proposal_status_text(row->status, row->archived));
  reply.text("title", row->title);
  ToolAnswer out;
  out.result = reply.dump();
  // The access log names the proposal asked about, not the notebook it went to.
  out.subjects.push_back(id);
  return out;
}

}  // namespace qm::services::mcp
