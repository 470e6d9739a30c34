// list_contexts and search: what a client sees of its shared contexts, the four hit groups and
// their bounds, and the argument rules.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "mcp/mcp_fixture.h"
#include "services/entries/entry_move.h"

namespace qm::services::testing {
namespace {

// Checks what list_contexts and search show a client, by comparing their JSON, their error
// messages and the subjects each call concerned. A test first builds contexts, entries, notebooks
// and notes in the store, then calls a tool through ok() or refused(). Sharing is changed by
// excluding, archiving or switching off a context, and the next call has to reflect it.
// last_subjects_ belongs to the latest call, so it has to be compared before another one is made.
class ContextToolsTest : public McpTest {
 protected:
  // "w0 w1 ... w{n-1}", with punctuation between some words that must not count as words.
  static std::string words(int n) {
    std::string out;
    // words(4) gives " -- w0 w1 w2 -- w3": four words, but six pieces for a counter that merely
    // splits at spaces.
    for (int i = 0; i < n; ++i) out += (i % 3 == 0 ? " -- w" : " w") + std::to_string(i);
    return out;
  }
};

TEST_F(ContextToolsTest, ListsSharedContextsNewestFirstAsSummaries) {
  std::string a = shared_context("Alpha");
  std::string b = shared_context("Beta");
  shared_context("Switched off", false);
  std::string gone = shared_context("Archived");
  archive(gone);
  std::string left_out = shared_context("Left out");
  exclude(left_out);
  exec("INSERT INTO folders(id, name, created_at, updated_at) VALUES ('f1', 'Work', 1, 1)");
  add(a, EntryKind::Thought, "kept");
  Entry moved = add(a, EntryKind::Thought, "moved away");
  // Set by hand, so Alpha keeps a row that points to Beta. Of Alpha's three entries only "kept" is
  // neither moved nor deleted, hence the count of 1 in the summary.
  exec("UPDATE entries SET moved_to = ?2 WHERE id = ?1", {moved.id, b});
  Entry deleted = add(a, EntryKind::Thought, "deleted");
  exec("UPDATE entries SET deleted_at = 5 WHERE id = ?1", {deleted.id});
  // The late last_active_at puts Alpha ahead of Beta, although Beta was created after it. The
  // description starts with a blank line to show that the summary takes the first line with text,
  // trimmed.
  exec(
      "UPDATE contexts SET folder_id = 'f1', description = ?2, finished = 'completed', "
      "last_active_at = 9000000 WHERE id = ?1",
      {a, "\n  first line  \nsecond line"});

  // list_contexts lets an unknown argument pass, whereas search refuses one.
  json::Value v = ok("list_contexts", R"({"anything":1})");
  ASSERT_EQ(v["contexts"].size(), 2u);
  // Comparing the whole dump pins the set of fields as well as their values: a field added to the
  // summary fails here.
  EXPECT_EQ(json::dump(v["contexts"][0]),
            R"({"current_state":"","description":"first line","finished":"completed",)"
            R"("folder":"Work","id":")" +
                a + R"(","last_active_at":9000000,"next_action":"","thoughts":1,"title":"Alpha"})");
  EXPECT_EQ(v["contexts"][1]["id"], b);
  EXPECT_TRUE(v["contexts"][1]["finished"].is_null());
  EXPECT_TRUE(v["contexts"][1]["folder"].is_null());
  // The subjects are the listed contexts, in the order of the answer; the unshared ones leave no
  // trace.
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{a, b}));
}

TEST_F(ContextToolsTest, NothingSharedAnswersEmptyListsEvenWhereNotebooksMatch) {
  // Title and note both match the query below, but no context is shared, so the match must not
  // surface.
  std::string nb = notebook("Harbour plans");
  note(nb, "Harbour", "harbour words");
  EXPECT_EQ(json::dump(ok("list_contexts")), R"({"contexts":[]})");
  EXPECT_EQ(json::dump(ok("search", R"({"query":"harbour"})")), R"({"hits":[]})");
  EXPECT_TRUE(last_subjects_.empty());
}

