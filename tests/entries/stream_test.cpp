// The stream page (anchors, limits, the date window, filters, threads and links) and the
// threads of changed thoughts.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/entries/entry_edit.h"
#include "services/entries/entry_threads.h"
#include "services/entries/highlight_service.h"
#include "services/entries/link_service.h"
#include "services/entries/stream_page.h"
#include "vault.h"

namespace qm::services {
namespace {

using testing::outcome;

// The helpers come in pairs: `at` and `bulk` make thoughts with known times, the first through the
// service and the second by SQL, while `page` loads a page and `shape` turns it into one string to
// compare. Times set the order of a stream, so tests choose them with care.
class StreamTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ctx = make_context("Work");
  }
  // A top-level thought whose created_at is `at`.
  Entry at(int64_t at_ms, const std::string& body, EntryKind kind = EntryKind::Thought,
           const std::optional<std::string>& parent = std::nullopt) {
    // The clock goes back after the add, so later writes are stamped 1,000,000 unless a test sets
    // it again. When a parent is given, the thought hangs beneath it and is not top-level.
    set_clock(at_ms);
    Entry e = add(ctx, kind, body, parent);
    set_clock(1'000'000);
    return e;
  }
  // `n` plain thoughts written straight into the table, created at 1, 2, ... n.
  std::vector<std::string> bulk(int n) {
    std::vector<std::string> ids;
    // One transaction around the loop spares a commit for each of the hundreds of rows.
    exec("BEGIN");
    for (int i = 1; i <= n; ++i) {
      ids.push_back(store::new_id());
      exec(
          "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES (?1, "
          "?2, 'thought', ?3, ?4, ?4)",
          {ids.back(), ctx, "t" + std::to_string(i), int64_t{i}});
    }
    exec("COMMIT");
    return ids;
  }
  // A position is the time, a colon and the id: a thought created at 50 with id abc is at
  // "50:abc". The id tells apart thoughts of the same time.
  static std::string pos(const Entry& e) { return std::to_string(e.created_at) + ":" + e.id; }

  CoreResult<StreamPage> page(StreamQuery q) {
    // A query that names no context reads the fixture's own; a named one is passed on as it
    // stands, even if it does not exist.
    q.context_id = q.context_id.empty() ? ctx : q.context_id;
    return load_stream_page(db(), q);
  }
  // The bodies of the page's entries, then the two flags.
  std::string shape(const CoreResult<StreamPage>& p) {
    // A refused query yields its message in place of a shape, so errors and pages can be checked
    // by the same comparison.
    if (!p.ok()) return p.error().message();
    std::string out;
    for (const Entry& e : p->entries) out += e.body + " ";
    // The older flag comes first, then the newer one, with "-" for false. An empty page with
    // nothing on either side is thus "- -".
    out += p->older ? "older" : "-";
    out += p->newer ? " newer" : " -";
    return out;
  }
  std::string ctx;
};

