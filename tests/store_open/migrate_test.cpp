// The migration runner through open_store: a new vault, upgrades from older versions with their
// rows intact and a safety copy first, and a failing migration that is resumed later.
#include <gtest/gtest.h>

#include "helpers.h"

namespace qm::store {
namespace {

using testing::exec;
using testing::scalar;
using testing::TempDir;
using testing::text_of;
namespace fs = std::filesystem;

// Builds vaults at chosen schema versions, fills them with plain SQL and opens them through the
// store to see what the migrations do to the rows. Seeding must use the columns that exist at the
// starting version, so both the seed and the later expectations branch on that number. After an
// upgrade the database, its foreign keys and its full-text indexes are checked, and the copy left
// in the backups folder is compared with the state before. The last test makes one migration fail,
// repairs the cause and opens the vault again.
std::vector<std::string> fts_tables(Connection& c) {
  auto st = c.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL TABLE%' "
      "AND lower(sql) LIKE '%using fts5%' ORDER BY name");
  std::vector<std::string> out;
  while (st->step().value()) out.push_back(st->text(0).value());
  return out;
}

// integrity_check, foreign_key_check and every full-text index's own check.
void expect_sound(Connection& c) {
  // The check reads the whole database and answers with the single text "ok" when it finds nothing
  // wrong.
  EXPECT_EQ(text_of(c, "PRAGMA integrity_check"), "ok");
  auto fk = c.prepare("PRAGMA foreign_key_check");
  EXPECT_FALSE(fk->step().value()) << "a foreign key is broken in " << fk->text(0).value();
  for (const std::string& t : fts_tables(c)) {
    // This is an FTS5 command written as an insert into the hidden column named like the table. It
    // stores no row, and it fails when the index is inconsistent.
    auto st = c.exec_batch("INSERT INTO " + t + "(" + t + ") VALUES ('integrity-check')");
    EXPECT_TRUE(st.ok()) << t << ": " << (st.ok() ? "" : st.error().message());
  }
}

TEST(NewVaultSchema, AllMigrationsRunInOrderAndLeaveASoundEmptyVault) {
  auto list = migration_list();
  ASSERT_EQ(list.size(), 27u);
  for (size_t i = 0; i < list.size(); ++i) {
    // Numbers must run from 1 without a gap: the entry at index 0 is migration 1, the one at index
    // 26 is migration 27.
    EXPECT_EQ(list[i].number, int64_t(i + 1));
    EXPECT_FALSE(list[i].sql.empty()) << list[i].name;
  }

  TempDir tmp;
  Store s = std::move(open_store(tmp.path() / "vault", "d")).value();
  // A reference into the store's shared state, so the store has to outlive it.
  Connection& c = s.shared->writer;
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 27);
  expect_sound(c);
  EXPECT_EQ(fts_tables(c), (std::vector<std::string>{
                               "captures_fts", "checkpoints_fts", "contexts_fts", "entries_fts",
                               "exploration_notes_fts", "explorations_fts", "refs_fts"}));
  // The coded steps found nothing to convert.
  for (const char* t : {"entries", "revisions", "change_log", "exploration_thought_links"}) {
    // A table name cannot be a bound parameter, so it is joined into the SQL from the fixed list
    // above.
    EXPECT_EQ(scalar(c, std::string("SELECT count(*) FROM ") + t), 0) << t;
  }
  // A fact is accepted once the schema is current.
  exec(c,
       "INSERT INTO contexts(id, title, last_active_at, created_at, updated_at) "
       "VALUES ('c', 'T', 1, 1, 1)");
  // Comes after the context insert because the entry refers to that context by id.
  exec(c,
       "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) "
       "VALUES ('e', 'c', 'fact', 'water boils', 1, 1)");
}

TEST(NewVaultSchema, MigrateToStopsAtTheTargetAndResumesFromThere) {
  TempDir tmp;
  fs::path db = tmp.path() / "v.db";
  testing::build_vault_at(db, 9);
  Connection c = testing::raw_open(db);
  // Version 9 has highlights but no explorations, which shows that the run stopped at the target
  // and did not go on to a later migration.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'highlights'"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'explorations'"), 0);
  // Called without a target, the runner goes on from the stored version 9 to the newest one.
  ASSERT_TRUE(migrate(c, "d").ok());
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 27);
  ASSERT_TRUE(migrate(c, "d").ok());  // nothing left to run
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 27);
}

