// Corners of the thought services that the other suites leave open: what a window is told
// about threads whose top-level item is gone.
#include <gtest/gtest.h>

#include "services/entries/entry_edit.h"
#include "services/entries/entry_threads.h"
#include "vault.h"

namespace qm::services {
namespace {

class ThreadCornersTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ctx = make_context("Work");
  }
  // "root: body body ..." for each thread, then the number of links.
  std::string shape(const std::vector<std::string>& ids) {
    auto t = load_threads(db(), ids);
    if (!t.ok()) return t.error().message();
    std::string out;
    for (const Thread& thread : t->threads) {
      out += name(thread.root_id) + ":";
      for (const Entry& e : thread.entries) out += " " + e.body;
      out += " | ";
    }
    return out + std::to_string(t->links.size()) + " links";
  }
  std::string name(const std::string& id) {
    return text("SELECT body FROM entries WHERE id = ?1", {id}).value_or("?");
  }
  std::string ctx;
};

TEST_F(ThreadCornersTest, ADeletedTopLevelItemAnswersAnEmptyThread) {
  // A question deleted after it was answered: its answers are not tombstoned with it and now
  // page as top-level items of their own, so they must not come back under the question too.
  Entry question = add(ctx, EntryKind::Question, "question");
  auto answer = answer_question(store(), question.id, "answer");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  Entry beneath = add(ctx, EntryKind::Thought, "beneath", answer->id);
  ASSERT_TRUE(delete_entry(store(), question.id).ok());

  Entry alone = add(ctx, EntryKind::Thought, "alone");
  ASSERT_TRUE(delete_entry(store(), alone.id).ok());

  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the deleted question", {question.id}, "question: | 0 links"},
      {"its live answer, now on its own", {answer->id}, "answer: answer beneath | 0 links"},
      {"both", {question.id, beneath.id}, "question: | answer: answer beneath | 0 links"},
      {"a deleted thought with nothing left", {alone.id}, "alone: | 0 links"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(c.ids), c.expected) << c.name;
}

TEST_F(ThreadCornersTest, AWalkStoppedAtADeletedThoughtAnswersAnEmptyThread) {
  // 210 thoughts each beneath the previous, all tombstoned together; from the deepest the walk
  // stops 200 steps up, at a deleted thought, whose live answer must not be listed beneath it.
  Entry top = add(ctx, EntryKind::Question, "top");
  std::vector<std::string> chain{top.id};
  exec("BEGIN");
  for (int i = 1; i <= 210; ++i) {
    chain.push_back(store::new_id());
    exec(
        "INSERT INTO entries(id, context_id, kind, body, parent_id, created_at, updated_at) "
        "VALUES (?1, ?2, 'question', ?3, ?4, 5000, 5000)",
        {chain.back(), ctx, "t" + std::to_string(i), chain[chain.size() - 2]});
  }
  exec("COMMIT");
  const std::string& stop = chain[chain.size() - 1 - 200];
  auto reply = answer_question(store(), stop, "still here");
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  ASSERT_TRUE(delete_entry(store(), top.id).ok());

  EXPECT_EQ(shape({chain.back()}), name(stop) + ": | 0 links");
}

}  // namespace
}  // namespace qm::services
