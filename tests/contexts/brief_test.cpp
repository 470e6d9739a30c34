// What the lists, the head and the resume brief read: the boundaries of "since", the resume
// point, the counts, and the parent and children they show.
#include <gtest/gtest.h>

#include "services/contexts/checkpoint_service.h"
#include "services/contexts/context_edits.h"
#include "services/contexts/context_head.h"
#include "services/contexts/context_summary.h"
#include "services/contexts/resume_brief.h"
#include "vault.h"

namespace qm::services::testing {
namespace {

// Compares what the store loads with entries and checkpoints placed at exact milliseconds. Most
// times are given by hand, because the cases turn on whether something happened at the same
// millisecond as a checkpoint or one later.
class BriefTest : public VaultTest {
 protected:
  // Reduces a list to its ids, so one comparison checks both which entries are present and their
  // order.
  std::vector<std::string> ids(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }
  // Inserts the row directly instead of calling create_checkpoint, so kind and time can be chosen
  // without moving the clock. The time serves as both created_at and updated_at.
  void add_checkpoint(const std::string& context_id, const std::string& kind, int64_t at,
                      const std::string& next_action = "planned") {
    // next_action is pasted into the JSON unescaped, so a caller must not pass quotes, backslashes
    // or control characters. The snapshot carries no content_hash, which the reader accepts.
    std::string snapshot =
        R"({"v":1,"context":{"title":"T","description":"","current_state":"","next_action":")" +
        next_action +
        R"(","scratchpad":"","outcome":""},"open_questions":[],"active_decisions":[],"open_actions":[],"entries_since_previous":[],"refs":[]})";
    exec(
        "INSERT INTO checkpoints(id, context_id, kind, note, snapshot, snapshot_version, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, '', ?4, 1, ?5, ?5)",
        {store::new_id(), context_id, kind, snapshot, at});
  }
};

