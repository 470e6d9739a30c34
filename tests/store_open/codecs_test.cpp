// Stored enumerations and the small routines shared by the services' queries.
#include "store/codecs.h"

#include <gtest/gtest.h>

namespace qm::store {
namespace {

// Checks how enumerations turn into stored text codes and back, how typed column reads build on
// that, and what two string helpers return. The template walks a list of expected codes and takes
// the position of each as the enumeration's numeric value, so a list must follow the order of the
// values. The column tests share a fixture with an in-memory table that takes a value of any
// storage class, which lets a test put a wrong type in a column and compare the failure text. The
// last tests compare helper output as plain strings and pass one result through SQLite.
template <class E>
void expect_round_trips(std::initializer_list<const char*> codes) {
  // A value added to an enumeration's code table without its code being listed here fails on the
  // count. The assertion leaves this function alone, so the calling test goes on with its next
  // enumeration.
  ASSERT_EQ(std::size(EnumCodes<E>::codes), codes.size()) << EnumCodes<E>::name;
  size_t i = 0;
  for (const char* code : codes) {
    // For Relation, "answers" stands third, so value 2 must encode to "answers" and that text must
    // decode to 2 again.
    E v = static_cast<E>(i);
    EXPECT_EQ(code_of(v), code);
    auto back = parse_code<E>(code);
    // Asserted, not just expected, because value() is read from the same result on the next line.
    ASSERT_TRUE(back.ok()) << code;
    EXPECT_EQ(static_cast<size_t>(back.value()), i) << code;
    ++i;
  }
}

TEST(StoredEnumerations, CodesAreInValueOrderAndDecodeBack) {
  expect_round_trips<EntryKind>(
      {"thought", "observation", "question", "decision", "insight", "action", "fact"});
  expect_round_trips<EntryState>({"open", "resolved", "dropped", "superseded"});
  expect_round_trips<Relation>(
      {"related", "derived_from", "answers", "supersedes", "evolved_from", "cites"});
  expect_round_trips<EntityType>(
      {"context", "entry", "capture", "ref", "checkpoint", "exploration", "exploration_note"});
  expect_round_trips<RefKind>({"url", "file", "attachment", "text"});
  expect_round_trips<CheckpointKind>({"manual", "auto", "complete"});
  expect_round_trips<Finished>({"completed", "abandoned"});
  expect_round_trips<InputMode>({"text", "voice"});
  expect_round_trips<TriageState>({"inbox", "filed", "dismissed"});
  expect_round_trips<AiReach>({"this_computer", "local_network", "remote"});
  expect_round_trips<ChunkStage>({"map", "reduce", "write"});
  expect_round_trips<ChunkStatus>({"pending", "streaming", "complete", "failed", "stopped"});
  expect_round_trips<ConversionStatus>(
      {"running", "review", "applied", "partly_applied", "discarded", "failed", "stopped"});
  expect_round_trips<ContextAnswer>({"allowed_once", "declined"});
  expect_round_trips<WorkMode>({"deep", "shallow"});
  expect_round_trips<WorkState>({"running", "paused", "stopped"});
  // The loops above tie codes to numbers only. These two lines tie codes to enumerator names, so a
  // swap of two enumerators would show for this pair.
  EXPECT_EQ(store::code_of(EntityType::ExplorationNote), "exploration_note");
  EXPECT_EQ(store::parse_code<store::EntityType>("ref").value(), EntityType::Ref);
}

TEST(StoredEnumerations, OnlyExactCodesDecode) {
  struct Case {
    CoreResult<int> got;
    const char* message;
  };
  // Each parse_code call returns a result of a different enumeration type. Reducing them to int
  // lets them share one table, with the error passed on as it came.
  auto as_int = [](auto r) -> CoreResult<int> {
    if (!r.ok()) return fail(std::move(r).error());
    return static_cast<int>(r.value());
  };
  // Matching is exact: a capital, a space on either side, a plural and an empty text are each
  // refused. The message quotes the rejected text untrimmed, which is why " thought" leaves two
  // spaces after the colon.
  const Case cases[] = {
      {as_int(parse_code<EntryKind>("Thought")), "invalid input: unknown EntryKind: Thought"},
      {as_int(parse_code<EntryKind>(" thought")), "invalid input: unknown EntryKind:  thought"},
      {as_int(parse_code<Finished>("")), "invalid input: unknown Finished: "},
      {as_int(parse_code<EntityType>("exploration_notes")),
       "invalid input: unknown EntityType: exploration_notes"},
      {as_int(parse_code<WorkState>("stopped ")), "invalid input: unknown WorkState: stopped "},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.got.ok()) << k.message;
    EXPECT_EQ(k.got.error().kind, CoreErrorKind::Invalid);
    EXPECT_EQ(k.got.error().message(), k.message);
  }
}

// Unlike parse_code, this decoder returns a plain value and has no error path. A text it does not
// know becomes Integration, so a damaged origin is not taken for the user's own.
TEST(StoredEnumerations, ActorKindNeverFailsAndUnknownIsNeverTheUser) {
  for (const char* code : {"user", "assistant", "agent", "import", "integration"}) {
    EXPECT_STREQ(actor_kind_code(parse_actor_kind(code)), code);
  }
  // "User" and "user " are near misses of a real code and still must not decode to the user.
  for (const char* code : {"", "User", "robot", "user "}) {
    EXPECT_EQ(parse_actor_kind(code), ActorKind::Integration) << code;
  }
}

class ColumnReads : public ::testing::Test {
 protected:
  // ANY columns of a STRICT table keep a value in the storage class it was given. The integer 3
  // stays an integer, so the wrong-type cases below really meet a wrong type.
  void SetUp() override {
    conn_ = std::move(Connection::open(":memory:", kOpenWrite)).value();
    ASSERT_TRUE(
        conn_
            .exec_batch(
                "CREATE TABLE e (kind ANY, finished ANY, ok ANY, who ANY, name ANY) STRICT;")
            .ok());
  }
  // One row of (kind, finished, flag, origin kind, origin identity), ready to read.
  Statement row(const std::string& values) {
    // The values are spliced in as SQL, so a caller writes quotes and NULL itself. Deleting first
    // leaves one row, and the step puts the returned statement on it.
    EXPECT_TRUE(conn_.exec_batch("DELETE FROM e; INSERT INTO e VALUES (" + values + ")").ok());
    auto st = conn_.prepare("SELECT kind, finished, ok, who, name FROM e");
    EXPECT_TRUE(st->step().value());
    return std::move(st).value();
  }
  Connection conn_;
};

TEST_F(ColumnReads, EnumerationColumnsDecodeOrFailAsDatabaseErrors) {
  // Holds the lenient cases: NULL reads as an empty optional, the flag 2 reads as true, and
  // 'robot' falls back to Integration. read_actor is given column 3 and takes the identity from
  // column 4.
  Statement st = row("'question', NULL, 2, 'robot', 'helper'");
  EXPECT_EQ(read_enum<EntryKind>(st, 0).value(), EntryKind::Question);
  EXPECT_FALSE(read_opt_enum<Finished>(st, 1).value().has_value());
  EXPECT_TRUE(st.boolean(2).value());
  Actor a = read_actor(st, 3).value();
  EXPECT_EQ(a.kind, ActorKind::Integration);
  EXPECT_EQ(a.identity, "helper");

  struct Case {
    std::string values;
    int column;
    bool optional;
    std::string text;
  };
  // An unknown code is reported as a conversion error around the parser's message, while a wrong
  // storage class names the column instead. The optional read excuses NULL alone: an empty text in
  // the same column still fails.
  const Case cases[] = {
      {"'Thought', NULL, 0, 'user', ''", 0, false,
       "Conversion error from type Text at index: 0, invalid input: unknown EntryKind: Thought"},
      {"'thought', '', 0, 'user', ''", 1, true,
       "Conversion error from type Text at index: 1, invalid input: unknown Finished: "},
      {"NULL, NULL, 0, 'user', ''", 0, false, "Invalid column type Null at index: 0, name: kind"},
      {"3, NULL, 0, 'user', ''", 0, false, "Invalid column type Integer at index: 0, name: kind"},
      {"'thought', 7, 0, 'user', ''", 1, true,
       "Invalid column type Integer at index: 1, name: finished"},
  };
  for (const Case& k : cases) {
    Statement s = row(k.values);
    // Stays a success unless the read fails, so a read that wrongly succeeds is caught by the
    // assertion below.
    CoreStatus got;
    if (k.optional) {
      auto r = read_opt_enum<Finished>(s, k.column);
      if (!r.ok()) got = fail(std::move(r).error());
    } else {
      auto r = read_enum<EntryKind>(s, k.column);
      if (!r.ok()) got = fail(std::move(r).error());
    }
    ASSERT_FALSE(got.ok()) << k.values;
    // The same bad codes give Invalid when parsed directly; coming from a column they count as
    // database errors.
    EXPECT_EQ(got.error().kind, CoreErrorKind::Db);
    EXPECT_EQ(got.error().text, k.text);
  }
}

TEST_F(ColumnReads, CollectTextColumnReadsEveryRowOrStopsAtTheFirstBadOne) {
  ASSERT_TRUE(conn_.exec_batch("INSERT INTO e(kind) VALUES ('a'), ('b'), ('c')").ok());
  auto st = conn_.prepare("SELECT kind FROM e ORDER BY kind");
  EXPECT_EQ(collect_text_column(*st).value(), (std::vector<std::string>{"a", "b", "c"}));

  ASSERT_TRUE(conn_.exec_batch("INSERT INTO e(kind) VALUES (5)").ok());
  // SQLite sorts integers before text, so the 5 is the first row here. The call then returns an
  // error and no partial list.
  auto bad = conn_.prepare("SELECT kind FROM e ORDER BY kind");
  auto got = collect_text_column(*bad);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "Invalid column type Integer at index: 0, name: kind");
}

