// Links: name-based ids, adding, reviving and removing, and a context's described links.
#include <gtest/gtest.h>

#include "services/entries/entry_edit.h"
#include "services/entries/link_service.h"
#include "vault.h"

namespace qm::services {
namespace {

using store::EntityType;
using store::Relation;
using testing::outcome;

// Checks how links between stored things are identified, added, removed, revived and listed. A
// link's id is computed from its two typed ends and its relation, so the same request leads back
// to the same row, and the tests can compare ids with literal values. The LinkId test calls that
// computation alone, without a vault; the others go through the store, mostly by way of the link()
// helper. The listing test then reads links back with a label and kind for each end.
class LinkTest : public testing::VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ctx = make_context("Work");
  }
  // A thought and a reference with fixed ids, written as stored rows.
  void fixed_rows() {
    // Link ids depend on the ids of their ends, so ends with generated ids could not be compared
    // with constants. These two rows make the ids of the links between them predictable.
    exec(
        "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES "
        "('e-1', ?1, 'thought', 'fixed', 1, 1)",
        {ctx});
    exec(
        "INSERT INTO refs(id, context_id, kind, locator, created_at, updated_at) VALUES "
        "('r-1', ?1, 'url', 'https://example.org/page', 1, 1)",
        {ctx});
  }
  // The result is passed on unchecked, so the same helper serves tests that expect a refusal.
  CoreResult<Link> link(EntityType ft, const std::string& f, EntityType tt, const std::string& t,
                        Relation rel = Relation::Related, const std::string& note = "") {
    return add_link(store(), NewLink{ft, f, tt, t, rel, note});
  }
  std::string ctx;
};

TEST(LinkId, IsTheVersion5UuidOfTheExactName) {
  // Computed independently (uuid.uuid5 over the namespace and the same texts).
  struct Case {
    EntityType from_type;
    const char* from;
    Relation relation;
    EntityType to_type;
    const char* to;
    const char* id;
  };
  // The second and third cases swap the ends, and the second and fourth differ only in relation;
  // each gets its own id. The last uses a two-byte UTF-8 character, so the text must be hashed as
  // it stands. A change in how the name is put together would give existing pairs new ids, and
  // adding again would no longer find their rows.
  const Case cases[] = {
      {EntityType::Entry, "a", Relation::Answers, EntityType::Entry, "b",
       "992c2f5a-4f16-5683-ab78-059bb181a1b6"},
      {EntityType::Entry, "e-1", Relation::Cites, EntityType::Ref, "r-1",
       "7512a35f-9454-50b0-99a9-ba99e0fad052"},
      {EntityType::Ref, "r-1", Relation::Cites, EntityType::Entry, "e-1",
       "75b8ac99-ce6b-5637-8ef7-0d784818b840"},
      {EntityType::Entry, "e-1", Relation::Related, EntityType::Ref, "r-1",
       "f9e70e65-65e9-552c-9e8e-a9e957a06bdc"},
      {EntityType::Context, "c-9", Relation::EvolvedFrom, EntityType::Checkpoint, "k:1",
       "b0f04aca-4cdc-5add-8374-6b63e62ef467"},
      {EntityType::Context, "c1", Relation::Cites, EntityType::Capture, "\xC3\xA9",
       "fcbe795b-c098-5683-8c63-bcad6da358a2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_id(c.from_type, c.from, c.relation, c.to_type, c.to), c.id) << c.from;
  }
}

TEST_F(LinkTest, AddingAgainKeepsTheRowAndRemovingThenAddingRevivesIt) {
  fixed_rows();
  // The first creation time is set apart from the 900 used for the revival, so the check below can
  // tell which one survived.
  set_clock(100);
  auto first = link(EntityType::Entry, "e-1", EntityType::Ref, "r-1", Relation::Cites, "first");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->id, "7512a35f-9454-50b0-99a9-ba99e0fad052");
  int64_t before = changes();
  // The different note shows that a live link is returned as it is, not updated.
  auto again = link(EntityType::Entry, "e-1", EntityType::Ref, "r-1", Relation::Cites, "second");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->note, "first");
  EXPECT_EQ(changes(), before) << "re-adding a live link records nothing";

  ASSERT_TRUE(remove_link(store(), first->id).ok());
  // A removed link still has its row, but a second removal treats it as not there.
  EXPECT_EQ(outcome(remove_link(store(), first->id)), "not found: link " + first->id);
  set_clock(900);
  auto revived = link(EntityType::Entry, "e-1", EntityType::Ref, "r-1", Relation::Cites, "third");
  ASSERT_TRUE(revived.ok());
  EXPECT_EQ(revived->id, first->id);
  // Reviving takes the new note but keeps the id and the first creation time, unlike adding a link
  // that is still live.
  EXPECT_EQ(revived->note, "third");
  EXPECT_EQ(revived->created_at, 100);
  // Adding gives rev 1, removing 2 and reviving 3; the repeated add in between does not count.
  EXPECT_EQ(scalar("SELECT rev FROM links WHERE id = ?1", {first->id}), 3);
  // Removed rows are counted here too, so a single row proves that reviving reused the old one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM links"), 1);

  // Direction and relation are part of a link's identity, so both of these make new links beside
  // the revived one. Their ids match the table in the LinkId test.
  auto reverse = link(EntityType::Ref, "r-1", EntityType::Entry, "e-1", Relation::Cites);
  auto other_relation = link(EntityType::Entry, "e-1", EntityType::Ref, "r-1", Relation::Related);
  ASSERT_TRUE(reverse.ok() && other_relation.ok());
  EXPECT_EQ(reverse->id, "75b8ac99-ce6b-5637-8ef7-0d784818b840");
  EXPECT_EQ(other_relation->id, "f9e70e65-65e9-552c-9e8e-a9e957a06bdc");
}