TEST_F(BriefTest, SinceCountsThoughtsStrictlyAfterTheCheckpointMillisecond) {
  Context c = make_context("Brief");
  ContextPatch p;
  // Five bytes but three characters, so the expected scratchpad_chars_before of 3 proves that
  // characters are counted.
  p.scratchpad = "\xC3\xA9t\xC3\xA9";
  ASSERT_TRUE(autosave_context(store(), c.id, p, true).ok());
  add_entry(c.id, {.id = "before", .kind = "question", .created_at = 4'000});
  // Created and closed before the checkpoint at 5000, so it must show up in neither list of
  // changes.
  add_entry(c.id, {.id = "resolved-before",
                   .kind = "question",
                   .state = "resolved",
                   .created_at = 4'000,
                   .resolved_at = 4'500});
  // Fixes the checkpoint's time at 5000. The entries below are placed around that boundary.
  set_clock(5'000);
  ASSERT_TRUE(create_checkpoint(store(), c.id, CheckpointKind::Manual, "cp").ok());

  add_entry(c.id, {.id = "same-ms", .created_at = 5'000});
  add_entry(c.id, {.id = "next-ms", .created_at = 5'001});
  // Closed at exactly 5000, which does not count as after the checkpoint, so it is missing from
  // closed_entries.
  add_entry(c.id, {.id = "closed-same-ms",
                   .kind = "action",
                   .state = "resolved",
                   .created_at = 4'900,
                   .resolved_at = 5'000});
  // Created on the boundary and closed one millisecond past it: not new, but closed since.
  add_entry(c.id, {.id = "closed-next-ms",
                   .kind = "question",
                   .state = "resolved",
                   .created_at = 5'000,
                   .resolved_at = 5'001});
  // Both created and closed after the checkpoint. It is listed once, under new_entries, and not
  // repeated among the closed ones.
  add_entry(c.id, {.id = "new-and-closed",
                   .kind = "action",
                   .state = "resolved",
                   .created_at = 5'002,
                   .resolved_at = 5'003});
  // Closed at 6000, later than closed-next-ms at 5001, yet expected first. The closed list
  // therefore does not follow closing time; the expected order matches creation, 4000 before 5000.
  exec("UPDATE entries SET state = 'resolved', resolved_at = 6000 WHERE id = 'before'");
  set_clock(7'000);
  // Again three characters, so the two counts are equal and changed_fields can name the scratchpad
  // only if the text itself is compared.
  p.scratchpad = "abc";
  ASSERT_TRUE(autosave_context(store(), c.id, p, true).ok());

  auto brief = load_resume_brief(store(), c.id);
  ASSERT_TRUE(brief.ok()) << brief.error().message();
  ASSERT_TRUE(brief->since);
  const ResumeChanges& s = *brief->since;
  EXPECT_EQ(s.changed_fields, std::vector<std::string>{"scratchpad"});
  EXPECT_EQ(ids(s.new_entries), (std::vector<std::string>{"next-ms", "new-and-closed"}));
  EXPECT_EQ(ids(s.closed_entries), (std::vector<std::string>{"before", "closed-next-ms"}));
  EXPECT_EQ(s.scratchpad_chars_before, 3);
  EXPECT_EQ(s.scratchpad_chars_now, 3);
  EXPECT_TRUE(brief->open_questions.empty()) << "the question was closed since";

  auto finished = finish_context(store(), c.id, FinishContext{Finished::Completed, "out", {}});
  ASSERT_TRUE(finished.ok());
  // The finish made a newer checkpoint; compare against a copy of the older one instead.
  auto old = brief->last_checkpoint;
  // Works on values already in hand: the checkpoint loaded before the finish, the context the
  // finish returned, and no entries. The scratchpad went from the accented text to "abc", the
  // outcome from empty to "out", and finished from unset to completed, which gives the three names
  // below.
  auto changes = resume_changes(old, finished.value(), {});
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->changed_fields,
            (std::vector<std::string>{"finished", "scratchpad", "outcome"}));
}

TEST_F(BriefTest, ABriefWithoutCheckpointsStillListsWhatIsOpen) {
  Context parent = make_context("Parent");
  Context c = make_context("Child", parent.id);
  // The child keeps its parent_id, so the brief has to look at the parent's archived state to
  // leave it out.
  ASSERT_TRUE(archive_context(store(), parent.id).ok());
  add_entry(c.id, {.id = "q", .kind = "question", .created_at = 10});
  add_entry(c.id, {.id = "d", .kind = "decision", .created_at = 11});
  // Captures k100 to k124 get the times 100 to 124, so ids and times run in the same order.
  for (int i = 0; i < 25; ++i) {
    exec(
        "INSERT INTO captures(id, raw_text, during_context_id, created_at, updated_at) VALUES "
        "(?1, 'grab', ?2, ?3, ?3)",
        {"k" + std::to_string(100 + i), c.id, int64_t{100 + i}});
  }
  // Filing the newest leaves 24 candidates. Newest first and cut at 20, they run from k123 to
  // k104. Were the cut made before the filter, k124 would use up a place and only 19 would remain.
  exec("UPDATE captures SET triage_state = 'filed' WHERE id = 'k124'");

  auto brief = load_resume_brief(store(), c.id);
  ASSERT_TRUE(brief.ok()) << brief.error().message();
  EXPECT_FALSE(brief->last_checkpoint);
  // With no checkpoint there is nothing to compare against, so the whole section is unset rather
  // than filled with empty lists.
  EXPECT_FALSE(brief->since);
  EXPECT_FALSE(brief->parent) << "an archived parent is not shown";
  EXPECT_EQ(ids(brief->open_questions), std::vector<std::string>{"q"});
  EXPECT_EQ(ids(brief->active_decisions), std::vector<std::string>{"d"});
  ASSERT_EQ(brief->captures_during.size(), 20u);
  EXPECT_EQ(brief->captures_during.front().id, "k123");
  EXPECT_EQ(brief->captures_during.back().id, "k104");

  json::Writer w;
  write_resume_brief(w, brief.value());
  const std::string& out = w.str();
  // Absent parts are written as null under their key, not left out. The search text spans several
  // neighbouring keys, so it also pins their order.
  EXPECT_NE(out.find(R"("parent":null,"children":[],"last_checkpoint":null,"since":null,)"),
            std::string::npos)
      << out.substr(0, 600);
  EXPECT_NE(out.find(R"("highlights":[],"explorations":[]})"), std::string::npos);
}

TEST_F(BriefTest, TheHeadResumesFromTheNewestCheckpointThatIsNotAutomatic) {
  Context c = make_context("Head");
  // An automatic checkpoint alone appears in the list but offers no resume point.
  add_checkpoint(c.id, "auto", 100);
  {
    auto head = load_context_head(store(), c.id);
    ASSERT_TRUE(head.ok()) << head.error().message();
    EXPECT_FALSE(head->resume);
    EXPECT_EQ(head->checkpoints.size(), 1u);
  }
  add_checkpoint(c.id, "manual", 200, "first");
  add_checkpoint(c.id, "complete", 300, "second");
  // Newer than the complete one at 300, so taking simply the latest checkpoint would pick this and
  // fail the checks on kind and planned text.
  add_checkpoint(c.id, "auto", 400);
  // New notes are counted strictly after the resume point at 300: this one is left out and the one
  // at 301 counts.
  add_entry(c.id, {.id = "same-ms", .created_at = 300});
  add_entry(c.id, {.id = "next-ms", .created_at = 301});
  Context other = make_context("Other");
  exec("UPDATE entries SET moved_to = ?1 WHERE id = 'next-ms'", {other.id});

  auto head = load_context_head(store(), c.id);
  ASSERT_TRUE(head.ok()) << head.error().message();
  ASSERT_TRUE(head->resume);
  EXPECT_EQ(head->resume->checkpoint.kind, CheckpointKind::Complete);
  EXPECT_EQ(head->resume->planned, "second");
  EXPECT_EQ(head->resume->new_notes, 1) << "a moved thought still counts";
  ASSERT_EQ(head->checkpoints.size(), 4u);
  // The list itself runs newest first and keeps the automatic checkpoints that the resume point
  // passes over.
  EXPECT_EQ(head->checkpoints.front().created_at, 400);
}

TEST_F(BriefTest, HeadCountsFollowTheStreamFilter) {
  Context c = make_context("Counts");
  // The filter counts put this under in progress and not under open, while the head's own
  // open_questions counts both questions, giving 2.
  add_entry(c.id, {.id = "q-prog", .kind = "question", .created_at = 1, .in_progress = true});
  add_entry(c.id, {.id = "q-open", .kind = "question", .created_at = 2});
  add_entry(c.id, {.id = "answer", .created_at = 3});
  // Nested by its parent_id, whereas "answer" is tied to the same question by a link. The two ways
  // of belonging to a question are counted differently below.
  add_entry(c.id, {.id = "nested", .created_at = 4, .parent_id = std::string("q-open")});
  // A dropped insight is left out of the insights count, which is why 0 is expected.
  add_entry(c.id, {.id = "insight-dropped",
                   .kind = "insight",
                   .state = "dropped",
                   .created_at = 5,
                   .resolved_at = 5});
  add_entry(c.id, {.id = "fact", .kind = "fact", .created_at = 6});
  exec(
      "INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, note, created_at, "
      "updated_at) VALUES ('l1', 'entry', 'answer', 'entry', 'q-open', 'answers', '', 7, 7)");

  auto head = load_context_head(store(), c.id);
  ASSERT_TRUE(head.ok()) << head.error().message();
  EXPECT_EQ(head->open_questions, 2);
  EXPECT_EQ(head->all.questions_open, 1);
  EXPECT_EQ(head->all.questions_in_progress, 1);
  EXPECT_EQ(head->all.insights, 0);
  EXPECT_EQ(head->all.facts, 1);
  EXPECT_EQ(head->all.stray_open, 1) << "the nested thought; the answer is not stray";
  EXPECT_EQ(head->top.stray_open, 0) << "neither the answer nor the nested thought is on top";
  EXPECT_EQ(head->top.questions_open, 1);

  // Marks the question deleted without touching its nested thought or the link. The counts must
  // therefore check that the question is still live, not merely that a parent_id or link exists.
  exec("UPDATE entries SET deleted_at = 9 WHERE id = 'q-open'");
  auto after = load_context_head(store(), c.id);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->top.stray_open, 2) << "once the question is gone both come to the top";
}

TEST_F(BriefTest, SummariesShowLiveParentsCountChildrenAndCutTheLastNote) {
  Context parent = make_context("Parent");
  Context child = make_context("Child", parent.id);
  Context grandchild = make_context("Grandchild", child.id);
  // Archived so that child_count is checked with a child that the list itself would hide.
  ASSERT_TRUE(archive_context(store(), grandchild.id).ok());
  add_entry(child.id, {.id = "long", .body = std::string(250, 'x'), .created_at = 5});
  ASSERT_TRUE(archive_context(store(), parent.id).ok());

  auto list = list_contexts(store(), ContextFilter{});
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 1u) << "archived contexts are left out";
  const ContextSummary& s = list->front();
  // The id of the archived parent is still given; only its title is withheld.
  EXPECT_EQ(s.parent_id, parent.id);
  EXPECT_EQ(s.parent_title, std::nullopt);
  EXPECT_EQ(s.child_count, 1) << "an archived child counts";
  EXPECT_EQ(s.last_note, std::string(200, 'x'));

  // A repeated id gives one summary, and the archived parent and the unknown id are skipped
  // without an error. A caller cannot match results to its ids by position.
  auto by_ids = context_summaries(store(), {child.id, child.id, parent.id, "nothing"});
  ASSERT_TRUE(by_ids.ok());
  ASSERT_EQ(by_ids->size(), 1u);
  EXPECT_EQ(by_ids->front().id, child.id);
}

}  // namespace
}  // namespace qm::services::testing
