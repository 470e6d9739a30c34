// The tutorial's example: whom a vault belongs to, the refusals before anything is written, the
// seed as the window reads it back through the commands, its dates, and a seed that fails half
// way.
#include "services/tutorial/tutorial_seed.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/conversion/ai_permission.h"
#include "services/mcp/client_registry.h"
#include "services/tutorial/vault_environment.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::test {
namespace {

using services::VaultEnvironment;

// Reads the seeded vault mostly through the commands and goes to SQL for what they do not show.
// The tests call prepare_tutorial_vault directly, most of them through seed().
class TutorialSeedTest : public AppTest {
 protected:
  VaultEnvironment environment() {
    auto r = services::vault_environment(store());
    EXPECT_TRUE(r.ok()) << r.error().message();
    // Empty merely fills in for a value after the failure above is recorded.
    return r.ok() ? r.value() : VaultEnvironment::Empty;
  }
  std::optional<std::string> meta(const char* key) {
    // The count separates a missing key, answered with nullopt, from a key that is there.
    if (scalar("SELECT COUNT(*) FROM app_meta WHERE key = ?1", {std::string(key)}) == 0) {
      return std::nullopt;
    }
    return text("SELECT value FROM app_meta WHERE key = ?1", {std::string(key)});
  }
  int64_t change_rows() { return scalar("SELECT COUNT(*) FROM change_log"); }

  // The seed of an empty vault; answers the context to open.
  std::string seed() {
    // The result has two layers: an error, or an optional context id. Seeding an empty vault must
    // fill the optional; a vault that is already seeded leaves it empty.
    auto r = services::prepare_tutorial_vault(store());
    EXPECT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r.ok() && r.value().has_value());
    return r.ok() && r.value() ? *r.value() : std::string();
  }

  // Context title -> id, through the context list.
  std::map<std::string, std::string> contexts() {
    // Keyed by title, so two contexts with one title would collapse into a single entry; a size
    // check on the map also shows that the titles differ.
    std::map<std::string, std::string> out;
    for (const json::Value& c : value_of("context_list", R"({"filter":{}})")) {
      out[c["title"].get<std::string>()] = c["id"].get<std::string>();
    }
    return out;
  }
  json::Value thoughts(const std::string& context_id) {
    return value_of("entry_list", R"({"context_id":")" + context_id + R"("})");
  }
  // The pointer leads into the list passed in, so keep that list in a variable for as long as the
  // pointer is used. Null means that no body matches exactly.
  static const json::Value* find_body(const json::Value& list, const std::string& body) {
    for (const json::Value& e : list) {
      if (e["body"] == body) return &e;
    }
    return nullptr;
  }
};