TEST_F(ContextToolsTest, SearchGivesFourGroupsEachBoundByTheLimit) {
  std::string c = shared_context("Ocean base");
  std::string nb = notebook("Ocean notebook");
  feed(nb, c);
  // With the base context and notebook this makes 11 matching contexts, 10 thoughts, 10 notes and
  // 11 notebooks, so every group has more than the limit of 3 used below.
  for (int i = 0; i < 10; ++i) {
    shared_context("Ocean " + std::to_string(i));
    add(c, EntryKind::Fact, "ocean fact " + std::to_string(i));
    note(nb, "Ocean note " + std::to_string(i), "text");
    feed(notebook("Ocean book " + std::to_string(i)), c);
  }
  // Each of those notebooks needs a note to be visible at all.
  exec(
      "INSERT INTO exploration_notes(id, exploration_id, title, body, position, created_at, "
      "updated_at) SELECT 'n-' || id, id, 'x', 'y', 0, 1, 1 FROM explorations WHERE title LIKE "
      "'Ocean book%'");

  json::Value v = ok("search", R"({"query":"ocean","limit":3})");
  std::vector<std::string> types = strings(v["hits"], "type");
  // The limit holds for each group, not for the whole answer: 4 groups of 3 make 12 hits, in this
  // fixed order of groups.
  EXPECT_EQ(types, (std::vector<std::string>{"context", "context", "context", "thought", "thought",
                                             "thought", "note", "note", "note", "notebook",
                                             "notebook", "notebook"}));
  // With three hits to a group, index 3 is the first thought, 6 the first note and 9 the first
  // notebook. A change of the limit moves all of them.
  const json::Value& thought = v["hits"][3];
  EXPECT_EQ(thought["context_id"], c);
  // Entries of any kind used here come back with the type "thought"; `kind` tells them apart.
  EXPECT_EQ(thought["kind"], "fact");
  EXPECT_EQ(thought["state"], "open");
  EXPECT_NE(thought["snippet"].get<std::string>().find("«ocean»"), std::string::npos);
  const json::Value& n = v["hits"][6];
  // A note has no context of its own: the ids are those of the contexts its notebook is tied to,
  // here just one.
  EXPECT_EQ(json::dump(n["context_ids"]), R"([")" + c + R"("])");
  EXPECT_EQ(n["notebook_id"], nb);
  // A notebook hit repeats its id as notebook_id, so callers can read that field from notes and
  // notebooks alike.
  EXPECT_EQ(v["hits"][9]["id"], v["hits"][9]["notebook_id"]);
  // An upper bound only, since several hits can concern the same subject, as a note and its
  // notebook do in the narrowed search further down.
  EXPECT_LE(last_subjects_.size(), 12u);
}

TEST_F(ContextToolsTest, MoreSharedContextsThanSqliteTakesParameters) {
  // Lowering the connection's limit on bound variables stands in for a client shared with more
  // contexts than SQLite's usual limit of 32,766.
  constexpr int kContexts = 40;
  std::vector<std::string> ids;
  for (int i = 0; i < kContexts; ++i) {
    ids.push_back(shared_context("Lantern " + std::to_string(i)));
    add(ids.back(), EntryKind::Thought, "lantern oil");
    // Times run from 100 to 139 in order of creation, so newest first is exactly `ids` reversed.
    exec("UPDATE contexts SET last_active_at = ?2 WHERE id = ?1", {ids.back(), int64_t{100 + i}});
  }
  sqlite3* db = store_->shared->writer.raw();
  // A statement with one parameter for each of the 40 contexts could not be prepared under a limit
  // of 8. The call returns the former limit, and it comes after the setup so that only the tool
  // calls run under the low one.
  const int before = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 8);

  json::Value listed = ok("list_contexts");
  std::vector<std::string> newest_first(ids.rbegin(), ids.rend());
  EXPECT_EQ(strings(listed["contexts"], "id"), newest_first);
  json::Value found = ok("search", R"({"query":"lantern","limit":20})");
  EXPECT_EQ(found["hits"].size(), 40u);  // twenty contexts, twenty thoughts
  // The limit stays with the connection until it is set again, so it is put back for whatever uses
  // the store next.
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, before);
}

TEST_F(ContextToolsTest, SearchNarrowedToAContextOrANotebook) {
  std::string a = shared_context("Garden");
  std::string b = shared_context("Kitchen");
  add(a, EntryKind::Thought, "tomato seedlings");
  add(b, EntryKind::Thought, "tomato soup");
  std::string nb_a = notebook("Tomato growing");
  feed(nb_a, a);
  note(nb_a, "Tomato care", "water daily");
  std::string nb_b = notebook("Tomato recipes");
  feed(nb_b, b);
  note(nb_b, "Tomato soup", "simmer");

  json::Value in_a = ok("search", R"({"query":"tomato","context_id":")" + a + R"("})");
  for (const json::Value& h : in_a["hits"]) {
    // Thoughts carry context_id; notes and notebooks don't and are placed by their notebook. No
    // context hit can occur, as neither title contains "tomato".
    std::string where = h.contains("context_id") ? h["context_id"].get<std::string>()
                                                 : h["notebook_id"].get<std::string>();
    EXPECT_TRUE(where == a || where == nb_a) << json::dump(h);
  }
  EXPECT_EQ(in_a["hits"].size(), 3u);  // the thought, the note, the notebook

  json::Value in_nb = ok("search", R"({"query":"tomato","notebook_id":")" + nb_b + R"("})");
  // Kitchen's thought "tomato soup" matches too, but a search within a notebook leaves out
  // contexts and thoughts.
  EXPECT_EQ(strings(in_nb["hits"], "type"), (std::vector<std::string>{"note", "notebook"}));
  // Two hits, one subject: the note counts under its notebook, which is listed once.
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{nb_b}));
}

