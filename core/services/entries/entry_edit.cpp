/*
 * Changes stored thoughts, each public operation inside one write transaction. The edit, state and
 * mark operations load the thought, check their rules, alter a copy and hand both versions to
 * write_entry, which settles the marks, detects whether anything changed and writes the row with
 * its history. Deletion goes round write_entry: it gathers the thought and its descendants and
 * marks each row as deleted. New answers are inserted as separate thoughts and linked to their
 * question.
 */
#include "services/entries/entry_edit.h"

#include <deque>
#include <unordered_set>

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/entries/entry_service.h"
#include "services/entries/highlight_service.h"
#include "services/entries/link_service.h"

namespace qm::services {

namespace {

// The kinds that can be resolved and can be in progress.
bool is_action_or_question(EntryKind k) {
  return k == EntryKind::Action || k == EntryKind::Question;
}
// The kinds that can carry the considered mark.
bool is_plain(EntryKind k) {
  return k == EntryKind::Thought || k == EntryKind::Observation;
}

// The link that makes a thought an answer of a question.
CoreStatus link_answer(store::Tx& tx, const std::string& answer_id,
                       const std::string& question_id) {
  QM_TRY(add_link(tx, store::EntityType::Entry, answer_id, store::EntityType::Entry, question_id,
                  store::Relation::Answers, ""));
  return {};
}

}  // namespace

// Resolved is for actions and questions, Superseded for decisions; other states pass for every
// kind. update_entry also uses this as a plain test and discards the error.
CoreStatus ensure_state_allowed(EntryKind kind, EntryState state) {
  bool refused = (state == EntryState::Resolved && !is_action_or_question(kind)) ||
                 (state == EntryState::Superseded && kind != EntryKind::Decision);
  if (!refused) return {};
  return fail(CoreError::invalid("a " + std::string(store::code_of(kind)) + " cannot be " +
                                 std::string(store::code_of(state))));
}

CoreStatus ensure_not_moved(const std::optional<std::string>& moved_to) {
  if (moved_to) return fail(CoreError::invalid(kThoughtMoved));
  return {};
}

CoreResult<Entry> write_entry(store::Tx& tx, const Entry& old, Entry next) {
  if (is_action_or_question(next.kind)) {
    next.considered = false;
    // The mark survives only on a thought that is open and keeps its kind. Turning an open action
    // into a question therefore clears it, as does resolving the action.
    if (!(next.state == EntryState::Open && next.kind == old.kind)) next.in_progress = false;
  } else {
    next.in_progress = false;
    if (!is_plain(next.kind)) next.considered = false;
  }
  store::FieldMap fields = entry_revision_fields(next);
  // Compared after the marks are settled, so a request whose only effect was undone above writes
  // nothing and returns the old thought with its old rev.
  if (entry_revision_fields(old) == fields) return old;

  next.updated_at = tx.at;
  next.rev = old.rev + 1;
  // Leaving Open stamps the time and returning to Open clears it. A change between two states
  // other than Open stamps it again, while an edit that keeps the state keeps the old time.
  if (next.state != old.state) {
    next.resolved_at =
        next.state == EntryState::Open ? std::nullopt : std::optional<int64_t>(tx.at);
  }
  QM_TRY(tx.conn.execute(
      "UPDATE entries SET kind=?2, body=?3, rationale=?4, state=?5, resolved_at=?6, "
      "updated_at=?7, rev=?8, in_progress=?9, considered=?10, moved_to=?11, moved_at=?12 WHERE "
      "id=?1",
      {next.id, store::code_param(next.kind), next.body, next.rationale,
       store::code_param(next.state), store::sql_opt(next.resolved_at), tx.at, next.rev,
       store::sql_bool(next.in_progress), store::sql_bool(next.considered),
       store::sql_opt(next.moved_to), store::sql_opt(next.moved_at)}));
  QM_TRY(store::record_change(tx, "entry", next.id, "put", next.rev));
  QM_TRY(store::record_revision(tx, "entry", next.id, next.rev, fields));
  // Needs both texts, because the highlights were placed against the old body and have to be found
  // again in the new one.
  if (next.body != old.body) QM_TRY(reanchor_highlights(tx, next.id, old.body, next.body));
  QM_TRY(touch_context(tx, next.context_id));
  return next;
}

CoreResult<Entry> update_entry(store::Store& store, std::string_view id, const EntryPatch& patch) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry stored, get_entry(tx.conn, id));
    // A caller that read rev 3 is refused once the stored rev is 4, so it cannot overwrite an edit
    // it has not seen. Without expected_rev the patch applies to whatever is stored.
    if (patch.expected_rev && *patch.expected_rev != stored.rev) {
      return fail(CoreError::conflict("thought changed (have rev " +
                                      std::to_string(*patch.expected_rev) + ", stored rev " +
                                      std::to_string(stored.rev) + ")"));
    }
    Entry copy = stored;
    if (patch.body) {
      // Trimming serves only the check; the body is stored with the white space it came with.
      if (trim_white_space(*patch.body).empty()) return fail(CoreError::invalid(kEntryNeedsText));
      copy.body = *patch.body;
    }
    if (patch.rationale) copy.rationale = *patch.rationale;
    if (patch.kind) {
      // A moved thought may still have its text edited here. Only a real change of kind is
      // refused, so sending the present kind again passes.
      if (*patch.kind != stored.kind) QM_TRY(ensure_not_moved(stored.moved_to));
      copy.kind = *patch.kind;
      // A kind that does not allow the present state reopens the thought instead of failing: a
      // resolved action changed to a thought becomes Open, and write_entry then clears
      // resolved_at.
      if (!ensure_state_allowed(copy.kind, copy.state).ok()) copy.state = EntryState::Open;
    }
    return write_entry(tx, stored, std::move(copy));
  });
}

