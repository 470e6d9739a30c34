// read_context: the whole context in thread order a page at a time, and windows of its stream
// with filters, time spans, budgets and cursors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_fixture.h"
#include "services/mcp/utc_time.h"

namespace qm::services::testing {
namespace {

// Tests here write their rows straight into the tables and then ask read_context for them, so ids
// and times are known before the call and the expected replies can be spelled out exactly. Helpers
// take the arguments after the id as raw JSON text; one helper expects an answer, the other a
// refusal, and small readers pull the ids and depths out of the reply.
class ReadContextTest : public McpTest {
 protected:
  // A fatal failure in the base set-up only returns from that function, so it has to be asked
  // about here, or the context would be created on a half-built fixture.
  void SetUp() override {
    McpTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = shared_context("Reading");
  }
  // A thought written as a row, at a time of our choosing.
  std::string thought(const std::string& body, int64_t at,
                      const std::optional<std::string>& parent = std::nullopt,
                      const std::string& kind = "thought", const std::string& state = "open") {
    // The id comes from the time: a thought at 1002 is "t1002", which lets tests write ids and
    // cursors as literals. Two thoughts at one time would share an id, so every thought in a test
    // needs its own time.
    std::string id = "t" + std::to_string(at);
    // ?6 is bound once and used twice, so a thought starts with created_at and updated_at equal.
    exec(
        "INSERT INTO entries(id, context_id, kind, body, state, created_at, updated_at, "
        "parent_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)",
        {id, ctx_, kind, body, state, at, store::sql_opt(parent)});
    return id;
  }
  // Writes n roots one millisecond apart: many(45) gives t1000 with "note 0" up to t1044 with
  // "note 44". The single transaction keeps hundreds of inserts from being committed one by one.
  void many(int n, int64_t from = 1000) {
    exec("BEGIN");
    for (int i = 0; i < n; ++i) thought("note " + std::to_string(i), from + i);
    exec("COMMIT");
  }
  // The link runs from the answer to the question. Its time matters, because when an entry answers
  // two others the earlier link decides where it stands.
  void answers(const std::string& answer, const std::string& question, int64_t at) {
    exec(
        "INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, created_at, "
        "updated_at) VALUES (?1, 'entry', ?2, 'entry', ?3, 'answers', ?4, ?4)",
        {store::new_id(), answer, question, at});
  }
  // `more` is pasted in after the id, so it must be empty or begin with a comma and hold whole
  // JSON members.
  json::Value read(const std::string& more = "") {
    return ok("read_context", R"({"id":")" + ctx_ + "\"" + more + "}");
  }
  // Takes `more` in the same form as read, but expects the call to be refused and hands back the
  // error text.
  std::string refusal(const std::string& more) {
    return refused("read_context", R"({"id":")" + ctx_ + "\"" + more + "}");
  }
  std::vector<std::string> ids(const json::Value& reply) {
    return strings(reply["thoughts"], "id");
  }
  // Keeps the order of the reply, so the depth at an index belongs to the id at the same index of
  // ids().
  std::vector<int64_t> depths(const json::Value& reply) {
    std::vector<int64_t> out;
    for (const json::Value& t : reply["thoughts"]) out.push_back(t["depth"].get<int64_t>());
    return out;
  }

  std::string ctx_;
};

