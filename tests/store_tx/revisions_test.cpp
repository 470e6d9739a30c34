/*
 * Exercises revision history from end to end: turning field maps into JSON, recording them inside
 * write transactions, and listing them back. Most fixture tests go through save, which pins the
 * shared clock, picks a writer and runs record_revision under write_tx, then look at the rows with
 * plain SQL. Listing tests insert rows directly, so that ids, times and actors are known exactly.
 * The last test uses a bare connection without a Store, to cover a table that has no actor
 * columns.
 */
#include "store/revisions.h"

#include <gtest/gtest.h>

#include <string>

#include "store/tx.h"
#include "vault_fixture.h"

namespace qm::store {
namespace {

using testing::VaultTest;

class RevisionTest : public VaultTest {
 protected:
  // One write at time `at` by `actor` recording `fields` for context c1.
  bool save(int64_t at, const Actor& actor, const FieldMap& fields,
            std::optional<int64_t> window = std::nullopt, int64_t rev = 1) {
    // The copy shares the same StoreShared, so the actor changes for this write alone while the
    // clock set through `store` still reaches it.
    Store as = store;
    as.actor = actor;
    // The override outlives this call: later writes in the same vault keep this time until it is
    // set again or reopen() builds a new StoreShared.
    store.shared->clock_override = at;
    auto r = write_tx(
        as, [&](Tx& tx) { return record_revision(tx, "context", "c1", rev, fields, window); });
    // A false return means either that nothing was recorded or that the write failed; this check
    // tells the two apart by failing the test in the second case.
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() && *r;
  }

  std::string list(const std::string& id = "c1") {
    auto r = revision_list_json(store, "context", id);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : "";
  }

  const Actor user{};
};

TEST(FieldMap, JsonHasKeysInByteOrderAndReadingIsStrict) {
  FieldMap m{{"title", "A \"q\"\n"}, {"Zed", ""}, {"\xC3\xA9t\xC3\xA9", "x"}, {"body", "\x01"}};
  std::string text = write_field_map(m);
  EXPECT_EQ(text,
            "{\"Zed\":\"\",\"body\":\"\\u0001\",\"title\":\"A "
            "\\\"q\\\"\\n\",\"\xC3\xA9t\xC3\xA9\":\"x\"}");
  auto back = parse_field_map(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), m);
  EXPECT_TRUE(parse_field_map("{}").ok());
  EXPECT_TRUE(parse_field_map(R"({"b":"1","a":"2"})").ok()) << "stored key order is not policed";
  // Each text breaks one rule: the top level must be an object, values must be strings, keys may
  // not repeat, nothing may follow the object, and empty text is not an empty map.
  for (const char* bad : {"[]", "\"x\"", R"({"a":1})", R"({"a":null})", R"({"a":"1","a":"2"})",
                          R"({"a":"1"} x)", R"({"a":{"b":"c"}})", ""}) {
    EXPECT_FALSE(parse_field_map(bad).ok()) << bad;
  }
}

TEST(FieldMap, ContextAndThoughtMaps) {
  // The two absent values are treated differently: a missing parent_id is still written as an
  // empty string, while a missing finished leaves its key out of the map.
  ContextRevisionInput c{std::nullopt, "T", "D", std::nullopt, "S", "N", "P", "O"};
  EXPECT_EQ(
      write_field_map(context_revision_fields(c)),
      R"({"current_state":"S","description":"D","next_action":"N","outcome":"O","parent_id":"","scratchpad":"P","title":"T"})");
  ContextRevisionInput finished = c;
  finished.finished = "abandoned";
  finished.parent_id = "p1";
  EXPECT_EQ(
      write_field_map(context_revision_fields(finished)),
      R"({"current_state":"S","description":"D","finished":"abandoned","next_action":"N","outcome":"O","parent_id":"p1","scratchpad":"P","title":"T"})");
  EXPECT_NE(context_revision_fields(finished), context_revision_fields(c));

  // False flags and an absent moved_to produce no key at all; once set, a flag is written as the
  // string "1", since the map holds only strings.
  EntryRevisionInput e{"action", "B", "", "open", std::nullopt, false, false, std::nullopt};
  EXPECT_EQ(write_field_map(entry_revision_fields(e)),
            R"({"body":"B","kind":"action","parent_id":"","rationale":"","state":"open"})");
  e.parent_id = "t0";
  e.in_progress = true;
  e.considered = true;
  e.moved_to = "c9";
  EXPECT_EQ(
      write_field_map(entry_revision_fields(e)),
      R"({"body":"B","considered":"1","in_progress":"1","kind":"action","moved_to":"c9","parent_id":"t0","rationale":"","state":"open"})");
}

TEST_F(RevisionTest, ChainsParentsAndSkipsUnchangedMaps) {
  EXPECT_TRUE(save(1000, user, {{"title", "a"}}));
  // No window is passed, so only the equal map can explain why nothing is written here.
  EXPECT_FALSE(save(2000, user, {{"title", "a"}}));
  EXPECT_TRUE(save(3000, user, {{"title", "b"}}, std::nullopt, 2));
  EXPECT_EQ(count("SELECT COUNT(*) FROM revisions"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM revisions WHERE parent_id IS NULL AND created_at = 1000"),
            1);
  // The self-join shows that the parent is the row from 1000, which the skipped save at 2000 did
  // not replace as the end of the chain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM revisions r JOIN revisions p ON r.parent_id = p.id "
                  "WHERE r.created_at = 3000 AND p.created_at = 1000"),
            1);
}

