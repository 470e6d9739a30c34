/*
 * Lists the drafts whose provider is 'mcp', counts the unread ones for each context, and discards
 * one on request. Both lists go through list_proposals, which puts a fixed condition into one
 * shared statement and then fills in preview and contexts with further queries for each row.
 * Readers hold one read lock throughout. Deletion is a status change in a single write, so the row
 * stays in the table. The remaining functions write the results as JSON.
 */
#include "services/notebooks/proposals.h"

#include <utility>

#include "services/contexts/text.h"
#include "services/conversion/conversion_list.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/proposal_tree.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The shorter limit is for the body when a title stands before it; the title itself is not cut
// here.
constexpr size_t kPreviewAfterTitle = 110;
constexpr size_t kPreviewBody = 140;

// The two fixed conditions the lists place into their statement.
constexpr const char* kForContext =
    "g.id IN (SELECT generation_id FROM exploration_generation_contexts WHERE context_id = ?1) "
    "AND (?2 OR g.archived_at IS NULL)";
// Unread, not archived, still in review, and tied to at least one context that is not deleted. It
// has no placeholders, so it is used with empty parameters.
constexpr const char* kNotices =
    "g.seen_at IS NULL AND g.archived_at IS NULL AND g.status = 'review' AND EXISTS (SELECT 1 "
    "FROM exploration_generation_contexts l JOIN contexts x ON x.id = l.context_id WHERE "
    "l.generation_id = g.id AND x.deleted_at IS NULL)";

// Takes the first section in the order the draft arrived in: top-level sections before nested
// ones, since IS NOT NULL sorts 0 before 1, then position and id. Places set by arranging are not
// consulted. A draft without sections gives an empty preview.
CoreResult<std::string> proposal_preview(store::Connection& c, const std::string& id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT COALESCE(edited_title, title), COALESCE(edited_body, body) "
                          "FROM exploration_note_proposals WHERE generation_id = ?1 "
                          "ORDER BY parent_proposal_id IS NOT NULL, position, id LIMIT 1"));
  QM_TRY(st.bind_all({id}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::string();
  QM_TRY_ASSIGN(std::string title, st.text(0));
  QM_TRY_ASSIGN(std::string body, st.text(1));
  std::string_view trimmed = trim_white_space(title);
  // COALESCE passes over NULL only, so a title the user edited to blank hides the original and the
  // preview is the body alone. A title " Plan " over the body "Buy milk" gives "Plan: Buy milk".
  if (trimmed.empty()) return first_line_summary(body, kPreviewBody);
  return std::string(trimmed) + ": " + first_line_summary(body, kPreviewAfterTitle);
}

// `filter` is one of the constants above, never outside text; `params` are bound to it.
CoreResult<std::vector<ProposalSummary>> list_proposals(store::Connection& c, const char* filter,
                                                        const store::Params& params) {
  // Filter and limit are joined into the text, which is sound only because both are constants;
  // values from callers go through `params`. The filter may refer to g, the draft. The LEFT JOIN
  // keeps drafts whose original context has no row and gives them an empty title.
  QM_TRY_ASSIGN(
      store::Statement st,
      c.prepare(std::string("SELECT g.id, COALESCE(g.edited_title, g.title), g.requested_model, "
                            "g.status, g.seen_at IS NULL, g.archived_at IS NOT NULL, "
                            "g.context_id, COALESCE(o.title, ''), g.exploration_id, "
                            "g.created_at, json_extract(g.scope, '$.target') IS NOT NULL, "
                            "(SELECT COUNT(*) FROM exploration_note_proposals p WHERE "
                            "p.generation_id = g.id) FROM exploration_generations g LEFT JOIN "
                            "contexts o ON o.id = g.context_id WHERE g.provider = 'mcp' AND ") +
                filter + " ORDER BY g.created_at DESC, g.id LIMIT " +
                std::to_string(kProposalListLimit)));
  QM_TRY(st.bind_all(params));
  QM_TRY_ASSIGN(
      std::vector<ProposalSummary> out,
      store::collect_rows(st, [](const store::Statement& row) -> CoreResult<ProposalSummary> {
        ProposalSummary p;
        QM_TRY_ASSIGN(p.id, row.text(0));
        QM_TRY_ASSIGN(p.title, row.text(1));
        QM_TRY_ASSIGN(p.client, row.text(2));
        QM_TRY_ASSIGN(p.status, store::read_enum<store::ConversionStatus>(row, 3));
        QM_TRY_ASSIGN(p.unread, row.boolean(4));
        QM_TRY_ASSIGN(p.archived, row.boolean(5));
        QM_TRY_ASSIGN(p.origin_context_id, row.text(6));
        QM_TRY_ASSIGN(p.origin_context_title, row.text(7));
        QM_TRY_ASSIGN(p.notebook_id, row.opt_text(8));
        QM_TRY_ASSIGN(p.created_at, row.i64(9));
        QM_TRY_ASSIGN(p.updates, row.boolean(10));
        QM_TRY_ASSIGN(p.sections, row.i64(11));
        return p;
      }));
  // Two more queries run for each proposal, at most kProposalListLimit times.
  for (ProposalSummary& p : out) {
    QM_TRY_ASSIGN(p.preview, proposal_preview(c, p.id));
    QM_TRY_ASSIGN(p.contexts, load_proposal_contexts(c, p.id));
    // Only an applied or partly applied draft shows its notebook; in any other status the stored
    // id is dropped from the answer.
    if (p.status != store::ConversionStatus::Applied &&
        p.status != store::ConversionStatus::PartlyApplied) {
      p.notebook_id.reset();
    }
  }
  return out;
}

}  // namespace