TEST_F(TutorialSeedTest, TheMarkerAndTheSixTablesTellWhomAVaultBelongsTo) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    VaultEnvironment expected;
  };
  // The marker is compared exactly, so a capital letter makes it no marker at all. With the
  // marker, only seed version 3 counts as seeded: version 2, or none, is unfinished. Without it
  // the seed version is ignored, and a single row of work, even a deleted one, makes the vault the
  // user's own.
  const Case cases[] = {
      {"a new vault", {}, VaultEnvironment::Empty},
      {"the word with a capital letter",
       {"INSERT INTO app_meta(key, value) VALUES ('environment', 'Tutorial')"},
       VaultEnvironment::Empty},
      {"the marker alone",
       {"INSERT INTO app_meta(key, value) VALUES ('environment', 'tutorial')"},
       VaultEnvironment::Unfinished},
      {"seeded by another version",
       {"INSERT INTO app_meta(key, value) VALUES ('environment', 'tutorial')",
        "INSERT INTO app_meta(key, value) VALUES ('tutorial_seed', '2')"},
       VaultEnvironment::Unfinished},
      {"seeded",
       {"INSERT INTO app_meta(key, value) VALUES ('environment', 'tutorial')",
        "INSERT INTO app_meta(key, value) VALUES ('tutorial_seed', '3')"},
       VaultEnvironment::Seeded},
      {"a seed version without the marker",
       {"INSERT INTO app_meta(key, value) VALUES ('tutorial_seed', '3')"},
       VaultEnvironment::Empty},
      {"only a deleted context",
       {"INSERT INTO contexts(id, title, last_active_at, created_at, updated_at, deleted_at) "
        "VALUES ('c1', 'Gone', 0, 0, 0, 5)"},
       VaultEnvironment::OwnWork},
      {"only a capture",
       {"INSERT INTO captures(id, raw_text, created_at, updated_at) VALUES ('k1', 'x', 0, 0)"},
       VaultEnvironment::OwnWork},
  };
  for (const Case& c : cases) {
    // All cases share one vault, so everything a setup can insert is removed first. A case that
    // fills another table needs its own DELETE here.
    exec("DELETE FROM app_meta WHERE key IN ('environment', 'tutorial_seed')");
    exec("DELETE FROM contexts");
    exec("DELETE FROM captures");
    for (const std::string& sql : c.setup) exec(sql);
    EXPECT_EQ(environment(), c.expected) << c.name;
    auto tutorial = services::is_tutorial_vault(store());
    ASSERT_TRUE(tutorial.ok());
    // An unfinished tutorial is still a tutorial vault; it is just not ready.
    EXPECT_EQ(tutorial.value(),
              c.expected == VaultEnvironment::Seeded || c.expected == VaultEnvironment::Unfinished)
        << c.name;
    // Fresh means empty and nothing else: an unfinished seed does not count as fresh.
    EXPECT_EQ(value_of("app_environment")["fresh"], c.expected == VaultEnvironment::Empty)
        << c.name;
  }
}

// The two refusals have different messages because the remedies differ: own work must be left
// alone, while an unfinished tutorial can be reset.
TEST_F(TutorialSeedTest, OwnWorkAndAnUnfinishedSeedAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* setup;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT INTO contexts(id, title, last_active_at, created_at, updated_at, deleted_at) "
       "VALUES ('c1', 'Everything deleted', 0, 0, 0, 5)",
       "invalid input: this database holds your own work; it is not the tutorial's and nothing "
       "was written to it"},
      {"INSERT INTO app_meta(key, value) VALUES ('environment', 'tutorial')",
       "invalid input: the tutorial was not finished being set up; it has to be reset"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM app_meta WHERE key = 'environment'");
    // Without this the context of the first case would still be there in the second.
    exec("DELETE FROM contexts");
    exec(c.setup);
    // The snapshots are taken after the setup, so they measure the refused call alone.
    const int64_t changes = change_rows();
    const int64_t contexts = scalar("SELECT COUNT(*) FROM contexts");
    // Nothing in the first case and "tutorial" in the second; a refusal must neither add the
    // marker nor remove it.
    const std::optional<std::string> env = meta("environment");
    auto r = services::prepare_tutorial_vault(store());
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(change_rows(), changes) << c.message;
    EXPECT_EQ(meta("environment"), env) << c.message;
    // A seed version written here would make the unfinished vault pass for a seeded one.
    EXPECT_FALSE(meta("tutorial_seed")) << c.message;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM contexts"), contexts) << c.message;
  }
}

