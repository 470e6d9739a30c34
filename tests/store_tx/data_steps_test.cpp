/*
 * Runs the coded data steps of the schema upgrades, and the table fingerprint, against small
 * hand-built databases. A fixture test starts from a new file holding the early tables, inserts
 * rows, calls a step and reads the outcome back as text or numbers, so rows, history and change
 * log can be compared with plain literals. The notebook tests need a fixed order: old tables, the
 * "before" call, the upgrade script, then the "after" call, which is handed what the first call
 * returned. Refusals are tested as closely as successes, down to the error kind or message.
 */
#include "store/data_steps.h"

#include <gtest/gtest.h>

#include <string>

#include "store/revisions.h"
#include "store/tx.h"
#include "vault_fixture.h"

namespace qm::store {
namespace {

// The tables the steps touch, as the early schema versions had them (no actor columns).
constexpr const char* kEarlySchema = R"sql(
CREATE TABLE contexts (
  rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, parent_id TEXT REFERENCES contexts(id),
  title TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active', status_note TEXT NOT NULL DEFAULT '',
  current_state TEXT NOT NULL DEFAULT '', next_action TEXT NOT NULL DEFAULT '',
  scratchpad TEXT NOT NULL DEFAULT '', outcome TEXT NOT NULL DEFAULT '',
  last_active_at INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER, rev INTEGER NOT NULL DEFAULT 1
) STRICT;
CREATE TABLE entries (
  rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,
  context_id TEXT NOT NULL REFERENCES contexts(id),
  kind TEXT NOT NULL CHECK (kind IN ('thought','observation','question','decision','insight','action')),
  body TEXT NOT NULL CHECK (length(trim(body)) > 0), rationale TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT 'open', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  deleted_at INTEGER, rev INTEGER NOT NULL DEFAULT 1
) STRICT;
CREATE TABLE revisions (
  id TEXT PRIMARY KEY, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL,
  parent_id TEXT REFERENCES revisions(id), rev INTEGER NOT NULL, data TEXT NOT NULL,
  device_id TEXT NOT NULL, created_at INTEGER NOT NULL
) STRICT;
CREATE TRIGGER revisions_no_update BEFORE UPDATE ON revisions
BEGIN SELECT RAISE(ABORT, 'revisions are append-only'); END;
CREATE TRIGGER revisions_no_delete BEFORE DELETE ON revisions
BEGIN SELECT RAISE(ABORT, 'revisions are append-only'); END;
CREATE TABLE change_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL,
  op TEXT NOT NULL, rev INTEGER NOT NULL, at INTEGER NOT NULL
) STRICT;
)sql";