TEST_F(StreamTest, AnchorsChooseTheTopLevelItemsOfAPage) {
  std::vector<Entry> items;
  for (int i = 1; i <= 10; ++i) items.push_back(at(i * 10, "t" + std::to_string(i)));
  // Counts from 1 like the bodies, so p(5) is the position of t5, created at 50.
  auto p = [&](int i) { return pos(items[static_cast<size_t>(i - 1)]); };
  struct Case {
    const char* name;
    StreamQuery query;
    std::string expected;
  };
  // Around t5 with limit 4, the page takes two items up to and including t5 and two after it. Each
  // side gets at least one, so limit 1 gives two items, t5 and t6. Near an end the other side
  // fills the gap: around t9 with limit 6 only t10 follows, so the page reaches back to t5. An
  // empty page still sets its flags by what lies beyond the position.
  const Case cases[] = {
      {"newest", {.limit = 3}, "t8 t9 t10 older -"},
      {"oldest", {.oldest = true, .limit = 3}, "t1 t2 t3 - newer"},
      {"oldest false is the newest", {.oldest = false, .limit = 2}, "t9 t10 older -"},
      {"before", {.before = p(5), .limit = 3}, "t2 t3 t4 older newer"},
      {"after", {.after = p(5), .limit = 3}, "t6 t7 t8 older newer"},
      {"around the middle", {.around = p(5), .limit = 4}, "t4 t5 t6 t7 older newer"},
      {"around with limit 1", {.around = p(5), .limit = 1}, "t5 t6 older newer"},
      {"around near the newest end", {.around = p(9), .limit = 6}, "t5 t6 t7 t8 t9 t10 older -"},
      {"around near the oldest end", {.around = p(2), .limit = 6}, "t1 t2 t3 t4 t5 t6 - newer"},
      {"around wins over before",
       {.before = p(2), .around = p(5), .limit = 2},
       "t5 t6 older newer"},
      {"a limit of zero is one", {.limit = 0}, "t10 older -"},
      {"a negative limit is one", {.oldest = true, .limit = -7}, "t1 - newer"},
      {"empty page after the last", {.after = p(10)}, "older -"},
      {"empty page before the first", {.before = p(1)}, "- newer"},
      {"empty around a page of nothing",
       {.before = "5:zzz", .around = "0:a", .created_from = 1000},
       "- -"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(page(c.query)), c.expected) << c.name;

  auto absent = page({});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->entries.size(), 10u);
  // An unknown context gives an empty page, not an error.
  EXPECT_EQ(shape(page({.context_id = "no such context"})), "- -");
}

TEST_F(StreamTest, TheLimitStopsAtFiveHundred) {
  // More rows than the cap: the newest 500 of 600 are t101 to t600, which leaves 100 older ones
  // and so sets the flag.
  bulk(600);
  auto big = page({.limit = 1000});
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->entries.size(), 500u);
  EXPECT_EQ(big->entries.front().body, "t101");
  EXPECT_TRUE(big->older);
  // A query without a limit gets 100 items.
  auto plain = page({});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->entries.size(), 100u);
}

