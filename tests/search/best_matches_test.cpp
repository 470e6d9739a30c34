// The best matches ranked without looking up every row's length: the same rowids in the same
// order as the statement that scores every match with bm25.
#include "store/best_matches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "services/search/fts_query.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

class BestMatchesTest : public test::AppTest {
 protected:
  std::vector<int64_t> by_bm25(const std::string& table, const std::string& weights,
                               const std::string& match, int64_t limit) {
    store::ReadLock lock(store());
    auto st =
        lock.conn().prepare("SELECT rowid FROM " + table + " WHERE " + table +
                            " MATCH ?1 ORDER BY bm25(" + table + weights + "), rowid LIMIT ?2");
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return {};
    EXPECT_TRUE(st->bind_all({match, limit}).ok());
    std::vector<int64_t> out;
    while (st->step().value()) out.push_back(st->i64(0).value());
    return out;
  }
  int64_t count(const std::string& table, const std::string& match) {
    store::ReadLock lock(store());
    return store::query_i64(lock.conn(),
                            "SELECT count(*) FROM " + table + " WHERE " + table + " MATCH ?1",
                            {match})
        .value();
  }
  void expect_same(const std::string& table, const std::string& weights,
                   const std::vector<std::string>& queries) {
    for (const std::string& q : queries) {
      const std::string match = *services::fts_all_words_query(q);
      for (int64_t limit : {0, 1, 3, 10, 24, 100, 5000}) {
        SCOPED_TRACE(table + " " + q + " limit " + std::to_string(limit));
        auto best = [&] {
          store::ReadLock lock(store());
          return store::best_matches(lock.conn(), table, weights, match, limit);
        }();
        ASSERT_TRUE(best.ok()) << best.error().message();
        EXPECT_EQ(best->rowids, by_bm25(table, weights, match, limit));
        EXPECT_EQ(best->matched, count(table, match));
      }
    }
  }
};

TEST_F(BestMatchesTest, GivesTheRowsAndOrderOfBm25) {
  // Thoughts of 1 to 300 words (lengths past 127 take two bytes in the table of row sizes),
  // some with a rationale, words drawn unevenly so that counts, lengths and the positions of
  // matches vary; then runs of identical thoughts whose scores tie exactly.
  const std::vector<std::string> words = {"heron", "her",   "herald", "pond", "reed",
                                          "stone", "water", "grey",   "wing", "dusk"};
  std::mt19937 rng(11);
  std::discrete_distribution<size_t> pick({9, 3, 2, 5, 4, 8, 8, 6, 3, 2});
  std::uniform_int_distribution<int> length(1, 40);
  exec(
      "INSERT INTO contexts (id, title, description, last_active_at, created_at, updated_at) "
      "VALUES ('c', 'heron pond', 'reeds', 1, 1, 1)");
  for (int i = 0; i < 700; ++i) {
    int n = i % 50 == 7 ? 300 : length(rng);
    std::string body, rationale;
    for (int w = 0; w < n; ++w) body += (w ? " " : "") + words[pick(rng)];
    if (i % 4 == 0)
      for (int w = 0; w < length(rng); ++w) rationale += (w ? " " : "") + words[pick(rng)];
    exec(
        "INSERT INTO entries (id, context_id, kind, body, rationale, created_at, updated_at) "
        "VALUES (?1, 'c', 'thought', ?2, ?3, 1, 1)",
        {"e" + std::to_string(i), body, rationale});
  }
  for (int i = 0; i < 40; ++i)
    exec(
        "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
        "VALUES (?1, 'c', 'thought', 'grey heron by the reed', 1, 1)",
        {"t" + std::to_string(i)});
  const std::vector<std::string> queries = {
      "heron", "her", "he", "pond", "dusk", "heron pond", "grey heron reed", "wing h", "nothing"};
  expect_same("entries_fts", ", 4.0, 1.0", queries);
  expect_same("entries_fts", "", queries);
  expect_same("entries_fts", ", 0.5, 7.0", queries);

  // A table of six columns with the contexts' weights.
  for (int i = 0; i < 120; ++i) {
    std::string t, d;
    for (int w = 0; w < 1 + i % 7; ++w) t += (w ? " " : "") + words[pick(rng)];
    for (int w = 0; w < length(rng); ++w) d += (w ? " " : "") + words[pick(rng)];
    exec(
        "INSERT INTO contexts (id, title, description, next_action, last_active_at, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, 1, 1)",
        {"x" + std::to_string(i), t, d, i % 3 ? std::string("stone") : std::string("heron")});
  }
  expect_same("contexts_fts", ", 10.0, 2.0, 2.0, 2.0, 1.0, 3.0", queries);
}

}  // namespace
}  // namespace qm::app
