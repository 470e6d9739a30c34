// The access layer: its own failure texts, the typed reads and the statement cache.
#include "store/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "helpers.h"

namespace qm::store {
namespace {

// Exercises the connection and statement layer over SQLite: which error texts it gives, what typed
// reads accept, how parameters are bound and how prepared statements are reused. Most tests start
// from the in-memory database built here, whose table holds a single row with an integer, a real,
// a text, a blob and a NULL, one for each storage class. Later tests rely on those exact values,
// such as 7 being present and 8 and 99 absent. Statements go back to a cache when they are
// destroyed, so the scopes in the cache tests are part of what is tested.
Connection memory_db() {
  auto c = Connection::open(":memory:", kOpenWrite);
  EXPECT_TRUE(c.ok());
  Connection conn = std::move(c).value();
  EXPECT_TRUE(conn.exec_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n INTEGER);"
                              "INSERT INTO t VALUES (7, 2.5, 'word', x'00ff', NULL);")
                  .ok());
  return conn;
}

// Also checks the error kind, then returns the bare text. message() would put "database error: "
// before it.
std::string db_text(const CoreError& e) {
  EXPECT_EQ(e.kind, CoreErrorKind::Db) << e.debug();
  return e.text;
}

TEST(AccessLayer, SingleRowAndExecuteFailuresCarryTheirTexts) {
  Connection c = memory_db();
  // query_i64 needs a row, so a missing one is an error here. The optional query below reports the
  // same absence as an empty value.
  auto none = query_i64(c, "SELECT i FROM t WHERE i = 99");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(db_text(none.error()), "Query returned no rows");

  // Where a missing row is an answer it is a value, and only a failure is an error.
  auto read_i = [](const Statement& st) { return st.i64(0); };
  auto absent = query_opt_row(c, "SELECT i FROM t WHERE i = ?1", {int64_t{99}}, read_i);
  ASSERT_TRUE(absent.ok()) << absent.error().debug();
  EXPECT_FALSE(absent.value().has_value());
  auto present = query_opt_row(c, "SELECT i FROM t WHERE i = ?1", {int64_t{7}}, read_i);
  ASSERT_TRUE(present.ok()) << present.error().debug();
  EXPECT_EQ(present.value(), std::optional<int64_t>(7));

  // The SQL names ?1 and ?2 but gets one value. An unbound ?2 would be NULL and match nothing, so
  // without the count check the mistake would look like a missing row.
  auto wrong = query_opt_row(c, "SELECT i FROM t WHERE i = ?1 AND s = ?2", {int64_t{7}}, read_i);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(db_text(wrong.error()), "Wrong number of parameters passed to query. Got 1, needed 2");

  // execute is for statements that yield no rows; a SELECT given to it is refused and not silently
  // dropped.
  auto rows = c.execute("SELECT i FROM t");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(db_text(rows.error()), "Execute returned results - did you mean to call query?");

  // A trigger's or constraint's own message comes through unchanged.
  ASSERT_TRUE(c.exec_batch("CREATE TRIGGER no_del BEFORE DELETE ON t BEGIN "
                           "SELECT RAISE(ABORT, 'rows are kept'); END;")
                  .ok());
  // The trigger fires per row, so this needs the row that memory_db inserted. With an empty table
  // the DELETE would succeed.
  auto refused = c.execute("DELETE FROM t");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "database error: rows are kept");

  auto bad_sql = c.exec_batch("SELECT FROM nowhere");
  ASSERT_FALSE(bad_sql.ok());
  // Only a part is compared, since the full wording is SQLite's own.
  EXPECT_NE(db_text(bad_sql.error()).find("syntax error"), std::string::npos);
}

TEST(AccessLayer, ErrorWithoutSqliteMessageNamesCodeAndDescription) {
  // Without a connection handle there is no message to fetch, so the text is made from the result
  // code, 5 for SQLITE_BUSY, and its standard description.
  EXPECT_EQ(sqlite_error(nullptr, SQLITE_BUSY).text, "Error code 5: database is locked");
}