TEST_F(StreamTest, ADateWindowHoldsWithAndWithoutAPosition) {
  std::vector<Entry> items;
  for (int i = 1; i <= 8; ++i) items.push_back(at(i * 10, "t" + std::to_string(i)));
  struct Case {
    const char* name;
    StreamQuery query;
    std::string expected;
  };
  // The lower bound is included and the upper one is not: from 30 and before 60 holds t3, t4 and
  // t5, but not t6, created at 60. The flags look only inside the window, so t2 and t6 do not set
  // them. In the last case t5 is outside, so nothing follows t4; t3 fills the page, and t1 and t2
  // make it older.
  const Case cases[] = {
      {"newest", {.created_from = 30, .created_before = 60}, "t3 t4 t5 - -"},
      {"oldest", {.oldest = true, .created_from = 30, .created_before = 60}, "t3 t4 t5 - -"},
      {"lower bound only", {.limit = 2, .created_from = 70}, "t7 t8 - -"},
      {"upper bound only", {.oldest = true, .limit = 2, .created_before = 30}, "t1 t2 - -"},
      {"after a position",
       {.after = pos(items[0]), .created_from = 30, .created_before = 60},
       "t3 t4 t5 - -"},
      {"around a position",
       {.around = pos(items[3]), .limit = 2, .created_before = 50},
       "t3 t4 older -"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(page(c.query)), c.expected) << c.name;
}

// The flags must say exactly whether a top-level item lies before the page's first item and after
// its last, within the window, for every anchor, position and limit.
TEST_F(StreamTest, OlderAndNewerTellWhetherItemsLieBeyondThePage) {
  const int n = 9;
  std::vector<std::string> ids = bulk(n);
  // `bulk` gives thought i the time i, so a created_at below is also the item's number.
  auto key = [&](int i) { return std::to_string(i) + ":" + ids[static_cast<size_t>(i - 1)]; };
  struct Window {
    std::optional<int64_t> from, before;
  };
  // Unbounded, bounded below, bounded above, and bounded on both sides.
  for (Window w : {Window{}, Window{3, std::nullopt}, Window{std::nullopt, 8}, Window{2, 7}}) {
    // An absent bound becomes the edge of the data: 1 is the first item and n + 1 lies just past
    // the last, since hi is exclusive.
    const int64_t lo = w.from.value_or(1), hi = w.before.value_or(n + 1);  // [lo, hi)
    for (int64_t limit = 1; limit <= 5; ++limit) {
      std::vector<StreamQuery> queries = {{.limit = limit}, {.oldest = true, .limit = limit}};
      // Positions run over all nine items, so with a window of 2 to 7 some of them, such as 1 and
      // 8, lie outside it.
      for (int i = 1; i <= n; ++i) {
        queries.push_back({.around = key(i), .limit = limit});
        queries.push_back({.before = key(i), .limit = limit});
        queries.push_back({.after = key(i), .limit = limit});
      }
      for (StreamQuery q : queries) {
        q.created_from = w.from;
        q.created_before = w.before;
        auto got = page(q);
        ASSERT_TRUE(got.ok()) << got.error().message();
        // Shown only when a check fails. "end" stands for a query with no position, which starts
        // at the oldest or newest end.
        SCOPED_TRACE(q.around.value_or(q.before.value_or(q.after.value_or("end"))) + " limit " +
                     std::to_string(limit) + " window " + std::to_string(lo) + ".." +
                     std::to_string(hi) + " -> " + shape(got));
        // An empty page has no first or last item to measure the flags against.
        if (got->entries.empty()) continue;
        const int64_t first = got->entries.front().created_at;
        const int64_t last = got->entries.back().created_at;
        // Times are consecutive, so comparing them tells whether an item lies beyond. For window 2
        // to 7, oldest first with limit 2, the page is 2 and 3: 2 > 2 is false, so nothing is
        // older, and 3 < 6 is true, so newer is set.
        EXPECT_EQ(got->older, first > lo);
        EXPECT_EQ(got->newer, last < hi - 1);
      }
    }
  }
}

TEST_F(StreamTest, PositionsMustBeTimeColonId) {
  // No colon, an empty time or id, a sign without digits, a letter or space in the number, and a
  // number too large for 64 bits.
  for (const char* bad :
       {"", "5", "5:", ":x", "+:x", "-:x", "1a:x", " 5:x", "99999999999999999999:x"}) {
    EXPECT_EQ(outcome(parse_stream_position(bad)),
              std::string("invalid input: not a position in a stream: ") + bad);
    // The same text given as a page's anchor must fail with the same message instead of falling
    // back to the newest page.
    EXPECT_EQ(shape(page({.around = bad})),
              std::string("invalid input: not a position in a stream: ") + bad);
  }
  // The split is at the first colon, so the id may hold more of them; a sign before the digits is
  // accepted.
  auto odd = parse_stream_position("-5:x:y");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->first, -5);
  EXPECT_EQ(odd->second, "x:y");
  auto plus = parse_stream_position("+12:id");
  ASSERT_TRUE(plus.ok());
  EXPECT_EQ(plus->first, 12);
}