TEST(SharedRoutines, QualifyColumnsTrimsEveryPiece) {
  EXPECT_EQ(qualify_columns("c", "id, raw_text"), "c.id, c.raw_text");
  EXPECT_EQ(qualify_columns("c", "id,raw_text"), "c.id, c.raw_text");
  EXPECT_EQ(qualify_columns("x", " id ,\n kind\t"), "x.id, x.kind");
  // The first 22 characters reach into the third column name, enough to show that the prefix is
  // repeated for a real column list.
  EXPECT_EQ(qualify_columns("e", kLinkColumns).substr(0, 22), "e.id, e.from_type, e.f");
}

TEST(SharedRoutines, JsonStringArrayEscapesAndFeedsJsonEach) {
  EXPECT_EQ(json_string_array({}), "[]");
  // Quote, backslash and newline are escaped, while "ü" goes through as its own UTF-8 bytes.
  EXPECT_EQ(json_string_array({"a\"b", "c\\d", "e\nf", "ü"}),
            "[\"a\\\"b\",\"c\\\\d\",\"e\\nf\",\"ü\"]");
  std::string out = "x";
  // The form with an output argument appends, so the "x" already there must survive.
  json_string_array({"1"}, out);
  EXPECT_EQ(out, "x[\"1\"]");

  Connection c = std::move(Connection::open(":memory:", kOpenWrite)).value();
  std::vector<std::string> ids = {"it's", "a\"b", "plain"};
  auto st = c.prepare("SELECT value FROM json_each(?1)");
  // The whole list travels as one bound parameter and json_each gives one row per element. The
  // apostrophe in "it's" therefore needs no SQL quoting, and the escaped quote must come back as
  // it was.
  ASSERT_TRUE(st->bind_all({json_string_array(ids)}).ok());
  EXPECT_EQ(collect_text_column(*st).value(), ids);
}

}  // namespace
}  // namespace qm::store
