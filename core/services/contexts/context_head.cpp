/*
 * Gathers a context together with its parent, children, resume point, references, checkpoints,
 * links and thought counts, and writes the result as one JSON object. load_context_head takes the
 * read lock once and passes the locked connection to each helper, so the helpers take no lock
 * themselves. The filter counts come from a generated SELECT whose column order is shared between
 * filter_sums_sql and sum_filter_matches, and the two must change together.
 */
#include "services/contexts/context_head.h"

#include <utility>

#include "services/contexts/context_service.h"
#include "services/entries/entry_predicates.h"
#include "store/codecs.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// Builds one SELECT that counts nine filters in a single pass: a predicate yields 1 or 0 for a
// thought, and SUM adds these up. With three open questions, one of them in progress, the first
// two columns give 2 and 1. A predicate's place in the array is its column number in the result.
std::string filter_sums_sql(bool top_level) {
  const std::string predicates[] = {
      "(e.kind = 'question' AND e.state = 'open' AND e.in_progress = 0)",
      "(e.kind = 'question' AND e.state = 'open' AND e.in_progress = 1)",
      "(e.kind = 'question' AND e.state = 'resolved')",
      "(e.kind = 'action' AND e.state = 'open')",
      "(e.kind = 'action' AND e.state = 'resolved')",
      "(e.kind = 'insight' AND e.state <> 'dropped')",
      "(e.kind = 'fact' AND e.state <> 'dropped')",
      stray_entry_sql(false),
      stray_entry_sql(true),
  };
  std::string sql = "SELECT ";
  bool first = true;
  for (const std::string& p : predicates) {
    if (!first) sql.append(", ");
    first = false;
    // SUM over no rows is NULL, so COALESCE gives a context without thoughts plain zeros that can
    // be read as integers.
    sql.append("COALESCE(SUM(").append(p).append("), 0)");
  }
  sql.append(
      " FROM entries e WHERE e.context_id = ?1 AND e.deleted_at IS NULL AND e.moved_to IS NULL");
  // The two conditions only narrow the WHERE clause, so no top-level count can exceed the matching
  // count over all thoughts.
  if (top_level) {
    sql.append(" AND ").append(kTopLevelEntrySql).append(" AND NOT ").append(kAnswersLiveEntrySql);
  }
  return sql;
}

// Finds the newest live checkpoint that is not automatic. The planned text comes from the
// snapshot, so it is the next action as it stood then, whatever the context says now; a snapshot
// without that value gives an empty text.
CoreResult<std::optional<ResumePoint>> load_resume_point(store::Connection& c,
                                                         const std::string& context_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, context_id, kind, note, created_at, "
                          "COALESCE(json_extract(snapshot, '$.context.next_action'), '') FROM "
                          "checkpoints WHERE context_id = ?1 AND deleted_at IS NULL AND kind <> "
                          "'auto' ORDER BY created_at DESC, rid DESC LIMIT 1"));
  QM_TRY(st.bind_all({context_id}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<ResumePoint>();
  ResumePoint point;
  QM_TRY_ASSIGN(point.checkpoint, checkpoint_summary_row(st));
  QM_TRY_ASSIGN(point.planned, st.text(5));
  // Counts by creation time, strictly after the checkpoint: with a checkpoint at 1000, thoughts
  // created at 900, 1000 and 1001 give 1. Editing an older thought does not raise the number.
  QM_TRY_ASSIGN(point.new_notes,
                store::query_i64(c,
                                 "SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND "
                                 "deleted_at IS NULL AND created_at > ?2",
                                 {context_id, point.checkpoint.created_at}));
  return std::optional<ResumePoint>(std::move(point));
}

void write_filter_counts(json::Writer& w, std::string_view key, const FilterCounts& f) {
  w.key(key).begin_object();
  w.field("questions_open", f.questions_open);
  w.field("questions_in_progress", f.questions_in_progress);
  w.field("questions_answered", f.questions_answered);
  w.field("actions_open", f.actions_open);
  w.field("actions_completed", f.actions_completed);
  w.field("insights", f.insights);
  w.field("facts", f.facts);
  w.field("stray_open", f.stray_open);
  w.field("stray_considered", f.stray_considered);
  w.end_object();
}

}  // namespace

// Does not look at in_progress, so for questions the result takes in both those waiting and those
// being worked on, which the filter counts keep apart.
CoreResult<int64_t> count_open_of_kind(store::Connection& c, std::string_view context_id,
                                       std::string_view kind_code) {
  return store::query_i64(c,
                          "SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND deleted_at IS "
                          "NULL AND kind = ?2 AND state = 'open' AND moved_to IS NULL",
                          {std::string(context_id), std::string(kind_code)});
}

// DISTINCT counts a thought once even when several explorations link to it. A link counts only
// while the link, its exploration and the thought are all live. In SQLite, CROSS JOIN also keeps
// the tables in the written order, starting from the links.
CoreResult<int64_t> count_notebook_thoughts(store::Connection& c, std::string_view context_id) {
  return store::query_i64(
      c,
      "SELECT COUNT(DISTINCT l.thought_id) FROM exploration_thought_links l CROSS JOIN "
      "explorations x ON x.id = l.exploration_id AND x.deleted_at IS NULL CROSS JOIN entries e "
      "ON e.id = l.thought_id WHERE l.deleted_at IS NULL AND e.context_id = ?1 AND e.deleted_at "
      "IS NULL AND e.moved_to IS NULL",
      {std::string(context_id)});
}

