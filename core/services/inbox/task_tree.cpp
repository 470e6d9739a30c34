/*
 * Builds an in-memory tree from the captures of one state, answers questions about it, and carries
 * out moves on the stored rows. A move checks its ids, loads the tree, plans a parent and an
 * index, measures the free room on the shared position line and writes the top selected tasks into
 * it. If the room is too narrow, every capture is renumbered and the move starts again from a
 * fresh tree, since the old one holds outdated positions. Subtasks travel without being written,
 * because they keep pointing at their parent.
 */
#include "services/inbox/task_tree.h"

#include <algorithm>
#include <utility>

#include "services/inbox/capture_record.h"

namespace qm::services {

using store::Connection;
using store::Statement;

namespace {

const std::string kTop;  // the children key of the top level

// Returns a reference into the argument or to kTop, so the optional passed in must outlive the use
// of the result. A temporary is fine within a single expression, as in load_task_tree.
const std::string& key_of(const std::optional<std::string>& parent) {
  return parent ? *parent : kTop;
}

}  // namespace

CoreResult<TaskTree> load_task_tree(Connection& c, store::TriageState state) {
  // Rows with equal positions are settled by rid, larger first. renumber_positions sorts the same
  // way, so renumbering keeps the order that users of the tree see.
  QM_TRY_ASSIGN(Statement st,
                c.prepare("SELECT id, parent_id, position, done_at IS NULL FROM captures "
                          "WHERE triage_state = ?1 AND deleted_at IS NULL "
                          "ORDER BY position, rid DESC"));
  QM_TRY(st.bind_all({store::code_param(state)}));
  TaskTree tree;
  // The node map has no order of its own, so the row order is kept here for filling the child
  // lists.
  std::vector<std::string> order;
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string id, st.text(0));
    TaskNode node;
    QM_TRY_ASSIGN(node.parent_id, st.opt_text(1));
    QM_TRY_ASSIGN(node.position, st.f64(2));
    QM_TRY_ASSIGN(node.open, st.boolean(3));
    order.push_back(id);
    tree.nodes.emplace(std::move(id), std::move(node));
  }
  // Children are linked in a second pass because task_parent needs every node to be present. A
  // child at position 1 is read before its parent at position 2, and linking it at once would put
  // it at the top level.
  for (const std::string& id : order) {
    tree.children[key_of(task_parent(tree, id))].push_back(id);
  }
  return tree;
}

std::optional<std::string> task_parent(const TaskTree& tree, const std::string& id) {
  auto it = tree.nodes.find(id);
  if (it == tree.nodes.end() || !it->second.parent_id) return std::nullopt;
  // A parent that is deleted or in another state is not in the tree, so the task counts as top
  // level here while its stored parent_id stays as it was.
  if (!tree.nodes.contains(*it->second.parent_id)) return std::nullopt;
  return it->second.parent_id;
}

const std::vector<std::string>& task_children(const TaskTree& tree,
                                              const std::optional<std::string>& parent) {
  // Lives as long as the program, so the reference returned for a task without children stays
  // valid.
  static const std::vector<std::string> kNone;
  auto it = tree.children.find(key_of(parent));
  return it == tree.children.end() ? kNone : it->second;
}