TEST_F(LinkTest, RefusesSelfLinksAndDeadOrUnlinkableEnds) {
  Entry a = add(ctx, EntryKind::Thought, "a");
  Entry gone = add(ctx, EntryKind::Thought, "gone");
  ASSERT_TRUE(delete_entry(store(), gone.id).ok());
  struct Case {
    EntityType ft;
    std::string f;
    EntityType tt;
    std::string t;
    std::string expected;
  };
  // The cases also fix the order of the checks. "nothing" does not exist, yet the self-link
  // message comes first, so the ends are compared before they are looked up. The two "ghost" ends
  // differ in type, so they pass that comparison, and the from end is the one reported. A deleted
  // entry reads the same as one that never existed.
  const Case cases[] = {
      {EntityType::Entry, "nothing", EntityType::Entry, "nothing",
       "invalid input: cannot link something to itself"},
      {EntityType::Entry, a.id, EntityType::Entry, gone.id, "not found: entry " + gone.id},
      {EntityType::Exploration, "n1", EntityType::Entry, a.id, "not found: exploration n1"},
      {EntityType::Entry, a.id, EntityType::ExplorationNote, "x", "not found: exploration_note x"},
      {EntityType::Entry, "ghost", EntityType::Ref, "ghost", "not found: entry ghost"},
  };
  for (const Case& c : cases) {
    int64_t before = changes();
    EXPECT_EQ(outcome(link(c.ft, c.f, c.tt, c.t)), c.expected);
    EXPECT_EQ(changes(), before);
  }
  // The same id text on two kinds is no self-link.
  exec(
      "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES "
      "(?1, ?1, 'thought', 'same id as its context', 1, 1)",
      {ctx});
  EXPECT_EQ(outcome(link(EntityType::Entry, ctx, EntityType::Context, ctx)), "ok");
}

TEST_F(LinkTest, AContextListsEachLiveLinkOnceWithItsEndsDescribed) {
  fixed_rows();
  std::string other = make_context("Elsewhere");
  // The first line is 150 characters long and a second follows, so the label must both stop at the
  // line break and be shortened.
  Entry long_line = add(ctx, EntryKind::Question, std::string(150, 'q') + "\nsecond line");
  Entry gone = add(ctx, EntryKind::Thought, "gone");
  exec(
      "INSERT INTO captures(id, raw_text, input_mode, audio_sha256, created_at, updated_at) "
      "VALUES ('voice', '', 'voice', 'abc', 1, 1)");
  exec(
      "INSERT INTO checkpoints(id, context_id, kind, snapshot, snapshot_version, created_at, "
      "updated_at) VALUES ('k-1', ?1, 'manual', '{}', 1, 1, 1)",
      {ctx});
  // Each link gets its own creation time; the views are later read by index in this order.
  set_clock(10);
  ASSERT_TRUE(link(EntityType::Entry, "e-1", EntityType::Entry, long_line.id).ok());
  set_clock(20);
  ASSERT_TRUE(
      link(EntityType::Capture, "voice", EntityType::Entry, "e-1", Relation::DerivedFrom).ok());
  set_clock(30);
  ASSERT_TRUE(link(EntityType::Entry, "e-1", EntityType::Checkpoint, "k-1").ok());
  set_clock(40);
  // The reference is stored in this context, but that does not bring the link into its list; it is
  // found under the other context, which is one of its ends.
  ASSERT_TRUE(link(EntityType::Context, other, EntityType::Ref, "r-1").ok())
      << "not this context's";
  set_clock(50);
  // Linked while alive and deleted afterwards, because a dead end would be refused. Its link then
  // has to drop out of the list even though the other end is the context itself.
  ASSERT_TRUE(link(EntityType::Entry, gone.id, EntityType::Context, ctx).ok());
  ASSERT_TRUE(delete_entry(store(), gone.id).ok());

  auto views = list_links_for_context(store(), ctx);
  ASSERT_TRUE(views.ok()) << views.error().message();
  // Three of the five links remain. The first has both ends in this context and must still appear
  // once, not once for each end.
  ASSERT_EQ(views->size(), 3u);
  const LinkView& between = (*views)[0];
  // The label keeps 100 characters and adds an ellipsis, which takes three bytes in UTF-8.
  EXPECT_EQ(between.to.label, std::string(100, 'q') + "\xE2\x80\xA6");
  EXPECT_EQ(between.to.kind, "question");
  EXPECT_EQ(between.to.context_id, ctx);
  // The capture has no text to show, so a fixed label stands in for it. It belongs to no context,
  // hence the empty context id below.
  EXPECT_EQ((*views)[1].from.label, "Voice capture");
  EXPECT_EQ((*views)[1].from.kind, "inbox");
  EXPECT_FALSE((*views)[1].from.context_id);
  EXPECT_EQ((*views)[2].to.label, "Checkpoint");
  EXPECT_EQ((*views)[2].to.kind, "manual");

  auto elsewhere = list_links_for_context(store(), other);
  ASSERT_TRUE(elsewhere.ok());
  ASSERT_EQ(elsewhere->size(), 1u);
  EXPECT_EQ((*elsewhere)[0].to.label, "https://example.org/page");
  EXPECT_EQ((*elsewhere)[0].from.label, "Elsewhere");
  // An unknown context gives an empty list, not an error.
  auto none = list_links_for_context(store(), "no such context");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace qm::services
