#include "services/conversion/grouping.h"

namespace qm::services {

std::vector<std::vector<uint64_t>> group_parts(std::span<const uint64_t> sizes,
                                               const std::vector<bool>& breaks, uint64_t capacity) {
  std::vector<std::vector<uint64_t>> groups;
  std::vector<uint64_t> current;
  uint64_t total = 0;  // sizes of the current group's parts, each plus 2
  for (uint64_t j = 0; j < sizes.size(); ++j) {
    const uint64_t size = sizes[j];
    const bool brk = j < breaks.size() && breaks[j];
    // 2 x total >= capacity is "at least half full" without rounding.
    if (!current.empty() && (total + size > capacity || (brk && 2 * total >= capacity))) {
      groups.push_back(std::move(current));
      current.clear();
      total = 0;
    }
    current.push_back(j);
    total += size + 2;
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

}  // namespace qm::services