// Representative rows written with the plain SQL of a vault at `v`.
void seed(Connection& c, int64_t v) {
  // The inserts must fit the schema at `v`: contexts has a status column before 17 and a finished
  // column from then on. A failed insert is recorded as a test failure, but the function carries
  // on with the next one.
  if (v < 17) {
    // c1 has a real note in its scratchpad and c2 just three spaces. The pair shows which
    // scratchpads are turned into a thought.
    exec(c,
         "INSERT INTO contexts(id, title, status, scratchpad, last_active_at, created_at, "
         "updated_at) VALUES ('c1', 'Plan the move', 'completed', 'remember the boxes', 1000, "
         "1000, 1000), ('c2', 'Garden', 'active', '   ', 1001, 1001, 1001)");
    // Two checkpoints of the kind 'park', one with an empty note and one with text. After the
    // upgrade the empty one is gone and the other has become a manual checkpoint.
    exec(c,
         "INSERT INTO checkpoints(id, context_id, kind, note, snapshot, snapshot_version, "
         "created_at, updated_at, deleted_at) VALUES "
         "('k3', 'c1', 'park', '', '{\"context\":{\"status\":\"parked\"}}', 1, 1403, 1403, NULL),"
         "('k4', 'c1', 'park', 'parked for the weekend', '{}', 1, 1404, 1404, NULL)");
    // A status-only revision between two that differ in content.
    exec(c,
         "INSERT INTO revisions(id, entity_type, entity_id, parent_id, rev, data, device_id, "
         "created_at) VALUES "
         "('r1', 'context', 'c1', NULL, 1, '{\"status\":\"active\",\"title\":\"Plan the "
         "move\"}', 'd', 10),"
         "('r2', 'context', 'c1', 'r1', 2, '{\"status\":\"waiting\",\"title\":\"Plan the "
         "move\"}', 'd', 20),"
         "('r3', 'context', 'c1', 'r2', 3, '{\"status\":\"completed\",\"title\":\"Plan the "
         "move!\"}', 'd', 30)");
  } else {
    // The same two contexts in the newer form. NULL in finished takes the place of the status
    // 'active'.
    exec(c,
         "INSERT INTO contexts(id, title, finished, scratchpad, last_active_at, created_at, "
         "updated_at) VALUES ('c1', 'Plan the move', 'completed', 'remember the boxes', 1000, "
         "1000, 1000), ('c2', 'Garden', NULL, '   ', 1001, 1001, 1001)");
  }
  exec(c,
       "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES "
       "('e1', 'c1', 'question', 'Which van?', 1100, 1100),"
       "('e2', 'c1', 'decision', 'Rent the big one', 1101, 1101)");
  // The kind 'fact' is seeded from version 18 on, so the expected list of entries is longer from
  // there.
  if (v >= 18) {
    exec(c,
         "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES "
         "('e3', 'c2', 'fact', 'Tomatoes need sun', 1102, 1102)");
  }
  // k2 is already deleted, at 1500. It must keep that mark through the upgrade, and the full-text
  // check at the end of the upgrade test brings it back.
  exec(c,
       "INSERT INTO checkpoints(id, context_id, kind, note, snapshot, snapshot_version, "
       "created_at, updated_at, deleted_at) VALUES "
       "('k1', 'c1', 'manual', 'before packing', '{}', 1, 1401, 1401, NULL),"
       "('k2', 'c1', 'manual', 'old plan', '{}', 1, 1402, 1402, 1500)");
  exec(c,
       "INSERT INTO captures(id, raw_text, created_at, updated_at) "
       "VALUES ('p1', 'buy tape', 1200, 1200)");
  if (v >= 6) {
    exec(c, "INSERT INTO folders(id, name, created_at, updated_at) VALUES ('f1', 'Home', 1, 1)");
    exec(c, "UPDATE contexts SET folder_id = 'f1' WHERE id = 'c2'");
  }
  // At version 10 an exploration names its entry directly in entry_id. From 11 on it has a title
  // of its own, and the entry is tied to it by a row in a link table. x2 is deleted and exists
  // just in the older form.
  if (v == 10) {
    exec(c,
         "INSERT INTO explorations(id, entry_id, created_at, updated_at, deleted_at) VALUES "
         "('x1', 'e1', 1300, 1300, NULL), ('x2', 'e2', 1301, 1301, 1302)");
  } else if (v >= 11) {
    exec(c,
         "INSERT INTO explorations(id, title, created_at, updated_at) "
         "VALUES ('x1', 'Which van?', 1300, 1300)");
    exec(c,
         "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
         "updated_at) VALUES ('l1', 'x1', 'e1', 1300, 1300)");
  }
  // Both forms above create x1, so one insert of a note serves version 10 and later.
  if (v >= 10) {
    exec(c,
         "INSERT INTO exploration_notes(id, exploration_id, title, body, position, "
         "created_at, updated_at) VALUES ('n1', 'x1', 'Vans', 'Compare prices', 0, 1310, 1310)");
  }
  if (v >= 16) {
    exec(c,
         "INSERT INTO work_sessions(id, mode, state, started_at, ended_at, duration_ms, "
         "device_id) VALUES ('w1', 'deep', 'stopped', 1000, 2000, 1000, 'd')");
  }
}

