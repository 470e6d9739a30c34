// One context that is not shared hides a note, and through it its notebook's title: nothing of
// either may reach the client through any tool, whichever way the context stopped being
// shared. And search_knowledge on its own: the rounding of scores, the matched list, subjects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mcp/mcp_fixture.h"
#include "services/knowledge/index_tables.h"

namespace qm::services::testing {
namespace {

// Two shared contexts feed one notebook, and each test then stops sharing one or both and looks at
// what the tools still tell the client. The words are chosen so that "zeppelin" occurs only in
// what must disappear, while "harbour" and "ferry" belong to what may stay.
class VisibilityTest : public McpTest {
 protected:
  void SetUp() override {
    McpTest::SetUp();
    if (HasFatalFailure()) return;
    open_ = shared_context("Open work");
    secret_ = shared_context("Private matters");
    thought_open_ = add(open_, EntryKind::Thought, "harbour ferry timetable").id;
    thought_secret_ = add(secret_, EntryKind::Thought, "zeppelin lawsuit details").id;
    nb_ = notebook("Zeppelin dossier");
    feed(nb_, open_);
    visible_ = generated_note(nb_, "Ferry times", "harbour ferry timetable", {thought_open_});
    // One source in each context: a single source that is no longer shared is enough to hide the
    // whole note, even though the other remains shared.
    hidden_ = generated_note(nb_, "Zeppelin settlement", "zeppelin lawsuit amounts",
                             {thought_open_, thought_secret_});
    // Stored beneath the hidden note but drawn only from the open context, so it must stay visible
    // without naming its parent.
    child_ = generated_note(nb_, "Ferry child", "harbour child note", {thought_open_}, hidden_);
    // Both notes are in the vector index, each close to the query below.
    chunk(visible_, {1.0f, 0.0f});
    // Both vectors equal the query vector used below, so the hidden note is as close a match as
    // the visible one. Closeness cannot be what keeps it out of the results.
    chunk(hidden_, {1.0f, 0.0f});
  }
  // Selecting from the note and its notebook copies their present revisions into the chunk, so it
  // describes them as they stand. The model name must be the one the query embedding carries. An
  // unknown note id would insert nothing.
  void chunk(const std::string& note_id, const std::vector<float>& v) {
    exec(
        "INSERT INTO knowledge_chunks (note_id, ordinal, notebook_id, note_rev, notebook_rev, "
        "text_hash, model_id, dims, vector, embedded_at) SELECT n.id, 0, n.exploration_id, n.rev, "
        "x.rev, '', 'm@1', ?2, ?3, 1 FROM exploration_notes n JOIN explorations x ON x.id = "
        "n.exploration_id WHERE n.id = ?1",
        {note_id, static_cast<int64_t>(v.size()), store::Blob{knowledge::vector_blob(v)}});
  }
  // Returns the result and the subjects in one string, so that a search for a leaked word covers
  // both. Without an embedding the call has only the keywords to go on. A failed call is recorded
  // and gives an empty string.
  std::string knowledge(const std::string& args, bool with_embedding) {
    knowledge::QueryEmbedding q{"m@1", {1.0f, 0.0f}, 0.1f};
    auto r = call("search_knowledge", args, "", with_embedding ? &q : nullptr);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r->result + " " + json::dump(json::Value(r->subjects)) : std::string();
  }

  std::string open_, secret_, thought_open_, thought_secret_, nb_, visible_, hidden_, child_;
};

TEST_F(VisibilityTest, AHiddenNoteNeverLeaksWhicheverWayItsContextIsHidden) {
  struct Hiding {
    const char* how;
    std::string hide;
    std::string undo;
  };
  // Each statement is run with the same two values, the context as ?1 and the client as ?2. Where
  // only one is needed, the other appears in an IS NOT NULL test that is true, so that both
  // parameters are used.
  const Hiding hidings[] = {
      {"left out for this client",
       "INSERT INTO ai_client_context_exclusions(id, client_id, context_id, created_at) VALUES "
       "('x1', ?2, ?1, 1)",
       "UPDATE ai_client_context_exclusions SET revoked_at = 2 WHERE id = 'x1' AND ?1 IS NOT NULL "
       "AND ?2 IS NOT NULL"},
      {"AI switched off",
       "UPDATE context_ai_policy SET enabled = 0 WHERE context_id = ?1 AND ?2 IS NOT NULL",
       "UPDATE context_ai_policy SET enabled = 1 WHERE context_id = ?1 AND ?2 IS NOT NULL"},
      {"archived", "UPDATE contexts SET archived_at = 5 WHERE id = ?1 AND ?2 IS NOT NULL",
       "UPDATE contexts SET archived_at = NULL WHERE id = ?1 AND ?2 IS NOT NULL"},
      {"deleted", "UPDATE contexts SET deleted_at = 5 WHERE id = ?1 AND ?2 IS NOT NULL",
       "UPDATE contexts SET deleted_at = NULL WHERE id = ?1 AND ?2 IS NOT NULL"},
  };
  // What the hidden note and the notebook's title would give away.
  const std::vector<std::string> secrets = {hidden_,      "Zeppelin", "zeppelin",
                                            "«zeppelin»", secret_,    thought_secret_};
  for (const Hiding& h : hidings) {
    SCOPED_TRACE(h.how);
    exec(h.hide, {secret_, client_});
    // "dossier" is found only in the notebook's title, so it tests whether a hidden title can
    // still be searched. Several queries contain a secret word themselves, so a reply that merely
    // repeated its query would fail as well.
    const std::string answers[] = {
        json::dump(ok("list_contexts")),
        json::dump(ok("list_notebooks")),
        json::dump(ok("read_notebook", R"({"id":")" + nb_ + R"("})")),
        json::dump(ok("read_notebook", R"({"id":")" + nb_ + R"(","outline":true})")),
        json::dump(ok("search", R"({"query":"zeppelin"})")),
        json::dump(ok("search", R"({"query":"harbour"})")),
        json::dump(ok("search", R"({"query":"dossier"})")),
        json::dump(ok("search", R"({"query":"harbour","notebook_id":")" + nb_ + R"("})")),
        knowledge(R"({"query":"zeppelin dossier"})", true),
        knowledge(R"({"query":"harbour"})", true),
        knowledge(R"({"query":"zeppelin"})", false),
    };
    for (const std::string& answer : answers) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(answer.find(secret), std::string::npos) << secret << " in " << answer;
      }
    }
    // The visible notes still come through, without the hidden parent.
    json::Value nb = ok("read_notebook", R"({"id":")" + nb_ + R"("})");
    // The client learns that one note is withheld, but not which: the child loses its `parent` and
    // the title becomes null.
    EXPECT_EQ(strings(nb["notes"], "id"), (std::vector<std::string>{visible_, child_}));
    EXPECT_FALSE(nb["notes"][1].contains("parent"));
    EXPECT_EQ(nb["withheld_notes"], 1);
    EXPECT_TRUE(nb["title"].is_null());
    EXPECT_EQ(refused("read_notebook", R"({"id":")" + nb_ + R"(","note_id":")" + hidden_ + "\"}"),
              "not found: no note with this id is shared with this client");
    // Undone before the next round, so that each way of hiding is tested by itself.
    exec(h.undo, {secret_, client_});
  }
  // Shared again, the same calls do show them: the table above looked in the right places.
  EXPECT_NE(json::dump(ok("search", R"({"query":"zeppelin"})")).find(hidden_), std::string::npos);
  EXPECT_NE(knowledge(R"({"query":"zeppelin"})", false).find("Zeppelin dossier"),
            std::string::npos);
}