TEST_F(TutorialSeedTest, TheSeedWritesTheExampleWorkspace) {
  const std::string opened = seed();
  EXPECT_EQ(meta("environment"), "tutorial");
  EXPECT_EQ(meta("tutorial_seed"), "3");
  EXPECT_EQ(environment(), VaultEnvironment::Seeded);
  // Zero stands for no override.
  EXPECT_EQ(store().shared->clock_override.load(), 0) << "back on the system clock";
  EXPECT_FALSE(value_of("app_environment")["fresh"].get<bool>());

  auto ids = contexts();
  // Must come before the lookups: operator[] on the map adds an empty id for a missing title
  // instead of failing.
  ASSERT_EQ(ids.size(), 3u);
  const std::string app = ids["Build a desktop app"];
  const std::string ml = ids["Learn machine learning"];
  const std::string trip = ids["Plan a weekend trip"];
  // The seed answers the context that is to be opened first.
  EXPECT_EQ(opened, app);
  json::Value folders = value_of("folder_list");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Development");
  EXPECT_EQ(text("SELECT folder_id FROM contexts WHERE id = ?1", {app}),
            folders[0]["id"].get<std::string>());
  EXPECT_FALSE(text("SELECT folder_id FROM contexts WHERE id = ?1", {ml}));

  // Thoughts, their threads and marks.
  json::Value app_thoughts = thoughts(app);
  json::Value ml_thoughts = thoughts(ml);
  EXPECT_EQ(app_thoughts.size(), 23u);
  EXPECT_EQ(ml_thoughts.size(), 10u);
  EXPECT_EQ(thoughts(trip).size(), 11u);
  // These point into app_thoughts, which therefore has to stay alive and unchanged down to the
  // last use.
  const json::Value* a1 = find_body(app_thoughts, "Build the add-book form");
  const json::Value* q2 = find_body(app_thoughts, "Should books be grouped by shelf or by tag?");
  const json::Value* q3 =
      find_body(app_thoughts, "Is syncing between two computers needed at all?");
  const json::Value* t6 = find_body(app_thoughts, "A dark theme can wait until the list works.");
  const json::Value* social = find_body(app_thoughts, "Share the reading list on social media.");
  // Stops the test before a null pointer is dereferenced.
  ASSERT_TRUE(a1 && q2 && q3 && t6 && social);
  EXPECT_EQ((*a1)["kind"], "action");
  EXPECT_TRUE((*a1)["in_progress"].get<bool>());
  EXPECT_EQ((*q2)["kind"], "question");
  EXPECT_EQ((*q2)["state"], "open");
  EXPECT_TRUE((*q3)["in_progress"].get<bool>());
  EXPECT_TRUE((*t6)["considered"].get<bool>());
  EXPECT_EQ((*social)["state"], "dropped");
  // Two thoughts hang directly beneath the form action.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) FROM entries WHERE parent_id = ?1", {(*a1)["id"].get<std::string>()}),
      2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND kind = 'action' AND "
                   "state = 'resolved'",
                   {app}),
            2);

  struct Mark {
    const json::Value* list;
    const char* body;
    int64_t start, end;
    const char* color;
  };
  // The offsets count from 0 and the end is exclusive. In the first body, 9 skips "Plotting " and
  // 34 - 9 = 25 is the length of "both loss curves together". In the second, 36 to 68 covers the
  // 32 characters of "search matters more than folders" without the full stop.
  const Mark marks[] = {
      {&ml_thoughts,
       "Plotting both loss curves together shows problems that a single accuracy number hides.", 9,
       34, "yellow"},
      {&app_thoughts, "Sketching the screen showed me that search matters more than folders.", 36,
       68, "green"},
  };
  for (const Mark& m : marks) {
    const json::Value* e = find_body(*m.list, m.body);
    ASSERT_TRUE(e) << m.body;
    EXPECT_EQ((*e)["kind"], "insight");
    const std::string id = (*e)["id"].get<std::string>();
    // With exactly one highlight, the unfiltered reads below cannot pick the wrong row.
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM highlights WHERE entry_id = ?1", {id}), 1) << m.body;
    EXPECT_EQ(scalar("SELECT start_offset FROM highlights WHERE entry_id = ?1", {id}), m.start);
    EXPECT_EQ(scalar("SELECT end_offset FROM highlights WHERE entry_id = ?1", {id}), m.end);
    EXPECT_EQ(text("SELECT color FROM highlights WHERE entry_id = ?1", {id}), m.color);
  }
  // The answers are the only links besides the notebooks' linked thoughts.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links WHERE relation = 'answers'"), 4);
  // Together with the count above, this rules out links of other relations in the links table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links WHERE relation <> 'answers'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM checkpoints"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM refs"), 0);

  // The Inbox: five tasks at the top, two beneath, one starred, one done.
  json::Value inbox = value_of("capture_list", R"({"filter":{"state":"inbox"}})");
  // Five top tasks and two subtasks; the finished one is still in the Inbox and is counted too.
  ASSERT_EQ(inbox.size(), 7u);
  int top = 0, starred = 0, done = 0;
  for (const json::Value& item : inbox) {
    // The list wraps each task in an item, with its own fields under "capture".
    const json::Value& c = item["capture"];
    EXPECT_EQ(c["source"], "hotkey");
    EXPECT_TRUE(c["during_context_id"].is_null());
    if (c["parent_id"].is_null()) ++top;
    if (c["priority"].get<bool>()) ++starred;
    if (!c["done_at"].is_null()) {
      ++done;
      EXPECT_EQ(c["raw_text"], "Find last year's receipts");
    }
  }
  EXPECT_EQ(top, 5);
  EXPECT_EQ(starred, 1);
  EXPECT_EQ(done, 1);

  // Notebooks, their notes and linked thoughts, and which are in Knowledge.
  struct Book {
    const char* title;
    size_t notes;
    size_t thoughts;
    bool in_knowledge;
  };
  // Title, number of notes, number of linked thoughts, and whether it is in Knowledge.
  const Book books[] = {
      {"Overfitting, in my own words", 4, 3, true},
      {"Desktop app: design and how to ship it", 3, 3, true},
      {"Coast weekend", 2, 1, false},
  };
  json::Value listed = value_of("exploration_list");
  ASSERT_EQ(listed.size(), 3u);
  for (const Book& b : books) {
    // Found by title, so the order of the list does not matter.
    const json::Value* row = nullptr;
    for (const json::Value& n : listed) {
      if (n["title"] == b.title) row = &n;
    }
    ASSERT_TRUE(row) << b.title;
    EXPECT_EQ((*row)["in_knowledge"], b.in_knowledge) << b.title;
    // The list row supplies the id and the Knowledge flag; the notes and linked thoughts are read
    // from the notebook itself.
    json::Value book =
        value_of("exploration_get", R"({"id":")" + (*row)["id"].get<std::string>() + R"("})");
    EXPECT_EQ(book["notes"].size(), b.notes) << b.title;
    EXPECT_EQ(book["thoughts"].size(), b.thoughts) << b.title;
    for (const json::Value& n : book["notes"]) {
      EXPECT_FALSE(n["body"].get<std::string>().empty()) << b.title;
    }
  }
  // Joins each note to its parent, so it counts the notes nested directly under "What helps".
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_notes n JOIN exploration_notes p ON "
                   "p.id = n.parent_id WHERE p.title = 'What helps'"),
            2);

  // AI for the app alone, the example client, and its proposal waiting for review.
  for (const auto& [title, id] : ids) {
    // Scoped to one turn of the loop, so the lock is released before the service calls that
    // follow.
    store::ReadLock lock(store());
    auto setting = services::read_context_ai_setting(lock.conn(), id);
    ASSERT_TRUE(setting.ok()) << setting.error().message();
    // The equality checks both directions: on for the app, off for the other two.
    EXPECT_EQ(setting->enabled, id == app) << title;
  }
  auto clients = services::mcp::list_ai_clients(store());
  ASSERT_TRUE(clients.ok());
  ASSERT_EQ(clients->size(), 1u);
  EXPECT_EQ(clients->front().name, "Example assistant");
  EXPECT_TRUE(clients->front().may_propose);
  json::Value proposals =
      value_of("proposal_list", R"({"context_id":")" + app + R"(","include_archived":false})");
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0]["title"], "Release checklist for the app");
  EXPECT_EQ(proposals[0]["sections"], 4);
  // There is no WHERE because a single proposal is expected; its origin must name the client
  // listed above by id.
  EXPECT_EQ(text("SELECT origin_identity FROM exploration_generations"),
            "mcp:" + clients->front().id)
      << "the proposal is the client's own";
}