TEST_F(ContextToolsTest, MovedThoughtIsNotFoundUnderItsOldContext) {
  std::string a = shared_context("Old home");
  std::string b = shared_context("New home");
  Entry t = add(a, EntryKind::Thought, "wandering albatross");
  auto moved = move_entry(*store_, t.id, b);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  json::Value v = ok("search", R"({"query":"albatross","context_id":")" + a + R"("})");
  EXPECT_TRUE(v["hits"].empty());
  json::Value there = ok("search", R"({"query":"albatross"})");
  // Exactly one hit, so the move must not make the thought show up twice.
  ASSERT_EQ(there["hits"].size(), 1u);
  EXPECT_EQ(there["hits"][0]["context_id"], b);
}

TEST_F(ContextToolsTest, PunctuationQueryFindsNothingAndConcernsNothing) {
  shared_context("Anything");
  // The query is not blank, so it passes the "required" rule, but it holds no word to look for.
  // That gives an empty answer, not an error.
  EXPECT_EQ(json::dump(ok("search", R"({"query":"?!--"})")), R"({"hits":[]})");
  EXPECT_TRUE(last_subjects_.empty());
}

TEST_F(ContextToolsTest, SearchArgumentRules) {
  std::string shared = shared_context("Shared");
  std::string hidden = shared_context("Hidden");
  exclude(hidden);
  std::string unfiled = notebook("Unfiled", false);
  struct Case {
    std::string args;
    std::string message;
  };
  // Messages are compared in full. 5.0 is refused although its value is whole, so the number has
  // to be written as an integer. The limit's accepted ends, 1 and 20, lie just inside the refused
  // 0 and 21.
  const Case cases[] = {
      {R"({"query":"x","anything":1})",
       "invalid input: search has no argument `anything` (it takes: query, limit, context_id, "
       "notebook_id)"},
      {R"([1])", "invalid input: the arguments must be an object"},
      {R"({})", "invalid input: `query` is required"},
      {R"({"query":"   "})", "invalid input: `query` is required"},
      {R"({"query":7})", "invalid input: `query` is required"},
      {R"({"query":"x","limit":0})", "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","limit":21})", "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","limit":2.5})",
       "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","limit":5.0})",
       "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","limit":"5"})",
       "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","context_id":" "})", "invalid input: `context_id` must be non-empty text"},
      {R"({"query":"x","context_id":")" + hidden + R"("})",
       "not found: no context with this id is shared with this client"},
      {R"({"query":"x","notebook_id":")" + unfiled + R"("})",
       "not found: no notebook with this id is shared with this client"},
      {R"({"query":")" + words(65) + R"("})", "invalid input: a search can use at most 64 words"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused("search", c.args), c.message) << c.args;
  // A null limit counts as not given, unlike the text "5" above.
  ok("search", R"({"query":"x","limit":null,"context_id":")" + shared + R"("})");
  // The largest query allowed. Its 22 dashes would bring it to 86 pieces if they were counted as
  // words.
  ok("search", R"({"query":")" + words(64) + R"("})");
}

TEST_F(ContextToolsTest, ContextSwitchedOffVanishesFromTheNextCall) {
  std::string a = shared_context("Visible");
  EXPECT_EQ(ok("list_contexts")["contexts"].size(), 1u);
  ai_switch(a, false);
  EXPECT_EQ(ok("list_contexts")["contexts"].size(), 0u);
  // The same message as for an excluded context, so the client can't tell why the context is out
  // of its reach.
  EXPECT_EQ(refused("search", R"({"query":"x","context_id":")" + a + R"("})"),
            "not found: no context with this id is shared with this client");
}

TEST_F(ContextToolsTest, UnknownToolNameIsRefusedAsSent) {
  EXPECT_EQ(refused("LIST_CONTEXTS", "null"), "invalid input: unknown tool: LIST_CONTEXTS");
  // The message repeats the name in the client's own spelling but cuts it after 60 characters, so
  // 70 become 60 and "…".
  EXPECT_EQ(refused(std::string(70, 'x'), "null"),
            "invalid input: unknown tool: " + std::string(60, 'x') + "…");
}

}  // namespace
}  // namespace qm::services::testing
