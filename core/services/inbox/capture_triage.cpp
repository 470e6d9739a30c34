/*
 * Moves captures between the Inbox and the Archive and marks them deleted, widening each request
 * to whole subtrees first. Both paths read the named captures and the tree of the state they are
 * in, and with_subtasks turns the ids into one list without repeats. Each listed row is then read
 * again for its current rev before it is written. The Store overloads wrap the Tx bodies in
 * write_tx, so code already inside a write can call the Tx forms directly.
 */
#include "services/inbox/capture_triage.h"

#include <algorithm>

#include "services/inbox/capture_record.h"
#include "services/inbox/task_tree.h"

namespace qm::services {

CoreResult<int64_t> set_triage_state(store::Tx& tx, const std::vector<std::string>& ids,
                                     TriageState target) {
  const TriageState source =
      target == TriageState::Dismissed ? TriageState::Inbox : TriageState::Dismissed;
  QM_TRY_ASSIGN(TaskTree tree, load_task_tree(tx.conn, source));
  std::vector<std::string> going;
  for (const std::string& id : ids) {
    QM_TRY_ASSIGN(Capture cap, get_capture(tx.conn, id));
    if (cap.triage_state == TriageState::Filed) {
      return fail(CoreError::invalid("this capture is already filed"));
    }
    // An id already in the target state is passed over, so repeating a request is no error and
    // adds nothing to the count.
    if (cap.triage_state == target) continue;
    going.push_back(id);
  }
  const std::vector<std::string> expanded = with_subtasks(tree, going);
  for (const std::string& id : expanded) {
    QM_TRY_ASSIGN(Capture cap, get_capture(tx.conn, id));
    if (target == TriageState::Dismissed) {
      QM_TRY(
          update_capture_row(tx, id, cap.rev, "triage_state = 'dismissed', triaged_at = ?2", {}));
    } else {
      QM_TRY(update_capture_row(tx, id, cap.rev, "triage_state = 'inbox', triaged_at = NULL", {}));
    }
  }
  return static_cast<int64_t>(expanded.size());
}

CoreResult<int64_t> delete_captures(store::Tx& tx, const std::vector<std::string>& ids) {
  // The subtree search works on a tree of one state, so the ids are grouped by state first. One
  // Inbox id and two dismissed ids make two groups and load two trees. A subtask whose state
  // differs from its parent's is not reached through that parent.
  struct Group {
    TriageState state;
    std::vector<std::string> ids;
  };
  std::vector<Group> groups;
  for (const std::string& id : ids) {
    QM_TRY_ASSIGN(Capture cap, get_capture(tx.conn, id));
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const Group& g) { return g.state == cap.triage_state; });
    if (it == groups.end()) {
      groups.push_back({cap.triage_state, {id}});
    } else {
      it->ids.push_back(id);
    }
  }
  std::vector<std::string> doomed;
  for (const Group& g : groups) {
    QM_TRY_ASSIGN(TaskTree tree, load_task_tree(tx.conn, g.state));
    std::vector<std::string> part = with_subtasks(tree, g.ids);
    doomed.insert(doomed.end(), part.begin(), part.end());
  }
  for (const std::string& id : doomed) {
    QM_TRY_ASSIGN(Capture cap, get_capture(tx.conn, id));
    // The row stays in the table; load_task_tree leaves it out once deleted_at is set. The change
    // record must carry the same rev as the row.
    QM_TRY(
        tx.conn.execute("UPDATE captures SET deleted_at = ?2, updated_at = ?2, rev = ?3 "
                        "WHERE id = ?1",
                        {id, tx.at, cap.rev + 1}));
    QM_TRY(store::record_change(tx, "capture", id, "delete", cap.rev + 1));
  }
  return static_cast<int64_t>(doomed.size());
}

CoreResult<int64_t> dismiss_captures(store::Store& store, const std::vector<std::string>& ids) {
  return store::write_tx(
      store, [&](store::Tx& tx) { return set_triage_state(tx, ids, TriageState::Dismissed); });
}

CoreResult<int64_t> restore_captures(store::Store& store, const std::vector<std::string>& ids) {
  return store::write_tx(
      store, [&](store::Tx& tx) { return set_triage_state(tx, ids, TriageState::Inbox); });
}

CoreResult<int64_t> delete_captures(store::Store& store, const std::vector<std::string>& ids) {
  return store::write_tx(store, [&](store::Tx& tx) { return delete_captures(tx, ids); });
}

}  // namespace qm::services
