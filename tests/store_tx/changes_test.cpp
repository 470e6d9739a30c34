/*
 * Logs changes through record_change inside write_tx and checks the batch that a subscriber
 * receives. The feed turns log rows into events: it merges rows about one thing, folds large
 * groups, looks up contexts, parents and ends in the current tables, and skips kinds it does not
 * know. ChangeFeedTest reopens the store, subscribes and collects batches, which its write helper
 * hands to the tests. The later tests ask for the feed from a given sequence number instead.
 */
#include "store/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/tx.h"
#include "vault_fixture.h"

namespace qm::store {
namespace {

using testing::VaultTest;

// The arguments of one record_change call. A put at rev 1 counts as created unless an earlier
// write logged the thing; a higher rev alone counts as updated.
struct Change {
  std::string type;
  std::string id;
  std::string op;
  int64_t rev;
};

// The range leaves out `to`: from 0 to 30 gives e0 to e29. Rev 1 makes them count as created.
std::vector<Change> puts(const std::string& type, const std::string& prefix, int from, int to) {
  std::vector<Change> out;
  for (int i = from; i < to; ++i) out.push_back({type, prefix + std::to_string(i), "put", 1});
  return out;
}

std::vector<Change> operator+(std::vector<Change> a, const std::vector<Change>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A dash stands for a missing id or context; a folded event has no id, as in "created entry -
// ctx=c1 n=41".
std::string summary(const ChangeEvent& e) {
  return std::string(change_op_text(e.op)) + " " + change_entity_text(e.entity) + " " +
         e.id.value_or("-") + " ctx=" + e.context_id.value_or("-") +
         " n=" + std::to_string(e.count);
}

std::vector<std::string> entry_events(const char* op, int from, int to, const char* ctx) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) {
    out.push_back(std::string(op) + " entry e" + std::to_string(i) + " ctx=" + ctx + " n=1");
  }
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ChangeFeedTest : public VaultTest {
 protected:
  void SetUp() override { fresh(); }

  void fresh() {
    reopen();
    // Each call subscribes again on the store.shared that reopen leaves in place. The callback
    // gets only a reference, so it stores a copy of the batch.
    subscribe_changes(*store.shared, [this](const ChangeBatch& b) { batches.push_back(b); });
  }

  std::optional<ChangeBatch> write(const std::vector<Change>& changes) {
    batches.clear();
    CoreStatus st = write_tx(store, [&](Tx& tx) -> CoreStatus {
      for (const Change& c : changes) QM_TRY(record_change(tx, c.type, c.id, c.op, c.rev));
      return {};
    });
    EXPECT_TRUE(st.ok()) << st.error().message();
    // One write must give exactly one batch, delivered before write_tx returns. None or several
    // become nullopt, which fails the caller's ASSERT_TRUE(batch).
    if (batches.size() != 1) return std::nullopt;
    return batches[0];
  }

  std::vector<ChangeBatch> batches;
};

TEST_F(ChangeFeedTest, EventsAreMergedByThingAndLargeGroupsFolded) {
  // Makes 61 thoughts, e0 to e60: the 11 from e30 to e40 belong to c2, the other 50 to c1.
  // Inserting them directly adds nothing to the change log.
  const char* kThoughts =
      "INSERT INTO contexts(id, title) VALUES ('c1', 't'), ('c2', 't');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO entries(id, context_id) SELECT 'e' || i, CASE WHEN i < 30 OR i >= 41 THEN "
      "'c1' ELSE 'c2' END FROM n;";
  // A group shares op, entity and context, and folds from 41 events on. Ranges 0-30 and 41-51 give
  // 30 + 10 = 40 events of c1, which stay single; 41-52 adds one more and they fold. Range 0-41
  // splits into 30 for c1 and 11 for c2. With e5 updated instead, the created ones are 5 + 24 + 18
  // = 47.
  struct Case {
    const char* name;
    std::vector<Change> earlier;  // committed in a write of its own first
    std::vector<Change> changes;
    // Order matters: an event stands where its thing or folded group first appeared. Deleted e0
    // still shows c1, because write only logs the delete and the row stays in entries.
    std::vector<std::string> want;
  } cases[] = {
      {"created and deleted in one write is deleted",
       {},
       {{"entry", "e0", "put", 1}, {"entry", "e0", "delete", 1}},
       {"deleted entry e0 ctx=c1 n=1"}},
      {"put rev 1 then rev 2 is created",
       {},
       {{"entry", "e0", "put", 1}, {"entry", "e0", "put", 2}},
       {"created entry e0 ctx=c1 n=1"}},
      {"rev 1 with an earlier log row is updated",
       {{"entry", "e0", "put", 1}},
       {{"entry", "e0", "put", 1}},
       {"updated entry e0 ctx=c1 n=1"}},
      {"a later rev is updated", {}, {{"entry", "e0", "put", 3}}, {"updated entry e0 ctx=c1 n=1"}},
      {"order of first appearance, kinds outside the feed skipped",
       {},
       {{"capture", "k1", "put", 1},
        {"revision", "r1", "put", 1},
        {"entry", "e1", "put", 2},
        {"capture", "k1", "put", 2},
        {"contexts", "c1", "put", 1}},
       {"created capture k1 ctx=- n=1", "updated entry e1 ctx=c1 n=1"}},
      {"40 new thoughts of one context stay single",
       {},
       puts("entry", "e", 0, 30) + puts("entry", "e", 41, 51),
       entry_events("created", 0, 30, "c1") + entry_events("created", 41, 51, "c1")},
      {"41 new thoughts of one context fold where the first stood",
       {},
       std::vector<Change>{{"context", "c1", "put", 2}} + puts("entry", "e", 0, 30) +
           puts("entry", "e", 41, 52) + std::vector<Change>{{"context", "c2", "put", 2}},
       {"updated context c1 ctx=c1 n=1", "created entry - ctx=c1 n=41",
        "updated context c2 ctx=c2 n=1"}},
      {"41 new thoughts over two contexts do not fold",
       {},
       puts("entry", "e", 0, 41),
       entry_events("created", 0, 30, "c1") + entry_events("created", 30, 41, "c2")},
      {"a group of another op in the same context stays single",
       {{"entry", "e5", "put", 1}},
       puts("entry", "e", 0, 5) + std::vector<Change>{{"entry", "e5", "put", 2}} +
           puts("entry", "e", 6, 30) + puts("entry", "e", 41, 59),
       {"created entry - ctx=c1 n=47", "updated entry e5 ctx=c1 n=1"}},
      {"kinds without a context fold without one",
       {},
       puts("capture", "k", 0, 41),
       {"created capture - ctx=- n=41"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log rows left by an earlier case would turn rev 1 puts from created into updated, so each
    // case starts on a fresh store.
    fresh();
    exec_batch(kThoughts);
    if (!c.earlier.empty()) write(c.earlier);
    auto batch = write(c.changes);
    ASSERT_TRUE(batch);
    std::vector<std::string> got;
    for (const ChangeEvent& e : batch->events) got.push_back(summary(e));
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(ChangeFeedTest, BatchOfKindsOutsideTheFeedStillCarriesItsSeqs) {
  // Neither kind is in the feed, yet both rows take a sequence number, and the empty batch still
  // reports the range 1 to 2.
  auto batch = write({{"thing", "a", "put", 1}, {"other", "b", "delete", 4}});
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->events.empty());
  EXPECT_EQ(batch->first_seq, 1);
  EXPECT_EQ(batch->seq, 2);
  EXPECT_EQ(change_batch_json(*batch), R"({"seq":2,"first_seq":1,"events":[],"overflow":false})");
}

TEST_F(ChangeFeedTest, ScopeComesFromTheCurrentRowsAndMissingLookupsLeaveNone) {
  // The links of x are inserted out of order: t1 has created_at 1 and t2 has 2. xl3 is the oldest
  // but has deleted_at set, and it adds no end.
  exec_batch(
      "INSERT INTO contexts(id, parent_id, title) VALUES ('p', NULL, 't'), ('c', 'p', 't');"
      "INSERT INTO entries(id, context_id, parent_id) VALUES ('t1', 'c', NULL), ('t2', 'c', 't1');"
      "INSERT INTO refs(id, context_id) VALUES ('r', 'c');"
      "INSERT INTO checkpoints(id, context_id) VALUES ('k', 'c');"
      "INSERT INTO folders(id, parent_id) VALUES ('f', 'top');"
      "INSERT INTO links(id, from_type, from_id, to_type, to_id) VALUES "
      "('l', 'ref', 'r', 'context', 'p'), ('l2', 'entry', 't2', 'stranger', 'z');"
      "INSERT INTO exploration_notes(id, exploration_id) VALUES ('n', 'x');"
      "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
      "deleted_at) VALUES ('xl2', 'x', 't2', 2, NULL), ('xl1', 'x', 't1', 1, NULL), "
      "('xl3', 'x', 'gone', 0, 5);");
  // Fifteen different things, so nothing merges and the numbers run from 1 to 15. Context c and
  // ai_policy c share an id but stay two events. The entry called missing has no row, which gives
  // null and not an error.
  auto batch = write({{"context", "c", "put", 2},
                      {"entry", "t2", "put", 2},
                      {"ref", "r", "put", 2},
                      {"checkpoint", "k", "put", 2},
                      {"folder", "f", "put", 2},
                      {"link", "l", "put", 2},
                      {"link", "l2", "put", 2},
                      {"exploration", "x", "put", 2},
                      {"exploration_note", "n", "put", 2},
                      {"exploration_link", "xl1", "put", 2},
                      {"ai_policy", "c", "put", 2},
                      {"ai_grant", "g", "put", 2},
                      {"generation", "gen", "put", 2},
                      {"capture", "cap", "delete", 2},
                      {"entry", "missing", "put", 2}});
  ASSERT_TRUE(batch);
  std::string e = R"("ends":[],"count":1})";
  std::string t1 = R"({"entity":"entry","id":"t1","context_id":"c"})";
  std::string t2 = R"({"entity":"entry","id":"t2","context_id":"c"})";
  // A ref end carries no context although r lies in c, while a context is its own context. The
  // stranger end is left out. The exploration and its note list t1 before t2; xl1 takes its
  // context from t1, and ai_policy from its own id.
  std::string want =
      R"({"seq":15,"first_seq":1,"events":[)"
      R"({"entity":"context","op":"updated","id":"c","context_id":"c","parent_id":"p",)" +
      e + R"(,{"entity":"entry","op":"updated","id":"t2","context_id":"c","parent_id":"t1",)" + e +
      R"(,{"entity":"ref","op":"updated","id":"r","context_id":"c","parent_id":null,)" + e +
      R"(,{"entity":"checkpoint","op":"updated","id":"k","context_id":"c","parent_id":null,)" + e +
      R"(,{"entity":"folder","op":"updated","id":"f","context_id":null,"parent_id":"top",)" + e +
      R"(,{"entity":"link","op":"updated","id":"l","context_id":null,"parent_id":null,"ends":[)"
      R"({"entity":"ref","id":"r","context_id":null},{"entity":"context","id":"p","context_id":"p"}],"count":1})"
      R"(,{"entity":"link","op":"updated","id":"l2","context_id":null,"parent_id":null,"ends":[)" +
      t2 +
      R"(],"count":1})"
      R"(,{"entity":"exploration","op":"updated","id":"x","context_id":null,"parent_id":null,"ends":[)" +
      t1 + "," + t2 +
      R"(],"count":1})"
      R"(,{"entity":"exploration_note","op":"updated","id":"n","context_id":null,"parent_id":"x","ends":[)" +
      t1 + "," + t2 +
      R"(],"count":1})"
      R"(,{"entity":"exploration_link","op":"updated","id":"xl1","context_id":"c","parent_id":"x","ends":[)" +
      t1 +
      R"(],"count":1})"
      R"(,{"entity":"ai_policy","op":"updated","id":"c","context_id":"c","parent_id":null,)" +
      e + R"(,{"entity":"ai_grant","op":"updated","id":"g","context_id":null,"parent_id":null,)" +
      e +
      R"(,{"entity":"generation","op":"updated","id":"gen","context_id":null,"parent_id":null,)" +
      e + R"(,{"entity":"capture","op":"deleted","id":"cap","context_id":null,"parent_id":null,)" +
      e +
      R"(,{"entity":"entry","op":"updated","id":"missing","context_id":null,"parent_id":null,)" +
      e + R"(],"overflow":false})";
  EXPECT_EQ(change_batch_json(*batch), want);
}

TEST_F(ChangeFeedTest, ChangesSinceContinuesTheFeedOrOverflows) {
  exec_batch("INSERT INTO contexts(id, title) VALUES ('c1', 't');");
  auto seq = change_seq(store);
  ASSERT_TRUE(seq.ok()) << seq.error().message();
  EXPECT_EQ(*seq, 0);

  write({{"context", "c1", "put", 1}});
  // These rows take numbers 2 to 4, so asking from 1 starts at 2. The thing row gives no event,
  // but its number stays in the range.
  write({{"thing", "z", "put", 1}, {"context", "c1", "put", 2}, {"entry", "e9", "delete", 3}});
  auto since = changes_since_json(store, 1);
  ASSERT_TRUE(since.ok()) << since.error().message();
  EXPECT_EQ(
      *since,
      R"({"seq":4,"first_seq":2,"events":[)"
      R"({"entity":"context","op":"updated","id":"c1","context_id":"c1","parent_id":null,"ends":[],"count":1},)"
      R"({"entity":"entry","op":"deleted","id":"e9","context_id":null,"parent_id":null,"ends":[],"count":1})"
      R"(],"overflow":false})");
  // From 0, the puts of c1 at numbers 1 and 3 merge into one created event; from 1, only the rev 2
  // put was seen, so it was updated.
  auto from_start = changes_since(db(), 0);
  ASSERT_TRUE(from_start.ok());
  ASSERT_FALSE(from_start->events.empty());
  EXPECT_EQ(from_start->events[0].op, ChangeOp::Created) << "the first put of c1 had rev 1";

  // Nothing is newer than 4, which shows as a first_seq one above seq.
  auto at_end = changes_since_json(store, 4);
  ASSERT_TRUE(at_end.ok());
  EXPECT_EQ(*at_end, R"({"seq":4,"first_seq":5,"events":[],"overflow":false})");

  // 5000 newer rows still fit; one more overflows.
  exec_batch(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
      "INSERT INTO change_log(entity_type, entity_id, op, rev, at) SELECT 'capture', 'k' || i, "
      "'put', 1, 0 FROM n;");
  // The log now holds 4 + 4999 = 5003 rows. From 3 there are 5000 to read: the delete of e9, and
  // 4999 captures that fold into one event.
  auto full = changes_since(db(), 3);
  ASSERT_TRUE(full.ok());
  EXPECT_FALSE(full->overflow);
  EXPECT_EQ(full->first_seq, 4);
  EXPECT_EQ(full->seq, 5003);
  ASSERT_EQ(full->events.size(), 2u);
  EXPECT_EQ(full->events[1].count, 4999u);
  // From 2 there are 5001 rows, one too many. The answer has no events, but seq is still the
  // newest number in the log.
  auto over = changes_since_json(store, 2);
  ASSERT_TRUE(over.ok());
  EXPECT_EQ(*over, R"({"seq":5003,"first_seq":3,"events":[],"overflow":true})");
  seq = change_seq(store);
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(*seq, 5003);
}

TEST_F(ChangeFeedTest, ChangesSinceAnswersADatabaseFailure) {
  // Without its table the log cannot be read; that must come back as an error, since an empty feed
  // would look like no changes.
  exec_batch("DROP TABLE change_log;");
  auto since = changes_since_json(store, 0);
  ASSERT_FALSE(since.ok());
  EXPECT_EQ(since.error().kind, CoreErrorKind::Db);
  EXPECT_EQ(since.error().code(), std::string("database"));
  EXPECT_FALSE(change_seq(store).ok());
}

}  // namespace
}  // namespace qm::store