TEST_F(ReadContextTest, PagesThroughTheWholeContextWithTheHeaderFirst) {
  // The scratchpad holds only spaces, to show that a blank header field is left out of the reply
  // while next_action comes through.
  exec("UPDATE contexts SET next_action = 'call Bo', scratchpad = '  ' WHERE id = ?1", {ctx_});
  // At 150 thoughts a page, 400 make three pages: 0 to 149, 150 to 299 and 300 to 399. The cursor
  // is the number of thoughts already passed, so the first page gives "150" and the last page,
  // with 100 thoughts, gives null.
  many(400);
  json::Value first = read();
  EXPECT_EQ(first["thoughts"].size(), 150u);
  EXPECT_EQ(first["thoughts_total"], 400);
  EXPECT_EQ(first["next_cursor"], "150");
  EXPECT_EQ(first["next_action"], "call Bo");
  EXPECT_FALSE(first.contains("scratchpad"));
  EXPECT_EQ(first["title"], "Reading");
  // The subject of the call is the context alone, not the thoughts on the page.
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{ctx_}));

  json::Value second = read(R"(,"cursor":"150")");
  EXPECT_EQ(second["thoughts"][0]["text"], "note 150");
  // The header belongs to the first page only; a page reached by a cursor leaves it out.
  EXPECT_FALSE(second.contains("next_action"));
  // A leading plus is read as part of the number, so the two replies must be the same to the last
  // byte.
  EXPECT_EQ(json::dump(read(R"(,"cursor":"+150")")), json::dump(second));
  json::Value last = read(R"(,"cursor":"300")");
  EXPECT_EQ(last["thoughts"].size(), 100u);
  EXPECT_TRUE(last["next_cursor"].is_null());
  // A cursor past the end is a valid number, so it gives an empty final page and no error.
  json::Value past = read(R"(,"cursor":"999")");
  EXPECT_TRUE(past["thoughts"].empty());
  EXPECT_TRUE(past["next_cursor"].is_null());
  // 393 + 7 = 400, so this page ends exactly on the last thought and must still be full.
  EXPECT_EQ(read(R"(,"limit":7,"cursor":"393")")["thoughts"].size(), 7u);
}

TEST_F(ReadContextTest, PageArgumentRules) {
  // This context exists but is left out for the client. The refusal below speaks only of sharing,
  // so it does not give away that the context is there.
  std::string hidden = shared_context("Hidden");
  exclude(hidden);
  // A cursor must be a whole number from zero up that fits its type, so trailing letters, a minus,
  // a lone plus and the overflowing row of nines get one and the same refusal. Blank text falls
  // under a different rule and has its own message. The limit of 151 is one above the largest
  // page.
  const std::pair<std::string, std::string> cases[] = {
      {R"(,"cursor":"150a")", "invalid input: `cursor` is not one this server gave"},
      {R"(,"cursor":"-1")", "invalid input: `cursor` is not one this server gave"},
      {R"(,"cursor":"+")", "invalid input: `cursor` is not one this server gave"},
      {R"(,"cursor":"99999999999999999999")",
       "invalid input: `cursor` is not one this server gave"},
      {R"(,"cursor":"")", "invalid input: `cursor` must be non-empty text"},
      {R"(,"cursor":"  ")", "invalid input: `cursor` must be non-empty text"},
      {R"(,"limit":151)", "invalid input: `limit` must be a whole number from 1 to 150"},
      {R"(,"branch":"nope")", "not found: no thought with this id in this context: nope"},
      {R"(,"colour":1)",
       "invalid input: read_context has no argument `colour` (it takes: id, cursor, limit, "
       "branch, filter, order, since, until, only_matches)"},
  };
  for (const auto& [more, message] : cases) EXPECT_EQ(refusal(more), message) << more;
  EXPECT_EQ(refused("read_context", R"({"id":")" + hidden + R"("})"),
            "not found: no context with this id is shared with this client");
  EXPECT_EQ(refused("read_context", R"({})"), "invalid input: `id` is required");
}