// The parameter is the schema version from which the vault starts.
class Upgrade : public ::testing::TestWithParam<int64_t> {};

TEST_P(Upgrade, BringsTheVaultToTheCurrentVersionWithItsRowsAndACopy) {
  const int64_t v = GetParam();
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path vault = data / "vault";
  fs::path db = testing::vault_db(vault);
  testing::build_vault_at(db, v);
  {
    // Lives in its own block so that this connection is closed before the store opens the vault.
    Connection c = testing::raw_open(db);
    seed(c, v);
  }

  auto opened = open_store(vault, "device-up");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  Store s = std::move(opened).value();
  Connection& c = s.shared->writer;
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 27);
  expect_sound(c);

  // text_of returns one value, so the columns are joined with a bar. Without coalesce a NULL in
  // finished would make the whole joined text NULL.
  EXPECT_EQ(text_of(c,
                    "SELECT title || '|' || coalesce(finished, '-') FROM contexts "
                    "WHERE id = 'c1'"),
            "Plan the move|completed");
  EXPECT_EQ(text_of(c,
                    "SELECT scratchpad || '|' || coalesce(finished, '-') FROM contexts "
                    "WHERE id = 'c2'"),
            "   |-");  // a scratchpad of spaces is never turned into a thought
  // A vault from before version 2 has its scratchpad moved into a thought: c1 ends up with an
  // empty scratchpad and a new entry with the same words, dated 1000 like the context. From
  // version 2 on the scratchpad is left as it is.
  if (v < 2) {
    EXPECT_EQ(text_of(c, "SELECT scratchpad FROM contexts WHERE id = 'c1'"), "");
    EXPECT_EQ(scalar(c,
                     "SELECT count(*) FROM entries WHERE context_id = 'c1' AND "
                     "body = 'remember the boxes' AND kind = 'thought' AND created_at = 1000"),
              1);
  } else {
    EXPECT_EQ(text_of(c, "SELECT scratchpad FROM contexts WHERE id = 'c1'"), "remember the boxes");
  }
  // The pattern 'e_' matches ids of exactly two characters, which leaves out the thought made from
  // the scratchpad. The inner ORDER BY hands the rows to group_concat by id, so that the text can
  // be compared.
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(id || ':' || kind || ':' || body, ',') FROM "
                    "(SELECT * FROM entries WHERE id LIKE 'e_' ORDER BY id)"),
            v >= 18
                ? "e1:question:Which van?,e2:decision:Rent the big one,e3:fact:Tomatoes need sun"
                : "e1:question:Which van?,e2:decision:Rent the big one");
  // From a vault before 17, k3 has disappeared and k4 is now 'manual' with its note kept. k2 still
  // shows 1500, so the upgrade neither revived it nor dated it anew.
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(id || ':' || kind || ':' || note || ':' || "
                    "coalesce(deleted_at, '-'), ',') FROM "
                    "(SELECT * FROM checkpoints ORDER BY id)"),
            v < 17 ? "k1:manual:before packing:-,k2:manual:old plan:1500,"
                     "k4:manual:parked for the weekend:-"
                   : "k1:manual:before packing:-,k2:manual:old plan:1500");
  if (v < 17) {
    // The status-only revision is gone and the next one names the kept one as its parent.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM revisions WHERE id = 'r2'"), 0);
    // r3 pointed to r2 and now points to r1. Its status "completed" has become the key "finished",
    // and the changed title, with the exclamation mark, is kept.
    EXPECT_EQ(text_of(c, "SELECT parent_id || '|' || data FROM revisions WHERE id = 'r3'"),
              "r1|{\"finished\":\"completed\",\"title\":\"Plan the move!\"}");
  }
  EXPECT_EQ(text_of(c, "SELECT raw_text FROM captures WHERE id = 'p1'"), "buy tape");
  if (v >= 6) {
    EXPECT_EQ(text_of(c, "SELECT folder_id FROM contexts WHERE id = 'c2'"), "f1");
  }
  // From version 10 the title and the link have to be derived: entry_id 'e1' leads to the body
  // 'Which van?' and to a link to e1. From later versions both were seeded and must merely
  // survive.
  if (v >= 10) {
    EXPECT_EQ(text_of(c,
                      "SELECT e.title || '|' || l.thought_id FROM explorations e JOIN "
                      "exploration_thought_links l ON l.exploration_id = e.id "
                      "WHERE e.id = 'x1'"),
              "Which van?|e1");
    EXPECT_EQ(text_of(c, "SELECT body FROM exploration_notes WHERE id = 'n1'"), "Compare prices");
  }
  if (v == 10) {
    // The exploration x2 was deleted before the upgrade. It still gets its link to e2, and the
    // link carries no deletion mark of its own.
    EXPECT_EQ(scalar(c,
                     "SELECT count(*) FROM exploration_thought_links WHERE "
                     "exploration_id = 'x2' AND thought_id = 'e2' AND deleted_at IS NULL"),
              1);
  }
  if (v >= 16) {
    EXPECT_EQ(scalar(c, "SELECT duration_ms FROM work_sessions WHERE id = 'w1'"), 1000);
  }

  // The safety copy holds the vault exactly as it was before the upgrade.
  auto copies = testing::list_dir(data / "backups");
  // One copy for the whole upgrade, not one per migration: from version 1 there are 26 steps and
  // still a single file.
  ASSERT_EQ(copies.size(), 1u);
  std::string prefix = "pre-migration-v" + std::to_string(v) + "-";
  // With a start position of 0, rfind tests only the beginning of the name, so this means "starts
  // with".
  EXPECT_EQ(copies[0].rfind(prefix, 0), 0u) << copies[0];
  Connection copy = testing::raw_open(data / "backups" / copies[0]);
  // The old version number shows that the copy precedes the first migration. For a vault at
  // version 1 the scratchpad text on the next line does too, because the live database has emptied
  // it by now.
  EXPECT_EQ(scalar(copy, "PRAGMA user_version"), v);
  EXPECT_EQ(text_of(copy, "SELECT scratchpad FROM contexts WHERE id = 'c1'"), "remember the boxes");

  // Restoring a tombstoned checkpoint puts it back into its index exactly once, and deleting
  // it again takes it out.
  auto matches = [&] {
    // Among the seeded checkpoints only k2, with the note 'old plan', contains the word, so the
    // count follows the state of that one row.
    return scalar(c, "SELECT count(*) FROM checkpoints_fts WHERE checkpoints_fts MATCH 'old'");
  };
  EXPECT_EQ(matches(), 0);
  // The second round starts from what the first one left, so an entry not fully removed from the
  // index or added twice would show up here.
  for (int round = 0; round < 2; ++round) {
    exec(c, "UPDATE checkpoints SET deleted_at = NULL WHERE id = 'k2'");
    EXPECT_EQ(matches(), 1);
    exec(c, "INSERT INTO checkpoints_fts(checkpoints_fts) VALUES ('integrity-check')");
    exec(c, "UPDATE checkpoints SET deleted_at = 2000 WHERE id = 'k2'");
    EXPECT_EQ(matches(), 0);
    exec(c, "INSERT INTO checkpoints_fts(checkpoints_fts) VALUES ('integrity-check')");
  }
}