TEST_F(StreamTest, ThreadsHangBeneathTheirTopLevelItem) {
  Entry question = at(10, "question", EntryKind::Question);
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    // Answers are created at 20, 21 and 22, which fixes their order on the page.
    set_clock(20 + i);
    auto a = answer_question(store(), question.id, "answer " + std::to_string(i));
    ASSERT_TRUE(a.ok());
    answers.push_back(a->id);
  }
  // Reached in two kinds of step: from the question to its answer by an answers link, then from
  // the answer by parent_id.
  Entry beneath_answer = at(30, "beneath an answer", EntryKind::Thought, answers[1]);
  // A thought whose parent was deleted pages as a top-level item of its own.
  Entry deleted_parent = at(40, "parent to delete");
  ASSERT_TRUE(delete_entry(store(), deleted_parent.id).ok());
  Entry survivor = at(60, "survivor");
  // Set by SQL after the deletion, so the stored parent is one that is already deleted.
  exec("UPDATE entries SET parent_id = ?1 WHERE id = ?2", {deleted_parent.id, survivor.id});
  ASSERT_TRUE(add_highlight(store(), question.id, 0, 4, "pink").ok());
  std::string nb = notebook_for(answers[0], "Answers");
  exec(
      "INSERT INTO refs(id, context_id, kind, locator, created_at, updated_at) VALUES "
      "('r-1', ?1, 'url', 'https://example.org', 1, 1)",
      {ctx});
  ASSERT_TRUE(add_link(store(), {store::EntityType::Entry, question.id, store::EntityType::Ref,
                                 "r-1", store::Relation::Cites, ""})
                  .ok());
  // The link is made while both ends are live, and the deletion afterwards leaves it with a dead
  // end.
  Entry doomed = at(70, "doomed");
  ASSERT_TRUE(add_link(store(), {store::EntityType::Entry, question.id, store::EntityType::Entry,
                                 doomed.id, store::Relation::Related, ""})
                  .ok());
  ASSERT_TRUE(delete_entry(store(), doomed.id).ok());

  auto p = page({});
  ASSERT_TRUE(p.ok()) << p.error().message();
  // Six thoughts but only two top-level items, the question and the survivor. The deleted thoughts
  // are absent.
  EXPECT_EQ(shape(p), "question answer 0 answer 1 answer 2 beneath an answer survivor - -");
  EXPECT_EQ(p->entries[0].highlights.size(), 1u);
  ASSERT_EQ(p->entries[1].explorations.size(), 1u);
  EXPECT_EQ(p->entries[1].explorations[0].id, nb);
  EXPECT_EQ(p->entries[1].explorations[0].title, "Answers");
  // Three answers links and the cites link; the link to the deleted thought is left out.
  EXPECT_EQ(p->links.size(), 4u);
  // The limit counts top-level items, so the question goes with its whole thread and only sets the
  // older flag.
  auto top = page({.limit = 1});
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(shape(top), "survivor older -");
}