// The database is a real file in a directory of its own, so tests share no rows. A fatal failure
// in SetUp keeps gtest from running the test body.
class DataStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = testing::open_db(dir.path / "old.db");
    // These are plain CREATE statements, so SetUp needs a file without these tables.
    // NotebookChecksStopOnAChangedRow calls it again by hand and has to delete the old file first.
    exec(kEarlySchema);
  }
  // ASSERT_TRUE leaves only this helper, not the calling test: a bad statement is recorded as a
  // failure, yet the caller carries on.
  void exec(const std::string& sql) {
    auto st = c.exec_batch(sql);
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
  // A missing value reads as "<null>" and a failed query as "<error>", so a comparison fails with
  // readable text instead of reading the value of a failed result.
  std::string text(const std::string& sql) {
    auto r = query_opt_text(c, sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
    return r.ok() ? r->value_or("<null>") : "<error>";
  }
  // Returns -1 on failure, which no count expected in these tests can equal.
  int64_t num(const std::string& sql) {
    auto r = query_i64(c, sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
    return r.ok() ? *r : -1;
  }

  // Declared before the connection because members are destroyed in reverse order: the connection
  // goes first, then the directory its file lies in.
  testing::TempDir dir;
  Connection c;
};

// Four contexts cover the choice of rows: one with only spaces and one deleted are left alone, one
// with a single newline and one with real text are converted. A converted context gets an empty
// scratchpad and the next rev, so plan goes from 3 to 4.
TEST_F(DataStepTest, ScratchpadsBecomeThoughtsAndTheOldTextStaysInHistory) {
  exec(
      "INSERT INTO contexts(id, title, scratchpad, created_at, status, rev) VALUES "
      "('spaces', 't', '   ', 10, 'active', 1),"
      "('newline', 't', char(10), 11, 'active', 1),"
      "('plan', 't', ' plan ', 12, 'completed', 3),"
      "('gone', 't', 'deleted one', 13, 'active', 1);"
      "UPDATE contexts SET deleted_at = 99 WHERE id = 'gone';"
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) VALUES "
      "('old', 'context', 'plan', 3, '{\"scratchpad\":\" plan \",\"title\":\"t\"}', 'd0', 5);");
  // Read before the step runs, as the lower bound for updated_at: a new thought takes created_at
  // from its context but updated_at from the time of the upgrade.
  int64_t before = now_ms();
  auto st = convert_scratchpads(c, "dev");
  ASSERT_TRUE(st.ok()) << st.error().message();

  // A newline counts as text because SQLite's trim() strips spaces only. The CHECK on entries.body
  // measures the same way, so char(10) is accepted as a body while three spaces would be refused.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || scratchpad || '@' || rev, ',') FROM contexts"),
            "spaces=   @1,newline=@2,plan=@4,gone=deleted one@1");
  EXPECT_EQ(num("SELECT COUNT(*) FROM entries"), 2);
  // The body keeps its outer spaces, and created_at is the context's 12 rather than the time of
  // the run.
  EXPECT_EQ(num("SELECT COUNT(*) FROM entries WHERE context_id = 'plan' AND body = ' plan ' AND "
                "kind = 'thought' AND state = 'open' AND rationale = '' AND created_at = 12"),
            1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM entries WHERE context_id = 'newline' AND body = char(10) "
                "AND created_at = 11"),
            1);
  EXPECT_GE(num("SELECT MIN(updated_at) FROM entries"), before);

  // The thought's first revision and the context's next one, which names the old text's as parent.
  EXPECT_EQ(text("SELECT r.data FROM revisions r JOIN entries e ON r.entity_id = e.id WHERE "
                 "e.context_id = 'plan' AND r.entity_type = 'entry' AND r.rev = 1 AND r.parent_id "
                 "IS NULL AND r.device_id = 'dev'"),
            R"({"body":" plan ","kind":"thought","parent_id":"","rationale":"","state":"open"})");
  // The status column 'completed' turns into "finished":"completed" in the new revision. Its
  // parent is the revision that still holds the old scratchpad, so the text can be reached by
  // walking back from rev 4.
  EXPECT_EQ(
      text("SELECT data FROM revisions WHERE entity_id = 'plan' AND parent_id = 'old' AND rev = 4"),
      R"({"current_state":"","description":"","finished":"completed","next_action":"","outcome":"","parent_id":"","scratchpad":"","title":"t"})");
  EXPECT_EQ(text("SELECT data FROM revisions WHERE id = 'old'"),
            R"({"scratchpad":" plan ","title":"t"})");

  // Each converted context logs its new thought first and then itself at its new rev: newline
  // gives entry 1 and context 2, plan gives entry 1 and context 4. The untouched contexts log
  // nothing, which the filter on ids does not show for them.
  EXPECT_EQ(text("SELECT group_concat(entity_type || ':' || op || ':' || rev, ',') FROM change_log "
                 "WHERE entity_id IN ('plan', 'newline') OR entity_type = 'entry'"),
            "entry:put:1,context:put:2,entry:put:1,context:put:4");
}

// Traces two chains. Without status and status_note, B equals A and is removed, so C is linked to
// A instead; D keeps its end as "finished":"completed". In the second chain F differs from E only
// by "parked" and goes too. T holds a status key but belongs to an entry, so it stays as it was.
TEST_F(DataStepTest, StatusHistoryIsFoldedIntoFinished) {
  // The parent argument is pasted in as raw SQL, so callers pass either NULL or an id already in
  // single quotes. Ids and data must hold no single quote.
  auto rev = [](const char* id, const char* ctx, const char* parent, int at, const char* data) {
    return std::string(
               "INSERT INTO revisions(id, entity_type, entity_id, parent_id, rev, data, "
               "device_id, created_at) VALUES ('") +
           id + "', 'context', '" + ctx + "', " + parent + ", 1, '" + data + "', 'd', " +
           std::to_string(at) + ");";
  };
  exec(rev("A", "c1", "NULL", 1, R"({"status":"active","status_note":"","title":"x"})") +
       rev("B", "c1", "'A'", 2, R"({"status":"waiting","status_note":"on Bob","title":"x"})") +
       rev("C", "c1", "'B'", 3, R"({"status":"waiting","title":"y"})") +
       rev("D", "c1", "'C'", 4, R"({"status":"completed","title":"y"})") +
       rev("E", "c2", "NULL", 1, R"({"title":"x"})") +
       rev("F", "c2", "'E'", 2, R"({"status":"parked","title":"x"})") +
       "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
       "VALUES ('T', 'entry', 'e1', 1, '{\"status\":\"x\"}', 'd', 1);");
  auto st = remove_status_history(c, "dev");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(text("SELECT group_concat(id || '<' || ifnull(parent_id, '-') || ' ' || data, ' | ') "
                 "FROM revisions"),
            R"(A<- {"title":"x"} | C<A {"title":"y"} | D<C {"finished":"completed","title":"y"} | )"
            R"(E<- {"title":"x"} | T<- {"status":"x"})");
  // The step removes rows that the delete trigger protects, so this delete proves that the guard
  // is in force again once the step is done.
  auto again = c.execute("DELETE FROM revisions WHERE id = 'A'");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "database error: revisions are append-only");
}

