#include "services/conversion/merge_plan.h"

#include <algorithm>

#include "base/utf8.h"
#include "services/conversion/grouping.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The newest complete row of the request, searched from the last row backwards.
const ChunkRow* complete_row(std::span<const ChunkRow> rows, store::ChunkStage stage, int64_t level,
                             int64_t ordinal) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (it->stage == stage && it->level == level && it->ordinal == ordinal &&
        it->status == store::ChunkStatus::Complete) {
      return &*it;
    }
  }
  return nullptr;
}

// A content-defined break: about one part in four starts a new merge group once the group is
// half full, decided by the request's own input so that unchanged inputs break the same way.
bool breaks_before(const ChunkRow& row) {
  std::string digest = store::sha256_hex(row.input_hash);
  unsigned first = static_cast<unsigned>(std::stoul(digest.substr(0, 2), nullptr, 16));
  return first % 4 == 0;
}

}  // namespace

std::optional<NextRequest> plan_merges(const Scope& scope, std::span<const ChunkRow> rows,
                                       const ChunkOutputs& outputs, uint64_t direct_chars) {
  using store::ChunkStage;
  if (!scope.hierarchical) {
    NextRequest write;
    for (uint64_t i = 0; i < scope.units.size(); ++i) write.units.push_back(i);
    return write;
  }
  std::vector<uint64_t> direct;
  for (uint64_t i = 0; i < scope.units.size(); ++i) {
    if (scope.units[i].target) direct.push_back(i);
  }

  std::vector<std::string> parts;
  for (size_t k = 0; k < scope.maps.size(); ++k) {
    const ChunkRow* done = complete_row(rows, ChunkStage::Map, 0, static_cast<int64_t>(k));
    if (!done) {
      return NextRequest{ChunkStage::Map, scope.maps[k], {}, 0, static_cast<int64_t>(k)};
    }
    parts.push_back(done->id);
  }

  // room keeps the reserve for the prompt's texts; the direct material may take at most half of
  // it, and the merged parts get the rest.
  uint64_t room =
      scope.budget_chars > kMergeReserveChars ? scope.budget_chars - kMergeReserveChars : 0;
  uint64_t direct_part = std::min(direct_chars, room / 2);
  uint64_t capacity = room - direct_part;

  for (int64_t level = 0;;) {
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const std::string& id : parts) {
      auto out = outputs.find(id);
      uint64_t size = out == outputs.end() ? 0 : utf8_char_count(out->second) + kPartHeadingChars;
      sizes.push_back(size);
      total += size;
    }
    if (total + direct_chars <= room) {
      return NextRequest{ChunkStage::Write, direct, parts, level + 1, 0};
    }
    std::vector<bool> hints(parts.size(), false);
    if (scope.v >= 2 && !rows.empty()) {
      for (size_t j = 1; j < parts.size(); ++j) {
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const ChunkRow& r) { return r.id == parts[j]; });
        hints[j] = row != rows.end() && breaks_before(*row);
      }
    }
    std::vector<std::vector<uint64_t>> groups = group_parts(sizes, hints, capacity);
    if (groups.size() >= parts.size() || level >= kMaxMergeLevels) return std::nullopt;
    ++level;
    std::vector<std::string> merged;
    for (size_t m = 0; m < groups.size(); ++m) {
      const ChunkRow* done = complete_row(rows, ChunkStage::Reduce, level, static_cast<int64_t>(m));
      if (!done) {
        NextRequest reduce{ChunkStage::Reduce, {}, {}, level, static_cast<int64_t>(m)};
        for (uint64_t j : groups[m]) reduce.summaries.push_back(parts[j]);
        return reduce;
      }
      merged.push_back(done->id);
    }
    parts = std::move(merged);
  }
}

}  // namespace qm::services