// The seed dates its rows relative to its own start, so ages are measured from a reading taken
// just before it.
TEST_F(TutorialSeedTest, TheExampleIsSpreadOverTheLastThreeDays) {
  const int64_t before = store::now_ms();
  seed();
  const int64_t hour = 3'600'000;
  // Every time column the seed filled lies between 74 hours and one minute before it began.
  const char* newest[] = {
      "SELECT MAX(updated_at) FROM contexts",          "SELECT MAX(updated_at) FROM entries",
      "SELECT MAX(updated_at) FROM captures",          "SELECT MAX(updated_at) FROM explorations",
      "SELECT MAX(updated_at) FROM exploration_notes", "SELECT MAX(at) FROM change_log"};
  for (const char* sql : newest) {
    // The 1 ms leaves room for the clock to tick between the two readings.
    EXPECT_LE(scalar(sql), before - 60'000 + 1) << sql;  // `now` is read after `before`
  }
  for (const char* sql : {"SELECT MIN(created_at) FROM folders",
                          "SELECT MIN(created_at) FROM "
                          "contexts"}) {
    // The lower bound shows that the example really starts in the fourth day back, the upper one
    // that it goes no further than 74 hours.
    const int64_t age = before - scalar(sql);
    EXPECT_GT(age, 73 * hour) << sql;
    EXPECT_LT(age, 74 * hour) << sql;
  }
  // The jumps: the first thought of the trip about 45 hours ago, the captures about 3.
  auto age_of = [&](const std::string& sql) { return (before - scalar(sql)) / 60'000; };
  const int64_t trip_minutes = age_of(
      "SELECT MIN(e.created_at) FROM entries e JOIN contexts c ON c.id = e.context_id "
      "WHERE c.title = 'Plan a weekend trip'");
  EXPECT_GE(trip_minutes, 44 * 60);
  EXPECT_LE(trip_minutes, 45 * 60);
  const int64_t capture_minutes = age_of("SELECT MIN(created_at) FROM captures");
  // Between 170 and 180 minutes, which leaves ten for the captures to follow one another.
  EXPECT_GE(capture_minutes, 2 * 60 + 50);
  EXPECT_LE(capture_minutes, 3 * 60);
  // The app's AI switch and the client share the hour-ago time; the proposal comes a step later.
  const int64_t client_at = scalar("SELECT created_at FROM ai_clients");
  EXPECT_EQ(scalar("SELECT MAX(updated_at) FROM context_ai_policy"), client_at);
  // The step is 180,000 ms, which is three minutes.
  EXPECT_EQ(scalar("SELECT created_at FROM exploration_generations") - client_at, 180'000);
}

// Preparing is repeatable: the second call succeeds but has no context to open, so its optional is
// empty.
TEST_F(TutorialSeedTest, PreparingASeededVaultWritesNothing) {
  seed();
  const int64_t changes = change_rows();
  auto again = services::prepare_tutorial_vault(store());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_FALSE(again.value());
  // An unchanged change log shows that nothing was recorded, not merely that the number of
  // contexts stayed the same.
  EXPECT_EQ(change_rows(), changes);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contexts"), 3);
}

TEST_F(TutorialSeedTest, ASeedThatFailsLeavesTheVaultUnfinishedOnTheSystemClock) {
  // The trigger makes the first insert into captures fail. The contexts are written before that
  // point, so the seed breaks off half way rather than at the start.
  exec(
      "CREATE TRIGGER no_captures BEFORE INSERT ON captures BEGIN SELECT RAISE(ABORT, 'the "
      "disk is full'); END");
  auto r = services::prepare_tutorial_vault(store());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "database error: the disk is full");
  // The seed back-dates its writes through this override, so it has to be cleared on the failing
  // path as well.
  EXPECT_EQ(store().shared->clock_override.load(), 0);
  // The marker is already written while the finished version is not, and that is how a broken seed
  // is recognised later.
  EXPECT_EQ(environment(), VaultEnvironment::Unfinished);
  // The seed is therefore not a single transaction that rolls back as a whole.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contexts"), 3) << "what was written before stays";
  const int64_t t = store::store_now(store());
  // The example's times lie at least a minute back, so an override left in place would miss this
  // one-second limit by far.
  EXPECT_LE(store::now_ms() - t, 1'000) << "later writes are not back-dated";
}

}  // namespace
}  // namespace qm::test