TEST_F(ReadContextTest, OneHugeThoughtFillsAPageAlone) {
  thought("small", 1);
  // The page closes before this thought because it would not fit, then the next page carries it
  // alone. A page has to take at least one thought however large, or the cursor would stay at "1"
  // and a client could not get past it.
  thought(std::string(200'000, 'x'), 2);
  thought("after", 3);
  json::Value first = read();
  EXPECT_EQ(ids(first), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(first["next_cursor"], "1");
  json::Value huge = read(R"(,"cursor":"1")");
  EXPECT_EQ(ids(huge), (std::vector<std::string>{"t2"}));
  EXPECT_EQ(huge["next_cursor"], "2");
  EXPECT_EQ(ids(read(R"(,"cursor":"2")")), (std::vector<std::string>{"t3"}));
}

TEST_F(ReadContextTest, ThreadOrderPutsAnswersBeneathTheirQuestions) {
  std::string q = thought("Which road?", 10, std::nullopt, "question");
  std::string other = thought("an aside", 11);
  std::string child = thought("beneath the aside", 12, other);
  // Stored beneath the aside, but it answers the question: the answer link decides, and the
  // earlier of two links wins.
  std::string a = thought("The coast road", 13, other);
  // The link made at 100 wins over the one made at 200, so the answer stands under q at depth 1.
  // Its `beneath` still names the stored parent, which is why the expected JSON holds both
  // `answers` and `beneath`.
  answers(a, q, 100);
  answers(a, other, 200);
  // This row is written by hand because the helper cannot set deleted_at. The thought stored
  // beneath it rises to depth 0 in the thread order, yet still reports "t9" as its `beneath`.
  exec(
      "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at, deleted_at) VALUES "
      "('t9', ?1, 'thought', 'deleted parent', 9, 9, 50)",
      {ctx_});
  std::string orphan = thought("parent gone", 14, std::string("t9"));
  // The column `considered` reaches the client as `addressed`. Optional fields that do not apply
  // are absent from the reply, so the exact JSON below would also catch one that appeared by
  // mistake.
  exec("UPDATE entries SET considered = 1, rationale = 'why not' WHERE id = ?1", {other});
  exec("UPDATE entries SET in_progress = 1 WHERE id = ?1", {q});

  json::Value v = read();
  EXPECT_EQ(ids(v), (std::vector<std::string>{q, a, other, child, orphan}));
  EXPECT_EQ(depths(v), (std::vector<int64_t>{0, 1, 0, 1, 0}));
  EXPECT_EQ(json::dump(v["thoughts"][1]),
            R"({"answers":")" + q + R"(","beneath":")" + other +
                R"(","created_at":13,"depth":1,"id":")" + a +
                R"(","kind":"thought","state":"open","text":"The coast road"})");
  EXPECT_EQ(json::dump(v["thoughts"][2]),
            R"({"addressed":true,"created_at":11,"depth":0,"id":")" + other +
                R"(","kind":"thought","rationale":"why not","state":"open","text":"an aside"})");
  EXPECT_EQ(v["thoughts"][0]["in_progress"], true);
  EXPECT_EQ(v["thoughts"][4]["beneath"], "t9");
}

TEST_F(ReadContextTest, BranchReadsOneSubtreeWithoutTheHeader) {
  exec("UPDATE contexts SET description = 'about roads' WHERE id = ?1", {ctx_});
  std::string root = thought("root", 1);
  std::string mid = thought("mid", 2, root);
  std::string deep = thought("deep", 3, mid);
  std::string deeper = thought("deeper", 4, deep);
  // These two thoughts stand right after the branch in thread order, one as a sibling of its
  // ancestor and one as a new root. Neither may be read as part of the branch.
  thought("sibling of mid", 5, root);
  thought("next root", 6);
  json::Value v = read(R"(,"branch":")" + deep + "\"");
  EXPECT_EQ(ids(v), (std::vector<std::string>{deep, deeper}));
  // Depth is still counted from the root of the thread, not from the branch: root is 0, mid is 1,
  // so deep starts at 2. The total, in contrast, counts only the two thoughts of the branch.
  EXPECT_EQ(depths(v), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(v["thoughts_total"], 2);
  EXPECT_EQ(v["branch"], deep);
  EXPECT_FALSE(v.contains("description"));
}

TEST_F(ReadContextTest, ACursorWithAColonReadsAWindow) {
  many(3);
  // The colon alone selects the window, since no window argument is given. The position is a time
  // and an id and is itself excluded: reading newest first from 1002:t1002 leaves t1000 and t1001,
  // with nothing older to follow.
  json::Value v = read(R"(,"cursor":"1002:t1002")");
  EXPECT_EQ(v["mode"], "window");
  EXPECT_EQ(ids(v), (std::vector<std::string>{"t1000", "t1001"}));
  EXPECT_FALSE(v["has_more"].get<bool>());
}