// One revision that cannot be parsed stops the whole step with a Json error; it is not skipped or
// passed through.
TEST_F(DataStepTest, StatusHistoryWithUnreadableDataFails) {
  exec(
      "INSERT INTO revisions(id, entity_type, entity_id, rev, data, device_id, created_at) "
      "VALUES ('A', 'context', 'c1', 1, 'not json', 'd', 1);");
  auto st = remove_status_history(c, "dev");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, CoreErrorKind::Json);
}

// SQLite cannot alter a CHECK constraint in place, so the step edits the table's stored SQL text.
// The checks that follow cover what such an edit can upset: the schema version, the
// writable_schema switch, the live constraint and the integrity of the file.
TEST_F(DataStepTest, FactKindIsAdmittedByEditingTheStoredDefinition) {
  exec("INSERT INTO contexts(id, title, created_at) VALUES ('c', 't', 1);");
  int64_t version = num("PRAGMA schema_version");
  auto st = allow_fact_kind(c, "dev");
  ASSERT_TRUE(st.ok()) << st.error().message();
  // A changed schema version is what tells connections that their parsed copy of the schema is
  // stale. The step is expected to raise it by exactly one.
  EXPECT_EQ(num("PRAGMA schema_version"), version + 1);
  // Left on, this switch would let ordinary statements write to sqlite_master on this connection.
  EXPECT_EQ(num("PRAGMA writable_schema"), 0);
  // Uses the same connection on purpose: the insert succeeds only if the connection already works
  // from the edited definition, without being reopened.
  auto ins = c.execute(
      "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) "
      "VALUES ('f', 'c', 'fact', 'b', 1, 1)");
  EXPECT_TRUE(ins.ok()) << ins.error().message();
  // The constraint must be widened by one kind, not lost: an unlisted kind is still refused.
  EXPECT_FALSE(c.execute("INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) "
                         "VALUES ('g', 'c', 'rumour', 'b', 1, 1)")
                   .ok());
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");

  // Run again, the expected text is no longer there.
  auto second = allow_fact_kind(c, "dev");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "invalid input: upgrade to version 18: the thoughts table is not as expected, so it "
            "was left as it is");
}

// The only difference that matters here is the space after 'thought', in the list of kinds. The
// step looks for the exact text, so an equivalent constraint written differently is refused as
// Invalid.
TEST_F(DataStepTest, FactKindRefusesADefinitionWithOtherSpacing) {
  exec(
      "DROP TABLE entries; CREATE TABLE entries (id TEXT, kind TEXT NOT NULL CHECK (kind IN "
      "('thought', 'observation','question','decision','insight','action'))) STRICT;");
  // Kept to show that a refusal leaves the stored definition exactly as it was.
  std::string def = text("SELECT sql FROM sqlite_master WHERE name = 'entries'");
  auto st = allow_fact_kind(c, "dev");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, CoreErrorKind::Invalid);
  EXPECT_EQ(text("SELECT sql FROM sqlite_master WHERE name = 'entries'"), def);
}

