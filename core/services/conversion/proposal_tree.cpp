/*
 * Loads the placements of a draft's sections, arranges them as a tree and works out what a move
 * changes. Trees and orders hold indexes into the placements vector, so they are valid only with
 * the very vector they were built from. Ordering and moving both build the tree first and then
 * walk it, and both use the effective parent and position, in which a user's placement replaces
 * the proposed one. Nothing is stored here: a move returns the list of changes for the caller to
 * apply.
 */
#include "services/conversion/proposal_tree.h"

#include <algorithm>
#include <unordered_set>

#include "services/conversion/conversion_record.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

// Ceiling for the depth that walk() reports; deeper sections are still visited.
constexpr int64_t kMaxDepth = 255;
// Must stay large enough to exceed kProposalNestingLimit: a parent with nine or more ancestors
// counts as level 10, which is already refused.
constexpr int64_t kLevelSteps = 9;

CoreResult<std::vector<ProposalPlacement>> load_placements(store::Connection& c,
                                                           const std::string& sql,
                                                           std::string_view generation_id) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({std::string(generation_id)}));
  // The column numbers follow the order of kPlacementColumns.
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<ProposalPlacement> {
    ProposalPlacement p;
    QM_TRY_ASSIGN(p.id, row.text(0));
    QM_TRY_ASSIGN(p.parent_proposal_id, row.opt_text(1));
    QM_TRY_ASSIGN(p.position, row.i64(2));
    QM_TRY_ASSIGN(p.placed, row.boolean(3));
    QM_TRY_ASSIGN(p.placed_parent, row.opt_text(4));
    QM_TRY_ASSIGN(p.placed_position, row.opt_i64(5));
    return p;
  });
}

// Ends inside the WHERE clause so that callers can append a further condition or an ordering.
constexpr const char* kPlacementColumns =
    "SELECT id, parent_proposal_id, position, placed, placed_parent, placed_position FROM "
    "exploration_note_proposals WHERE generation_id = ?1";

// Moved and unmoved siblings can share a position, so the id breaks ties and the order does not
// depend on how the rows arrived.
void sort_siblings(const std::vector<ProposalPlacement>& p, std::vector<size_t>& list) {
  std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
    if (p[a].effective_position() != p[b].effective_position()) {
      return p[a].effective_position() < p[b].effective_position();
    }
    return p[a].id < p[b].id;
  });
}

// Walks from `start` in pre-order without recursion, appending what it has not visited yet.
void walk(const std::vector<ProposalPlacement>& p, const ProposalTree& tree, size_t start,
          std::vector<bool>& visited, std::vector<std::pair<size_t, int64_t>>& out) {
  std::vector<std::pair<size_t, int64_t>> stack{{start, 0}};
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    // Ends the walk in a cycle: with a under b and b under a, starting at a pushes a again after
    // b, and it is skipped here.
    if (visited[i]) continue;
    visited[i] = true;
    out.emplace_back(i, depth);
    auto it = tree.children.find(p[i].id);
    if (it == tree.children.end()) continue;
    const int64_t below = std::min(depth + 1, kMaxDepth);
    // Pushed in reverse because the stack gives back the last one first: children 4, 7, 9 come out
    // as 4, 7, 9.
    for (auto ch = it->second.rbegin(); ch != it->second.rend(); ++ch)
      stack.emplace_back(*ch, below);
  }
}

}  // namespace

CoreResult<std::vector<ProposalPlacement>> load_draft_placements(store::Connection& c,
                                                                 std::string_view generation_id) {
  return load_placements(c, std::string(kPlacementColumns) + " ORDER BY position, id",
                         generation_id);
}

CoreResult<std::vector<ProposalPlacement>> load_proposal_placements(
    store::Connection& c, std::string_view generation_id) {
  return load_placements(
      c, std::string(kPlacementColumns) + " AND status = 'pending' ORDER BY position, id",
      generation_id);
}

// A section whose parent is not in the list, or is itself, becomes a root. With only pending
// sections loaded, the child of a section that is no longer pending therefore appears at the top.
ProposalTree build_proposal_tree(const std::vector<ProposalPlacement>& placements) {
  std::unordered_set<std::string_view> ids;
  for (const ProposalPlacement& p : placements) ids.insert(p.id);
  ProposalTree tree;
  for (size_t i = 0; i < placements.size(); ++i) {
    const auto& parent = placements[i].parent();
    if (parent && ids.count(*parent) && *parent != placements[i].id) {
      tree.children[*parent].push_back(i);
    } else {
      tree.roots.push_back(i);
    }
  }
  sort_siblings(placements, tree.roots);
  for (auto& [id, list] : tree.children) sort_siblings(placements, list);
  return tree;
}