CoreResult<Entry> set_entry_state(store::Store& store, std::string_view id, EntryState state,
                                  const std::optional<Answer>& answer) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry stored, get_entry(tx.conn, id));
    QM_TRY(ensure_not_moved(stored.moved_to));
    QM_TRY(ensure_state_allowed(stored.kind, state));
    Entry copy = stored;
    copy.state = state;
    QM_TRY_ASSIGN(Entry written, write_entry(tx, stored, std::move(copy)));
    if (answer) {
      // This check follows the state write, so refusing an answer relies on write_tx not
      // committing when the body returns an error.
      if (stored.kind != EntryKind::Question || state != EntryState::Resolved) {
        return fail(CoreError::invalid(kAnswerNeedsResolvedQuestion));
      }
      QM_TRY_ASSIGN(Entry reply, insert_entry(tx, stored.context_id, std::nullopt, answer->kind,
                                              answer->body, ""));
      QM_TRY(link_answer(tx, reply.id, stored.id));
    }
    // Returns the question with its new state, not the answer, unlike answer_question.
    return written;
  });
}

CoreResult<Entry> answer_question(store::Store& store, std::string_view question_id,
                                  std::string_view text) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry question, get_entry(tx.conn, question_id));
    QM_TRY(ensure_not_moved(question.moved_to));
    if (question.kind != EntryKind::Question) {
      return fail(CoreError::invalid(kOnlyQuestionAnswered));
    }
    QM_TRY_ASSIGN(Entry reply, insert_entry(tx, question.context_id, std::nullopt,
                                            EntryKind::Thought, text, ""));
    QM_TRY(link_answer(tx, reply.id, question.id));
    // A question that is already resolved can take further answers; it then keeps its rev and
    // resolved_at.
    if (question.state != EntryState::Resolved) {
      Entry copy = question;
      copy.state = EntryState::Resolved;
      QM_TRY(write_entry(tx, question, std::move(copy)));
    }
    return reply;
  });
}

CoreResult<Entry> set_entry_in_progress(store::Store& store, std::string_view id, bool flag) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry stored, get_entry(tx.conn, id));
    QM_TRY(ensure_not_moved(stored.moved_to));
    // Clearing the mark is always allowed on a thought that has not moved. Without this check
    // write_entry would drop a forbidden mark and the caller would see success.
    if (flag && (!is_action_or_question(stored.kind) || stored.state != EntryState::Open)) {
      return fail(CoreError::invalid(kInProgressRule));
    }
    Entry copy = stored;
    copy.in_progress = flag;
    return write_entry(tx, stored, std::move(copy));
  });
}

CoreResult<Entry> set_entry_considered(store::Store& store, std::string_view id, bool flag) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry stored, get_entry(tx.conn, id));
    QM_TRY(ensure_not_moved(stored.moved_to));
    // Refused here for the same reason: write_entry would otherwise clear the mark without an
    // error.
    if (flag && !is_plain(stored.kind)) return fail(CoreError::invalid(kConsideredRule));
    Entry copy = stored;
    copy.considered = flag;
    return write_entry(tx, stored, std::move(copy));
  });
}

CoreStatus delete_entry(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(Entry stored, get_entry(tx.conn, id));
    // Gathered before the first update, because the search follows only live rows and would lose
    // the children of a parent already marked. The group includes the thought itself.
    QM_TRY_ASSIGN(auto group, collect_entry_descendants(tx.conn, stored.id, std::nullopt));
    for (const auto& [member, rev] : group) {
      // All rows share tx.at as deleted_at. That common value lets collect_entry_descendants find
      // this group again without taking in children deleted at another time.
      QM_TRY(tx.conn.execute(
          "UPDATE entries SET deleted_at = ?2, updated_at = ?2, rev = ?3 WHERE id = ?1",
          {member, tx.at, rev + 1}));
      QM_TRY(store::record_change(tx, "entry", member, "delete", rev + 1));
    }
    QM_TRY(touch_context(tx, stored.context_id));
    return {};
  });
}

CoreResult<std::vector<std::pair<std::string, int64_t>>> collect_entry_descendants(
    store::Connection& c, std::string_view root_id, std::optional<int64_t> tombstone) {
  std::vector<std::pair<std::string, int64_t>> out;
  std::deque<std::string> queue{std::string(root_id)};
  std::unordered_set<std::string> visited;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // Stops a loop in the parent links from running forever and keeps each id to one result.
    if (!visited.insert(id).second) continue;
    // With a tombstone, the rev is read without comparing deleted_at, so the root is taken as
    // given; only the children are filtered by it.
    QM_TRY_ASSIGN(int64_t rev,
                  store::query_i64(c,
                                   tombstone ? "SELECT rev FROM entries WHERE id = ?1"
                                             : "SELECT rev FROM entries WHERE id = ?1 AND "
                                               "deleted_at IS NULL",
                                   {id}));
    out.emplace_back(id, rev);
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare(tombstone ? "SELECT id FROM entries WHERE parent_id = ?1 AND "
                                        "deleted_at = ?2 ORDER BY created_at, rid"
                                      : "SELECT id FROM entries WHERE parent_id = ?1 AND "
                                        "deleted_at IS NULL ORDER BY created_at, rid"));
    store::Params params{id};
    // The live query has no ?2, so the second value is added only for the tombstone query.
    if (tombstone) params.emplace_back(*tombstone);
    QM_TRY(st.bind_all(params));
    QM_TRY_ASSIGN(std::vector<std::string> children, store::collect_text_column(st));
    for (std::string& child : children) queue.push_back(std::move(child));
  }
  return out;
}

}  // namespace qm::services
