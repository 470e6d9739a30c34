// The capture list's answer is written straight from the statement's columns; it must be the
// bytes the records give once written, and fail where reading the records fails, as they do.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inbox_fixture.h"
#include "services/inbox/capture_list.h"

namespace qm::test {
namespace {

class CaptureListRowsTest : public InboxTest {
 public:
  std::string create(const std::string& input) {
    auto v = value_of("capture_create", "{\"input\":" + input + "}");
    return v.is_object() ? v["id"].get<std::string>() : std::string();
  }

  // The list written from its records, as the Archive and the export read it.
  CoreResult<std::string> from_records(std::optional<store::TriageState> state,
                                       std::optional<int64_t> limit) {
    QM_TRY_ASSIGN(auto items, services::list_captures(store(), state, limit));
    json::Writer w;
    services::write_capture_list(w, items);
    return w.take();
  }

  // A capture row written directly, for values the commands never write.
  void insert(const std::string& id, const std::string& columns, const std::string& values) {
    exec("INSERT INTO captures (id, created_at, updated_at, " + columns + ") VALUES ('" + id +
         "', 5, 5, " + values + ")");
  }
};

const std::optional<store::TriageState> kStates[] = {std::nullopt, store::TriageState::Inbox,
                                                     store::TriageState::Filed,
                                                     store::TriageState::Dismissed};

TEST_F(CaptureListRowsTest, EveryKindOfFieldIsWrittenAsItsRecordIs) {
  const std::string work = new_context("Work \"q\" \\ ☕");
  const std::string gone = new_context("Gone");

  // Texts that need escaping, that are not ASCII, that hold a NUL byte.
  create(R"({"text":"tab\there \"quoted\" back\\slash \u0000 \u001f \u007f é 😀\nline",)"
         R"("source":"hotkey","during_context_id":")" +
         work + "\"}");
  create(R"({"text":"","audio_sha256":"ab12","audio_mime":"audio/ogg","audio_ms":1234})");
  const std::string parent = create(R"({"text":"the parent"})");
  value_of("capture_edit", R"({"id":")" + parent + R"(","text":"reworded ✓"})");
  const std::string child = create(R"({"text":"child","parent_id":")" + parent +
                                   R"(","during_context_id":")" + gone + "\"}");
  create(R"({"text":"grandchild","parent_id":")" + child + "\"}");
  const std::string starred = create(R"({"text":"starred"})");
  value_of("capture_update",
           R"({"id":")" + starred + R"(","patch":{"priority":true,"step":"done"}})");
  const std::string going = create(R"({"text":"going"})");
  value_of("capture_update", R"({"id":")" + going + R"(","patch":{"step":"in_progress"}})");
  const std::string shown = create(R"({"text":"original"})");
  value_of("capture_edit", R"({"id":")" + shown + R"(","text":"other"})");
  value_of("capture_use_wording", R"({"id":")" + shown + R"(","original":true})");

  // Filed through a thought, by starting a context, into a context deleted since, and at once.
  const std::string into_work = create(R"({"text":"into work"})");
  value_of("capture_file", R"({"capture_id":")" + into_work + R"(","context_id":")" + work + "\"}");
  const std::string started = create(R"({"text":"started one"})");
  value_of("capture_start_context", R"({"capture_id":")" + started + "\"}");
  const std::string lost = create(R"({"text":"filed then lost"})");
  value_of("capture_file", R"({"capture_id":")" + lost + R"(","context_id":")" + gone + "\"}");
  create(R"({"text":"filed at once","context_id":")" + work + "\"}");
  value_of("context_delete", "{\"id\":\"" + gone + "\"}");

  const std::string away = create(R"({"text":"put away"})");
  value_of("capture_dismiss", "{\"ids\":[\"" + away + "\"]}");
  // A parent tombstoned beneath a live subtask still gives its wording.
  const std::string dead_parent = create(R"({"text":"dead parent"})");
  create(R"({"text":"orphan","parent_id":")" + dead_parent + "\"}");
  exec("UPDATE captures SET deleted_at = 9 WHERE id = ?1", {dead_parent});

  // Extreme integers, floats of every form, an origin of a kind the program does not know.
  insert("odd-1", "raw_text, audio_ms, triaged_at, rev, position, triage_state",
         "'odd one', 9223372036854775807, -9223372036854775808, 0, 0.1, 'dismissed'");
  insert("odd-2", "raw_text, position, origin_kind, origin_identity",
         "'odd two', -1e300, 'robot', 'agent \"x\" é'");
  int n = 3;
  for (const char* position :
       {"1e-7", "2.5", "-0.0", "1e16", "123456789012345680.0", "9007199254740993", "-3", "4.0",
        "0.000123", "1.7976931348623157e308", "5e-324"}) {
    insert("odd-" + std::to_string(n++), "raw_text, position", "'at', " + std::string(position));
  }

  for (const auto& state : kStates) {
    for (const std::optional<int64_t> limit :
         {std::optional<int64_t>(), std::optional<int64_t>(-1), std::optional<int64_t>(3)}) {
      auto direct = services::capture_list_json(store(), state, limit);
      auto records = from_records(state, limit);
      ASSERT_TRUE(direct.ok()) << direct.error().message();
      ASSERT_TRUE(records.ok()) << records.error().message();
      EXPECT_EQ(direct.value(), records.value());
    }
  }
  // The fixture reaches what it is meant to: each kind of joined value, present and absent.
  auto all = json::parse_strict(services::capture_list_json(store(), std::nullopt, -1).value());
  ASSERT_TRUE(all.ok());
  int filed_titles = 0, filed_without = 0, parent_texts = 0, during_titles = 0;
  for (const auto& row : *all) {
    if (row["capture"]["triage_state"] == "filed") {
      (row["filed_context_title"].is_string() ? filed_titles : filed_without) += 1;
    }
    parent_texts += row["parent_text"].is_string();
    during_titles += row["during_context_title"].is_string();
  }
  EXPECT_EQ(filed_titles, 3);
  EXPECT_EQ(filed_without, 1);
  EXPECT_EQ(parent_texts, 3);
  EXPECT_EQ(during_titles, 1);
}

