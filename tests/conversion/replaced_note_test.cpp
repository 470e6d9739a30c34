// Before a proposed text replaces a note, what the user last typed becomes a revision, also when
// their typing saves were held back inside the typing window.
#include "services/conversion/replaced_note.h"

#include <gtest/gtest.h>

#include <string>

#include "conversion/conversion_fixture.h"
#include "services/notebooks/note.h"

namespace qm::services::testing {
namespace {

// Drives keep_note_text_before_replace against a real store and reads the note's stored revisions
// back as one string. A note is added and saved, a later save is held back, and the call must then
// write that text as a revision. The steps share one note and build on each other, so their order
// matters.
class ReplacedNoteTest : public ConversionTest {
 protected:
  // "title/body" of each revision of the note, oldest first.
  std::string history(const std::string& note) {
    // The inner query sorts before group_concat joins the rows; rowid separates revisions that
    // share a created_at. No revisions give NULL, returned here as "".
    return text(
               "SELECT group_concat(title || '/' || body, ' | ') FROM (SELECT title, body FROM "
               "exploration_note_revisions WHERE note_id = ?1 ORDER BY created_at, rowid)",
               {note})
        .value_or("");
  }
  CoreStatus keep(const std::string& note) {
    return store::write_tx(*store_,
                           [&](store::Tx& tx) { return keep_note_text_before_replace(tx, note); });
  }
};

TEST_F(ReplacedNoteTest, TheTextTypedLastIsKeptBeforeItIsReplaced) {
  const std::string nb = store::new_id();
  exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, 'Book', 1, 1)",
       {nb});
  auto note = add_note(*store_, nb, std::nullopt, "Mine");
  ASSERT_TRUE(note.ok()) << note.error().message();
  const std::string id = note->id;
  ASSERT_TRUE(save_note(*store_, id, {std::nullopt, "first", std::nullopt}, true).ok());
  // The next save must come after "first" yet still fall inside the typing window, otherwise it
  // would write its own revision and leave nothing to keep.
  set_clock(1'010'000);
  ASSERT_TRUE(save_note(*store_, id, {std::nullopt, "typed since", std::nullopt}, false).ok());
  ASSERT_EQ(history(id), "Mine/ | Mine/first") << "the typing save inside the window waits";

  ASSERT_TRUE(keep(id).ok());
  EXPECT_EQ(history(id), "Mine/ | Mine/first | Mine/typed since");
  const int64_t changes_before = changes();
  ASSERT_TRUE(keep(id).ok());
  EXPECT_EQ(history(id), "Mine/ | Mine/first | Mine/typed since") << "kept once";
  EXPECT_EQ(changes(), changes_before) << "keeping the text changes nothing else";

  // A deleted note is reported as not found, so a replacement can't go ahead on it unnoticed.
  exec("UPDATE exploration_notes SET deleted_at = 9 WHERE id = ?1", {id});
  auto gone = keep(id);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is_not_found());
}

}  // namespace
}  // namespace qm::services::testing
