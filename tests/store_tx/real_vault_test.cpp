// The write path and the coded upgrade steps against the real schema scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/changes.h"
#include "store/migrate.h"
#include "store/revisions.h"
#include "store/tx.h"
#include "vault_fixture.h"

namespace qm::store {
namespace {

// A failed query gives "<error>", so the comparison fails too and the test can go on.
std::string text(Connection& c, const std::string& sql) {
  auto r = query_opt_text(c, sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
  return r.ok() ? r->value_or("<null>") : "<error>";
}

void exec(Connection& c, const std::string& sql) {
  auto st = c.exec_batch(sql);
  ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message();
}

// Stops at the given version, so a test can insert rows in the shape of that version before the
// next step converts them.
void upgrade(Connection& c, int64_t to) {
  auto st = migrate_to(c, "dev", to);
  ASSERT_TRUE(st.ok()) << "to " << to << ": " << st.error().message();
}

// Walks one database through the versions, pausing before the steps that rewrite data. Rows go in
// at versions 1, 10 and 16, and are checked at 2, 11 and 17.
TEST(RealSchema, UpgradeStepsCarryDataThroughTheScripts) {
  testing::TempDir dir;
  Connection c = testing::open_db(dir.path / "vault.db");
  upgrade(c, 1);
  exec(c,
       "INSERT INTO contexts(id, title, scratchpad, status, last_active_at, created_at, "
       "updated_at) VALUES ('a', 'A', ' plan ', 'completed', 1, 10, 10), ('b', 'B', '   ', "
       "'active', 1, 11, 11);");
  upgrade(c, 2);
  // quote() makes the difference between an emptied scratchpad and one of three spaces visible.
  // Only a was converted, so only its rev moved.
  EXPECT_EQ(text(c,
                 "SELECT group_concat(id || ':' || quote(scratchpad) || ':' || rev, ',') FROM "
                 "contexts"),
            "a:'':2,b:'   ':1");
  EXPECT_EQ(text(c, "SELECT body || '@' || created_at FROM entries WHERE context_id = 'a'"),
            " plan @10");
  EXPECT_EQ(
      text(c, "SELECT data FROM revisions WHERE entity_id = 'a'"),
      R"({"current_state":"","description":"","finished":"completed","next_action":"","outcome":"","parent_id":"","scratchpad":"","title":"A"})");

  upgrade(c, 10);
  // The single id 'x' works because exactly one entry exists, the thought made from a's
  // scratchpad; ids are unique, so a second entry would make this insert fail.
  exec(c,
       "INSERT INTO explorations(id, entry_id, created_at, updated_at) SELECT 'x', id, 5, 5 FROM "
       "entries;");
  upgrade(c, 11);
  // The thought's body is still " plan ", but the title made from it is trimmed.
  EXPECT_EQ(text(c, "SELECT title FROM explorations WHERE id = 'x'"), "plan");
  EXPECT_EQ(text(c, "SELECT COUNT(*) || ':' || MIN(created_at) FROM exploration_thought_links"),
            "1:5");

  upgrade(c, 16);
  // Without their status, r1 and r2 are the same, so r2 is removed and r3 takes r1 as its parent.
  // Only the "abandoned" status survives, as "finished".
  exec(c,
       "INSERT INTO revisions(id, entity_type, entity_id, parent_id, rev, data, device_id, "
       "created_at) VALUES "
       "('r1', 'context', 'b', NULL, 1, '{\"status\":\"active\",\"title\":\"B\"}', 'd', 1),"
       "('r2', 'context', 'b', 'r1', 2, '{\"status\":\"parked\",\"title\":\"B\"}', 'd', 2),"
       "('r3', 'context', 'b', 'r2', 3, '{\"status\":\"abandoned\",\"title\":\"B\"}', 'd', 3);");
  upgrade(c, 17);
  EXPECT_EQ(text(c,
                 "SELECT group_concat(id || '<' || ifnull(parent_id, '-') || ' ' || data, ' | ') "
                 "FROM revisions WHERE entity_id = 'b'"),
            R"(r1<- {"title":"B"} | r3<r1 {"finished":"abandoned","title":"B"})");

  upgrade(c, kSchemaVersion);
  auto fact = c.execute(
      "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES ('f', 'a', "
      "'fact', 'water is wet', 1, 1)");
  EXPECT_TRUE(fact.ok()) << fact.error().message();
}

// Follows one write from the transaction to the subscriber, the change log and the history, then
// checks that a refused write and a write after closing leave no trace.
TEST(RealSchema, OpenStoreWritesReadsBackAndRefusesOnceClosed) {
  testing::TempDir dir;
  auto opened = open_store(dir.path / "vault", "dev");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  Store store = std::move(opened).value();
  std::vector<std::string> seen;
  subscribe_changes(*store.shared,
                    [&](const ChangeBatch& b) { seen.push_back(change_batch_json(b)); });
  // Pins the store's clock, so the revision's created_at can be matched as 777 below.
  store.shared->clock_override = 777;

  std::string id = new_id();
  // Each QM_TRY returns early on an error, which makes the callback fail and the write with it.
  // The row, its revision and its change are therefore stored together or not at all.
  auto wrote = write_tx(store, [&](Tx& tx) -> CoreResult<std::string> {
    QM_TRY(
        tx.conn.execute("INSERT INTO contexts(id, title, last_active_at, created_at, "
                        "updated_at) VALUES (?1, 'Work', ?2, ?2, ?2)",
                        {id, tx.at}));
    ContextRevisionInput fields;
    fields.title = "Work";
    QM_TRY(record_revision(tx, "context", id, 1, context_revision_fields(fields)));
    QM_TRY(record_change(tx, "context", id, "put", 1));
    return id;
  });
  ASSERT_TRUE(wrote.ok()) << wrote.error().message();
  // The "put" at rev 1 is reported as "created", and a context names itself as its context_id.
  std::string event = R"({"entity":"context","op":"created","id":")" + id + R"(","context_id":")" +
                      id + R"(","parent_id":null,"ends":[],"count":1})";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"({"seq":1,"first_seq":1,"events":[)" + event + R"(],"overflow":false})");