TEST_F(StreamTest, FiltersMatchItemsOrAnythingInTheirThread) {
  Entry plain = at(10, "plain with an open action beneath");
  at(11, "open action", EntryKind::Action, plain.id);
  Entry holder = at(20, "holder of a notebook child");
  Entry child = at(21, "in a notebook", EntryKind::Thought, holder.id);
  // The notebook belongs to the child, not to the item above it, so a filter must look beneath the
  // item to find it.
  notebook_for(child.id);
  Entry insight = at(30, "insight", EntryKind::Insight);
  Entry moved = at(40, "moved action", EntryKind::Action);
  // The action is still open but has moved to another context, and the open actions filter must
  // pass over it.
  exec("UPDATE entries SET moved_to = ?1, moved_at = 1 WHERE id = ?2",
       {make_context("B"), moved.id});
  Entry dropped_fact = at(50, "dropped fact", EntryKind::Fact);
  ASSERT_TRUE(set_entry_state(store(), dropped_fact.id, EntryState::Dropped, {}).ok());
  Entry stray = at(60, "stray thought");

  // Lists only thoughts without a parent. No answers links are made in this test, so these are the
  // page's items, and the rest of each thread is dropped from the comparison.
  auto tops = [&](StreamFilter f) {
    auto p = page({.filter = f});
    std::string out;
    if (!p.ok()) return p.error().message();
    for (const Entry& e : p->entries) {
      if (!e.parent_id) out += e.body + "|";
    }
    return out;
  };
  using L = LevelsFilter;
  struct Case {
    const char* name;
    StreamFilter filter;
    std::string expected;
  };
  // Top narrows the actions filter to the item itself, so the action beneath "plain" no longer
  // counts, while the notebooks filter still finds "holder" through its child. Insights and facts
  // combine as either one, without the dropped fact. The stray filter leaves out the insight, the
  // moved action and the fact.
  const Case cases[] = {
      {"open actions anywhere",
       {.actions = ActionsFilter::Open},
       "plain with an open action beneath|"},
      {"open actions, top level only", {.actions = ActionsFilter::Open, .levels = L::Top}, ""},
      {"notebooks, top level",
       {.notebooks = true, .levels = L::Top},
       "holder of a notebook child|"},
      {"insights or facts", {.insights = true, .facts = true}, "insight|"},
      {"insights false chooses nothing",
       {.insights = false},
       "plain with an open action beneath|holder of a notebook child|insight|moved action|dropped "
       "fact|stray thought|"},
      {"stray open",
       {.stray = StrayFilter::Open, .levels = L::Top},
       "plain with an open action beneath|holder of a notebook child|stray thought|"},
      {"stray considered", {.stray = StrayFilter::Considered}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tops(c.filter), c.expected) << c.name;
  // Checks the SQL word for word: each chosen filter gives one bracketed condition on the alias e,
  // and they are joined by OR.
  EXPECT_EQ(*stream_filter_predicate({.insights = true, .facts = true}),
            "(e.kind = 'insight' AND e.state <> 'dropped') OR (e.kind = 'fact' AND e.state <> "
            "'dropped')");
  // A level alone chooses nothing, so there is no condition at all.
  EXPECT_FALSE(stream_filter_predicate({.levels = L::Top}));
}

// The page reads its items whole and walks their threads from one step beneath them, and reads
// its links from the list of its thoughts; it must answer, to the byte, what the threads'
// statement over the page's items and the links' statement over its thoughts answer.
TEST_F(StreamTest, APageHoldsExactlyWhatItsItemsThreadsHold) {
  const std::string other = make_context("Other");
  // Rows are written by SQL to fix their times exactly and to build threads that cross contexts.
  auto sql_entry = [&](const std::string& context, int64_t t, const std::string& body,
                       const std::optional<std::string>& parent = std::nullopt,
                       EntryKind kind = EntryKind::Thought) {
    std::string id = store::new_id();
    exec(
        "INSERT INTO entries(id, context_id, kind, body, parent_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
        {id, context, std::string(store::code_of(kind)), body, store::sql_opt(parent), t});
    return id;
  };
  auto sql_link = [&](const char* from_type, const std::string& from, const char* to_type,
                      const std::string& to, const char* relation, int64_t t) {
    exec(
        "INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        {store::new_id(), std::string(from_type), from, std::string(to_type), to,
         std::string(relation), t});
  };
  // Only the mark is set, so links and children keep pointing at the deleted thought, which the
  // cases below rely on.
  auto gone = [&](const std::string& id) {
    exec("UPDATE entries SET deleted_at = 7 WHERE id = ?1", {id});
  };
  // A question with three answers, a thought beneath one and another beneath that.
  const std::string q1 = sql_entry(ctx, 10, "question one", std::nullopt, EntryKind::Question);
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    answers.push_back(sql_entry(ctx, 11 + i, "answer " + std::to_string(i)));
    // An answers link runs from the answer to its question. The answers have no parent_id, so this
    // link alone puts them in the thread.
    sql_link("entry", answers.back(), "entry", q1, "answers", 11 + i);
  }
  const std::string b1 = sql_entry(ctx, 14, "beneath an answer", answers[1]);
  sql_entry(ctx, 15, "deeper still", b1);
  // Beneath a deleted thought: an item of its own.
  const std::string d = sql_entry(ctx, 20, "deleted parent");
  const std::string e = sql_entry(ctx, 21, "orphan", d);
  gone(d);
  // A deleted answer still linked to its question, with a live thought beneath it: that thought
  // is an item of its own and is also reached from the question.
  const std::string q2 = sql_entry(ctx, 30, "question two", std::nullopt, EntryKind::Question);
  const std::string a4 = sql_entry(ctx, 31, "deleted answer");
  sql_link("entry", a4, "entry", q2, "answers", 31);
  const std::string x = sql_entry(ctx, 32, "beneath a deleted answer", a4);
  gone(a4);
  // An answer whose question was deleted pages on its own.
  const std::string q3 = sql_entry(ctx, 40, "deleted question", std::nullopt, EntryKind::Question);
  sql_link("entry", sql_entry(ctx, 41, "answer to nothing"), "entry", q3, "answers", 41);
  gone(q3);
  // A thread that passes through another context and comes back.
  // (Only older stored data holds such a thread: a parent is now always of the same context.)
  const std::string m = sql_entry(ctx, 50, "through another context");
  const std::string o1 = sql_entry(ctx, 51, "in the other context", m);
  sql_entry(ctx, 52, "back again", o1);
  // All three were written in `ctx`; moving the middle one makes the parent chain run from `ctx`
  // to the other context and back.
  exec("UPDATE entries SET context_id = ?1 WHERE id = ?2", {other, o1});
  const std::string mv = sql_entry(ctx, 60, "moved away");
  exec("UPDATE entries SET moved_to = ?1, moved_at = 61 WHERE id = ?2", {other, mv});
  // Thought t10 shares created_at 10 with question one, so the order of those two items rests on
  // their ids.
  std::vector<std::string> plain = bulk(12);  // created at 1 .. 12, among the others
  // Highlights (one unresolved, one deleted), notebooks (one deleted, one unlinked).
  ASSERT_TRUE(add_highlight(store(), q1, 0, 8, "pink").ok());
  ASSERT_TRUE(add_highlight(store(), q1, 9, 12, "blue").ok());
  // Offset 9 belongs to the blue highlight alone; the others start at 0.
  exec("UPDATE highlights SET resolved = 0 WHERE start_offset = 9");
  ASSERT_TRUE(add_highlight(store(), b1, 0, 7, "green").ok());
  ASSERT_TRUE(add_highlight(store(), answers[0], 0, 6, "yellow").ok());
  exec("UPDATE highlights SET deleted_at = 9 WHERE entry_id = ?1", {answers[0]});
  notebook_for(answers[0], "First");
  notebook_for(answers[0], "Second");
  exec("UPDATE explorations SET deleted_at = 9 WHERE id = ?1", {notebook_for(q2, "Deleted")});
  notebook_for(m, "Unlinked");
  // Here the notebook stays and only its link to the thought is deleted, unlike the notebook of
  // question two.
  exec("UPDATE exploration_thought_links SET deleted_at = 9 WHERE thought_id = ?1", {m});
  // Links both ways: to a reference, from a context, between two items, to a thought of another
  // stream, to a deleted thought, from a thought to itself.
  exec(
      "INSERT INTO refs(id, context_id, kind, locator, created_at, updated_at) VALUES "
      "('r-1', ?1, 'url', 'https://example.org', 1, 1)",
      {ctx});
  sql_link("entry", q1, "ref", "r-1", "cites", 70);
  sql_link("context", other, "entry", q1, "related", 71);
  sql_link("entry", q2, "entry", m, "related", 72);
  sql_link("entry", m, "entry", o1, "related", 73);
  sql_link("entry", q1, "entry", d, "related", 74);
  sql_link("entry", e, "entry", x, "related", 75);
  // This link matches on both of its ends, so a search of each side finds it twice, yet it must be
  // listed once.
  sql_link("entry", plain[3], "entry", plain[3], "related", 76);
  sql_link("entry", plain[5], "entry", plain[9], "related", 77);
  // Archived contexts page like any other, and stay the live ends of their links.
  archive(ctx);
  archive(other);

  // What the same items give through the threads' statement and the links' own statement.
  auto expected = [&](const std::vector<std::string>& top) {
    auto entries = load_stream_threads(db(), ctx, top);
    // EXPECT is needed in these lambdas: a failed ASSERT returns no value, and they return a
    // string.
    EXPECT_TRUE(entries.ok());
    std::vector<std::string> ids;
    for (const Entry& entry : *entries) ids.push_back(entry.id);
    std::vector<LinkView> views;
    if (!ids.empty()) {
      const std::string cols = std::string("SELECT ") + store::kLinkColumns;
      // UNION, unlike UNION ALL, drops repeated rows, so a link with both ends among the thoughts
      // comes out once. Both halves share the one bound list of ids.
      auto st = db().prepare(cols +
                             " FROM links WHERE deleted_at IS NULL AND from_type = 'entry' AND "
                             "from_id IN (SELECT value FROM json_each(?1)) UNION " +
                             cols +
                             " FROM links WHERE deleted_at IS NULL AND to_type = 'entry' AND "
                             "to_id IN (SELECT value FROM json_each(?1)) ORDER BY created_at, id");
      EXPECT_TRUE(st.ok() && st->bind_all({store::json_string_array(ids)}).ok());
      auto links = collect_links(*st);
      EXPECT_TRUE(links.ok());
      views = *describe_link_endpoints(db(), *links);
    }
    // Both sides go through the same writers, so comparing the strings covers the written fields,
    // their values and the order of the lists.
    json::Writer w;
    w.begin_object();
    write_entries_field(w, "entries", *entries);
    write_links_field(w, views);
    w.end_object();
    return w.take();
  };
  auto got = [&](const StreamQuery& q) {
    auto p = page(q);
    EXPECT_TRUE(p.ok()) << p.error().message();
    json::Writer w;
    w.begin_object();
    write_entries_field(w, "entries", p->entries);
    write_links_field(w, p->links);
    w.end_object();
    return w.take();
  };

  const StreamFilter filters[] = {
      {},
      {.actions = ActionsFilter::Open},
      {.questions = QuestionsFilter::Open},
      {.notebooks = true, .levels = LevelsFilter::Top},
      {.stray = StrayFilter::Open, .levels = LevelsFilter::Top},
  };
  for (const StreamFilter& f : filters) {
    // Fetches the filter's items in stream order, the oldest at index 0. The limit of 500 is far
    // above the number of thoughts here, so none is cut off.
    auto items = query_stream_ids(db(), {ctx, &f, std::nullopt, "", std::nullopt}, false, 500);
    ASSERT_TRUE(items.ok()) << items.error().message();
    const std::vector<StreamKey>& all = *items;
    // Takes the items from `from` up to but not including `to`, cut at the end of the list. A
    // range that starts past the end gives no ids, as for the page after the last item.
    auto ids_in = [&](size_t from, size_t to) {
      std::vector<std::string> out;
      for (size_t i = from; i < to && i < all.size(); ++i) out.push_back(all[i].second);
      return out;
    };
    // Small limits cut the list at many places; 100 exceeds the number of thoughts, so those pages
    // run to the ends.
    for (int64_t limit : {1, 2, 3, 5, 100}) {
      const size_t n = all.size(), l = static_cast<size_t>(limit);
      SCOPED_TRACE("limit " + std::to_string(limit) + ", " + std::to_string(n) + " items");
      // The sizes are unsigned, so n - l would wrap round with 3 items and a limit of 5; the test
      // for n > l starts the range at 0 instead.
      EXPECT_EQ(got({.filter = f, .limit = limit}), expected(ids_in(n > l ? n - l : 0, n)));
      EXPECT_EQ(got({.filter = f, .oldest = true, .limit = limit}), expected(ids_in(0, l)));
      for (size_t i = 0; i < n; ++i) {
        const std::string p = std::to_string(all[i].first) + ":" + all[i].second;
        // The item at the position is left out: with i = 4 and limit 3 the page is items 1 to 3,
        // and with i = 2 it is just 0 and 1.
        EXPECT_EQ(got({.filter = f, .before = p, .limit = limit}),
                  expected(ids_in(i > l ? i - l : 0, i)))
            << "before " << i;
        // The range starts one past the position: with i = 4 and limit 3 it is items 5 to 7.
        EXPECT_EQ(got({.filter = f, .after = p, .limit = limit}),
                  expected(ids_in(i + 1, i + 1 + l)))
            << "after " << i;
      }
    }
  }
  // The thought beneath the deleted answer is listed once on a page holding it and its question,
  // and its links once in threads that both hold it.
  auto whole = page({.oldest = true});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(std::count_if(whole->entries.begin(), whole->entries.end(),
                          [&](const Entry& entry) { return entry.id == x; }),
            1);
  // The thought's parent is deleted, so it heads a thread of its own and does not merge into the
  // question's, which also reaches it.
  auto both = load_threads(db(), {x, q2});
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both->threads.size(), 2u);
  ASSERT_EQ(both->links.size(), 2u) << "from the second question, and to the thought";
  // Links come in order of time: the one from the question was written at 72, the one to the
  // thought at 75.
  EXPECT_EQ(both->links[0].link.from_id, q2);
  EXPECT_EQ(both->links[1].link.to_id, x);
}