TEST_F(ReadContextTest, OldestWindowsContinueWithTheirCursor) {
  exec("UPDATE contexts SET current_state = 'moving' WHERE id = ?1", {ctx_});
  // A window holds 20 threads unless told otherwise, and each of these thoughts is a thread of its
  // own, so 45 come as 20, 20 and 5. The first window ends at t1019, and that becomes its cursor.
  many(45);
  json::Value first = read(R"(,"order":"oldest")");
  EXPECT_EQ(first["mode"], "window");
  EXPECT_EQ(first["threads"], 20);
  EXPECT_EQ(first["thoughts"][0]["id"], "t1000");
  EXPECT_EQ(first["current_state"], "moving");
  EXPECT_EQ(first["next_cursor"], "1019:t1019");
  EXPECT_TRUE(first["has_more"].get<bool>());
  json::Value second = read(R"(,"order":"oldest","cursor":"1019:t1019")");
  EXPECT_EQ(second["thoughts"][0]["id"], "t1020");
  // As with pages, the header comes only with the first window and is dropped once a cursor is
  // given.
  EXPECT_FALSE(second.contains("current_state"));
  json::Value third =
      read(R"(,"order":"oldest","cursor":")" + second["next_cursor"].get<std::string>() + "\"");
  EXPECT_EQ(third["threads"], 5);
  EXPECT_FALSE(third["has_more"].get<bool>());
  EXPECT_TRUE(third["next_cursor"].is_null());
  EXPECT_EQ(third["thoughts_total"], 45);
  // Newest first is the default: the newest twenty, in creation order.
  json::Value newest = read(R"(,"limit":3,"since":0)");
  EXPECT_EQ(ids(newest), (std::vector<std::string>{"t1042", "t1043", "t1044"}));
  // Reading goes backwards in time, so the cursor names the oldest root shown, t1042, although the
  // thoughts themselves are listed oldest first.
  EXPECT_EQ(newest["next_cursor"], "1042:t1042");
  EXPECT_EQ(newest["order"], "newest");
  // Zero counts as a given time: it is enough to ask for a window and is repeated in the reply.
  EXPECT_EQ(newest["since"], 0);
}

TEST_F(ReadContextTest, FiltersMarkMatchesAndOnlyMatchesKeepsTheirAncestors) {
  std::string plain = thought("plain root", 1);
  std::string q = thought("open question?", 2, plain, "question");
  thought("unrelated", 3);
  thought("answered?", 4, std::nullopt, "question", "resolved");

  // A part set to false selects nothing but is still repeated in the reply. Only the open question
  // matches; its root comes along as its ancestor, without the mark.
  json::Value marked = read(R"(,"filter":{"questions":"open","insights":false})");
  EXPECT_EQ(json::dump(marked["filter"]), R"({"insights":false,"questions":"open"})");
  EXPECT_EQ(marked["matches"], 1);
  EXPECT_EQ(marked["only_matches"], false);
  EXPECT_EQ(ids(marked), (std::vector<std::string>{plain, q}));  // the stream's filtered page
  EXPECT_FALSE(marked["thoughts"][0].contains("match"));
  EXPECT_EQ(marked["thoughts"][1]["match"], true);

  json::Value only = read(R"(,"filter":{"questions":"open"},"only_matches":true)");
  EXPECT_EQ(ids(only), (std::vector<std::string>{plain, q}));
  EXPECT_EQ(only["only_matches"], true);

  // `levels` alone is not a filter that thoughts can match, so nothing is marked or counted and
  // the three roots all come back as threads.
  json::Value levels = read(R"(,"filter":{"levels":"top"})");
  EXPECT_FALSE(levels.contains("filter"));
  EXPECT_FALSE(levels.contains("matches"));
  EXPECT_FALSE(levels.contains("only_matches"));
  EXPECT_EQ(levels["threads"], 3);
}