TEST(AccessLayer, TypedReadsRefuseOtherStorageClasses) {
  Connection c = memory_db();
  auto st = c.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(st.ok());
  // One step is enough: the reads below, good and bad, are made on this same row, and a refused
  // read does not disturb the next one.
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->i64(0).value(), 7);
  EXPECT_EQ(st->f64(0).value(), 7.0);  // an integer reads as a floating value
  EXPECT_EQ(st->f64(1).value(), 2.5);
  EXPECT_EQ(st->text(2).value(), "word");
  EXPECT_EQ(st->text_view(2).value(), "word");
  // The length is given because the blob starts with a zero byte; as a plain C string the expected
  // value would be empty.
  EXPECT_EQ(st->blob(3).value(), std::string("\x00\xff", 2));
  EXPECT_FALSE(st->opt_text(4).value().has_value());
  EXPECT_FALSE(st->opt_i64(4).value().has_value());

  struct Case {
    CoreStatus result;
    const char* text;
  };
  // Drops the value and keeps the error, so that reads of different types fit into one table.
  auto status = [](auto r) -> CoreStatus {
    if (r.ok()) return {};
    return fail(std::move(r).error());
  };
  // The row has columns 0 to 4, so 5 and -1 fail on the index before a type comes into question.
  // Optional reads let NULL pass but refuse a wrong type just as the plain ones do.
  const Case cases[] = {
      {status(st->text(0)), "Invalid column type Integer at index: 0, name: i"},
      {status(st->i64(1)), "Invalid column type Real at index: 1, name: r"},
      {status(st->i64(2)), "Invalid column type Text at index: 2, name: s"},
      {status(st->text(3)), "Invalid column type Blob at index: 3, name: b"},
      {status(st->text(4)), "Invalid column type Null at index: 4, name: n"},
      {status(st->text_view(0)), "Invalid column type Integer at index: 0, name: i"},
      {status(st->text_view(4)), "Invalid column type Null at index: 4, name: n"},
      {status(st->text_view(5)), "Invalid column index: 5"},
      {status(st->i64(4)), "Invalid column type Null at index: 4, name: n"},
      {status(st->boolean(2)), "Invalid column type Text at index: 2, name: s"},
      {status(st->f64(2)), "Invalid column type Text at index: 2, name: s"},
      {status(st->opt_i64(2)), "Invalid column type Text at index: 2, name: s"},
      {status(st->i64(5)), "Invalid column index: 5"},
      {status(st->opt_text(-1)), "Invalid column index: -1"},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.result.ok()) << k.text;
    EXPECT_EQ(db_text(k.result.error()), k.text);
  }
}

