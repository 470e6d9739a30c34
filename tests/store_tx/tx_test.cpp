/*
 * Pins down what write_tx promises: the body's rows and change-log entries commit together or not
 * at all, and a batch reaches the hook and listeners only after a commit that recorded changes.
 * The fixture subscribes a listener that collects batches, so each test can compare the database
 * with what was delivered. Further tests cover a closing store, a failing COMMIT, writes made from
 * a listener and parallel writers. The last one calls append_change_log_row directly on a table
 * without actor columns.
 */
#include "store/tx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "store/changes.h"
#include "vault_fixture.h"

namespace qm::store {
namespace {

using testing::VaultTest;

class WriteTxTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    // The subscription lives in the current StoreShared, so a test that called reopen() would have
    // to subscribe again.
    subscribe_changes(*store.shared, [this](const ChangeBatch& b) {
      std::lock_guard lock(batches_mutex);
      batches.push_back(b);
    });
  }

  // Inserts a row and records the change in the same transaction. The record is what leads to a
  // batch; an insert alone delivers nothing.
  CoreStatus add_context(Tx& tx, const std::string& id) {
    QM_TRY(tx.conn.execute("INSERT INTO contexts(id, title, created_at) VALUES (?1, 't', ?2)",
                           {id, tx.at}));
    return record_change(tx, "context", id, "put", 1);
  }

  std::mutex batches_mutex;  // listeners run on whichever thread wrote
  // Tests read this without the lock once write_tx has returned, because delivery happens on the
  // writing thread before that.
  std::vector<ChangeBatch> batches;
};

TEST_F(WriteTxTest, FailingBodyLeavesNoRowNoLogAndNoBatch) {
  // Separates the intended failure from an earlier one in add_context, which would also leave the
  // tables empty and prove nothing.
  bool ran_to_failure = false;
  CoreStatus st = write_tx(store, [&](Tx& tx) -> CoreStatus {
    QM_TRY(add_context(tx, "c1"));
    ran_to_failure = true;
    return fail(CoreError::not_found("thing x"));
  });
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(ran_to_failure);
  EXPECT_EQ(st.error().message(), "not found: thing x");
  EXPECT_EQ(count("SELECT COUNT(*) FROM contexts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);
  EXPECT_TRUE(batches.empty());
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(WriteTxTest, BodyThatRecordsNothingCommitsAndDeliversNothing) {
  CoreStatus st = write_tx(store, [&](Tx& tx) -> CoreStatus {
    QM_TRY(tx.conn.execute("INSERT INTO contexts(id, title) VALUES ('c1', 't')"));
    return {};
  });
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(count("SELECT COUNT(*) FROM contexts"), 1);
  EXPECT_TRUE(batches.empty());
}

TEST_F(WriteTxTest, ClosingStoreRefusesWithoutRunningTheBody) {
  // Set directly, so that only the refusal is tested. The body must not run at all, since it could
  // have effects that a rollback cannot undo.
  store.shared->closing = true;
  bool ran = false;
  CoreStatus st = write_tx(store, [&](Tx&) -> CoreStatus {
    ran = true;
    return {};
  });
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(st.error().kind, CoreErrorKind::Invalid);
  EXPECT_EQ(st.error().message(),
            "invalid input: Quillmere is closing and is not saving anything new");
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);
}

TEST_F(WriteTxTest, CommittedWriteStampsRowsAndDeliversItsBatch) {
  // A copy with its own actor over the same shared state: the rows carry the agent's name, while
  // the listener subscribed through `store` still gets the batch.
  Store agent = store;
  agent.actor = Actor{"bot-7", ActorKind::Agent};
  store.shared->clock_override = 1234;
  CoreResult<int> r = write_tx(agent, [&](Tx& tx) -> CoreResult<int> {
    // EXPECT is needed inside the body, because ASSERT expands to a plain return and does not
    // compile in a lambda that returns a value.
    EXPECT_EQ(tx.at, 1234);
    EXPECT_EQ(tx.device_id, "device-1");
    QM_TRY(add_context(tx, "c1"));
    QM_TRY(record_change(tx, "context", "c1", "delete", 1));
    // Both records stay in pending and in the log, but the delivered batch folds them by entity:
    // it spans seq 1 to 2 and holds one event, Deleted, as the last operation on c1.
    EXPECT_EQ(tx.pending.size(), 2u);
    EXPECT_TRUE(tx.pending[0].created);
    EXPECT_FALSE(tx.pending[0].deleted);
    EXPECT_TRUE(tx.pending[1].deleted);
    EXPECT_EQ(tx.first_seq, tx.pending[0].seq);
    EXPECT_EQ(tx.last_seq, tx.pending[1].seq);
    return 42;
  });
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log WHERE at = 1234 AND actor_kind = 'agent' AND "
                  "actor_identity = 'bot-7'"),
            2);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].first_seq, 1);
  EXPECT_EQ(batches[0].seq, 2);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_EQ(batches[0].events[0].op, ChangeOp::Deleted);

  // Zero switches the override off, so the write must be stamped with a real time between the two
  // readings of now_ms().
  store.shared->clock_override = 0;
  int64_t before = now_ms();
  int64_t seen = 0;
  ASSERT_TRUE(write_tx(store, [&](Tx& tx) -> CoreStatus {
                seen = tx.at;
                return {};
              }).ok());
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, now_ms());
}