std::vector<std::pair<size_t, int64_t>> tree_order(
    const std::vector<ProposalPlacement>& placements) {
  const ProposalTree tree = build_proposal_tree(placements);
  std::vector<bool> visited(placements.size(), false);
  std::vector<std::pair<size_t, int64_t>> out;
  out.reserve(placements.size());
  for (size_t root : tree.roots) walk(placements, tree, root, visited, out);
  // Sections in a longer cycle hang under each other and under no root, so the walks above miss
  // them. The first one found starts at depth 0.
  for (size_t i = 0; i < placements.size(); ++i) {
    if (!visited[i]) walk(placements, tree, i, visited, out);
  }
  return out;
}

// Refuses unknown sections, moves into the section's own subtree and too deep nesting, in that
// order, before any change is made. Otherwise it renumbers the sibling lists involved from 0.
Result<std::vector<PlacementChange>, std::string> move_proposal_note(
    const std::vector<ProposalPlacement>& placements, std::string_view section,
    const std::optional<std::string>& parent, int64_t index) {
  std::unordered_map<std::string_view, size_t> by_id;
  for (size_t i = 0; i < placements.size(); ++i) by_id.emplace(placements[i].id, i);
  auto found = by_id.find(section);
  if (found == by_id.end()) return make_err(std::string("that note is not in this proposal"));
  const size_t s = found->second;

  int64_t level = 0;
  if (parent) {
    if (!by_id.count(*parent)) return make_err(std::string("that parent is not in this proposal"));
    const std::string inside = "a note cannot be moved into itself or beneath itself";
    std::optional<std::string_view> current = std::string_view(*parent);
    size_t steps = 0;
    while (current) {
      if (*current == section) return make_err(inside);
      auto it = by_id.find(*current);
      if (it == by_id.end()) break;
      const auto& up = placements[it->second].parent();
      if (!up) break;
      // More steps than there are placements means the ancestors form a loop that does not contain
      // the section; without this the climb would never end.
      if (++steps > placements.size()) return make_err(inside);
      current = std::string_view(*up);
    }
    // The level counts steps to parents outside the list too, up to a fixed count.
    level = 1;
    std::optional<std::string_view> at = std::string_view(*parent);
    for (int64_t n = 0; n < kLevelSteps && at; ++n) {
      auto it = by_id.find(*at);
      if (it == by_id.end()) break;
      const auto& up = placements[it->second].parent();
      if (!up) break;
      ++level;
      at = std::string_view(*up);
    }
  }

  const ProposalTree tree = build_proposal_tree(placements);
  // Levels from the section down to its deepest descendant, which moves along with it.
  int64_t height = 0;
  {
    std::vector<bool> visited(placements.size(), false);
    std::vector<std::pair<size_t, int64_t>> below;
    walk(placements, tree, s, visited, below);
    for (const auto& [i, depth] : below) height = std::max(height, depth);
  }
  // Roots are at level 0. Under a parent at level 3 the section lands on level 4: with a height of
  // 2 it reaches 6 and passes, with 3 it is refused.
  if (level + height > kProposalNestingLimit) {
    return make_err("notes nest at most " + std::to_string(kProposalNestingLimit) + " levels deep");
  }

  // Returns copies, so editing the destination list leaves the tree as it was.
  auto list_of = [&](const std::optional<std::string>& p) {
    if (!p) return tree.roots;
    auto it = tree.children.find(*p);
    return it == tree.children.end() ? std::vector<size_t>() : it->second;
  };
  std::optional<std::string> from = placements[s].parent();
  // Same rule as in build_proposal_tree, so that `from` names the list the section really stands
  // in.
  if (from && (!by_id.count(*from) || *from == placements[s].id)) from.reset();
  std::vector<PlacementChange> changes;
  // Closes the gap in the old list. Within one parent this is skipped, since the renumbering below
  // covers that list and each section would otherwise be listed twice.
  if (from != parent) {
    int64_t position = 0;
    for (size_t i : list_of(from)) {
      if (i == s) continue;
      changes.push_back({placements[i].id, from, position++});
    }
  }
  std::vector<size_t> dest = list_of(parent);
  // Removed before the index is applied, so the index counts the other siblings: moving a to 1 in
  // a, b, c gives b, a, c.
  std::erase(dest, s);
  // An index past the end means last: 99 with two other siblings becomes 2.
  const auto at = static_cast<size_t>(std::min<int64_t>(index, static_cast<int64_t>(dest.size())));
  dest.insert(dest.begin() + static_cast<std::ptrdiff_t>(at), s);
  int64_t position = 0;
  for (size_t i : dest) changes.push_back({placements[i].id, parent, position++});
  return changes;
}

CoreStatus ensure_proposal_not_archived(bool archived) {
  if (archived) return fail(CoreError::invalid(kProposalArchived));
  return {};
}

// The comparison is exact, so a different spelling or letter case is refused.
CoreStatus ensure_ai_app_proposal(std::string_view provider) {
  if (provider == kProposalProvider) return {};
  return fail(CoreError::invalid(kNotAnAiAppProposal));
}

}  // namespace qm::services