CoreResult<FilterCounts> sum_filter_matches(store::Connection& c, std::string_view context_id,
                                            bool top_level) {
  // Both texts are built once, on the first call, and reused afterwards; only the bound context id
  // differs between calls.
  static const std::string all_sql = filter_sums_sql(false);
  static const std::string top_sql = filter_sums_sql(true);
  return store::query_row(c, top_level ? top_sql : all_sql, {std::string(context_id)},
                          [](const store::Statement& st) -> CoreResult<FilterCounts> {
                            FilterCounts f;
                            // Slot i receives column i, so this order must match the predicates in
                            // filter_sums_sql. Swapping two entries would still compile and run
                            // but report the counts under the wrong names.
                            int64_t* slots[] = {&f.questions_open,
                                                &f.questions_in_progress,
                                                &f.questions_answered,
                                                &f.actions_open,
                                                &f.actions_completed,
                                                &f.insights,
                                                &f.facts,
                                                &f.stray_open,
                                                &f.stray_considered};
                            // The bound must equal the number of slots and of predicates, so a new
                            // filter needs it raised as well.
                            for (int i = 0; i < 9; ++i) {
                              QM_TRY_ASSIGN(*slots[i], st.i64(i));
                            }
                            return f;
                          });
}

CoreResult<ContextHead> load_context_head(store::Store& store, std::string_view context_id) {
  static const std::string refs_sql = std::string("SELECT ") + store::kRefColumns +
                                      " FROM refs WHERE context_id = ?1 AND deleted_at IS NULL "
                                      "ORDER BY created_at, rid";
  // A link from the context to itself matches both halves, and UNION, unlike UNION ALL, drops the
  // second copy. The ORDER BY sorts the combined rows, with id settling equal times.
  static const std::string links_sql =
      std::string("SELECT ") + store::kLinkColumns +
      " FROM links WHERE deleted_at IS NULL AND from_type = 'context' AND from_id = ?1 UNION "
      "SELECT " +
      store::kLinkColumns +
      " FROM links WHERE deleted_at IS NULL AND to_type = 'context' AND to_id = ?1 ORDER BY "
      "created_at, id";

  // Held until the function returns, so every part of the head is read under the same lock.
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  ContextHead head;
  // Comes first so that a failed lookup of the context ends the load before any other query runs.
  QM_TRY_ASSIGN(head.context, get_context(c, context_id));
  const std::string id = head.context.id;
  if (head.context.parent_id) {
    QM_TRY_ASSIGN(std::vector<ContextSummary> parent,
                  query_context_summaries(c, kSummaryOfParent, {*head.context.parent_id}));
    // When the query finds no parent row, head.parent stays empty although the context still
    // carries its parent_id, and the JSON then shows a null parent.
    if (!parent.empty()) head.parent = std::move(parent.front());
  }
  QM_TRY_ASSIGN(head.children, query_context_summaries(c, kSummariesOfChildren, {id}));
  QM_TRY_ASSIGN(head.resume, load_resume_point(c, id));
  {
    QM_TRY_ASSIGN(store::Statement st, c.prepare(refs_sql));
    QM_TRY(st.bind_all({id}));
    QM_TRY_ASSIGN(head.references, collect_references(st));
  }
  {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT id, context_id, kind, note, created_at FROM checkpoints WHERE "
                            "context_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC, rid "
                            "DESC"));
    QM_TRY(st.bind_all({id}));
    QM_TRY_ASSIGN(head.checkpoints, collect_checkpoint_summaries(st));
  }
  {
    // The inner block ends the statement before describe_link_endpoints uses the same connection;
    // only the collected links outlive it.
    std::vector<Link> links;
    {
      QM_TRY_ASSIGN(store::Statement st, c.prepare(links_sql));
      QM_TRY(st.bind_all({id}));
      QM_TRY_ASSIGN(links, collect_links(st));
    }
    QM_TRY_ASSIGN(head.links, describe_link_endpoints(c, links));
  }
  // Holds a number of linked thoughts, not a number of explorations.
  QM_TRY_ASSIGN(head.explorations, count_notebook_thoughts(c, id));
  QM_TRY_ASSIGN(head.all, sum_filter_matches(c, id, false));
  QM_TRY_ASSIGN(head.top, sum_filter_matches(c, id, true));
  QM_TRY_ASSIGN(head.open_questions,
                count_open_of_kind(c, id, store::code_of(store::EntryKind::Question)));
  QM_TRY_ASSIGN(head.open_actions,
                count_open_of_kind(c, id, store::code_of(store::EntryKind::Action)));
  return head;
}

// An absent parent or resume point is written as null, so the object has the same keys for every
// context.
void write_context_head(json::Writer& w, const ContextHead& head) {
  w.begin_object();
  w.key("context");
  write_context_json(w, head.context);
  w.key("parent");
  w.opt_value(head.parent, write_context_summary);
  write_context_summaries_field(w, "children", head.children);
  w.key("resume");
  if (head.resume) {
    w.begin_object();
    w.key("checkpoint");
    write_checkpoint_summary(w, head.resume->checkpoint);
    w.field("planned", head.resume->planned);
    w.field("new_notes", head.resume->new_notes);
    w.end_object();
  } else {
    w.null();
  }
  w.key("references");
  write_references(w, head.references);
  w.key("checkpoints");
  write_checkpoint_summaries(w, head.checkpoints);
  write_links_field(w, head.links);
  w.field("open_questions", head.open_questions);
  w.field("open_actions", head.open_actions);
  w.field("explorations", head.explorations);
  w.key("filter_counts").begin_object();
  write_filter_counts(w, "all", head.all);
  write_filter_counts(w, "top", head.top);
  // Repeats the explorations number from above, so that the filter counts are complete on their
  // own.
  w.field("notebooks", head.explorations);
  w.end_object();
  w.end_object();
}

}  // namespace qm::services
