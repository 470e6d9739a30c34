// The best matches ranked without looking up every row's length: the same rowids in the same
// order, with the same excerpts, as the statement that scores every match with bm25, whether
// the lengths are held in memory or looked up, and while the rows change.
#include "store/best_matches.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "services/search/fts_query.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

class BestMatchesTest : public test::AppTest {
 protected:
  // The excerpts of the two tables the cases rank, of `tokens` tokens.
  static store::ExcerptFormat excerpt(const std::string& table, int tokens = 16) {
    return store::ExcerptFormat{table == "entries_fts"
                                    ? "SELECT body, rationale FROM entries WHERE rid = ?1"
                                    : "SELECT title, description, current_state, next_action, "
                                      "scratchpad, outcome FROM contexts WHERE rid = ?1",
                                "unicode61 remove_diacritics 2",
                                {"«", "»", "…", tokens}};
  }
  static std::string snippet(const std::string& table, int tokens = 16) {
    return store::snippet_call(table, excerpt(table, tokens));
  }
  store::BestMatches by_bm25(const std::string& table, const std::string& weights,
                             const std::string& match, int64_t limit, int tokens = 16) {
    store::ReadLock lock(store());
    auto st = lock.conn().prepare("SELECT rowid, " + snippet(table, tokens) + " FROM " + table +
                                  " WHERE " + table + " MATCH ?1 ORDER BY bm25(" + table + weights +
                                  "), rowid LIMIT ?2");
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return {};
    EXPECT_TRUE(st->bind_all({match, limit}).ok());
    store::BestMatches out;
    while (st->step().value()) {
      out.rowids.push_back(st->i64(0).value());
      out.snippets.emplace_back(st->text(1).value());
    }
    return out;
  }
  // The ranking, with the excerpts of all its rows in `snippets`.
  CoreResult<store::BestMatches> best(const std::string& table, const std::string& weights,
                                      const std::string& match, int64_t limit, bool held) {
    store::ReadLock lock(store());
    const store::ExcerptFormat format = excerpt(table);
    QM_TRY_ASSIGN(store::BestMatches got,
                  store::best_matches(lock.conn(), held ? &store().shared->row_lengths : nullptr,
                                      table, weights, &format, match, limit, limit));
    store::ExcerptTokenizer tokenizer;
    std::vector<std::optional<std::string>> snippets;
    for (size_t i = 0; i < got.rowids.size(); ++i) {
      QM_TRY_ASSIGN(snippets.emplace_back(),
                    store::excerpt_of(lock.conn(), tokenizer, table, format, match, got, i));
    }
    got.snippets = std::move(snippets);
    return got;
  }
  // Every query against the statement, with the lengths held and without.
  void expect_as_bm25(const std::string& table, const std::string& weights,
                      const std::vector<std::string>& queries,
                      std::initializer_list<int64_t> limits = {24}) {
    for (const std::string& q : queries) {
      const std::string match = *services::fts_all_words_query(q);
      for (int64_t limit : limits) {
        const store::BestMatches want = by_bm25(table, weights, match, limit);
        for (bool held : {true, false}) {
          SCOPED_TRACE(table + " " + q + " limit " + std::to_string(limit) +
                       (held ? " held" : " looked up"));
          auto got = best(table, weights, match, limit, held);
          ASSERT_TRUE(got.ok()) << got.error().message();
          EXPECT_EQ(got->rowids, want.rowids);
          EXPECT_EQ(got->snippets, want.snippets);
          EXPECT_EQ(got->matched, count(table, match));
        }
      }
    }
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
    expect_as_bm25(table, weights, queries, {0, 1, 3, 10, 24, 100, 5000});
  }
  void write(const std::string& sql, const store::Params& params = {}) {
    auto done = store::write_tx(store(), [&](store::Tx& tx) -> CoreStatus {
      QM_TRY(tx.conn.execute(sql, params));
      return {};
    });
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
  }
  int64_t rows_when_read() { return store().shared->row_lengths.rows_when_read("entries_fts"); }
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

TEST_F(BestMatchesTest, HeldLengthsFollowEveryWayTheRowsChange) {
  // Thoughts that differ only in length, so that the order of "heron" is the order of their
  // lengths: a length held past its row's change shows as another order.
  exec(
      "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) "
      "VALUES ('c', 'pond', 1, 1, 1)");
  auto filler = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " reed";
    return s;
  };
  for (int i = 0; i < 60; ++i)
    exec(
        "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
        "VALUES (?1, 'c', 'thought', ?2, 1, 1)",
        {"e" + std::to_string(i), "heron" + filler(i % 30 + 1)});
  const std::vector<std::string> queries = {"heron", "heron reed", "re"};
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    expect_as_bm25("entries_fts", ", 4.0, 1.0", queries, {1, 5, 24});
  };
  check("as written");
  ASSERT_EQ(rows_when_read(), 60);

  // Writes through the write transactions are taken in without reading the lengths again.
  write("UPDATE entries SET body = ?1 WHERE id IN ('e0', 'e30')", {"heron" + filler(80)});
  check("two of the shortest made long");
  write("UPDATE entries SET body = 'heron' WHERE id = 'e29'");
  check("the longest made shortest");
  write(
      "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
      "VALUES ('n1', 'c', 'thought', 'heron heron', 1, 1)");
  check("a new row past the last");
  write("DELETE FROM entries WHERE id = 'n1'");
  write("UPDATE entries SET deleted_at = 5 WHERE id = 'e29'");
  check("rows deleted and put in the trash");
  write("UPDATE entries SET deleted_at = NULL, body = ?1 WHERE id = 'e29'", {"heron" + filler(3)});
  check("restored with another length");
  EXPECT_EQ(rows_when_read(), 60);

  // Writes the writer makes outside them, a rebuild of the index and another connection's
  // writes are caught by the index's own records changing.
  exec("UPDATE entries SET body = 'heron' WHERE id = 'e10'");
  check("a statement outside a write transaction");
  check("the same, seen again");
  exec("INSERT INTO entries_fts(entries_fts) VALUES ('rebuild')");
  check("the index rebuilt");
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((store().vault_dir / store::kDatabaseFileName).c_str(), &other),
              SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, "UPDATE entries SET body = 'heron' WHERE id = 'e20'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
  }
  check("another connection's write");
  write("UPDATE entries SET body = ?1 WHERE id = 'e20'", {"heron" + filler(40)});
  check("a write after another connection's");
}