// Turns a raw digest into lower-case hex so it can be compared with sha256_hex.
std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: as a signed char, 0xff would be -1 and its shifted value a
  // negative index. Here 0xff gives 15 and 15, hence "ff".
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Pins the exact byte stream behind a fingerprint by building it by hand and hashing it. A change
// in the encoding would show here even if fingerprints still agreed with each other.
TEST(TableFingerprint, DigestsTypedValuesInOrder) {
  testing::TempDir dir;
  Connection c = testing::open_db(dir.path / "fp.db");
  auto fp = [&](const char* sql) {
    auto r = table_fingerprint(c, sql);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : TableFingerprint{};
  };
  // A query without rows still succeeds, with a count of 0 and the digest of no bytes at all.
  TableFingerprint empty = fp("SELECT 1 WHERE 0");
  EXPECT_EQ(empty.rows, 0);
  EXPECT_EQ(hex(empty.digest), sha256_hex(""));

  // NULL; integer -2; real 1.0; text "ab"; blob x'ff' — each a type byte and its value.
  std::string stream;
  // The length is given because a string built from the literal alone would end at its first zero
  // byte.
  stream += std::string("\x00", 1);
  // Integers are eight bytes, lowest first, in two's complement: -2 is fe followed by seven ff.
  stream += std::string("\x01\xfe\xff\xff\xff\xff\xff\xff\xff", 9);
  // Reals are the IEEE double, lowest byte first: 1.0 is 0x3ff0000000000000, so f0 3f comes last.
  stream += std::string("\x02\x00\x00\x00\x00\x00\x00\xf0\x3f", 9);
  // Text has an eight-byte length, here 2, before its bytes: 1 + 8 + 2 = 11. The literal is split
  // because "\x00ab" would be read as one long hex escape.
  stream += std::string(
      "\x03\x02\x00\x00\x00\x00\x00\x00\x00"
      "ab",
      11);
  // A blob is laid out like text under its own type byte: 1 + 8 + 1 = 10.
  stream += std::string("\x04\x01\x00\x00\x00\x00\x00\x00\x00\xff", 10);
  TableFingerprint row = fp("SELECT NULL, -2, 1.0, 'ab', x'ff'");
  EXPECT_EQ(row.rows, 1);
  EXPECT_EQ(hex(row.digest), sha256_hex(stream));

  // Both values hold the bytes 61 62, so only the type byte tells them apart.
  EXPECT_NE(fp("SELECT 'ab'").digest, fp("SELECT x'6162'").digest);
  EXPECT_NE(fp("SELECT 1").digest, fp("SELECT 1.0").digest);
  EXPECT_EQ(fp("SELECT 1 UNION ALL SELECT 2").rows, 2);
  EXPECT_FALSE(table_fingerprint(c, "SELECT * FROM nowhere").ok());
}

// The notebook tables as the version before the many-thoughts upgrade had them, and that
// upgrade's additions as its script makes them.
constexpr const char* kNotebooksV10 = R"sql(
CREATE TABLE explorations (
  rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, entry_id TEXT NOT NULL REFERENCES entries(id),
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER,
  rev INTEGER NOT NULL DEFAULT 1, origin_kind TEXT NOT NULL DEFAULT 'user',
  origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE UNIQUE INDEX explorations_by_entry ON explorations(entry_id) WHERE deleted_at IS NULL;
CREATE TABLE exploration_notes (
  rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE,
  exploration_id TEXT NOT NULL REFERENCES explorations(id), title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL, created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, deleted_at INTEGER, rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user', origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE TABLE exploration_note_revisions (
  id TEXT PRIMARY KEY, note_id TEXT NOT NULL REFERENCES exploration_notes(id),
  rev INTEGER NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, device_id TEXT NOT NULL,
  actor_kind TEXT NOT NULL DEFAULT 'user', actor_identity TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
) STRICT;
INSERT INTO contexts(id, title, created_at) VALUES ('c', 't', 1);
INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES
  ('t1', 'c', 'thought', '## **Plan** for the week' || char(10) || 'more', 1, 1),
  ('t2', 'c', 'question', '```' || char(10) || '? why', 1, 1);
INSERT INTO explorations(id, entry_id, created_at, updated_at, deleted_at, rev, origin_kind,
                         origin_identity) VALUES
  ('x1', 't1', 100, 150, NULL, 2, 'assistant', 'm'),
  ('x2', 't2', 200, 250, 300, 4, 'user', '');
INSERT INTO exploration_notes(id, exploration_id, title, body, position, created_at, updated_at)
  VALUES ('n1', 'x1', 'note', 'text', 0, 100, 100);
INSERT INTO exploration_note_revisions(id, note_id, rev, title, body, device_id, created_at)
  VALUES ('nr1', 'n1', 1, 'note', 'text', 'd', 100);
)sql";

// The new title starts as a placeholder that the "after" step replaces, and parent_id starts as
// NULL for existing notes. The script leaves explorations.entry_id in place, since the step
// removes it.
constexpr const char* kNotebooksV11Script = R"sql(
CREATE TABLE exploration_thought_links (
  id TEXT PRIMARY KEY, exploration_id TEXT NOT NULL REFERENCES explorations(id),
  thought_id TEXT NOT NULL REFERENCES entries(id), created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL, deleted_at INTEGER, rev INTEGER NOT NULL DEFAULT 1,
  origin_kind TEXT NOT NULL DEFAULT 'user', origin_identity TEXT NOT NULL DEFAULT ''
) STRICT;
ALTER TABLE explorations ADD COLUMN title TEXT NOT NULL DEFAULT 'Untitled notebook';
ALTER TABLE exploration_notes ADD COLUMN parent_id TEXT REFERENCES exploration_notes(id);
)sql";