TEST(AccessLayer, IntegersOutOfRangeAndBadUtf8AreReadFailures) {
  Connection c = memory_db();
  // The last two have their faults past a first word of ASCII and inside the second.
  auto st = c.prepare(
      "SELECT 4294967296, 12, CAST(x'61ff62' AS TEXT), CAST(x'61e282' AS TEXT), "
      "CAST(x'616161616161616161c3a9ff' AS TEXT), CAST(x'616161616161616161e282' AS TEXT)");
  // The casts from blob to text relabel the bytes without checking them, which is how a malformed
  // text value gets into a row.
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->step().value());
  // 4294967296 is two to the power 32, above the 32-bit limit of 2147483647. It must fail and not
  // wrap round to 0.
  EXPECT_EQ(db_text(st->i32(0).error()), "Integer 4294967296 out of range at index 0");
  EXPECT_EQ(st->i32(1).value(), 12);
  // In 61 ff 62 the byte ff at index 1 cannot start a sequence. In 61 e2 82 the e2 announces three
  // bytes but the text ends after two, so the fault is "incomplete" and is placed where the
  // sequence starts.
  EXPECT_EQ(db_text(st->text(2).error()), "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(db_text(st->text(3).error()), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(db_text(st->opt_text(2).error()), "invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(db_text(st->text_view(3).error()), "incomplete utf-8 byte sequence from index 1");
  // Nine letters fill indexes 0 to 8 and the valid pair c3 a9 takes 9 and 10, so the bad byte is
  // at 11. In the next text the cut sequence begins right after the letters, at 9.
  EXPECT_EQ(db_text(st->text(4).error()), "invalid utf-8 sequence of 1 bytes from index 11");
  EXPECT_EQ(db_text(st->opt_text(5).error()), "incomplete utf-8 byte sequence from index 9");
  // Past whole blocks of 32 ASCII bytes, and inside a block whose first words are ASCII.
  auto long_texts = c.prepare("SELECT CAST(?1 AS TEXT), CAST(?2 AS TEXT), CAST(?3 AS TEXT)");
  ASSERT_TRUE(long_texts.ok());
  // The first text has its fault after exactly two blocks of 32, the second after 20 letters
  // inside the first block. The third is valid, with a two-byte character after 70 letters, and
  // must be read whole.
  ASSERT_TRUE(long_texts
                  ->bind_all({std::string(64, 'a') + "\xff",
                              std::string(20, 'a') + "\xff" + std::string(19, 'a'),
                              std::string(70, 'a') + "\xc3\xa9"})
                  .ok());
  ASSERT_TRUE(long_texts->step().value());
  EXPECT_EQ(db_text(long_texts->text(0).error()),
            "invalid utf-8 sequence of 1 bytes from index 64");
  EXPECT_EQ(db_text(long_texts->text(1).error()),
            "invalid utf-8 sequence of 1 bytes from index 20");
  EXPECT_EQ(long_texts->text(2).value(), std::string(70, 'a') + "\xc3\xa9");
  // The literal is split because a "b" straight after \xff would be read as another hex digit. The
  // bad byte is replaced by the three bytes of U+FFFD.
  EXPECT_EQ(lossy_utf8("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(AccessLayer, ParametersBindByPositionWithTheirStorageClass) {
  Connection c = memory_db();
  // ANY in a STRICT table converts nothing, so typeof() below reports the class that was bound.
  // The Blob wrapper is what separates bytes from text, as both hold a std::string.
  ASSERT_TRUE(c.execute("CREATE TABLE p (a ANY, b ANY, c ANY, d ANY, e ANY) STRICT").ok());
  ASSERT_TRUE(c.execute("INSERT INTO p VALUES (?1, ?2, ?3, ?4, ?5)",
                        {sql_null(), int64_t{-3}, 1.5, std::string("x\0y", 3),
                         Blob{std::string("\x01\x02", 2)}})
                  .ok());
  auto st = c.prepare(
      "SELECT typeof(a), typeof(b), typeof(c), typeof(d), typeof(e), length(d) "
      "FROM p");
  ASSERT_TRUE(st->step().value());
  EXPECT_EQ(st->text(0).value(), "null");
  EXPECT_EQ(st->text(1).value(), "integer");
  EXPECT_EQ(st->text(2).value(), "real");
  EXPECT_EQ(st->text(3).value(), "text");
  EXPECT_EQ(st->text(4).value(), "blob");
  EXPECT_EQ(st->i64(5).value(), 1);  // length() of text stops at the NUL; the bytes are all there
}

TEST(StatementCache, ReleasedStatementIsReusedAndBusyOneIsNot) {
  Connection c = memory_db();
  const char* sql = "SELECT i FROM t WHERE i = ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto a = c.prepare(sql);
    first = a->raw();
    ASSERT_TRUE(a->bind_all({int64_t{7}}).ok());
    ASSERT_TRUE(a->step().value());
    // While `a` is in use the same text gets a statement of its own.
    auto b = c.prepare(sql);
    EXPECT_NE(b->raw(), first);
    // 8 matches no row. Stepping this statement to its end must leave the row that the other one
    // stands on untouched, which the read of 7 shows.
    ASSERT_TRUE(b->bind_all({int64_t{8}}).ok());
    EXPECT_FALSE(b->step().value());
    EXPECT_EQ(a->i64(0).value(), 7);
  }
  // `b` went back to the cache first, `a` last, so `a` comes out first.
  auto again = c.prepare(sql);
  EXPECT_EQ(again->raw(), first);
  // A reused statement starts with no bindings left from before and no row in progress.
  ASSERT_TRUE(again->bind_all({int64_t{7}}).ok());
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->i64(0).value(), 7);
}