TEST_F(BestMatchesTest, LengthsHeldInPartRankAsAllOfThem) {
  // More thoughts than the first rankings fill the lengths of, so that later rankings meet rows
  // whose lengths are held, rows whose lengths are not yet, and rows changed in either part.
  exec(
      "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) "
      "VALUES ('c', 'pond', 1, 1, 1)");
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> length(1, 30);
  auto done = store::write_tx(store(), [&](store::Tx& tx) -> CoreStatus {
    for (int i = 0; i < 24000; ++i) {
      std::string body = i % 997 == 0 ? "kingfisher" : "heron";
      for (int w = length(rng); w > 0; --w) body += i % 3 ? " reed" : " stone";
      QM_TRY(tx.conn.execute(
          "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
          "VALUES (?1, 'c', 'thought', ?2, 1, 1)",
          {"e" + std::to_string(i), body}));
    }
    return {};
  });
  ASSERT_TRUE(done.ok()) << done.error().message();
  expect_as_bm25("entries_fts", ", 4.0, 1.0", {"kingfisher"}, {5});
  EXPECT_EQ(rows_when_read(), 24000);
  // Rows changed where the lengths are held and where they are not yet.
  write("UPDATE entries SET body = 'heron' WHERE id IN ('e3', 'e20000')");
  write("UPDATE entries SET body = 'kingfisher stone' WHERE id = 'e17001'");
  expect_as_bm25("entries_fts", ", 4.0, 1.0", {"kingfisher", "stone", "heron reed", "heron"},
                 {1, 24});
  EXPECT_EQ(rows_when_read(), 24000);
}