// Follows a live notebook and a deleted one through the whole upgrade. Both must come out with
// exactly one link and a title taken from their thought.
TEST_F(DataStepTest, NotebooksGetOneLinkAndTheirThoughtsTitle) {
  exec(kNotebooksV10);
  auto before = migrate_notebooks_before(c);
  ASSERT_TRUE(before.ok()) << before.error().message();
  // One pair for each notebook, the deleted x2 included.
  EXPECT_EQ(before->pairs.size(), 2u);
  EXPECT_EQ(before->f2.rows, 1);
  exec(kNotebooksV11Script);
  auto st = migrate_notebooks_after(c, "dev", *before);
  ASSERT_TRUE(st.ok()) << st.error().message();

  // Both link times come from the notebook's created_at, so x1 gives 100/100 and not 150. The link
  // takes the notebook's origin but starts at rev 1, and it is live even where the notebook is
  // deleted.
  EXPECT_EQ(text("SELECT group_concat(exploration_id || '>' || thought_id || ' ' || created_at || "
                 "'/' || updated_at || ' ' || ifnull(deleted_at, 'live') || ' ' || rev || ' ' || "
                 "origin_kind || ':' || origin_identity, ', ') FROM exploration_thought_links"),
            "x1>t1 100/100 live 1 assistant:m, x2>t2 200/200 live 1 user:");
  // The title is the first line with text once Markdown marks are dropped: "## **Plan** for the
  // week" loses its marks, and the bare code fence of t2 is passed over for "? why". Setting it
  // changes neither rev nor updated_at.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || title || '@' || rev || '/' || updated_at, ', ') "
                 "FROM explorations"),
            "x1=Plan for the week@2/150, x2=? why@4/250");
  // Each link is logged before its notebook. Notebooks are logged at the rev they already had, and
  // the deleted one as a delete.
  EXPECT_EQ(
      text("SELECT group_concat(entity_type || ':' || op || ':' || rev, ', ') FROM change_log"),
      "exploration_link:put:1, exploration:put:2, exploration_link:put:1, exploration:delete:4");
  EXPECT_EQ(num("SELECT COUNT(*) FROM pragma_table_info('explorations') WHERE name = 'entry_id'"),
            0);
  // SQLite refuses to drop a column that an index uses, so the index has to go along with
  // entry_id.
  EXPECT_EQ(num("SELECT COUNT(*) FROM sqlite_master WHERE name = 'explorations_by_entry'"), 0);
}

// Each case alters one thing between the script and the "after" step, which must then refuse with
// the matching reason. The last case is a count check: two notebooks, but three links once l0 is
// added to their own.
TEST_F(DataStepTest, NotebookChecksStopOnAChangedRow) {
  struct Case {
    const char* name;
    const char* meddle;  // run between the script and the step
    const char* reason;
  } cases[] = {
      {"note", "UPDATE exploration_notes SET body = 'other'", "a note changed"},
      {"added note",
       "INSERT INTO exploration_notes(id, exploration_id, position, created_at, "
       "updated_at) VALUES ('n2', 'x1', 1, 1, 1)",
       "a note changed"},
      {"moved", "UPDATE exploration_notes SET parent_id = id", "a note was moved"},
      {"history",
       "INSERT INTO exploration_note_revisions(id, note_id, rev, title, body, "
       "device_id, created_at) VALUES ('nr2', 'n1', 2, '', '', 'd', 1)",
       "the history of a note changed"},
      {"notebook", "UPDATE explorations SET rev = 9 WHERE id = 'x2'", "a notebook changed"},
      {"extra link",
       "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, "
       "created_at, updated_at) VALUES ('l0', 'x1', 't2', 1, 1)",
       "the number of links differs from the number of notebooks"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The empty connection takes the place of the open one before the files are deleted. The -wal
    // and -shm files go as well, so that nothing from the previous case meets the new database.
    c = Connection();
    std::filesystem::remove(dir.path / "old.db");
    std::filesystem::remove(dir.path / "old.db-wal");
    std::filesystem::remove(dir.path / "old.db-shm");
    SetUp();
    exec(kNotebooksV10);
    auto before = migrate_notebooks_before(c);
    ASSERT_TRUE(before.ok());
    exec(kNotebooksV11Script);
    exec(k.meddle);
    auto st = migrate_notebooks_after(c, "dev", *before);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), std::string("invalid input: the notebook upgrade did not "
                                                "check out (") +
                                        k.reason + "); nothing was changed");
  }
}

}  // namespace
}  // namespace qm::store