TEST_F(StreamTest, ThreadsAreFoundFromAnyMember) {
  Entry question = at(10, "question", EntryKind::Question);
  auto answer = answer_question(store(), question.id, "answer");
  ASSERT_TRUE(answer.ok());
  Entry beneath = at(20, "beneath the answer", EntryKind::Thought, answer->id);
  auto late = answer_question(store(), question.id, "late answer");
  ASSERT_TRUE(late.ok());
  ASSERT_TRUE(delete_entry(store(), late->id).ok());
  Entry lonely = at(30, "lonely");
  ASSERT_TRUE(delete_entry(store(), lonely.id).ok());

  // Three of the ids belong to the question's thread and must give it once. The unknown id is
  // passed over, and the deleted answer adds no thread of its own.
  auto t =
      load_threads(db(), {answer->id, beneath.id, "nothing", question.id, late->id, lonely.id});
  ASSERT_TRUE(t.ok()) << t.error().message();
  ASSERT_EQ(t->threads.size(), 2u);
  EXPECT_EQ(t->threads[0].root_id, question.id);
  // The question, its live answer and the thought beneath that; the deleted answer is not counted.
  EXPECT_EQ(t->threads[0].entries.size(), 3u);
  EXPECT_EQ(t->threads[1].root_id, lonely.id);
  // A deleted thought that stands alone still gets a thread under its own id, but with nothing in
  // it.
  EXPECT_TRUE(t->threads[1].entries.empty());
  EXPECT_EQ(t->links.size(), 1u) << "the live answers link";
}