std::vector<std::string> tasks_in_order(const TaskTree& tree) {
  std::vector<std::string> out;
  out.reserve(tree.nodes.size());
  std::unordered_set<std::string> visited;
  // Holds pointers into the tree's own child lists, which do not change during the walk. Siblings
  // are pushed in reverse so that the first is popped first: with A and B on top and C beneath A,
  // the stack goes from B, A to B, C and the output is A, C, B.
  std::vector<const std::string*> stack;
  const auto& top = task_children(tree, std::nullopt);
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const std::string& id = *stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    out.push_back(id);
    const auto& kids = task_children(tree, id);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

std::vector<std::string> with_subtasks(const TaskTree& tree, const std::vector<std::string>& ids) {
  std::unordered_set<std::string> given(ids.begin(), ids.end());
  std::unordered_set<std::string> kept;
  std::vector<std::string> out;
  // One pass is enough because a parent comes before its children in this order, so its membership
  // in `kept` is settled by the time they are tested. With C beneath B beneath A, asking for C and
  // A gives A, B, C, each once.
  for (const std::string& id : tasks_in_order(tree)) {
    auto parent = task_parent(tree, id);
    if (given.contains(id) || (parent && kept.contains(*parent))) {
      kept.insert(id);
      out.push_back(id);
    }
  }
  return out;
}

std::vector<std::string> top_selected_tasks(const TaskTree& tree,
                                            const std::unordered_set<std::string>& selected,
                                            const std::vector<std::string>& order) {
  std::vector<std::string> out;
  // Bounds the climb, so a loop among the stored parents cannot keep it going for ever.
  const size_t limit = tree.nodes.size() + 1;
  for (const std::string& id : order) {
    if (!selected.contains(id)) continue;
    bool covered = false;
    auto up = task_parent(tree, id);
    for (size_t steps = 0; up && steps < limit; ++steps) {
      // The whole chain is climbed, not just the direct parent: with C beneath B beneath A and
      // only A and C selected, C is covered through the unselected B.
      if (selected.contains(*up)) {
        covered = true;
        break;
      }
      up = task_parent(tree, *up);
    }
    if (!covered) out.push_back(id);
  }
  return out;
}

CoreResult<std::optional<double>> neighbour_position(
    Connection& c, std::optional<double> bound, SearchDirection dir,
    const std::unordered_set<std::string>& excluded) {
  // At most excluded.size() rows can be passed over, so one row more is enough to find a neighbour
  // if there is one. With two excluded ids, three rows are read.
  const int64_t limit = static_cast<int64_t>(excluded.size()) + 1;
  const char* sql;
  store::Params params;
  if (!bound) {
    sql = dir == SearchDirection::Up
              ? "SELECT id, position FROM captures ORDER BY position DESC LIMIT ?1"
              : "SELECT id, position FROM captures ORDER BY position ASC LIMIT ?1";
    params = {limit};
  } else {
    sql = dir == SearchDirection::Up
              ? "SELECT id, position FROM captures WHERE position < ?1 ORDER BY position DESC "
                "LIMIT ?2"
              : "SELECT id, position FROM captures WHERE position > ?1 ORDER BY position ASC "
                "LIMIT ?2";
    params = {*bound, limit};
  }
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    // Running out of rows means that side is open, which is a normal result and not a failure.
    if (!row) return std::optional<double>();
    QM_TRY_ASSIGN(std::string id, st.text(0));
    if (excluded.contains(id)) continue;
    QM_TRY_ASSIGN(double p, st.f64(1));
    return std::optional<double>(p);
  }
}

// Results rise with i, so the tasks keep their order. Three tasks between 2 and 3 use a step of
// 0.25 and get 2.25, 2.5 and 2.75. Two tasks above 5 get 6 and 7, two below 1 get -1 and 0, and
// two with no bounds get 1 and 2.
std::vector<double> spread_positions(std::optional<double> lo, std::optional<double> hi, size_t m) {
  std::vector<double> out;
  out.reserve(m);
  const double n = static_cast<double>(m);
  for (size_t i = 0; i < m; ++i) {
    const double k = static_cast<double>(i);
    if (lo && hi) {
      const double step = (*hi - *lo) / (n + 1);
      out.push_back(*lo + step * (k + 1));
    } else if (lo) {
      out.push_back(*lo + (k + 1));
    } else if (hi) {
      out.push_back(*hi - n + k);
    } else {
      out.push_back(k + 1);
    }
  }
  return out;
}

