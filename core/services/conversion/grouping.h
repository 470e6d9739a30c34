#pragma once
// How consecutive parts of a conversion's material are grouped into requests: as many parts as
// fit into the capacity, ending early at a break once the group is at least half full. The
// condensing requests of a plan and the merge requests of a run group the same way.
#include <cstdint>
#include <span>
#include <vector>

namespace qm::services {

// Groups of consecutive part positions. Each part costs its size plus 2 characters of
// separation. Before part j joins a non-empty group, the group is closed when the part does
// not fit (total + size > capacity) or when the part carries a break and the group is at least
// half the capacity. No group comes out empty; a part larger than the capacity stands alone.
// `breaks` may be shorter than `sizes` (the missing parts carry no break).
std::vector<std::vector<uint64_t>> group_parts(std::span<const uint64_t> sizes,
                                               const std::vector<bool>& breaks, uint64_t capacity);

}  // namespace qm::services
