#include "services/conversion/budget.h"

#include <algorithm>
#include <string>

#include "services/conversion/grouping.h"
#include "store/sha256.h"

namespace qm::services {

namespace {

// Characters the prompt texts of a request take, in tokens, and what a part's continuation
// copy of its first item may cost at most.
constexpr uint64_t kPromptTokens = 800;
constexpr uint64_t kItemReserve = 600;
constexpr uint64_t kSplitReserve = 3500;
constexpr uint64_t kContinuationCap = 240;

uint64_t sum(std::span<const uint64_t> costs) {
  uint64_t s = 0;
  for (uint64_t c : costs) s += c;
  return s;
}

// The lines every later part of a split unit opens with, and what they cost.
CostedUnit carry_over(const Unit& unit, std::span<const uint64_t> line_costs) {
  CostedUnit carry;
  for (size_t i = 0; i < unit.lines.size(); ++i) {
    const Line& line = unit.lines[i];
    const uint64_t cost = line_costs[i];
    if (std::holds_alternative<NotebookLine>(line)) {
      carry.unit.lines.push_back(line);
      carry.cost += cost;
    } else if (const auto* h = std::get_if<HeadingLine>(&line)) {
      if (h->text == "References") {
        carry.unit.lines.push_back(line);
        carry.cost += cost;
      }
    } else {
      const auto& item = std::get<ItemLine>(line);
      if (item.depth > 0 || item.answer) continue;
      carry.unit.lines.push_back(ItemLine{item.item, 0, false, true});
      // Only the first body line of a continuation is shown; its cost is the line's size
      // (cost - 1) held at the cap, plus the joining line feed.
      carry.cost += std::min(cost > 0 ? cost - 1 : 0, kContinuationCap) + 1;
      break;
    }
  }
  return carry;
}

bool digest_breaks(store::Sha256& sha, std::string_view id) {
  return sha.digest(id)[0] % 4 == 0;
}

}  // namespace

CoreResult<MaterialRoom> material_room(uint32_t input_tokens) {
  const uint64_t tokens = input_tokens;
  MaterialRoom r;
  r.room = tokens >= kPromptTokens ? 4 * (tokens - kPromptTokens) : 0;
  if (tokens < kMinInputTokens) {
    return fail(
        CoreError::invalid("the model's limits leave too little room for material (at least " +
                           std::to_string(kMinInputTokens) + " tokens per request are needed)"));
  }
  r.item_cap = r.room - kItemReserve;
  r.budget_chars = 4 * tokens;
  r.split_limit = r.budget_chars > kSplitReserve ? r.budget_chars - kSplitReserve : 0;
  return r;
}

namespace {

// The parts appended to `parts`: a unit that stays whole is moved into them as it is.
void append_parts(std::vector<CostedUnit>& parts, Unit&& unit, std::span<const uint64_t> line_costs,
                  uint64_t limit) {
  const uint64_t whole = sum(line_costs);
  if (whole <= limit || unit.lines.size() <= 1) {
    parts.push_back(CostedUnit{std::move(unit), whole});
    return;
  }

  const CostedUnit carry = carry_over(unit, line_costs);
  CostedUnit part;
  part.unit.day = unit.day;
  part.unit.target = unit.target;
  for (size_t i = 0; i < unit.lines.size(); ++i) {
    const uint64_t cost = line_costs[i];
    if (!part.unit.lines.empty() && part.cost + cost > limit) {
      parts.push_back(std::move(part));
      part = carry;
      part.unit.day = unit.day;
      part.unit.target = unit.target;
    }
    // Added even when it alone exceeds the limit: a line is never cut.
    part.unit.lines.push_back(unit.lines[i]);
    part.cost += cost;
  }
  parts.push_back(std::move(part));
}

}  // namespace

std::vector<CostedUnit> split_unit(const Unit& unit, std::span<const uint64_t> line_costs,
                                   uint64_t limit) {
  std::vector<CostedUnit> parts;
  append_parts(parts, Unit(unit), line_costs, limit);
  return parts;
}

std::vector<bool> unit_breaks(std::span<const CostedUnit> units, std::span<const Item> items) {
  std::vector<bool> breaks(units.size(), false);
  store::Sha256 sha;  // one for all the units: a material has thousands
  for (size_t j = 1; j < units.size(); ++j) {
    const auto& day = units[j].unit.day;
    const auto& before = units[j - 1].unit.day;
    if (day && (!before || *before != *day)) {
      breaks[j] = true;
      continue;
    }
    for (const Line& line : units[j].unit.lines) {
      const auto* item = std::get_if<ItemLine>(&line);
      if (!item || item->cont || item->item >= items.size()) continue;
      breaks[j] = digest_breaks(sha, items[item->item].id);
      break;
    }
  }
  return breaks;
}

UnitLayout lay_out_units(std::span<const Item> items, std::vector<Unit> units,
                         std::span<const std::vector<uint64_t>> line_costs, uint64_t total,
                         uint64_t room, uint64_t limit) {
  UnitLayout layout;
  if (total <= room) {
    layout.units = std::move(units);
    return layout;
  }
  std::vector<CostedUnit> parts;
  parts.reserve(units.size());  // at least one part per unit
  for (size_t u = 0; u < units.size(); ++u) {
    if (units[u].target) continue;
    append_parts(parts, std::move(units[u]), line_costs[u], limit);
  }
  const std::vector<bool> breaks = unit_breaks(parts, items);
  std::vector<uint64_t> sizes;
  sizes.reserve(parts.size());
  for (const CostedUnit& p : parts) sizes.push_back(p.cost);
  layout.maps = group_parts(sizes, breaks, limit);

  layout.units.reserve(parts.size());
  for (CostedUnit& p : parts) layout.units.push_back(std::move(p.unit));
  for (Unit& u : units)
    if (u.target) layout.units.push_back(std::move(u));
  layout.hierarchical = true;
  layout.requests = layout.maps.size() + 1;
  return layout;
}

}  // namespace qm::services
