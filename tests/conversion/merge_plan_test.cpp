// Which request comes next: condensing each part, merging the condensed parts level after level
// with content-defined breaks, and writing; always read again from the recorded requests.
#include "services/conversion/merge_plan.h"

#include <gtest/gtest.h>

#include "services/conversion/conversion_start.h"
#include "store/tx.h"

namespace qm::services {
namespace {

using store::ChunkStage;
using store::ChunkStatus;

Scope hierarchical(uint64_t budget, size_t maps, int64_t v = 2) {
  Scope s;
  s.v = v;
  s.hierarchical = true;
  s.budget_chars = budget;
  for (size_t k = 0; k < maps; ++k) {
    s.units.emplace_back();
    s.maps.push_back({k});
  }
  return s;
}

ChunkRow row(const std::string& id, ChunkStage stage, int64_t level, int64_t ordinal,
             ChunkStatus status = ChunkStatus::Complete, const std::string& hash = "") {
  ChunkRow r;
  r.id = id;
  r.stage = stage;
  r.level = level;
  r.ordinal = ordinal;
  r.status = status;
  r.input_hash = hash.empty() ? store::sha256_hex(id) : hash;
  return r;
}

// "stage L/O units [..] summaries [..]", or "cannot condense".
std::string next(const Scope& s, const std::vector<ChunkRow>& rows, const ChunkOutputs& outputs,
                 uint64_t direct) {
  auto n = plan_merges(s, rows, outputs, direct);
  if (!n) return "cannot condense";
  std::string out = std::string(store::code_of(n->stage)) + " " + std::to_string(n->level) + "/" +
                    std::to_string(n->ordinal) + " units";
  for (uint64_t u : n->units) out += " " + std::to_string(u);
  out += " summaries";
  for (const std::string& id : n->summaries) out += " " + id;
  return out;
}

// A hash whose digest's first byte is, or is not, a multiple of 4.
std::string hash_with_break(bool brk) {
  for (int i = 0;; ++i) {
    std::string h = store::sha256_hex(std::to_string(i));
    unsigned first =
        static_cast<unsigned>(std::stoul(store::sha256_hex(h).substr(0, 2), nullptr, 16));
    if ((first % 4 == 0) == brk) return h;
  }
}

TEST(MergePlan, FlatWritesEveryUnitOnce) {
  Scope s;
  s.units.resize(3);
  EXPECT_EQ(next(s, {}, {}, 0), "write 0/0 units 0 1 2 summaries");
}

TEST(MergePlan, CondensingPicksUpWhereCompleteRequestsEnd) {
  Scope s = hierarchical(12000, 3);
  s.units[1].target = true;  // a unit of the notebook being updated goes straight to the write
  EXPECT_EQ(next(s, {}, {}, 0), "map 0/0 units 0 summaries");
  // Map 1 failed once and completed in its second attempt; map 0 only failed.
  std::vector<ChunkRow> rows = {row("a", ChunkStage::Map, 0, 0, ChunkStatus::Failed),
                                row("b1", ChunkStage::Map, 0, 1, ChunkStatus::Failed),
                                row("b2", ChunkStage::Map, 0, 1)};
  EXPECT_EQ(next(s, rows, {}, 0), "map 0/0 units 0 summaries");
  rows.push_back(row("a2", ChunkStage::Map, 0, 0));
  EXPECT_EQ(next(s, rows, {}, 0), "map 0/2 units 2 summaries");
  rows.push_back(row("c", ChunkStage::Map, 0, 2));
  // 1000, 1200 and 900 characters: sizes 1040 + 1240 + 940 = 3220, + 2000 direct <= 8800.
  ChunkOutputs outputs = {
      {"a2", std::string(1000, 'x')}, {"b2", std::string(1200, 'y')}, {"c", std::string(900, 'z')}};
  EXPECT_EQ(next(s, rows, outputs, 2000), "write 1/0 units 1 summaries a2 b2 c");
}

TEST(MergePlan, MergingGroupsByCapacityAndBreaks) {
  // Ten parts of 5000 characters, room 20000, direct 4000: capacity 16000, groups of three.
  Scope s = hierarchical(23200, 10);
  std::vector<ChunkRow> rows;
  ChunkOutputs outputs;
  for (int k = 0; k < 10; ++k) {
    std::string id = "m" + std::to_string(k);
    rows.push_back(row(id, ChunkStage::Map, 0, k, ChunkStatus::Complete, hash_with_break(false)));
    outputs[id] = std::string(5000, 'x');
  }
  EXPECT_EQ(next(s, rows, outputs, 4000), "reduce 1/0 units summaries m0 m1 m2");
  rows.push_back(row("r0", ChunkStage::Reduce, 1, 0));
  rows.push_back(row("r1", ChunkStage::Reduce, 1, 1));
  EXPECT_EQ(next(s, rows, outputs, 4000), "reduce 1/2 units summaries m6 m7 m8");
  rows.push_back(row("r2", ChunkStage::Reduce, 1, 2));
  EXPECT_EQ(next(s, rows, outputs, 4000), "reduce 1/3 units summaries m9");
  rows.push_back(row("r3", ChunkStage::Reduce, 1, 3));
  for (const char* r : {"r0", "r1", "r2"}) outputs[r] = std::string(3000, 'r');
  outputs["r3"] = std::string(1000, 'r');
  EXPECT_EQ(next(s, rows, outputs, 4000), "write 2/0 units summaries r0 r1 r2 r3");

  // A hinted part ends a group that is exactly half full; version 1 has no hints. Room 20000,
  // direct 8000: capacity 12000; each part counts 2958 + 40 + 2 = 3000 in a group.
  Scope hinted = hierarchical(23200, 5);
  std::vector<ChunkRow> parts;
  ChunkOutputs texts;
  for (int k = 0; k < 5; ++k) {
    std::string id = "p" + std::to_string(k);
    parts.push_back(row(id, ChunkStage::Map, 0, k, ChunkStatus::Complete, hash_with_break(k == 2)));
    texts[id] = std::string(2958, 'x');
  }
  EXPECT_EQ(next(hinted, parts, texts, 8000), "reduce 1/0 units summaries p0 p1");
  hinted.v = 1;
  EXPECT_EQ(next(hinted, parts, texts, 8000), "reduce 1/0 units summaries p0 p1 p2 p3");
}

TEST(MergePlan, PartsThatCannotBeMergedFail) {
  // Budget 3000: room 0 and capacity 0, so every part stands alone.
  Scope small = hierarchical(3000, 2);
  std::vector<ChunkRow> rows = {row("a", ChunkStage::Map, 0, 0), row("b", ChunkStage::Map, 0, 1)};
  EXPECT_EQ(next(small, rows, {{"a", "x"}, {"b", "y"}}, 0), "cannot condense");

  // Each merge level combines only its two small parts, so ten parts need nine levels; the
  // direct material takes the whole room, so the write never fits. Room 10000, capacity 5000.
  Scope s = hierarchical(13200, 10, 1);
  std::vector<ChunkRow> levels;
  ChunkOutputs outputs;
  auto part = [&](const std::string& id, size_t index) {
    outputs[id] = std::string(index < 2 ? 100 : 4900, 'x');
  };
  for (int k = 0; k < 10; ++k) {
    std::string id = "m" + std::to_string(k);
    levels.push_back(row(id, ChunkStage::Map, 0, k));
    part(id, k);
  }
  for (int64_t level = 1; level <= 8; ++level) {
    size_t groups = 10 - level;
    EXPECT_EQ(next(s, levels, outputs, 10000).substr(0, 9), "reduce " + std::to_string(level) + "/")
        << level;
    for (size_t m = 0; m < groups; ++m) {
      std::string id = "L" + std::to_string(level) + "_" + std::to_string(m);
      levels.push_back(row(id, ChunkStage::Reduce, level, static_cast<int64_t>(m)));
      part(id, m);
    }
  }
  EXPECT_EQ(next(s, levels, outputs, 10000), "cannot condense");
}

TEST(RequestLimits, WhatOneRequestMaySpend) {
  struct Case {
    uint32_t context;
    std::optional<uint32_t> max_output;
    uint32_t input_cap, output_cap;
    uint32_t budget, output;
  };
  const Case cases[] = {
      {8000, 4000, 24000, 16000, 6000, 2000},  // a quarter of the context
      {4096, std::nullopt, 24000, 16000, 3072, 1024},
      {3, std::nullopt, 24000, 16000, 2, 1},        // never no reply at all
      {0, std::nullopt, 24000, 16000, 0, 1},        // the reply larger than the context
      {200000, 20000, 24000, 16000, 24000, 16000},  // the caps hold
      {200000, 500, 24000, 16000, 24000, 500},
  };
  for (const Case& c : cases) {
    RequestLimits l = request_limits(c.context, c.max_output, c.input_cap, c.output_cap);
    EXPECT_EQ(l.budget_tokens, c.budget) << c.context;
    EXPECT_EQ(l.output_tokens, c.output) << c.context;
  }
}

}  // namespace
}  // namespace qm::services