TEST_F(ReadContextTest, OnlyMatchesOnAPageWithoutMatchesStillOffersTheWayOn) {
  // The stream chooses a root when anything beneath it matches; a question that also answers
  // its own sub-thought sits in a loop of the thread order, so its root's page shows nothing.
  std::string old_root = thought("old root", 1);
  std::string old_q = thought("Old question?", 2, old_root, "question");
  exec("BEGIN");
  for (int i = 0; i < 5; ++i) {
    // Roots fall at 10, 13, 16, 19 and 22, each followed by its question one later and the thought
    // below it two later. The question answers the thought stored beneath it, so each of the two
    // hangs from the other and neither is reached from the root.
    int64_t at = 10 + 3 * i;
    std::string root = thought("root " + std::to_string(i), at);
    std::string q = thought("looped question?", at + 1, root, "question");
    std::string below = thought("below it", at + 2, q);
    answers(q, below, at);
  }
  exec("COMMIT");
  const std::string args = R"(,"filter":{"questions":"open"},"only_matches":true,"limit":2)";
  json::Value page = read(args);
  EXPECT_TRUE(page["thoughts"].empty());
  EXPECT_EQ(page["threads"], 0);
  ASSERT_TRUE(page["has_more"].get<bool>()) << json::dump(page);
  EXPECT_EQ(page["next_cursor"], "19:t19");  // the older of the page's two roots, 19 and 22
  // Following the cursors reaches the old question instead of stopping at the empty page.
  std::vector<std::string> seen;
  // With two roots a window, the next ones take 16 and 13, then 10 and 1, where the old question
  // is found. The guard stops a cursor that does not advance from looping forever.
  for (int guard = 0; guard < 10 && page["has_more"].get<bool>(); ++guard) {
    page = read(args + R"(,"cursor":")" + page["next_cursor"].get<std::string>() + "\"");
    for (const std::string& id : ids(page)) seen.push_back(id);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{old_root, old_q}));
  EXPECT_FALSE(page["has_more"].get<bool>());
  // The same with the oldest first: the empty pages come last and end the reading.
  json::Value oldest = read(args + R"(,"order":"oldest")");
  EXPECT_EQ(ids(oldest), (std::vector<std::string>{old_root, old_q}));
  // The limit allows two roots, but the cursor stands at the last one actually shown, t1.
  EXPECT_EQ(oldest["next_cursor"], "1:" + old_root);
}