CoreStatus renumber_positions(store::Tx& tx) {
  struct Row {
    std::string id;
    double position;
    int64_t rev;
  };
  // All rows are collected first, and the inner block ends the SELECT statement before the updates
  // begin to change the column it sorts by.
  std::vector<Row> rows;
  {
    QM_TRY_ASSIGN(Statement st,
                  tx.conn.prepare("SELECT id, position, rev FROM captures ORDER BY position, "
                                  "rid DESC"));
    QM_TRY_ASSIGN(rows, store::collect_rows(st, [](const Statement& row) -> CoreResult<Row> {
                    Row r;
                    QM_TRY_ASSIGN(r.id, row.text(0));
                    QM_TRY_ASSIGN(r.position, row.f64(1));
                    QM_TRY_ASSIGN(r.rev, row.i64(2));
                    return r;
                  }));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const double number = static_cast<double>(i + 1);
    // Positions 1, 1.5 and 3 lead to one write, 1.5 becoming 2. Rows left alone keep their rev and
    // get no change record.
    if (rows[i].position == number) continue;
    QM_TRY(tx.conn.execute("UPDATE captures SET position = ?2, rev = ?3 WHERE id = ?1",
                           {rows[i].id, number, rows[i].rev + 1}));
    QM_TRY(store::record_change(tx, "capture", rows[i].id, "put", rows[i].rev + 1));
  }
  return {};
}

int64_t count_open_tasks(const TaskTree& tree) {
  std::unordered_set<std::string> tops;
  const size_t limit = tree.nodes.size();
  for (const auto& [id, node] : tree.nodes) {
    if (!node.open) continue;
    // Each open task climbs to its top-level ancestor, and the set merges those that arrive at the
    // same one. A done top task with two open subtasks therefore counts once, and a subtree with
    // nothing open counts zero.
    std::string top = id;
    for (size_t steps = 0; steps < limit; ++steps) {
      auto up = task_parent(tree, top);
      if (!up) break;
      top = *up;
    }
    tops.insert(std::move(top));
  }
  return static_cast<int64_t>(tops.size());
}

