// The notebook, note and provenance commands through the real command table, with the JSON a
// page sends and the exact JSON it gets back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command.h"
#include "json/json.h"
#include "services/contexts/context_service.h"
#include "services/entries/entry_service.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Commands are sent as JSON text and their replies compared as text, so the order of keys counts
// as much as their values. Set-up leaves one context, one notebook and that notebook's first note,
// and the helpers build the JSON that this note should give back.
class NotebookCommandsTest : public test::AppTest {
 protected:
  void SetUp() override {
    test::AppTest::SetUp();
    if (HasFatalFailure()) return;
    // Stopping the clock before anything is created makes every time in the expected JSON 5000.
    // Set later, the context or notebook would carry the real time.
    store_->shared->clock_override = 5000;
    auto ctx = services::create_context(*store_, {"Work", {}, {}, {}});
    ASSERT_TRUE(ctx.ok());
    ctx_ = ctx->id;
    nb_ = value_of("exploration_create", "{}").get<std::string>();
    // The create command answers only with the notebook's id, so the note made along with it is
    // looked up in the table.
    note_ = text("SELECT id FROM exploration_notes WHERE exploration_id = ?1", {nb_}).value();
  }
  static std::string id_body(const std::string& id) { return R"({"id":")" + id + R"("})"; }
  // Position 0, no parent and both times at 5000 are fixed here, so this fits the first note only
  // while it has not been moved. Title and body are pasted in without escaping and must be free of
  // quotes and backslashes.
  std::string note_json(const std::string& title, const std::string& body, int64_t rev) {
    return R"({"id":")" + note_ + R"(","exploration_id":")" + nb_ +
           R"(","parent_id":null,"title":")" + title + R"(","body":")" + body +
           R"(","position":0,"created_at":5000,"updated_at":5000,"rev":)" + std::to_string(rev) +
           R"(,"origin":{"kind":"user","identity":""}})";
  }
  // Gives back the body whether the save worked or not, so a table of cases can hold notes and
  // error texts side by side.
  std::string save(const std::string& patch, bool settle = false) {
    return call("exploration_note_save", R"({"id":")" + note_ + R"(","patch":)" + patch +
                                             R"(,"settle":)" + (settle ? "true" : "false") + "}")
        .body;
  }
  std::string ctx_, nb_, note_;
};

TEST_F(NotebookCommandsTest, ANewNotebookAnswersItsViewInOrder) {
  EXPECT_EQ(call("exploration_get", id_body(nb_)).body,
            R"({"id":")" + nb_ +
                R"(","title":"Untitled notebook","rev":1,"created_at":5000,"deleted":false,)"
                R"("thoughts":[],"notes":[)" +
                note_json("", "", 1) + "]}");
  // The text carries a heading mark, a ticked box and bold. The new notebook's title drops them
  // and becomes "Big idea", while the thought inside the view keeps its body unchanged.
  auto thought = services::add_entry(
      *store_, {ctx_, store::EntryKind::Insight, "# [x] **Big** idea", std::nullopt, std::nullopt});
  ASSERT_TRUE(thought.ok());
  const std::string from =
      value_of("exploration_create", R"({"thought_id":")" + thought->id + R"("})")
          .get<std::string>();
  json::Value view = value_of("exploration_get", id_body(from));
  EXPECT_EQ(view["title"], "Big idea");
  EXPECT_EQ(json::dump(view["thoughts"]),
            R"([{"id":")" + thought->id + R"(","context_id":")" + ctx_ +
                R"(","context_title":"Work","context_archived":false,"context_deleted":false,)"
                R"("kind":"insight","body":"# [x] **Big** idea","created_at":5000,)"
                R"("deleted":false,"linked_at":5000}])");
  // Both notebooks were updated at 5000, so the greater id comes first. Ids are made at run time,
  // so the expected text is put together from whichever is greater; only the notebook made from
  // the thought counts one thought and is `linked`.
  EXPECT_EQ(call("exploration_list", R"({"thought_id":")" + thought->id + R"("})").body,
            R"([{"id":")" + std::max(nb_, from) + R"(","title":)" +
                (from > nb_ ? R"("Big idea")" : R"("Untitled notebook")") +
                R"(,"notes":1,"thoughts":)" + (from > nb_ ? "1" : "0") +
                R"(,"updated_at":5000,"linked":)" + (from > nb_ ? "true" : "false") +
                R"(,"in_knowledge":true},{"id":")" + std::min(nb_, from) + R"(","title":)" +
                (from > nb_ ? R"("Untitled notebook")" : R"("Big idea")") +
                R"(,"notes":1,"thoughts":)" + (from > nb_ ? "0" : "1") +
                R"(,"updated_at":5000,"linked":)" + (from > nb_ ? "false" : "true") +
                R"(,"in_knowledge":true}])");
  // Only the notebook holding a thought of this context is listed; the one from set-up has no
  // thoughts. An unknown context gives an empty list and not an error.
  EXPECT_EQ(call("context_notebooks", R"({"context_id":")" + ctx_ + R"("})").body,
            R"([{"id":")" + from +
                R"(","title":"Big idea","notes":1,"updated_at":5000,"also_from":[],)"
                R"("in_knowledge":true}])");
  EXPECT_EQ(call("context_notebooks", R"({"context_id":"none"})").body, "[]");
}