TEST_F(VisibilityTest, SearchKnowledgeWritesHitsForTheClient) {
  exclude(secret_);
  // No embedding is passed, so the hit is matched by keyword only and `semantic` is false. The
  // limit of 1 keeps the first hit alone.
  auto r = call("search_knowledge", R"({"query":"harbour ferry","limit":1})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  json::Value v = json::parse_strict(r->result).value();
  ASSERT_EQ(v["hits"].size(), 1u);
  const json::Value& hit = v["hits"][0];
  EXPECT_EQ(hit["note_id"], visible_);
  EXPECT_EQ(hit["notebook_id"], nb_);
  // The notebook's id is given but not its title, because a note in it is withheld.
  EXPECT_TRUE(hit["notebook_title"].is_null());
  EXPECT_EQ(hit["title"], "Ferry times");
  EXPECT_EQ(json::dump(hit["matched"]), R"(["keyword"])");
  EXPECT_EQ(json::dump(hit["context_ids"]), R"([")" + open_ + R"("])");
  EXPECT_EQ(json::dump(hit["thoughts"]),
            R"([{"context_id":")" + open_ + R"(","id":")" + thought_open_ + R"("}])");
  EXPECT_EQ(hit["thoughts_total"], 1);
  double score = hit["score"].get<double>();
  // Rounding to four decimals again must change nothing: a score of 0.12346 would become 0.1235
  // and fail.
  EXPECT_EQ(score, std::round(score * 10000.0) / 10000.0);
  EXPECT_FALSE(v["semantic"].get<bool>());
  // The subject is the notebook the hit came from, not the note or its context.
  EXPECT_EQ(r->subjects, (std::vector<std::string>{nb_}));

  knowledge::QueryEmbedding q{"m@1", {1.0f, 0.0f}, 0.1f};
  auto with_meaning = call("search_knowledge", R"({"query":"harbour"})", "", &q);
  ASSERT_TRUE(with_meaning.ok());
  json::Value semantic = json::parse_strict(with_meaning->result).value();
  EXPECT_TRUE(semantic["semantic"].get<bool>());
  EXPECT_EQ(json::dump(semantic["hits"][0]["matched"]), R"(["keyword","semantic"])");
}

TEST_F(VisibilityTest, SearchKnowledgeArgumentsAndNothingShared) {
  // The limit runs from 1 to 20, so 0 and 21 test both sides of it, and a fraction inside the
  // range is refused too.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"query":"x","limit":0})", "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","limit":21})", "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"query":"x","limit":2.5})",
       "invalid input: `limit` must be a whole number from 1 to 20"},
      {R"({"limit":3})", "invalid input: `query` is required"},
      {R"({"query":"x","notebook_id":"n"})",
       "invalid input: search_knowledge has no argument `notebook_id` (it takes: query, limit)"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(refused("search_knowledge", args), message) << args;
  }
  exclude(open_);
  exclude(secret_);
  knowledge::QueryEmbedding q{"m@1", {1.0f, 0.0f}, 0.1f};
  auto r = call("search_knowledge", R"({"query":"harbour"})", "", &q);
  ASSERT_TRUE(r.ok());
  // With both contexts excluded there is nothing to find, yet the answer is an empty list and not
  // an error. `semantic` stays true because an embedding was supplied.
  EXPECT_EQ(r->result, R"({"hits":[],"semantic":true})");
}

}  // namespace
}  // namespace qm::services::testing