TEST(StatementCache, CachedStatementsFollowSchemaChanges) {
  Connection c = memory_db();
  EXPECT_EQ(query_i64(c, "SELECT count(*) FROM t").value(), 1);
  ASSERT_TRUE(c.exec_batch("DROP TABLE t; CREATE TABLE t (x INTEGER);"
                           "INSERT INTO t VALUES (1), (2), (3);")
                  .ok());
  // The text is the same as before the table was replaced, so a statement compiled for the old
  // table must not be run as it was. A stale result would be 1.
  EXPECT_EQ(query_i64(c, "SELECT count(*) FROM t").value(), 3);
}

TEST(StatementCache, StatementMayOutliveItsConnection) {
  Statement kept;
  {
    Connection c = memory_db();
    auto st = c.prepare("SELECT s FROM t");
    // Moving makes `kept` the sole owner, so leaving the block destroys the connection but not the
    // statement.
    kept = std::move(st).value();
  }
  // Released after the connection: finalised without touching freed memory.
  kept = Statement();
  // There is no value to compare: the test passes by getting here.
  SUCCEED();
}

TEST(Batches, MultiStatementTextRunsEveryStatementAndSingleOnesRunFromCache) {
  Connection c = memory_db();
  // After the last semicolon only a comment is left, which must count as nothing to run and not as
  // an error.
  ASSERT_TRUE(c.exec_batch("-- a comment first\nINSERT INTO t(i) VALUES (1);\n"
                           "INSERT INTO t(i) VALUES (2); -- and after\n")
                  .ok());
  EXPECT_EQ(query_i64(c, "SELECT count(*) FROM t").value(), 3);
  // Repeating the same texts makes the later rounds reuse what the first one prepared. Each
  // rollback brings the deleted row back, so the count is still 3 afterwards.
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(c.exec_batch("BEGIN IMMEDIATE").ok());
    EXPECT_TRUE(c.in_transaction());
    ASSERT_TRUE(c.exec_batch("DELETE FROM t WHERE i = 1").ok());
    ASSERT_TRUE(c.exec_batch("ROLLBACK").ok());
    EXPECT_FALSE(c.in_transaction());
  }
  EXPECT_EQ(query_i64(c, "SELECT count(*) FROM t").value(), 3);
  // A text once run alone and later given with more statements still runs all of them.
  ASSERT_TRUE(c.exec_batch("INSERT INTO t(i) VALUES (5)").ok());
  ASSERT_TRUE(c.exec_batch("INSERT INTO t(i) VALUES (5); INSERT INTO t(i) VALUES (6)").ok());
  // One 5 from the single insert, then another 5 and a 6 from the batch. If the batch ran just its
  // first statement, the count would be 2.
  EXPECT_EQ(query_i64(c, "SELECT count(*) FROM t WHERE i IN (5, 6)").value(), 3);
}

TEST(Opening, UnusablePathsAreDatabaseErrors) {
  testing::TempDir dir;
  // The path holds a zero byte. Passed on as a C string it would end at "a" and name a different
  // file, so it has to be refused.
  auto nul = Connection::open(std::string("a\0b", 3), kOpenWrite);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, CoreErrorKind::Db);

  std::string missing = (dir.path() / "none" / "x.db").string();
  // The folder "none" does not exist. The error text ends with the path that was tried.
  auto cant = Connection::open(missing, kOpenReadOnly);
  ASSERT_FALSE(cant.ok());
  EXPECT_EQ(db_text(cant.error()), "unable to open database file: " + missing);
}

}  // namespace
}  // namespace qm::store