TEST_F(NotebookCommandsTest, APatchIsAnObjectOrAnArrayOfThree) {
  struct Case {
    const char* name;
    std::string patch;
    std::string answer;  // the note's JSON, or the bridge's text
  };
  const std::string bad = "invalid args `patch` for command `exploration_note_save`: ";
  // The cases run in order on one note and build on each other: its rev goes 1, 2, 2, 3, 3. A null
  // keeps the stored value, and a patch that changes nothing does not raise the rev. An array
  // gives title, body and expected rev by position, so ["T","B",2] passes the check against rev 2
  // and writes rev 3.
  const std::vector<Case> cases = {
      {"empty object writes nothing", "{}", note_json("", "", 1)},
      {"only the body", R"({"body":"b","other":1})", note_json("", "b", 2)},
      {"null keeps", R"({"title":null,"body":null,"expected_rev":null})", note_json("", "b", 2)},
      {"array", R"(["T","B",2])", note_json("T", "B", 3)},
      {"array of nulls", "[null,null,null]", note_json("T", "B", 3)},
      {"stale rev", R"({"title":"x","expected_rev":1})",
       R"x({"code":"conflict","message":"conflict: note changed (have rev 1, stored rev 3)"})x"},
      {"array too short", R"(["T"])",
       bad + "invalid length 1, expected struct NotePatch with 3 elements"},
      {"array too long", R"(["T","B",3,4])",
       bad + "invalid length 4, expected fewer elements in array"},
      {"wrong element", R"([1,null,null])", bad + "invalid type: integer `1`, expected a string"},
      {"fractional rev", R"({"expected_rev":1.5})",
       bad + "invalid type: floating point `1.5`, expected i64"},
      {"not a record", R"("x")", bad + "invalid type: string \"x\", expected struct NotePatch"},
  };
  for (const Case& c : cases) EXPECT_EQ(save(c.patch), c.answer) << c.name;
  const std::string dup = save(R"({"title":"a","title":"b"})");
  // The body is read strictly before any argument, so the refusal names the first key.
  EXPECT_EQ(dup.rfind("invalid args `id` for command `exploration_note_save`: duplicate field "
                      "`title`",
                      0),
            0u)
      << dup;
  // The refused patches left no trace: the note is still as the array case wrote it, at rev 3.
  EXPECT_EQ(call("exploration_note_get", id_body(note_)).body, note_json("T", "B", 3));
}