TEST_F(RevisionTest, AutosaveWindowCoalescesOnlyTheSameWriter) {
  const Actor assistant{"", ActorKind::Assistant};
  const Actor other_user{"someone", ActorKind::User};
  // The window is half-open: a save 119999 ms after the first is still absorbed, one at 120000 ms
  // is written. Kind and identity must both match for two saves to count as the same writer, and a
  // save without a window is written however recent the last one is.
  struct Case {
    const char* name;
    Actor second;
    int64_t after_ms;
    std::optional<int64_t> window;
    bool written;
  } cases[] = {
      {"same writer within the window", user, 60000, kAutosaveWindowMs, false},
      {"same writer just before the window ends", user, 119999, kAutosaveWindowMs, false},
      {"same writer at the window's end", user, 120000, kAutosaveWindowMs, true},
      {"another kind within the window", assistant, 60000, kAutosaveWindowMs, true},
      {"same kind, other identity", other_user, 60000, kAutosaveWindowMs, true},
      {"settling save (no window)", user, 60000, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty history, because the save from the case before would otherwise be
    // the latest revision, and the schema's triggers forbid deleting it.
    reopen();
    ASSERT_TRUE(save(1'000'000, user, {{"scratchpad", "one"}}, kAutosaveWindowMs));
    EXPECT_EQ(save(1'000'000 + c.after_ms, c.second, {{"scratchpad", "two"}}, c.window), c.written);
  }

  // The latest written revision's time counts: continuous autosaves leave one per window.
  reopen();
  int written = 0;
  for (int i = 0; i <= 10; ++i) {
    // Times are 1, 30001, 60001 and so on. The save at 120001 is exactly one window after the
    // first and is written, as is 240001; 300001 is only 60000 later and is absorbed. The added 1
    // keeps the first time from being 0, which would switch the clock override off.
    written += save(30000 * i + 1, user, {{"scratchpad", std::to_string(i)}}, kAutosaveWindowMs);
  }
  EXPECT_EQ(written, 3);  // at 0 s, 120 s and 240 s
}

TEST_F(RevisionTest, ListJsonAndItsLimit) {
  // r1 and r2 share a time, so their order rests on the tie-break, and r0 is inserted after them
  // but is older, so insertion order alone would not pass. o1 has the same entity id under another
  // type and must be left out. The stored kind 'mcp' is listed as "integration".
  exec_batch(
      "INSERT INTO revisions(id, entity_type, entity_id, parent_id, rev, data, device_id, "
      "created_at, actor_kind, actor_identity) VALUES "
      "('r1', 'context', 'c1', NULL, 1, '{\"title\":\"first\"}', 'd', 5, 'user', ''),"
      "('r2', 'context', 'c1', 'r1', 2, '{\"a\":\"\\\\\",\"title\":\"second\"}', 'd', 5, 'mcp', "
      "'x'),"
      "('r0', 'context', 'c1', NULL, 1, '{}', 'd', 4, 'agent', 'bot'),"
      "('o1', 'entry', 'c1', NULL, 1, '{}', 'd', 9, 'user', '');");
  EXPECT_EQ(
      list(),
      R"([{"id":"r2","entity_type":"context","entity_id":"c1","rev":2,"data":{"a":"\\","title":"second"},"device_id":"d","created_at":5,"actor":{"kind":"integration","identity":"x"}},)"
      R"({"id":"r1","entity_type":"context","entity_id":"c1","rev":1,"data":{"title":"first"},"device_id":"d","created_at":5,"actor":{"kind":"user","identity":""}},)"
      R"({"id":"r0","entity_type":"context","entity_id":"c1","rev":1,"data":{},"device_id":"d","created_at":4,"actor":{"kind":"agent","identity":"bot"}}])");

  // Builds 301 rows with rising times, one more than the list returns, so m1, the oldest, is the
  // one dropped.
  exec_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
      "SELECT 'm' || i, 'ref', 'many', i, '{}', 'd', i FROM n;");
  auto many = list_revisions(db(), "ref", "many");
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->size(), 300u);
  EXPECT_EQ(many->front().id, "m301");
  EXPECT_EQ(many->back().id, "m2");
}

