/*
 * Gathers what someone needs to pick a context up again and writes it as JSON. load_resume_brief
 * reads the context, its relatives, the latest checkpoint, the thoughts, the references and the
 * captures under one read lock, so the parts agree with each other. The thoughts are read once and
 * used twice: resume_changes compares them with the checkpoint, and a later loop picks out the
 * open ones by kind.
 */
#include "services/contexts/resume_brief.h"

#include <utility>

#include "services/contexts/checkpoint_service.h"
#include "services/contexts/context_service.h"
#include "services/contexts/text.h"

namespace qm::services {

namespace {

// Captures made during this context that still wait in the inbox, newest first. The limit is a
// constant, so it is built into the text once instead of being bound.
CoreResult<std::vector<Capture>> captures_during(store::Connection& c,
                                                 const std::string& context_id) {
  static const std::string sql = std::string("SELECT ") + store::kCaptureColumns +
                                 " FROM captures WHERE during_context_id = ?1 AND triage_state = "
                                 "'inbox' AND done_at IS NULL AND deleted_at IS NULL ORDER BY "
                                 "created_at DESC, rid DESC LIMIT " +
                                 std::to_string(kCapturesDuringLimit);
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({context_id}));
  return store::collect_rows(st, [](const store::Statement& row) { return capture_row(row); });
}

}  // namespace

// Without a checkpoint there is nothing to compare with, and the answer is none. That differs from
// a result with empty lists, which means nothing has changed.
std::optional<ResumeChanges> resume_changes(const std::optional<Checkpoint>& checkpoint,
                                            const Context& context,
                                            const std::vector<Entry>& entries) {
  if (!checkpoint) return std::nullopt;
  const SnapContext& then = checkpoint->snapshot.context;
  const int64_t at = checkpoint->created_at;
  ResumeChanges out;
  if (then.title != context.title) out.changed_fields.emplace_back("title");
  if (then.description != context.description) out.changed_fields.emplace_back("description");
  if (then.finished != context.finished) out.changed_fields.emplace_back("finished");
  if (then.current_state != context.current_state) {
    out.changed_fields.emplace_back("current_state");
  }
  if (then.next_action != context.next_action) out.changed_fields.emplace_back("next_action");
  if (then.scratchpad != context.scratchpad) out.changed_fields.emplace_back("scratchpad");
  if (then.outcome != context.outcome) out.changed_fields.emplace_back("outcome");
  for (const Entry& e : entries) {
    // Each thought lands in one list at most, and creation is tested first. With a checkpoint at
    // 100, a thought created at 120 and resolved at 130 is new only; one created at 80 and
    // resolved at 110 is closed; one created at 80 and resolved at 100 is in neither, since both
    // tests are strict.
    if (e.created_at > at) {
      out.new_entries.push_back(e);
    } else if (e.resolved_at && *e.resolved_at > at) {
      out.closed_entries.push_back(e);
    }
  }
  out.scratchpad_chars_before = char_count(then.scratchpad);
  out.scratchpad_chars_now = char_count(context.scratchpad);
  return out;
}

CoreResult<ResumeBrief> load_resume_brief(store::Store& store, std::string_view context_id) {
  // Held until the brief is complete. The helpers called below take the connection and not the
  // store, so they all read under this one lock.
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  ResumeBrief brief;
  QM_TRY_ASSIGN(brief.context, get_context(c, context_id));
  const std::string id = brief.context.id;
  if (brief.context.parent_id) {
    QM_TRY_ASSIGN(std::vector<ContextSummary> parent,
                  query_context_summaries(c, kSummaryOfParent, {*brief.context.parent_id}));
    // An empty result means the parent is deleted or archived; the brief then has no parent
    // although the context still carries its parent_id.
    if (!parent.empty()) brief.parent = std::move(parent.front());
  }
  QM_TRY_ASSIGN(brief.children, query_context_summaries(c, kSummariesOfChildren, {id}));
  QM_TRY_ASSIGN(brief.last_checkpoint, latest_checkpoint(c, id));
  QM_TRY_ASSIGN(std::vector<Entry> entries, live_entries_of_context(c, id));
  // Needs the checkpoint and the thoughts, so it comes after both reads. Moved thoughts take part
  // in this comparison, unlike in the open lists below.
  brief.since = resume_changes(brief.last_checkpoint, brief.context, entries);
  QM_TRY_ASSIGN(brief.references, live_references_of_context(c, id));
  QM_TRY_ASSIGN(brief.captures_during, captures_during(c, id));
  for (const Entry& e : entries) {
    // Moved thoughts may still be in state open, so the state alone would not keep them out. Open
    // thoughts of other kinds pass this test but join no list.
    if (e.state != store::EntryState::Open || e.moved_to) continue;
    if (e.kind == store::EntryKind::Question) brief.open_questions.push_back(e);
    if (e.kind == store::EntryKind::Decision) brief.active_decisions.push_back(e);
    if (e.kind == store::EntryKind::Action) brief.open_actions.push_back(e);
  }
  return brief;
}

void write_resume_brief(json::Writer& w, const ResumeBrief& brief) {
  w.begin_object();
  w.key("context");
  write_context_json(w, brief.context);
  w.key("parent");
  w.opt_value(brief.parent, write_context_summary);
  write_context_summaries_field(w, "children", brief.children);
  w.key("last_checkpoint");
  w.opt_value(brief.last_checkpoint, write_checkpoint_json);
  // The key is written in both cases: an object when there was a checkpoint, null when there was
  // none. Readers can thus tell "no checkpoint" from "no changes".
  w.key("since");
  if (brief.since) {
    const ResumeChanges& s = *brief.since;
    w.begin_object();
    w.key("changed_fields").begin_array();
    for (const std::string& f : s.changed_fields) w.string(f);
    w.end_array();
    write_entries_field(w, "new_entries", s.new_entries);
    write_entries_field(w, "closed_entries", s.closed_entries);
    w.field("scratchpad_chars_before", s.scratchpad_chars_before);
    w.field("scratchpad_chars_now", s.scratchpad_chars_now);
    w.end_object();
  } else {
    w.null();
  }
  write_entries_field(w, "open_questions", brief.open_questions);
  write_entries_field(w, "active_decisions", brief.active_decisions);
  write_entries_field(w, "open_actions", brief.open_actions);
  w.key("references");
  write_references(w, brief.references);
  w.key("captures_during").array(brief.captures_during, write_capture);
  w.end_object();
}

}  // namespace qm::services