TEST_F(ReadContextTest, AFirstThreadOverTheBudgetComesAloneAndTheRestWaits) {
  thought("older", 1);
  std::string big = thought(std::string(70'000, 'a'), 2);
  // Body and rationale come to 130,000 characters together, more than a window's budget. The
  // newest thread is still given, whole and alone, so that reading can move on.
  exec("UPDATE entries SET rationale = ?2 WHERE id = ?1", {big, std::string(60'000, 'b')});
  json::Value v = read(R"(,"order":"newest")");
  EXPECT_EQ(ids(v), (std::vector<std::string>{big}));
  EXPECT_EQ(v["threads"], 1);
  // The older thread is held back for size and not for the limit, and is counted here. The cursor
  // stands at the large thread, so the next window begins with t1.
  EXPECT_EQ(v["threads_not_shown_for_size"], 1);
  EXPECT_TRUE(v["has_more"].get<bool>());
  EXPECT_EQ(v["next_cursor"], "2:" + big);
  EXPECT_EQ(ids(read(R"(,"cursor":"2:)" + big + "\"")), (std::vector<std::string>{"t1"}));
}

TEST_F(ReadContextTest, WindowArgumentRules) {
  // No thoughts exist in this test, so the first case also shows that a forbidden combination is
  // refused before the branch is looked up. A window allows at most 100 threads where a page
  // allows 150 thoughts. `levels` does not count as a filter for `only_matches`, equal bounds are
  // refused, and "x:y" is taken for a window position because of its colon.
  const std::pair<std::string, std::string> cases[] = {
      {R"(,"branch":"t1","filter":{"facts":true})",
       "invalid input: `branch` cannot be combined with `filter`, `order`, `since`, `until` or "
       "`only_matches`"},
      {R"(,"cursor":"20","order":"oldest")",
       "invalid input: `cursor` is a whole-context page number; with a window argument use the "
       "next_cursor of a window"},
      {R"(,"filter":{"color":"red"})",
       "invalid input: `filter` has no part `color` (it takes: questions, actions, insights, "
       "facts, stray, notebooks, levels)"},
      {R"(,"filter":{"questions":"closed"})",
       "invalid input: invalid `filter`: unknown variant `closed`, expected one of `open`, "
       "`in_progress`, `answered`"},
      {R"(,"filter":{"facts":"yes"})",
       "invalid input: invalid `filter`: invalid type: string \"yes\", expected a boolean"},
      {R"(,"filter":["questions"])", "invalid input: `filter` must be an object"},
      {R"(,"filter":{"questions":"open"},"only_matches":"yes")",
       "invalid input: `only_matches` must be true or false"},
      {R"(,"only_matches":true,"filter":{"levels":"top"})",
       "invalid input: `only_matches` needs a `filter`"},
      {R"(,"order":"Newest")", R"(invalid input: `order` is "newest" (the default) or "oldest")"},
      {R"(,"order":"oldest","limit":101)",
       "invalid input: `limit` must be a whole number from 1 to 100"},
      {R"(,"since":-1)",
       "invalid input: `since` must be milliseconds since the epoch or UTC text like 2026-12-01 "
       "or 2026-12-01T09:30:00Z"},
      {R"(,"until":"2026-12-01T24:00")",
       "invalid input: `until` must be milliseconds since the epoch or UTC text like 2026-12-01 "
       "or 2026-12-01T09:30:00Z"},
      {R"(,"since":5,"until":5)", "invalid input: `since` must be earlier than `until`"},
      {R"(,"cursor":"x:y")", "invalid input: not a position in a stream: x:y"},
  };
  for (const auto& [more, message] : cases) EXPECT_EQ(refusal(more), message) << more;
}

TEST(UtcTextTest, ReadsDatesAndTimesAsClientsWriteThem) {
  // Midnight UTC on 2026-12-01 in milliseconds. The cases below add to it: 09:30 is 34,200
  // seconds, so 34'200'000.
  constexpr int64_t kDec1 = 1'796'083'200'000;
  // A day up to 31 is accepted in any month and rolls over: February 2026 has 28 days, so the 31st
  // becomes 3 March. Day 32, month 13, hour 24 and minute 60 are refused, as is a time before
  // 1970. A fraction is kept to the millisecond, so .5 adds 500 and .12345 adds 123.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2026-12-01", kDec1},
      {" 2026-12-01z ", kDec1},
      {"2026-12-01T09:30:00Z", kDec1 + 34'200'000},
      {"2026-12-01t09:30", kDec1 + 34'200'000},
      {"2026-12-01 09:30:00.5", kDec1 + 34'200'500},
      {"2026-12-01 09:30:00.12345", kDec1 + 34'200'123},
      {"2026-02-31", 1'772'496'000'000},  // 2026-03-03
      {"1970-01-01", 0},
      {"2024-02-29T23:59:59", 1'709'251'199'000},
      {"2026-12-01T24:00", std::nullopt},
      {"2026-12-01T09:60", std::nullopt},
      {"2026-12-01T09", std::nullopt},
      {"2026-12-01T09:30:00.", std::nullopt},
      {"2026-12-01T09:30:00.5x", std::nullopt},
      {"1969-12-31", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-32", std::nullopt},
      {"2026-12", std::nullopt},
      {"2026-+1-01", std::nullopt},
      {"", std::nullopt},
      {"2026-12-01T", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(mcp::parse_utc_text(text), want) << text;
}

}  // namespace
}  // namespace qm::services::testing