// A column whose text is not UTF-8 fails the whole list with the record's error, whichever
// column holds it; a filed context's title that cannot be read leaves the title out, as the
// records do.
TEST_F(CaptureListRowsTest, TextThatIsNotUtf8FailsAsTheRecordsDo) {
  const std::string ctx = new_context("Ctx");
  const std::string parent = create(R"({"text":"parent"})");
  create(R"({"text":"child","parent_id":")" + parent + R"(","during_context_id":")" + ctx + "\"}");
  const std::string filed = create(R"({"text":"filed"})");
  value_of("capture_file", R"({"capture_id":")" + filed + R"(","context_id":")" + ctx + "\"}");

  const std::string bad = "CAST(X'61FF62' AS TEXT)";
  const std::string new_row = "INSERT INTO captures (id, created_at, updated_at, raw_text, ";
  struct Case {
    const char* what;
    std::string spoil;
    std::string mend;
  };
  const Case cases[] = {
      {"raw text", new_row + "source) VALUES ('bad', 5, 5, " + bad + ", 'app')",
       "DELETE FROM captures WHERE id = 'bad'"},
      {"optional text", "UPDATE captures SET edited_text = " + bad + " WHERE id = '" + filed + "'",
       "UPDATE captures SET edited_text = NULL WHERE id = '" + filed + "'"},
      {"origin identity", new_row + "origin_identity) VALUES ('bad', 5, 5, 'x', " + bad + ")",
       "DELETE FROM captures WHERE id = 'bad'"},
      {"origin kind", new_row + "origin_kind) VALUES ('bad', 5, 5, 'x', " + bad + ")",
       "DELETE FROM captures WHERE id = 'bad'"},
      {"during context's title", "UPDATE contexts SET title = " + bad + " WHERE id = '" + ctx + "'",
       "UPDATE contexts SET title = 'Ctx' WHERE id = '" + ctx + "'"},
      {"parent's text", "UPDATE captures SET edited_text = " + bad + " WHERE id = '" + parent + "'",
       "UPDATE captures SET edited_text = NULL WHERE id = '" + parent + "'"},
  };
  for (const Case& c : cases) {
    exec(c.spoil);
    for (const auto& state : {kStates[0], kStates[1], kStates[2]}) {
      auto direct = services::capture_list_json(store(), state, -1);
      auto records = from_records(state, -1);
      ASSERT_EQ(direct.ok(), records.ok()) << c.what;
      if (!records.ok()) {
        EXPECT_STREQ(direct.error().code(), records.error().code()) << c.what;
        EXPECT_EQ(direct.error().message(), records.error().message()) << c.what;
      } else {
        EXPECT_EQ(direct.value(), records.value()) << c.what;
      }
    }
    auto every = services::capture_list_json(store(), std::nullopt, -1);
    ASSERT_FALSE(every.ok()) << c.what;
    EXPECT_EQ(every.error().message(),
              "database error: invalid utf-8 sequence of 1 bytes from index 1")
        << c.what;
    exec(c.mend);
  }
  ASSERT_TRUE(from_records(std::nullopt, -1).ok());

  // The filed context's title is looked up apart from the row: one that cannot be read is left
  // out and the row kept.
  exec("UPDATE contexts SET title = " + bad + " WHERE id = '" + ctx + "'");
  exec("UPDATE captures SET during_context_id = NULL");
  auto direct = services::capture_list_json(store(), store::TriageState::Filed, -1);
  auto from = from_records(store::TriageState::Filed, -1);
  ASSERT_TRUE(direct.ok()) << direct.error().message();
  ASSERT_TRUE(from.ok()) << from.error().message();
  EXPECT_EQ(direct.value(), from.value());
  EXPECT_NE(direct.value().find("\"filed_context_title\":null"), std::string::npos);
}

}  // namespace
}  // namespace qm::test
