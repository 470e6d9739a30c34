#pragma once
// The arithmetic of a conversion's plan: how much material one request to a model may carry,
// and, when the material does not fit one request, how its units are cut into parts and the
// parts grouped into condensing requests. Pure: the sizes come from the rendering.
#include <cstdint>
#include <span>
#include <vector>

#include "base/core_error.h"
#include "services/conversion/scope.h"

namespace qm::services {

// Requests need at least this many input tokens: 800 go to the prompt's own texts and the
// material needs room for 2400 characters.
inline constexpr uint32_t kMinInputTokens = 1400;

struct MaterialRoom {
  uint64_t room = 0;          // characters of material one request may carry
  uint64_t item_cap = 0;      // the most characters one item's text may take
  uint64_t budget_chars = 0;  // 4 x input tokens
  uint64_t split_limit = 0;   // the most characters one condensing request's part may take
};

// Invalid "the model's limits leave too little room for material (at least 1400 tokens per
// request are needed)" below 1400 input tokens.
CoreResult<MaterialRoom> material_room(uint32_t input_tokens);

// A unit with the characters of each of its lines as rendered alone, plus one for the line
// feed that joins it to the next.
struct CostedUnit {
  Unit unit;
  uint64_t cost = 0;  // the sum of its line costs
};

// The unit cut into parts of at most `limit` characters, each later part opening with the
// lines that say where it continues from (the notebook line, a "References" heading and a
// continuation copy of the first top-level item line). A line is never cut: a part always takes
// at least one line of its own, however long. A unit within the limit, or with one line or
// none, stays whole. `line_costs` runs parallel to the unit's lines.
std::vector<CostedUnit> split_unit(const Unit& unit, std::span<const uint64_t> line_costs,
                                   uint64_t limit);

// One flag per unit: a good place to begin a new condensing request. A new day breaks; inside
// a day about one unit in four breaks, chosen by the digest of its first item's id so that the
// same material breaks the same way on every run.
std::vector<bool> unit_breaks(std::span<const CostedUnit> units, std::span<const Item> items);

// The material's units laid out for requests.
struct UnitLayout {
  bool hierarchical = false;
  std::vector<Unit> units;                  // what the requests carry, in order
  std::vector<std::vector<uint64_t>> maps;  // per condensing request, positions in `units`
  uint64_t requests = 1;
};

// Flat when `total` fits `room`: the units as they are. Otherwise the non-target units are split
// and grouped under `limit`, and the target units follow unsplit, in no group: the writing
// request carries them whole. `line_costs[u]` runs parallel to the lines of unit u. The units
// are taken, so that a caller done with them can move them in.
UnitLayout lay_out_units(std::span<const Item> items, std::vector<Unit> units,
                         std::span<const std::vector<uint64_t>> line_costs, uint64_t total,
                         uint64_t room, uint64_t limit);

}  // namespace qm::services