TEST_F(NotebookCommandsTest, MovesAnswerTheWholeNotebookAndErrorsCarryTheirCodes) {
  // The title is sent with spaces around it and stored without them. The new note goes after the
  // first one, at position 1.
  json::Value second = value_of("exploration_note_add", R"({"exploration_id":")" + nb_ +
                                                            R"(","parent_id":null,"title":" B "})");
  EXPECT_EQ(second["title"], "B");
  EXPECT_EQ(second["position"], 1);
  // An index below zero is taken as the front, so -3 puts B at position 0 and the first note moves
  // to 1. The reply holds both notes with their new positions.
  json::Value moved =
      value_of("exploration_note_move", R"({"id":")" + second["id"].get<std::string>() +
                                            R"(","parent_id":null,"index":-3})");
  // These two are fatal, because the lines below index into the array and mean nothing if its
  // shape is wrong.
  ASSERT_TRUE(moved.is_array());
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0]["title"], "B");
  EXPECT_EQ(moved[0]["position"], 0);
  EXPECT_EQ(moved[1]["position"], 1);

  struct Case {
    std::string cmd;
    std::string body;
    std::string error;
  };
  // The code comes before the message, which has its own opening words, hence "conflict:
  // conflict:". Linking an unknown thought says the entry is missing, whereas unlinking it says
  // only that there is no link. The stored rev is 1, so an expected rev of 7 is a conflict.
  const std::vector<Case> cases = {
      {"exploration_note_move",
       R"({"id":")" + note_ + R"(","parent_id":")" + note_ + R"(","index":0})",
       "invalid: invalid input: a note cannot be moved inside itself"},
      {"exploration_unlink", R"({"id":")" + nb_ + R"(","thought_id":"t"})",
       "not_found: not found: that thought is not linked to this notebook"},
      {"exploration_link", R"({"id":")" + nb_ + R"(","thought_id":"t"})",
       "not_found: not found: entry t"},
      {"exploration_rename", R"({"id":")" + nb_ + R"(","title":"x","expected_rev":7})",
       "conflict: conflict: notebook changed (have rev 7, stored rev 1)"},
      {"exploration_note_get", id_body("n"), "not_found: not found: note n"},
      {"exploration_get", id_body("n"), "not_found: not found: notebook n"},
      {"exploration_note_sources", R"({"note_id":"n"})", "not_found: not found: note n"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.cmd, c.body), c.error) << c.cmd;

  EXPECT_EQ(
      call("exploration_set_knowledge", R"({"id":")" + nb_ + R"(","in_knowledge":false})").body,
      "null");
  // Taking a notebook out of knowledge is stored as a NULL destination, not as a flag of its own.
  EXPECT_EQ(text("SELECT destination FROM explorations WHERE id = ?1", {nb_}), std::nullopt);
  EXPECT_EQ(call("exploration_delete", id_body(nb_)).body, "null");
  // Deleting only marks the notebook: it can still be read, with `deleted` true, but a rename is
  // refused until it is restored.
  EXPECT_EQ(value_of("exploration_get", id_body(nb_))["deleted"], true);
  EXPECT_EQ(error_of("exploration_rename", R"({"id":")" + nb_ + R"(","title":"x"})"),
            "invalid: invalid input: this notebook was deleted: restore it from Recently deleted");
  // No note "x" exists, yet the error is about the index: argument types are checked before
  // anything is looked up.
  EXPECT_EQ(call("exploration_note_move", R"({"id":"x","index":"1"})").body,
            "invalid args `index` for command `exploration_note_move`: invalid type: string "
            "\"1\", expected i64");
}

TEST_F(NotebookCommandsTest, ProvenanceAnswersInTheirKeyOrder) {
  // A note without recorded sources still gets a full answer, with a null generation and an empty
  // list.
  EXPECT_EQ(
      call("exploration_note_sources", R"({"note_id":")" + note_ + R"("})").body,
      R"({"note_id":")" + note_ + R"(","generation_id":null,"untouched":false,"sources":[]})");
  // The row's own context_id is NULL because the source is itself a context. The answer fills in
  // `context_id` and the title from that source, and `current_rev` stands beside the recorded
  // `rev` for comparison.
  exec(
      "INSERT INTO exploration_note_sources(id, note_id, source_type, source_id, source_rev, "
      "context_id, created_at) VALUES ('s', ?1, 'context', ?2, 1, NULL, 1)",
      {note_, ctx_});
  EXPECT_EQ(call("exploration_note_sources", R"({"note_id":")" + note_ + R"("})").body,
            R"({"note_id":")" + note_ +
                R"(","generation_id":null,"untouched":false,"sources":[{"source_type":"context",)"
                R"("source_id":")" +
                ctx_ + R"(","rev":1,"current_rev":1,"context_id":")" + ctx_ +
                R"(","context_title":"Work","label":"The context’s own description: Work",)"
                R"("kind":"context","available":true,"notebook_id":null,"archived":false}]})");
  // An unknown notebook gives an empty list here, while asking for the sources of an unknown note
  // is a not_found error.
  EXPECT_EQ(call("exploration_source_contexts", R"({"notebook_id":"none"})").body, "[]");
}

}  // namespace
}  // namespace qm::app
