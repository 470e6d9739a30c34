// Writes that race: many callers at once through the dispatcher's worker pool, each waiting for
// its own answer, and what the vault holds afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/invocation.h"
#include "json/json.h"
#include "support/app_test.h"

namespace qm::test {
namespace {

using app::Reply;
using app::ReplyKind;

// Starts many threads at one moment, lets each send commands that conflict with the others, and
// checks the vault once all have been joined. Threads keep their results in slots of their own, so
// the tests need no lock. Which caller wins is left open: the checks look for what must hold in
// any order, such as a single winner, no lost rows, no cycle and no shared position. Some read
// back through commands, others query the tables directly.
class ConcurrencyTest : public AppTest {
 protected:
  // Runs `work(i)` on `n` threads started together.
  template <class F>
  void race(int n, F work) {
    // Threads spin on this flag until all have been created; without it the first could finish
    // before the last exists and nothing would race.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      // The index is copied because the loop goes on changing it. The rest is captured by
      // reference, which holds because every thread is joined before this method returns.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        work(i);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
  }

  std::string new_context(const std::string& title) {
    // The title is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    json::Value ctx = value_of("context_create", R"({"input":{"title":")" + title + R"("}})");
    return ctx["id"].get<std::string>();
  }

  std::string new_capture(const std::string& text) {
    json::Value c = value_of("capture_create", R"({"input":{"text":")" + text + R"("}})");
    return c["id"].get<std::string>();
  }
};

TEST_F(ConcurrencyTest, OfAutosavesFromOneRevisionExactlyOneIsStored) {
  json::Value ctx = value_of("context_create", R"({"input":{"title":"Plan"}})");
  const std::string id = ctx["id"].get<std::string>();
  const int64_t rev = ctx["rev"].get<int64_t>();
  constexpr int kWriters = 8;
  // Sized before the race so that each thread assigns its own element and the vector never
  // reallocates.
  std::vector<Reply> replies(kWriters);
  race(kWriters, [&](int i) {
    // All eight name the same expected_rev, so the first one stored makes the other seven stale.
    replies[i] = call("context_autosave", R"({"id":")" + id + R"(","patch":{"title":"T)" +
                                              std::to_string(i) + R"(","expected_rev":)" +
                                              std::to_string(rev) + R"(},"settle":false})");
  });
  // -1 means no winner yet; a second stored reply trips the check in the loop.
  int stored = -1, refused = 0;
  for (int i = 0; i < kWriters; ++i) {
    if (replies[i].kind == ReplyKind::Value) {
      EXPECT_EQ(stored, -1) << "a second autosave from the same revision was stored";
      stored = i;
    } else {
      EXPECT_EQ(replies[i].kind, ReplyKind::Error) << replies[i].body;
      EXPECT_NE(replies[i].body.find("context changed"), std::string::npos) << replies[i].body;
      ++refused;
    }
  }
  ASSERT_NE(stored, -1) << "no autosave was stored";
  EXPECT_EQ(refused, kWriters - 1);
  json::Value now = value_of("context_get", R"({"id":")" + id + R"("})");
  EXPECT_EQ(now["title"], "T" + std::to_string(stored));
  // One step up, not eight: refused autosaves left the revision alone.
  EXPECT_EQ(now["rev"], rev + 1);
}

TEST_F(ConcurrencyTest, ParallelThoughtsAreAllStoredAndIndexed) {
  const std::string ctx = new_context("Stream");
  constexpr int kWriters = 8, kEach = 20;
  std::vector<std::vector<std::string>> ids(kWriters);
  race(kWriters, [&](int w) {
    for (int k = 0; k < kEach; ++k) {
      Reply r = call("entry_add", R"({"input":{"context_id":")" + ctx +
                                      R"(","kind":"thought","body":"word)" + std::to_string(w) +
                                      "x" + std::to_string(k) + R"("}})");
      // Inside the lambda a failed ASSERT ends this writer only; the count of distinct ids then
      // comes out short as well.
      ASSERT_EQ(r.kind, ReplyKind::Value) << r.body;
      ids[w].push_back(json::parse_strict(r.body).value()["id"].get<std::string>());
    }
  });
  std::set<std::string> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  // 8 writers with 20 entries each make 160 ids, and a repeated id would shrink the set.
  EXPECT_EQ(distinct.size(), size_t{kWriters * kEach});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE context_id = ?1", {ctx}), kWriters * kEach);
  // The prefix matches word3x1 itself and word3x10 to word3x19, so 1 + 10 = 11 rows.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries_fts WHERE entries_fts MATCH 'word3x1*'"), 11);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(ConcurrencyTest, CrossedTaskMovesNeverMakeACycle) {
  // Pairs of tasks each moved inside the other at the same moment: one of each pair may win,
  // never both.
  constexpr int kPairs = 6;
  std::vector<std::string> a, b;
  for (int i = 0; i < kPairs; ++i) {
    a.push_back(new_capture("a" + std::to_string(i)));
    b.push_back(new_capture("b" + std::to_string(i)));
  }
  auto inside = [](const std::string& id, const std::string& target) {
    return R"({"mv":{"ids":[")" + id + R"("],"target_id":")" + target + R"(","place":"inside"}})";
  };
  race(2 * kPairs, [&](int i) {
    // Neighbouring threads share a pair: 4 and 5 both get p = 2, where 4 moves b into a and 5
    // moves a into b.
    const int p = i / 2;
    Reply r =
        i % 2 ? call("capture_move", inside(a[p], b[p])) : call("capture_move", inside(b[p], a[p]));
    // The losing move may be refused with an error, but plain text would mean its arguments were
    // not read. Who won is judged from the stored parents below.
    EXPECT_NE(r.kind, ReplyKind::Text) << r.body;
  });
  for (int p = 0; p < kPairs; ++p) {
    auto parent_a = text("SELECT parent_id FROM captures WHERE id = ?1", {a[p]});
    auto parent_b = text("SELECT parent_id FROM captures WHERE id = ?1", {b[p]});
    EXPECT_FALSE(parent_a == b[p] && parent_b == a[p]) << "pair " << p << " made a cycle";
    EXPECT_TRUE(parent_a == b[p] || parent_b == a[p]) << "pair " << p << ": neither move stored";
  }
  // Moves of siblings among themselves at once keep every position among siblings distinct.
  std::vector<std::string> row;
  for (int i = 0; i < 10; ++i) row.push_back(new_capture("r" + std::to_string(i)));
  race(10, [&](int i) {
    // Each row is both moved and used as a target: row 0 goes after row 3, row 9 before row 2.
    const std::string& target = row[(i + 3) % row.size()];
    call("capture_move", R"({"mv":{"ids":[")" + row[i] + R"("],"target_id":")" + target +
                             R"(","place":")" + (i % 2 ? "before" : "after") + R"("}})");
  });
  // Counts the positions held by more than one live capture under the same parent. GROUP BY puts
  // null parents together, so top-level captures are compared with each other too.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT parent_id, position FROM captures "
                   "WHERE deleted_at IS NULL GROUP BY parent_id, position HAVING COUNT(*) > 1)"),
            0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

}  // namespace
}  // namespace qm::test