// The origin comes first because "role <> 'origin'" is 0 for it and 1 for the others, which follow
// by position. The LEFT JOIN keeps a context without a row, with an empty title and counted as
// deleted.
CoreResult<std::vector<ProposalContextRef>> load_proposal_contexts(store::Connection& c,
                                                                   std::string_view generation_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT l.context_id, COALESCE(x.title, ''), l.role, x.id IS NULL OR "
                          "x.deleted_at IS NOT NULL, COALESCE(x.archived_at IS NOT NULL, 0) FROM "
                          "exploration_generation_contexts l LEFT JOIN contexts x ON x.id = "
                          "l.context_id WHERE l.generation_id = ?1 "
                          "ORDER BY l.role <> 'origin', l.position, l.context_id"));
  QM_TRY(st.bind_all({std::string(generation_id)}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<ProposalContextRef> {
    ProposalContextRef r;
    QM_TRY_ASSIGN(r.context_id, row.text(0));
    QM_TRY_ASSIGN(r.title, row.text(1));
    QM_TRY_ASSIGN(r.role, row.text(2));
    QM_TRY_ASSIGN(bool deleted, row.boolean(3));
    QM_TRY_ASSIGN(bool archived, row.boolean(4));
    // Deleted wins over archived when both hold. A context that is neither leaves `state` unset.
    if (deleted) {
      r.state = "deleted";
    } else if (archived) {
      r.state = "archived";
    }
    return r;
  });
}

CoreResult<std::vector<ProposalSummary>> list_context_proposals(store::Store& store,
                                                                std::string_view context_id,
                                                                bool include_archived) {
  store::ReadLock lock(store);
  // The order matters: the context is ?1 and the archive switch is ?2. When true, the switch makes
  // "?2 OR archived_at IS NULL" hold for each row.
  return list_proposals(lock.conn(), kForContext,
                        {std::string(context_id), store::sql_bool(include_archived)});
}

CoreResult<std::vector<ProposalSummary>> list_proposal_notices(store::Store& store) {
  store::ReadLock lock(store);
  return list_proposals(lock.conn(), kNotices, {});
}

// Contexts with nothing unread get no row, so a missing id means 0. A proposal tied to two
// contexts counts once in each, which means the counts may add up to more than the number of
// proposals. Unlike the notices, this does not ask whether the context is deleted.
CoreResult<std::vector<UnreadCount>> proposal_unread_counts(store::Store& store) {
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st,
                lock.conn().prepare(
                    "SELECT l.context_id, COUNT(*) FROM exploration_generation_contexts l JOIN "
                    "exploration_generations g ON g.id = l.generation_id WHERE g.provider = "
                    "'mcp' AND g.seen_at IS NULL AND g.archived_at IS NULL AND g.status = "
                    "'review' GROUP BY l.context_id"));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<UnreadCount> {
    UnreadCount u;
    QM_TRY_ASSIGN(u.context_id, row.text(0));
    QM_TRY_ASSIGN(u.unread, row.i64(1));
    return u;
  });
}

// `what` completes the sentence shown to the user: "archive a proposal" gives "only you can
// archive a proposal".
CoreStatus ensure_user_may(const store::Store& store, std::string_view what) {
  if (store.actor.is_user()) return {};
  return fail(CoreError::invalid("only you can " + std::string(what)));
}

// Works only while the draft is in review, so one already applied or discarded is refused, and so
// is a second deletion.
CoreStatus delete_proposal(store::Store& store, std::string_view id) {
  QM_TRY(ensure_user_may(store, "delete a proposal"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
    QM_TRY(ensure_ai_app_proposal(g.provider));
    if (g.status != store::ConversionStatus::Review) {
      return fail(CoreError::invalid(kOnlyWaitingDeleted));
    }
    // Pending sections are rejected in the same write, so that no discarded draft is left with
    // sections still waiting.
    QM_TRY(reject_pending_sections(tx, g.id));
    // Discarding also counts as seen: COALESCE keeps an earlier time and otherwise sets this one,
    // which takes the draft out of the unread lists.
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_generations SET status = 'discarded', decided_at = ?2, "
        "updated_at = ?2, rev = rev + 1, seen_at = COALESCE(seen_at, ?2) WHERE id = ?1",
        {g.id, tx.at}));
    return store::record_change(tx, "generation", g.id, "put", g.rev + 1);
  });
}

void write_proposal_contexts(json::Writer& w, const std::vector<ProposalContextRef>& list) {
  w.begin_array();
  for (const ProposalContextRef& r : list) {
    w.begin_object();
    w.field("context_id", r.context_id);
    w.field("title", r.title);
    w.field("role", r.role);
    w.field_opt("state", r.state);
    w.end_object();
  }
  w.end_array();
}

void write_proposal_summaries(json::Writer& w, const std::vector<ProposalSummary>& list) {
  w.begin_array();
  for (const ProposalSummary& p : list) {
    w.begin_object();
    w.field("id", p.id);
    w.field("title", p.title);
    w.field("client", p.client);
    w.field("status", store::code_of(p.status));
    w.field("unread", p.unread);
    w.field("archived", p.archived);
    w.field("origin_context_id", p.origin_context_id);
    w.field("origin_context_title", p.origin_context_title);
    w.key("contexts");
    // Writes the array as the value of the key just given, so the two calls must stay together.
    write_proposal_contexts(w, p.contexts);
    w.field("sections", p.sections);
    w.field("preview", p.preview);
    w.field("updates", p.updates);
    w.field_opt("notebook_id", p.notebook_id);
    w.field("created_at", p.created_at);
    w.end_object();
  }
  w.end_array();
}

void write_unread_counts(json::Writer& w, const std::vector<UnreadCount>& list) {
  w.begin_array();
  for (const UnreadCount& u : list) {
    w.begin_object();
    w.field("context_id", u.context_id);
    w.field("unread", u.unread);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qm::services