  auto since = changes_since_json(store, 0);
  ASSERT_TRUE(since.ok()) << since.error().message();
  // Replaying from 0 must give the very text the subscriber received, so a client that missed
  // events can catch up with the same parser.
  EXPECT_EQ(*since, seen[0]);
  auto seq = change_seq(store);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(*seq, 1);
  auto revisions = revision_list_json(store, "context", id);
  ASSERT_TRUE(revisions.ok()) << revisions.error().message();
  EXPECT_NE(
      revisions->find(
          R"("rev":1,"data":{"current_state":"","description":"","next_action":"","outcome":"","parent_id":"","scratchpad":"","title":"Work"},"device_id":"dev","created_at":777,"actor":{"kind":"user","identity":""}})"),
      std::string::npos)
      << *revisions;

  // A trigger's refusal rolls the whole write back.
  auto refused = write_tx(store, [&](Tx& tx) -> CoreStatus {
    QM_TRY(record_change(tx, "context", id, "put", 2));
    // The trigger fires per row, so this relies on the revision stored above; on an empty table
    // the update would succeed.
    QM_TRY(tx.conn.execute("UPDATE revisions SET rev = 9"));
    return {};
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "database error: revisions are append-only");
  // The change recorded just before the refusal is gone as well, so the sequence is still 1.
  EXPECT_EQ(*change_seq(store), 1);

  close_store(store);
  // The callback itself succeeds, so the error can come only from the store being closed.
  auto late = write_tx(store, [&](Tx&) -> CoreStatus { return {}; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().code(), std::string("invalid"));
  // Neither failed write reached the subscriber.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace qm::store
