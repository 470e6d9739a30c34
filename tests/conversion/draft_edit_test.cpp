// Editing a draft: what the model wrote stays, the user's edits sit beside it, an accepted
// replacement of a note the user edited holds only for the exact text accepted, and the list and
// discard of conversions.
#include "services/conversion/draft_edit.h"

#include <gtest/gtest.h>

#include "conversion/review_fixture.h"
#include "services/conversion/approve.h"
#include "services/conversion/conversion_list.h"

namespace qm::services::testing {
namespace {

// Loading a draft fails on a finding without `message`, so this stored list carries both fields.
constexpr const char* kEditedFinding =
    R"([{"kind":"replaces_your_edits","message":"You edited this note after it was written."}])";

// Each test starts from a fresh draft, g_, that holds one 'create' section, plain_, titled "Plan"
// with the text "the plan". Edits go through edit_draft_section, and the tests then read the row
// itself, so they check what was stored and not only what was answered.
class DraftEditTest : public ReviewTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so without the check this
  // one would go on to insert rows into a vault that may not be there.
  void SetUp() override {
    ReviewTest::SetUp();
    if (HasFatalFailure()) return;
    g_ = draft();
    plain_ = section(g_, {"Plan", "the plan", "create", {}, {}, 0});
  }
  // The braces of a DraftEdit read: section id, title, text, included, reset, acceptance of a
  // replacement. An empty optional leaves that part of the section as it is. The result is folded
  // into one string so that success and the exact refusal can be compared alike.
  std::string edit(DraftEdit e) {
    auto r = edit_draft_section(*store_, e);
    return r.ok() ? std::string("ok") : r.error().message();
  }
  // "edited_title|edited_body|included|accepted" of a section, "-" for NULL.
  std::string state(const std::string& id) {
    // In SQLite, joining NULL with || gives NULL, so each nullable edit is replaced by "-" first;
    // otherwise one missing edit would blank the whole state. The hash itself is not compared,
    // only whether there is one.
    return *text(
        "SELECT COALESCE(edited_title, '-') || '|' || COALESCE(edited_body, '-') || '|' "
        "|| included || '|' || (accepted_diff_hash IS NOT NULL) FROM "
        "exploration_note_proposals WHERE id = ?1",
        {id});
  }
  // A replacement of a note the user edited since the model wrote it.
  std::string replacement() {
    // The section starts left out: its state reads 0 for included until the replacement is
    // accepted.
    return section(g_,
                   {"Index", "new", "replace", {}, {}, 1, 1, "base", kEditedFinding, "[]", false});
  }
  std::string g_;
  std::string plain_;
};

// An edit is kept only where it differs from the proposal, so sending the proposed wording back
// leaves NULL in the column and not a copy of it.
TEST_F(DraftEditTest, EditsSitBesideWhatWasProposed) {
  struct Step {
    DraftEdit edit;
    std::string state;
  };
  // The steps run on one row and build on each other. The fourth, for example, clears the text
  // edit of the third and leaves the section out in the same call, and the 0 for included then
  // survives the reset of the fifth, although that one asks for true.
  const Step steps[] = {
      {{plain_, "  My plan ", {}, {}, false, {}}, "My plan|-|1|0"},
      // The proposed title again (once trimmed) clears the edit.
      {{plain_, " Plan", {}, {}, false, {}}, "-|-|1|0"},
      // The text is not trimmed: trailing spaces are an edit.
      {{plain_, {}, "the plan  ", {}, false, {}}, "-|the plan  |1|0"},
      {{plain_, {}, "the plan", false, false, {}}, "-|-|0|0"},
      // Reset drops both edits and ignores what else was sent.
      {{plain_, "Other", "other", true, true, {}}, "-|-|0|0"},
  };
  // Read after SetUp and not assumed, because adding the section may already have moved the
  // draft's rev.
  int64_t rev = scalar("SELECT rev FROM exploration_generations WHERE id = ?1", {g_});
  for (const Step& s : steps) {
    // Later steps depend on this one having been applied, so a refusal ends the test here.
    ASSERT_EQ(edit(s.edit), "ok");
    EXPECT_EQ(state(plain_), s.state);
  }
  // Each of the five edits raises the rev of both the draft and its section by one, the reset
  // included: the section goes from 1 to 6.
  EXPECT_EQ(scalar("SELECT rev FROM exploration_generations WHERE id = ?1", {g_}), rev + 5);
  EXPECT_EQ(scalar("SELECT rev FROM exploration_note_proposals WHERE id = ?1", {plain_}), 6);
}

// The acceptance is a stored hash, and being included depends on it: the section cannot be taken
// in without one, and loses its place when the hash goes.
TEST_F(DraftEditTest, AnAcceptedReplacementHoldsOnlyForTheTextAccepted) {
  std::string r = replacement();
  EXPECT_EQ(edit({r, {}, {}, true, false, {}}),
            "invalid input: this replaces a note you edited: look at the change and accept it to "
            "include it");
  // The new title is valid by itself, but it comes with the refused inclusion, so the edit fails
  // as a whole. The first 14 characters are just the "invalid input:" prefix.
  EXPECT_EQ(edit({r, "Renamed", {}, true, false, {}}).substr(0, 14), "invalid input:");
  EXPECT_EQ(state(r), "-|-|0|0");  // nothing of the refused edit was kept

  // Accepting is enough to include the section; included is left empty here and still becomes 1.
  ASSERT_EQ(edit({r, {}, {}, {}, false, true}), "ok");
  EXPECT_EQ(state(r), "-|-|1|1");
  // An edit with nothing but the id changes no text, so the acceptance given just before must
  // still stand in the view it returns.
  auto view = edit_draft_section(*store_, {r, {}, {}, {}, false, {}});
  ASSERT_TRUE(view.ok());
  for (const DraftSection& s : view->sections) {
    if (s.id == r) {
      EXPECT_TRUE(s.diff_accepted);
    }
  }

  // Any change of the text withdraws the acceptance and leaves the section out.
  ASSERT_EQ(edit({r, {}, "newer", {}, false, {}}), "ok");
  // The text went from "new" to "newer", so the hash of the accepted change no longer applies:
  // both flags fall back to 0 while the edit itself is kept.
  EXPECT_EQ(state(r), "-|newer|0|0");
  // A second acceptance covers the edited text, and the edit stays beside it.
  ASSERT_EQ(edit({r, {}, {}, {}, false, true}), "ok");
  EXPECT_EQ(state(r), "-|newer|1|1");
  // Refusing leaves it out even when taking it in was asked at once.
  ASSERT_EQ(edit({r, {}, {}, true, false, false}), "ok");
  EXPECT_EQ(state(r), "-|newer|0|0");

  // plain_ creates a note and replaces nothing, so there is no change to accept.
  EXPECT_EQ(edit({plain_, {}, {}, {}, false, true}),
            "invalid input: only a section that replaces a note you edited is accepted this way");
}

TEST_F(DraftEditTest, RefusalsOfEditing) {
  EXPECT_EQ(edit({"nope", "x", {}, {}, false, {}}), "not found: draft section nope");
  // The copy differs from the test's store only in its actor, so the refusal can come from nothing
  // else.
  store::Store other = *store_;
  other.actor = store::Actor{"mcp:c", store::ActorKind::Integration};
  EXPECT_EQ(edit_draft_section(other, {plain_, "x", {}, {}, false, {}}).error().message(),
            "invalid input: only you can edit a draft");
  // The status is left alone here, so it is the archive mark that stops the edit. The next update
  // clears that mark again, because the archived refusal would otherwise hide the one for a
  // stopped draft.
  exec("UPDATE exploration_generations SET archived_at = 1 WHERE id = ?1", {g_});
  EXPECT_EQ(edit({plain_, "x", {}, {}, false, {}}),
            "invalid input: this proposal is archived: bring it back first");
  exec("UPDATE exploration_generations SET archived_at = NULL, status = 'stopped' WHERE id = ?1",
       {g_});
  EXPECT_EQ(edit({plain_, "x", {}, {}, false, {}}),
            "invalid input: this draft can no longer be changed");
  // The title of the notebook follows the same status rule as the sections, with the same message.
  EXPECT_EQ(set_draft_title(*store_, g_, "x").error().message(),
            "invalid input: this draft can no longer be changed");
  EXPECT_EQ(set_draft_title(*store_, "nope", "x").error().message(), "not found: conversion nope");
}

TEST_F(DraftEditTest, TheNotebookTitle) {
  // Answers the stored edit, "-" when there is none, or the refusal, so each case below is one
  // comparison.
  auto title = [&](const std::optional<std::string>& t) -> std::string {
    auto r = set_draft_title(*store_, g_, t);
    if (!r.ok()) return r.error().message();
    return r->conversion.edited_title.value_or("-");
  };
  // The calls build on each other. "Mine" is an edit; "Proposed" equals the model's title and
  // clears it; blanks become "Untitled notebook", which differs from "Proposed" and is stored; no
  // title at all clears again.
  EXPECT_EQ(title("  Mine "), "Mine");
  EXPECT_EQ(title("Proposed"), "-");
  EXPECT_EQ(title("   "), "Untitled notebook");
  EXPECT_EQ(title(std::nullopt), "-");
  // With "Untitled notebook" as the proposed title, the empty title is turned into the same words,
  // matches the proposal and so leaves no edit.
  exec("UPDATE exploration_generations SET title = 'Untitled notebook' WHERE id = ?1", {g_});
  EXPECT_EQ(title(""), "-");
}

class ListTest : public ReviewTest {};

// The list runs from the newest change to the oldest, with equal times ordered by id. Applied
// conversions show only when all are asked for, and archived ones in neither case.
TEST_F(ListTest, ListedByTheirLastChangeAndDiscarded) {
  std::string review = draft();
  std::string applied = draft();
  std::string archived = draft();
  std::string stopped = draft();
  exec("UPDATE exploration_generations SET status = 'applied', updated_at = 30 WHERE id = ?1",
       {applied});
  exec("UPDATE exploration_generations SET archived_at = 1 WHERE id = ?1", {archived});
  exec("UPDATE exploration_generations SET status = 'stopped', updated_at = 20 WHERE id = ?1",
       {stopped});
  exec("UPDATE exploration_generations SET updated_at = 20, edited_title = 'Mine' WHERE id = ?1",
       {review});
  // Goes through list_conversions each time, so the order compared is the order of the query and
  // not one made here.
  auto ids = [&](bool all) {
    std::vector<std::string> out;
    auto list = list_conversions(db(), all);
    EXPECT_TRUE(list.ok());
    for (const ConversionSummary& s : list.value()) out.push_back(s.id);
    return out;
  };
  // review and stopped share the time 20 and their ids are made at run time, so the expected order
  // of the two has to be worked out from the ids.
  std::vector<std::string> same_time = {std::min(review, stopped), std::max(review, stopped)};
  EXPECT_EQ(ids(false), same_time);
  // applied was changed at 30 and so comes before the two at 20. The archived draft is missing
  // even here.
  EXPECT_EQ(ids(true), (std::vector<std::string>{applied, same_time[0], same_time[1]}));

  // The summary's title is the edited one where there is an edit: "Mine", not the proposed title.
  auto list = list_conversions(db(), false);
  json::Writer w;
  for (const ConversionSummary& s : list.value()) {
    if (s.id == review) write_conversion_summary(w, s);
  }
  EXPECT_EQ(w.take(), R"({"id":")" + review + R"(","context_id":")" + ctx_ +
                          R"(","context_title":"Thesis","title":"Mine","status":"review",)"
                          R"("exploration_id":null,"updated_at":20,"updates":false,)"
                          R"("proposed_by":null})");

  // Added only now, so that the discard has a pending section to reject.
  std::string s1 = section(review, {"A", "a"});
  // The discard stamps decided_at from this clock, which makes the 4000 below exact.
  set_clock(4000);
  ASSERT_TRUE(discard_conversion(*store_, review).ok());
  EXPECT_EQ(status_of(s1), "rejected");
  EXPECT_EQ(*text("SELECT status || ' ' || decided_at FROM exploration_generations WHERE id = ?1",
                  {review}),
            "discarded 4000");
  ASSERT_TRUE(discard_conversion(*store_, stopped).ok());
  // One message serves both refusals: a conversion that is already discarded and one that is
  // already applied.
  const std::string again =
      "invalid input: only a draft, or a stopped or failed conversion, can be discarded";
  EXPECT_EQ(discard_conversion(*store_, review).error().message(), again);
  EXPECT_EQ(discard_conversion(*store_, applied).error().message(), again);
  // The draft is otherwise like the first one; the name of the proposing app is what turns a
  // discard into a refusal.
  std::string client = draft(std::nullopt, "Proposed", "Desk Helper");
  EXPECT_EQ(discard_conversion(*store_, client).error().message(),
            "invalid input: a proposal from an AI app is not discarded: archive it, and it stays "
            "here if you want it back");
}

}  // namespace
}  // namespace qm::services::testing
