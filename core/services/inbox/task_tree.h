#pragma once
// The Inbox as a tree of tasks, read afresh from `captures` for one triage state inside each
// operation, and the moves that put tasks before, after or inside one another.
//
// All captures share one number line of positions, whatever their state, parent or tombstone:
// neighbour searches and renumbering run over the whole table.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

struct TaskNode {
  std::optional<std::string> parent_id;  // the stored column, unchanged
  double position = 0;
  bool open = true;  // not done
};

struct TaskTree {
  std::unordered_map<std::string, TaskNode> nodes;
  // Keyed by the tree parent; the top level is the empty key (ids are never empty).
  std::unordered_map<std::string, std::vector<std::string>> children;
};

CoreResult<TaskTree> load_task_tree(store::Connection& c, store::TriageState state);

// The stored parent when it is a node of the same tree.
std::optional<std::string> task_parent(const TaskTree& tree, const std::string& id);
const std::vector<std::string>& task_children(const TaskTree& tree,
                                              const std::optional<std::string>& parent);
// Depth first from the top level, each task followed by everything beneath it.
std::vector<std::string> tasks_in_order(const TaskTree& tree);
// The given ids with every task beneath them, in display order; unknown ids are dropped.
std::vector<std::string> with_subtasks(const TaskTree& tree, const std::vector<std::string>& ids);
// The ids of `order` that are selected and have no selected ancestor, in the order of `order`.
std::vector<std::string> top_selected_tasks(const TaskTree& tree,
                                            const std::unordered_set<std::string>& selected,
                                            const std::vector<std::string>& order);

enum class SearchDirection { Up, Down };
// Up: the greatest position strictly below `bound` (the greatest of all without a bound);
// down: the smallest strictly above it. Rows whose id is excluded are passed over.
CoreResult<std::optional<double>> neighbour_position(
    store::Connection& c, std::optional<double> bound, SearchDirection dir,
    const std::unordered_set<std::string>& excluded);

// The positions of m tasks placed between, after, below or with no neighbour.
std::vector<double> spread_positions(std::optional<double> lo, std::optional<double> hi, size_t m);

// Numbers every capture 1, 2, 3 ... by position, then rid descending, writing only the rows
// whose position changes.
CoreStatus renumber_positions(store::Tx& tx);

// The number of Inbox tasks in whose subtree some task is not done, counting each top once.
int64_t count_open_tasks(const TaskTree& tree);

enum class MovePlace { Before = 0, After, Inside };
QM_ENUM_CODES(MovePlace, "before", "after", "inside")

struct CaptureMove {
  std::vector<std::string> ids;
  std::optional<std::string> target_id;
  MovePlace place = MovePlace::Inside;
};

// The smallest gap the arithmetic of a move still spreads tasks over.
inline constexpr double kMinPositionStep = 1e-6;

// The body of capture_move inside the caller's write: the number of top tasks placed.
CoreResult<int64_t> move_tasks(store::Tx& tx, const CaptureMove& mv);
CoreResult<int64_t> move_captures(store::Store& store, const CaptureMove& mv);

}  // namespace qm::services