TEST_F(StreamTest, ThreadWalksAndRequestsAreBounded) {
  std::vector<std::string> ids = bulk(600);
  // Of the 600 ids asked for, each a thread of its own, only 500 are answered, and the call still
  // succeeds.
  auto many = load_threads(db(), ids);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->threads.size(), 500u);

  std::string parent = ids[0];
  exec("BEGIN");
  std::vector<std::string> chain{parent};
  for (int i = 0; i < 250; ++i) {
    chain.push_back(store::new_id());
    // The new id is already at the back of the chain, so its parent is the one before it, at size
    // - 2.
    exec(
        "INSERT INTO entries(id, context_id, kind, body, parent_id, created_at, updated_at) "
        "VALUES (?1, ?2, 'thought', 'link', ?3, 5000, 5000)",
        {chain.back(), ctx, chain[chain.size() - 2]});
  }
  exec("COMMIT");
  auto deep = load_threads(db(), {chain.back()});
  ASSERT_TRUE(deep.ok());
  ASSERT_EQ(deep->threads.size(), 1u);
  // The chain holds 251 thoughts, so the walk starts at index 250. It stops after 200 steps up,
  // and index 50 is taken as the root although the chain goes on to index 0.
  EXPECT_EQ(deep->threads[0].root_id, chain[chain.size() - 1 - 200]);
}

}  // namespace
}  // namespace qm::services