// Several of these versions sit where the seed changes: 10 and 11 for the two forms of
// explorations, 16 for work sessions, 17 for the finished column and 18 for facts. 26 needs just
// the last migration. The number becomes part of the test name, as in "v10".
INSTANTIATE_TEST_SUITE_P(Versions, Upgrade, ::testing::Values(1, 10, 11, 16, 17, 18, 21, 26),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST(FailedMigration, KeepsTheVersionBeforeItAndTheNextOpenResumesAfterANewCopy) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path vault = data / "vault";
  fs::path db = testing::vault_db(vault);
  testing::build_vault_at(db, 11);
  {
    Connection c = testing::raw_open(db);
    seed(c, 11);
    // The column migration 12 adds is already there, so its script fails.
    exec(c, "ALTER TABLE captures ADD COLUMN done_at INTEGER");
  }

  auto failed = open_store(vault, "d");
  ASSERT_FALSE(failed.ok());
  // SQLite's own message must reach the caller, so that the cause can be told from the error.
  EXPECT_EQ(failed.error().message(), "database error: duplicate column name: done_at");
  {
    Connection c = testing::raw_open(db);
    // The failed step must not be counted. The number 11 is what makes the next open try migration
    // 12 again.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 11);
    EXPECT_EQ(text_of(c, "PRAGMA integrity_check"), "ok");
    // Nothing of 13 and later is there.
    EXPECT_EQ(scalar(c,
                     "SELECT count(*) FROM pragma_table_info('captures') "
                     "WHERE name = 'in_progress'"),
              0);
    // Takes the cause away so that migration 12 can add the column itself. The connection closes
    // with this block, before the vault is opened again.
    exec(c, "ALTER TABLE captures DROP COLUMN done_at");
  }
  auto first_copies = testing::list_dir(data / "backups");
  // The copy was made although the upgrade failed. Its bytes are kept to show later that the
  // second attempt writes a file of its own and does not replace this one.
  ASSERT_EQ(first_copies.size(), 1u);
  std::string first_bytes = testing::read_file(data / "backups" / first_copies[0]);

  auto resumed = open_store(vault, "d");
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  // The run goes on from 12 to 27 in one open, and the capture seeded at version 11 is still
  // there.
  EXPECT_EQ(scalar(resumed->shared->writer, "PRAGMA user_version"), 27);
  expect_sound(resumed->shared->writer);
  EXPECT_EQ(text_of(resumed->shared->writer, "SELECT raw_text FROM captures WHERE id = 'p1'"),
            "buy tape");

  auto copies = testing::list_dir(data / "backups");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(testing::read_file(data / "backups" / first_copies[0]), first_bytes);
  // Both names say v11 because the failed attempt left the version where it was.
  for (const auto& name : copies) {
    EXPECT_EQ(name.rfind("pre-migration-v11-", 0), 0u) << name;
  }
  // Within one second the second copy is the "-2" of the first; later it has its own stamp.
  std::string first_stem = first_copies[0].substr(0, first_copies[0].size() - 3);
  // The folder list is sorted by name, not by age, so the newer copy is found as the one that is
  // not the first.
  std::string second = copies[0] == first_copies[0] ? copies[1] : copies[0];
  // The stem is the first name without ".db", so adding "-2.db" gives a name two characters
  // longer. A name with its own time stamp has the same length as the first and skips this check.
  if (second.size() == first_copies[0].size() + 2) {
    EXPECT_EQ(second, first_stem + "-2.db");
  }
}

}  // namespace
}  // namespace qm::store
