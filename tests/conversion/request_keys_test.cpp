// The keys of a conversion's requests: the input hash over the exact texts, the members and
// manifest items byte for byte, attempts and the reuse across conversions.
#include "services/conversion/request_keys.h"

#include <gtest/gtest.h>

#include "entries/vault.h"

namespace qm::services::testing {
namespace {

// Pins the keys that let a finished request be found again, first as pure functions over texts and
// sources, then on stored rows. The input hash and the JSON texts are compared exactly, because a
// changed byte would stop earlier requests from matching. The row tests insert requests with
// chosen stage, status, output and time, then check attempt numbering and the lookup by hash. An
// intended change of format means changing these expected values too.
TEST(RequestKeys, InputHashCoversPromptDestinationModelAndSources) {
  std::vector<PromptSource> sources = {{"entry", "e1", 3}, {"exploration_note", "n2", 1}};
  auto hash = [&](std::string_view provider, std::string_view endpoint, std::string_view model,
                  std::string_view system, std::string_view material,
                  const std::vector<PromptSource>& s) {
    return chunk_input_hash(provider, endpoint, model, system, material, s);
  };
  InputHash h = hash("anthropic", "https://api.anthropic.com", "claude-x", "sys", "mat", sources);
  // Worked out by hand from the key's definition.
  EXPECT_EQ(h.prompt_sha256, "b1cf83d52ae561a6ba7ea1899d832b42066756a8a49135029b0282759e6ff4ce");
  EXPECT_EQ(h.input_hash, "7631934d62d0d31155e821dde111c5cf93b78cfa1db4ef662f15926b8050498f");

  std::vector<PromptSource> newer = sources;
  newer[0].rev = 4;
  // Each variant changes one input, and every one must lead to another key. "sy" with "smat" joins
  // to the same characters as "sys" with "mat", so the boundary between the two texts has to
  // count. The newer sources raise e1 from rev 3 to 4, which must matter even though the material
  // text is the same.
  const InputHash others[] = {
      hash("openai", "https://api.anthropic.com", "claude-x", "sys", "mat", sources),
      hash("anthropic", "https://other.example", "claude-x", "sys", "mat", sources),
      hash("anthropic", "https://api.anthropic.com", "claude-y", "sys", "mat", sources),
      hash("anthropic", "https://api.anthropic.com", "claude-x", "sy", "smat", sources),
      hash("anthropic", "https://api.anthropic.com", "claude-x", "sys", "mat", newer),
      hash("anthropic", "https://api.anthropic.com", "claude-x", "sys", "mat", {}),
  };
  for (const InputHash& o : others) EXPECT_NE(o.input_hash, h.input_hash);
}

TEST(RequestKeys, MembersAndManifestItemsAreExact) {
  std::vector<uint64_t> units = {0, 1, 2};
  EXPECT_EQ(write_members(units, {}), R"({"units":[0,1,2],"chunks":[]})");
  std::vector<std::string> chunks = {"a", "b"};
  EXPECT_EQ(write_members({}, chunks), R"({"units":[],"chunks":["a","b"]})");

  std::vector<PromptSource> sources = {{"entry", "e1", 3}, {"ref", "r1", 12}};
  json::Writer w;
  write_manifest_items(w, sources);
  // Keys are written as id, rev, source, although PromptSource is filled as source, id, rev. Items
  // keep the order of the vector.
  EXPECT_EQ(w.take(),
            R"([{"id":"e1","rev":3,"source":"entry"},{"id":"r1","rev":12,"source":"ref"}])");
  json::Writer empty;
  write_manifest_items(empty, {});
  EXPECT_EQ(empty.take(), "[]");
}

// Supplies bare conversions and request rows, so attempts and reuse can be tested without planning
// or sending anything.
class RequestRowsTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone; without this check
    // make_context would run on a vault that may not have opened.
    if (HasFatalFailure()) return;
    ctx_ = make_context("C");
  }
  std::string conversion() {
    std::string id = store::new_id();
    exec(
        "INSERT INTO exploration_generations(id, context_id, method, scope, status, created_at, "
        "updated_at) VALUES (?1, ?2, 'ai:flat@1', '{}', 'running', 1, 1)",
        {id, ctx_});
    return id;
  }
  // The level is fixed at 0, and `at` becomes both the created and the updated time, which decides
  // which row is newest.
  void chunk(const std::string& g, const std::string& stage, int64_t ordinal, int64_t attempt,
             const std::string& hash, const std::string& status, const std::string& output,
             int64_t at, const std::string& model = "m") {
    exec(
        "INSERT INTO synthesis_chunks(id, generation_id, stage, level, ordinal, attempt, "
        "input_hash, members, status, output, model, created_at, updated_at) VALUES (?1, ?2, "
        "?3, 0, ?4, ?5, ?6, '{}', ?7, ?8, ?9, ?10, ?10)",
        {store::new_id(), g, stage, ordinal, attempt, hash, status, output, model, at});
  }
  std::string ctx_;
};

TEST_F(RequestRowsTest, AttemptsCountPerStageLevelAndOrdinal) {
  std::string g = conversion();
  auto next = [&](store::ChunkStage s, int64_t ordinal) {
    // A failed lookup is recorded and returned as -1, which no expected attempt equals.
    auto r = next_chunk_attempt(db(), g, s, 0, ordinal);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : -1;
  };
  EXPECT_EQ(next(store::ChunkStage::Map, 0), 1);
  chunk(g, "map", 0, 1, "h", "failed", "", 1);
  chunk(g, "map", 0, 2, "h", "stopped", "x", 2);
  // Failed and stopped attempts count as well: after 1 and 2 the next is 3. Another ordinal or
  // another stage still starts at 1.
  EXPECT_EQ(next(store::ChunkStage::Map, 0), 3);
  EXPECT_EQ(next(store::ChunkStage::Map, 1), 1);
  EXPECT_EQ(next(store::ChunkStage::Reduce, 0), 1);
}

TEST_F(RequestRowsTest, ReuseFindsTheNewestCompleteRowOfAnyConversionWithTheStage) {
  std::string first = conversion();
  std::string second = conversion();
  // The lookup takes no conversion id, which is what allows reuse across conversions. Output and
  // model are returned together to show which row was picked.
  auto found = [&](const std::string& hash, store::ChunkStage s) -> std::string {
    auto r = find_reusable_chunk(db(), hash, s);
    EXPECT_TRUE(r.ok());
    if (!r.ok() || !r.value()) return "none";
    return r.value()->output + "/" + r.value()->model;
  };
  chunk(first, "map", 0, 1, "h1", "complete", "old", 10, "m1");
  chunk(first, "map", 1, 1, "h1", "complete", "new", 20, "m2");
  chunk(second, "map", 0, 1, "h1", "complete", "", 30);       // empty output: never reused
  chunk(second, "map", 1, 1, "h1", "streaming", "half", 40);  // not ended
  chunk(second, "map", 2, 1, "h2", "failed", "bad", 50);
  // Of the h1 rows, the times 30 and 40 are newer but drop out, one for its empty output and one
  // for still streaming. That leaves 10 and 20, and 20 wins.
  EXPECT_EQ(found("h1", store::ChunkStage::Map), "new/m2");
  EXPECT_EQ(found("h1", store::ChunkStage::Reduce), "none");  // the stage must match
  EXPECT_EQ(found("h2", store::ChunkStage::Map), "none");
}

}  // namespace
}  // namespace qm::services::testing