TEST_F(WriteTxTest, FailedCommitRollsBackAndDeliversNothing) {
  // A deferred foreign-key violation is only reported by COMMIT, which then leaves the
  // transaction open: the write must roll it back itself.
  CoreStatus st = write_tx(store, [&](Tx& tx) -> CoreStatus {
    // Foreign keys are otherwise checked at the end of each statement, so the INSERT itself would
    // fail and COMMIT would not be reached. SQLite turns this setting off again when the
    // transaction ends, so the later write is not affected.
    QM_TRY(tx.conn.exec_batch("PRAGMA defer_foreign_keys = ON"));
    QM_TRY(tx.conn.execute("INSERT INTO entries(id, context_id) VALUES ('e1', 'missing')"));
    return record_change(tx, "entry", "e1", "put", 1);
  });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, CoreErrorKind::Db);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), 0);
  EXPECT_TRUE(batches.empty());
  // Succeeds only if the failed commit left neither an open transaction nor a held writer lock.
  // The single batch is this write's own.
  EXPECT_TRUE(write_tx(store, [&](Tx& tx) { return add_context(tx, "c1"); }).ok());
  EXPECT_EQ(batches.size(), 1u);
}

TEST_F(WriteTxTest, HookRunsFirstThenListenersOutsideTheLockOnTheWritingThread) {
  std::vector<std::string> order;
  const auto writer_thread = std::this_thread::get_id();
  auto check_unlocked = [&](const char* who) {
    EXPECT_EQ(std::this_thread::get_id(), writer_thread) << who;
    bool free = store.shared->writer_mutex.try_lock();
    EXPECT_TRUE(free) << who << " ran under the writer lock";
    // Released at once, because the listener below goes on to write and needs this lock itself.
    if (free) store.shared->writer_mutex.unlock();
    EXPECT_FALSE(db().in_transaction()) << who;
  };
  // The fixture's listener was added first; these come after it.
  subscribe_changes(*store.shared, [&](const ChangeBatch& b) {
    check_unlocked("listener");
    order.push_back("listener " + std::to_string(b.seq));
    // A listener that writes gets its own batch afterwards instead of a deadlock.
    if (b.seq == 1) {
      // Only batch 1 triggers this write. Its own batch, 2, comes back to the same listener, and
      // without the condition the second insert of "from-listener" would break the unique id.
      EXPECT_TRUE(write_tx(store, [&](Tx& tx) { return add_context(tx, "from-listener"); }).ok());
    }
  });
  install_change_hook(store, [&](const ChangeBatch& b) {
    check_unlocked("hook");
    order.push_back("hook " + std::to_string(b.seq));
  });

  ASSERT_TRUE(write_tx(store, [&](Tx& tx) { return add_context(tx, "c1"); }).ok());
  // The hook is installed after the listeners yet comes first for each batch. All four calls have
  // finished by the time the outer write returns.
  EXPECT_EQ(order, (std::vector<std::string>{"hook 1", "listener 1", "hook 2", "listener 2"}));
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].seq, 1);
  EXPECT_EQ(batches[1].seq, 2);

  // A second hook replaces the first.
  int replaced = 0;
  install_change_hook(store, [&](const ChangeBatch&) { ++replaced; });
  order.clear();
  ASSERT_TRUE(write_tx(store, [&](Tx& tx) { return add_context(tx, "c2"); }).ok());
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"listener 3"}));
}

TEST_F(WriteTxTest, ConcurrentWritersAreSerialised) {
  constexpr int kThreads = 4, kWrites = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Ids run from c0-0 to c3-24, so no insert can hit the unique constraint and a failure can
        // only come from the writers getting in each other's way.
        std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
        if (!write_tx(store, [&](Tx& tx) { return add_context(tx, id); }).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM change_log"), kThreads * kWrites);
}

TEST(AppendChangeLogRow, WithoutActorTakesTheColumnDefaultsAndWorksOnOldSchemas) {
  testing::TempDir dir;
  Connection c = testing::open_db(dir.path / "old.db");
  // The change log as it was before the actor columns.
  ASSERT_TRUE(c.exec_batch("CREATE TABLE change_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL, "
                           "rev INTEGER NOT NULL, at INTEGER NOT NULL) STRICT;")
                  .ok());
  auto seq = append_change_log_row(c, 5, nullptr, "entry", "e1", "put", 1);
  ASSERT_TRUE(seq.ok()) << seq.error().message();
  EXPECT_EQ(*seq, 1);
  Actor a{"x", ActorKind::Import};
  // Giving an actor makes the statement name the missing columns, so it fails. It uses up no
  // sequence number: the two rows added later get 2 and 3.
  EXPECT_FALSE(append_change_log_row(c, 5, &a, "entry", "e1", "put", 2).ok());
  // SQLite accepts a new NOT NULL column only with a non-null default, and the row already there
  // then reads as 'user' with an empty identity. Hence "user/" for row 1 from this change, "user/"
  // for row 2 from the insert's defaults, and "import/x" for row 3.
  ASSERT_TRUE(c.exec_batch("ALTER TABLE change_log ADD COLUMN actor_kind TEXT NOT NULL DEFAULT "
                           "'user'; ALTER TABLE change_log ADD COLUMN actor_identity TEXT NOT "
                           "NULL DEFAULT '';")
                  .ok());
  ASSERT_TRUE(append_change_log_row(c, 6, nullptr, "entry", "e1", "put", 2).ok());
  auto seq3 = append_change_log_row(c, 7, &a, "entry", "e1", "put", 3);
  ASSERT_TRUE(seq3.ok());
  EXPECT_EQ(*seq3, 3);
  auto kinds = query_opt_text(
      c, "SELECT group_concat(actor_kind || '/' || actor_identity, ',') FROM change_log");
  ASSERT_TRUE(kinds.ok());
  EXPECT_EQ(kinds->value_or(""), "user/,user/,import/x");
}

}  // namespace
}  // namespace qm::store