TEST_F(BestMatchesTest, ATableFoundEmptyIsWalkedOnceItHoldsRows) {
  // A table that never held a row, then one, then more than a one-byte count, then none again:
  // the count the index keeps decides whether the table is walked at all.
  exec(
      "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) "
      "VALUES ('c', 'pond', 1, 1, 1)");
  const std::vector<std::string> queries = {"heron", "he"};
  auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      write(
          "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
          "VALUES (?1, 'c', 'thought', ?2, 1, 1)",
          {"e" + std::to_string(i), i % 3 ? std::string("grey heron") : std::string("heron")});
  };
  auto check = [&](const std::string& step, int64_t heron) {
    SCOPED_TRACE(step);
    expect_as_bm25("entries_fts", ", 4.0, 1.0", queries, {3});
    EXPECT_EQ(count("entries_fts", *services::fts_all_words_query("heron")), heron);
  };
  check("never written", 0);
  add(0, 1);
  check("one row", 1);
  add(1, 300);
  check("three hundred rows", 300);
  write("DELETE FROM entries");
  check("all deleted", 0);
  add(300, 301);
  check("one again", 1);
}

TEST_F(BestMatchesTest, ExcerptsAreBuiltAsTheModuleMakesThem) {
  // Contexts whose six columns hold words and the marks between them that decide an excerpt:
  // sentence ends, colons, runs of white space and new lines, words that fold to the same
  // letters, empty columns; the excerpts built from the instances the walk notes are
  // compared with snippet()'s for every row, at sizes down to one token.
  const std::vector<std::string> words = {"heron", "her",    "herald", "Héron", "pond", "reed",
                                          "stone", "e-mail", "naïve",  "café",  "x",    "2"};
  const std::vector<std::string> gaps = {" ",   " ",  "  ",  ", ", ". ", ".  ", ": ", ":",
                                         " - ", "\n", ".\n", "! ", "\t", " (",  ") ", "."};
  std::mt19937 rng(3);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  auto text = [&] {
    const int n = std::vector<int>{0, 1, 2, 5, 13, 14, 15, 30, 60}[rng() % 9];
    std::string out = n == 0 || rng() % 5 ? "" : ". ";
    for (int i = 0; i < n; ++i) out += pick(words) + (i + 1 < n || rng() % 2 ? pick(gaps) : "");
    return out;
  };
  for (int i = 0; i < 300; ++i) {
    const std::string title = text();
    exec(
        "INSERT INTO contexts (id, title, description, current_state, next_action, scratchpad, "
        "outcome, last_active_at, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, 1, 1)",
        {"c" + std::to_string(i), title.empty() ? std::string("pond") : title, text(), text(),
         text(), text(), text()});
  }
  const std::string weights = ", 10.0, 2.0, 2.0, 2.0, 1.0, 3.0";
  for (const char* match :
       {"\"heron\"*", "\"he\"*", "\"pond\"* \"reed\"*", "\"e\"* \"mail\"*", "\"cafe\"*",
        "\"naive\"* \"x\"*", "\"heron heron\"", "\"her\" \"her\"*"}) {
    for (int tokens : {1, 3, 14}) {
      SCOPED_TRACE(std::string(match) + " in " + std::to_string(tokens) + " tokens");
      const store::BestMatches want = by_bm25("contexts_fts", weights, match, 1000, tokens);
      store::ReadLock lock(store());
      const store::ExcerptFormat format = excerpt("contexts_fts", tokens);
      auto got = store::best_matches(lock.conn(), &store().shared->row_lengths, "contexts_fts",
                                     weights, &format, match, 1000, 1000);
      ASSERT_TRUE(got.ok()) << got.error().message();
      ASSERT_EQ(got->rowids, want.rowids);
      store::ExcerptTokenizer tokenizer;
      ASSERT_TRUE(tokenizer.open(lock.conn().raw(), format.tokenizer));
      for (size_t i = 0; i < got->rowids.size(); ++i) {
        auto st = lock.conn().prepare(std::string(format.texts));
        ASSERT_TRUE(st.ok() && st->bind_all({got->rowids[i]}).ok() && st->step().value());
        std::vector<std::optional<std::string_view>> texts;
        for (int k = 0; k < st->column_count(); ++k) {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), k));
          if (p) {
            texts.emplace_back(std::string_view(p, sqlite3_column_bytes(st->raw(), k)));
          } else {
            texts.emplace_back();
          }
        }
        EXPECT_EQ(store::build_excerpt(tokenizer, texts, got->instances[i], got->phrase_tokens,
                                       format.marks),
                  want.snippets[i])
            << "row " << got->rowids[i];
      }
    }
  }
}

}  // namespace
}  // namespace qm::app