namespace {

// Walks the stored parents from `start` through every row, whatever its state or tombstone,
// and tells whether the walk meets a task that is moving.
CoreResult<bool> ancestry_meets(Connection& c, const std::string& start,
                                const std::unordered_set<std::string>& moving) {
  std::unordered_set<std::string> seen;
  std::optional<std::string> cur = start;
  // The test comes before the read, so `start` itself counts as part of the walk. `seen` ends the
  // walk if the stored parents form a loop.
  while (cur && seen.insert(*cur).second) {
    if (moving.contains(*cur)) return true;
    QM_TRY_ASSIGN(Statement st, c.prepare("SELECT parent_id FROM captures WHERE id = ?1"));
    QM_TRY(st.bind_all({*cur}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(cur, st.opt_text(0));
  }
  return false;
}

// Renumber means the attempt wrote nothing and must be repeated after renumbering. Done also
// covers a move with nothing to do, which leaves `placed` at 0.
enum class Attempt { Done, Renumber };

struct AttemptResult {
  Attempt what = Attempt::Done;
  int64_t placed = 0;
};

// Where a move puts its tasks: beneath which parent, and where among the children that stay.
struct MovePlan {
  std::vector<std::string> roots;  // the top selected tasks, in display order
  std::unordered_set<std::string> root_set;
  std::optional<std::string> new_parent;
  std::vector<std::string> remaining;  // the new parent's children, less the roots
  size_t index = 0;                    // the roots go before remaining[index], or last
};

// The plan of a move, checked against the tree; none when nothing is selected or the tasks
// are already where they would go.
CoreResult<std::optional<MovePlan>> plan_move(Connection& c, const TaskTree& tree,
                                              const CaptureMove& mv) {
  MovePlan plan;
  std::unordered_set<std::string> selected(mv.ids.begin(), mv.ids.end());
  plan.roots = top_selected_tasks(tree, selected, tasks_in_order(tree));
  if (plan.roots.empty()) return std::optional<MovePlan>();
  // The roots with everything beneath them in the tree; a target in this set would put a task
  // inside its own subtree.
  std::vector<std::string> moving_list = with_subtasks(tree, plan.roots);
  std::unordered_set<std::string> moving(moving_list.begin(), moving_list.end());
  plan.root_set = std::unordered_set<std::string>(plan.roots.begin(), plan.roots.end());

  bool at_end = false;
  if (!mv.target_id) {
    if (mv.place != MovePlace::Inside) {
      return fail(CoreError::invalid("say which task to move next to"));
    }
    // Inside with no target means the end of the top level, so new_parent stays empty.
    at_end = true;
  } else {
    const std::string& target = *mv.target_id;
    if (!tree.nodes.contains(target)) {
      return fail(
          CoreError::not_found("the task you are moving next to is no longer in the Inbox"));
    }
    if (moving.contains(target)) {
      return fail(CoreError::invalid(
          "a task cannot be moved beneath itself or next to one of its own subtasks"));
    }
    if (mv.place == MovePlace::Inside) {
      plan.new_parent = target;
      at_end = true;
    } else {
      // This is the parent within the tree, so next to a task whose stored parent is archived
      // means the top level.
      plan.new_parent = task_parent(tree, target);
    }
  }

  if (plan.new_parent) {
    // The tree cannot show a chain that runs through another state. If Inbox task B lies beneath
    // archived X, and X beneath A, B looks like a top task; moving A inside B would close the loop
    // A, B, X, A. Hence the walk over the stored rows.
    QM_TRY_ASSIGN(bool beneath, ancestry_meets(c, *plan.new_parent, moving));
    if (beneath) {
      return fail(CoreError::invalid(
          "that place is beneath the task you are moving (part of it may be in the Archive)"));
    }
  }

  // The roots are taken out before the index is found, so it counts the staying children only.
  // With children A, B, C, moving A after B leaves B, C; B is at 0, After makes the index 1, and
  // the result is B, A, C.
  const std::vector<std::string>& siblings = task_children(tree, plan.new_parent);
  for (const std::string& id : siblings) {
    if (!plan.root_set.contains(id)) plan.remaining.push_back(id);
  }
  plan.index = plan.remaining.size();
  if (!at_end) {
    auto it = std::find(plan.remaining.begin(), plan.remaining.end(), *mv.target_id);
    if (it == plan.remaining.end()) {
      return fail(CoreError::invalid("that is not a place a task can go"));
    }
    plan.index = static_cast<size_t>(it - plan.remaining.begin());
    if (mv.place == MovePlace::After) ++plan.index;
  }

  std::vector<std::string> new_order = plan.remaining;
  new_order.insert(new_order.begin() + static_cast<std::ptrdiff_t>(plan.index), plan.roots.begin(),
                   plan.roots.end());
  if (new_order == siblings) {
    // An unchanged order is not proof that nothing changes: a task shown at the top level may
    // still store a parent outside the tree. Such a move goes ahead and clears that parent.
    bool same_parent = std::all_of(
        plan.roots.begin(), plan.roots.end(),
        [&](const std::string& id) { return tree.nodes.at(id).parent_id == plan.new_parent; });
    if (same_parent) return std::optional<MovePlan>();
  }
  return std::optional<MovePlan>(std::move(plan));
}

// The room the moved tasks go into: the positions just below (`lo`) and just above (`hi`).
struct Gap {
  std::optional<double> lo;
  std::optional<double> hi;
  bool bounded = false;  // both ends are rows, so the room is finite
};

// Positions are one order over every capture, whatever its parent or state, so the room is
// measured to the nearest row in that order other than the moving tasks themselves, not to the
// nearest sibling: before a sibling, from it down to the row below; after the last sibling (or
// with none), from it (or the greatest position of all) up to the row above, which may not exist.
CoreResult<Gap> gap_for(Connection& c, const TaskTree& tree, const MovePlan& plan) {
  Gap g;
  const std::vector<std::string>& remaining = plan.remaining;
  if (!remaining.empty() && plan.index < remaining.size()) {
    g.hi = tree.nodes.at(remaining[plan.index]).position;
    QM_TRY_ASSIGN(g.lo, neighbour_position(c, g.hi, SearchDirection::Up, plan.root_set));
    g.bounded = g.lo.has_value();
  } else if (!remaining.empty()) {
    g.lo = tree.nodes.at(remaining[plan.index - 1]).position;
    QM_TRY_ASSIGN(g.hi, neighbour_position(c, g.lo, SearchDirection::Down, plan.root_set));
    g.bounded = g.hi.has_value();
  } else {
    // No sibling stays, so the tasks go after the greatest position in the table. With no such row
    // either, both ends stay empty and numbering begins at 1.
    QM_TRY_ASSIGN(g.lo, neighbour_position(c, std::nullopt, SearchDirection::Up, plan.root_set));
  }
  return g;
}

// m tasks cut a bounded room into m + 1 equal steps. Below the smallest step the new
// positions would crowd their neighbours (and, halving again and again, soon stop being
// distinct doubles), so the caller numbers every capture afresh and tries once more. An open
// room always has space: the tasks go one apart beyond its one end.
bool too_narrow(const Gap& g, size_t m) {
  // Three tasks in a gap of 0.000003 would have a step of 0.00000075, below the limit, so the gap
  // is refused. The division matches the step in spread_positions.
  return g.bounded && (*g.hi - *g.lo) / (static_cast<double>(m) + 1) < kMinPositionStep;
}

CoreResult<AttemptResult> try_move(store::Tx& tx, const CaptureMove& mv, bool renumbered) {
  QM_TRY_ASSIGN(TaskTree tree, load_task_tree(tx.conn, TriageState::Inbox));
  QM_TRY_ASSIGN(std::optional<MovePlan> plan, plan_move(tx.conn, tree, mv));
  if (!plan) return AttemptResult{};
  const size_t m = plan->roots.size();
  QM_TRY_ASSIGN(Gap gap, gap_for(tx.conn, tree, *plan));
  if (too_narrow(gap, m)) {
    // After renumbering, rows lie at least 1 apart, so this takes a million or more roots. Failing
    // here also keeps move_tasks from looping.
    if (renumbered) return fail(CoreError::invalid("there is no room to put a task there"));
    return AttemptResult{Attempt::Renumber, 0};
  }
  std::vector<double> positions = spread_positions(gap.lo, gap.hi, m);

  for (size_t i = 0; i < m; ++i) {
    // The rev is read afresh because renumbering may have raised it. Only roots are written, and
    // positions[i] belongs to roots[i] in display order.
    QM_TRY_ASSIGN(int64_t rev, store::query_i64(tx.conn, "SELECT rev FROM captures WHERE id = ?1",
                                                {plan->roots[i]}));
    QM_TRY(update_capture_row(tx, plan->roots[i], rev, "parent_id = ?4, position = ?5",
                              {store::sql_opt(plan->new_parent), positions[i]}));
  }
  return AttemptResult{Attempt::Done, static_cast<int64_t>(m)};
}

}  // namespace

CoreResult<int64_t> move_tasks(store::Tx& tx, const CaptureMove& mv) {
  // Every id is checked before the first attempt, so one unsuitable id stops the move before
  // anything is written.
  for (const std::string& id : mv.ids) {
    QM_TRY(ensure_inbox_task(tx.conn, id, "moved"));
  }
  bool renumbered = false;
  // Runs at most twice: a second attempt either finishes or returns an error, since `renumbered`
  // is then true.
  while (true) {
    QM_TRY_ASSIGN(AttemptResult r, try_move(tx, mv, renumbered));
    if (r.what == Attempt::Done) return r.placed;
    QM_TRY(renumber_positions(tx));
    renumbered = true;
  }
}

// Renumbering and the move that needed it share this one write.
CoreResult<int64_t> move_captures(store::Store& store, const CaptureMove& mv) {
  return store::write_tx(store, [&](store::Tx& tx) { return move_tasks(tx, mv); });
}

}  // namespace qm::services