TEST_F(RevisionTest, UnreadableStoredDataFailsTheWriteAndTheList) {
  // The title is a number, which the strict map parser refuses. As the only revision of c1, this
  // is the row the next write has to compare with.
  exec(
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
      "VALUES ('bad', 'context', 'c1', 1, '{\"title\":1}', 'd', 1)");
  store.shared->clock_override = 10;
  auto r = write_tx(store, [&](Tx& tx) -> CoreResult<bool> {
    // Written before the failing call so that the rollback has a row to undo.
    QM_TRY(tx.conn.execute("INSERT INTO contexts(id, title) VALUES ('c1', 't')"));
    return record_revision(tx, "context", "c1", 2, {{"title", "x"}});
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CoreErrorKind::Json);
  EXPECT_EQ(r.error().message().rfind("serialization error: ", 0), 0u) << r.error().message();
  EXPECT_EQ(count("SELECT COUNT(*) FROM contexts"), 0) << "the whole write rolls back";

  // The same bad row surfaces differently here: the write reports a Json error, the list a
  // database conversion error. Only the start of the message is compared, which leaves the
  // parser's own wording free to change.
  auto l = revision_list_json(store, "context", "c1");
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().code(), std::string("database"));
  EXPECT_EQ(
      l.error().message().rfind("database error: Conversion error from type Text at index: 5, ", 0),
      0u)
      << l.error().message();
}

TEST(RecordRevision, WithoutActorWorksBeforeTheActorColumnsExist) {
  testing::TempDir dir;
  Connection c = testing::open_db(dir.path / "old.db");
  ASSERT_TRUE(c.exec_batch("CREATE TABLE revisions (id TEXT PRIMARY KEY, entity_type TEXT NOT "
                           "NULL, entity_id TEXT NOT NULL, parent_id TEXT REFERENCES "
                           "revisions(id), rev INTEGER NOT NULL, data TEXT NOT NULL, device_id "
                           "TEXT NOT NULL, created_at INTEGER NOT NULL) STRICT;")
                  .ok());
  for (int i = 0; i < 2; ++i) {
    // The null actor must keep the actor columns out of the SQL, since this table lacks them. The
    // bodies differ, so the second call, 1 ms later, is held back by the window and not by an
    // equal map.
    auto r = record_revision(c, 100 + i, "dev", nullptr, "entry", "e1", 1 + i,
                             {{"body", std::to_string(i)}}, kAutosaveWindowMs);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, i == 0) << "without an actor every writer counts as the same one";
  }
}

}  // namespace
}  // namespace qm::store
