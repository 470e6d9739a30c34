// Putting folders into the Archive and back, the Archive's listing and the deletes from it,
// through the real command table: whole subtrees or nothing, places kept, names made unique.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders/folder_fixture.h"
#include "runtime/app_state.h"

namespace qm::test {
namespace {

// The reply expected when Parent is moved under Holder in the restore test. The limit counts the
// folder levels from the top, so a fourth level is refused.
constexpr const char* kDepth = "invalid: invalid input: folders can be nested up to 3 levels deep";

// Commands are judged in two ways: by the exact text of the dumped reply, where key order counts
// too, and by reading stored columns, which show timestamps and links that the counts in the reply
// leave out.
class ArchiveCommandsTest : public FolderTest {
 protected:
  // Folders carry a "name" and contexts a "title", so one helper reads both lists. The order is
  // kept as listed, which lets the listing test compare sort order directly.
  std::vector<std::string> names(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
      out.push_back(item.contains("name") ? item["name"] : item["title"]);
    return out;
  }
};

// The contexts are spread over all three levels, so the counts of 3 and 5 come out only if the
// archive goes down the whole subtree and not just one level.
TEST_F(ArchiveCommandsTest, ArchivingTakesTheWholeSubtreeOnceAndKeepsPlaces) {
  std::string top = folder("Top");
  std::string mid = folder("Mid", top);
  std::string low = folder("Low", mid);
  std::vector<std::string> contexts = {context("t1", top), context("t2", top), context("m1", mid),
                                       context("l1", low), context("l2", low)};
  std::string outside = context("outside");
  set_clock(5'000);
  EXPECT_EQ(json::dump(by_id("folder_archive", top)), R"({"folders":3,"contexts":5})");
  EXPECT_EQ(json::dump(value_of("folder_list")), "[]");
  for (const auto& c : contexts) {
    EXPECT_EQ(column("contexts", "archived_at", c), "5000");
    // The folder link has to survive archiving, because a restore relies on it to find the
    // contexts of the subtree again.
    EXPECT_EQ(column("contexts", "folder_id", c).has_value(), true);
  }
  EXPECT_EQ(column("contexts", "archived_at", outside), std::nullopt);
  EXPECT_EQ(column("folders", "parent_id", low), mid);

  // Read once before both repeats. Archiving top again, or low, which went away along with it,
  // must answer zero counts and leave this number unchanged.
  int64_t before = changes();
  EXPECT_EQ(json::dump(by_id("folder_archive", top)), R"({"folders":0,"contexts":0})");
  EXPECT_EQ(json::dump(by_id("folder_archive", low)), R"({"folders":0,"contexts":0})");
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(error_by_id("folder_archive", "nope"), "not_found: not found: folder nope");
}

// Early and its context are already away when Top is archived, so the second call counts Top and
// Later as 2 folders, and "in later" and "in top" as 2 contexts.
TEST_F(ArchiveCommandsTest, ArchivingAroundAnArchivedSubFolderCountsOnlyWhatMovesNow) {
  std::string top = folder("Top");
  std::string early = folder("Early", top);
  std::string later = folder("Later", top);
  std::string in_early = context("in early", early);
  context("in later", later);
  context("in top", top);
  // Two different clock values show which of the two calls stamped a row.
  set_clock(1'000);
  ASSERT_EQ(json::dump(by_id("folder_archive", early)), R"({"folders":1,"contexts":1})");
  set_clock(2'000);
  EXPECT_EQ(json::dump(by_id("folder_archive", top)), R"({"folders":2,"contexts":2})");
  // What was put away earlier keeps its own time.
  EXPECT_EQ(column("folders", "archived_at", early), "1000");
  EXPECT_EQ(column("contexts", "archived_at", in_early), "1000");
  EXPECT_EQ(column("folders", "archived_at", later), "2000");
}

TEST_F(ArchiveCommandsTest, ArchivingForgetsTheActiveContextItTookAway) {
  std::string f = folder("F");
  std::string c = context("Active", f);
  ASSERT_EQ(call("context_switch", R"({"to":")" + c + R"("})").kind, app::ReplyKind::Value);
  // Checked before archiving, since the final expectation of no active context would also hold if
  // the switch had never taken effect.
  ASSERT_EQ(app::active_context_id(*state_), c);
  by_id("folder_archive", f);
  EXPECT_EQ(app::active_context_id(*state_), std::nullopt);
}

// In each case Child is archived with Grandchild and one context, then something happens to
// Parent, then Child is restored. It returns under Parent only if Parent is live and has room
// beneath it; otherwise it lands at the top level.
TEST_F(ArchiveCommandsTest, RestoreGoesBackInsideOnlyWhenTheParentCanHoldTheSubtree) {
  struct Case {
    std::string what;
    std::string parent_fate;  // "live", "archived", "deleted", "deep"
    bool at_top_level;
  };
  const std::vector<Case> cases = {
      {"parent live", "live", false},
      {"parent archived meanwhile", "archived", true},
      {"parent deleted meanwhile", "deleted", true},
      {"parent now too deep for the subtree", "deep", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Rows that point at others go first: contexts name a folder and nested folders name a parent,
    // so the top-level folders are removed last.
    exec("DELETE FROM contexts");
    exec("DELETE FROM folders WHERE parent_id IS NOT NULL");
    exec("DELETE FROM folders");
    std::string parent = folder("Parent");
    std::string child = folder("Child", parent);
    std::string grandchild = folder("Grandchild", child);
    std::string c = context("inside", grandchild);
    ASSERT_EQ(json::dump(by_id("folder_archive", child)), R"({"folders":2,"contexts":1})");
    if (k.parent_fate == "archived") by_id("folder_archive", parent);
    // The comparison stops after 48 characters, the length of the expected prefix, so the test
    // does not depend on how the message goes on to describe the contents.
    if (k.parent_fate == "deleted") {
      // A parent that still holds something cannot be deleted today; older data may hold it.
      EXPECT_EQ(error_by_id("folder_delete", parent).substr(0, 48),
                "invalid: invalid input: this folder still holds ");
      exec("UPDATE folders SET deleted_at = 1 WHERE id = ?1", {parent});
    }
    // Under Holder at level 1, Parent is at level 2, Child at 3 and Grandchild at 4, one beyond
    // the limit. The move is therefore refused and the row is updated directly. A restore of Child
    // then has to leave Parent.
    if (k.parent_fate == "deep") {
      // Only older data can hold this: a move counts the archived levels beneath as well.
      std::string holder = folder("Holder");
      EXPECT_EQ(
          error_of("folder_move", R"({"id":")" + parent + R"(","parent_id":")" + holder + R"("})"),
          kDepth);
      exec("UPDATE folders SET parent_id = ?1 WHERE id = ?2", {holder, parent});
    }
    // The counts are the same wherever Child lands, and renamed_to stays null because no live
    // sibling has its name.
    EXPECT_EQ(json::dump(by_id("folder_restore", child)),
              std::string(R"({"folders":2,"contexts":1,"at_top_level":)") +
                  (k.at_top_level ? "true" : "false") + R"(,"renamed_to":null})");
    EXPECT_EQ(column("folders", "parent_id", child),
              k.at_top_level ? std::nullopt : std::optional<std::string>(parent));
    // Only the restored folder itself may lose its parent; what lies beneath it keeps its links.
    EXPECT_EQ(column("folders", "parent_id", grandchild), child);
    EXPECT_EQ(column("contexts", "archived_at", c), std::nullopt);
    EXPECT_EQ(column("contexts", "folder_id", c), grandchild);
  }
  EXPECT_EQ(error_by_id("folder_restore", "nope"), "not_found: not found: folder nope");
  // Restoring a live folder is an error, unlike archiving an archived one, which answers with zero
  // counts.
  EXPECT_EQ(error_by_id("folder_restore", folder("Live")),
            "invalid: invalid input: this folder is not in the Archive");
}

// Needed for "é", which takes more than one byte in UTF-8 and so cannot be given to the fill
// constructor of std::string as a single char.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ArchiveCommandsTest, RestoreRenamesAFolderWhoseNameWasTakenMeanwhile) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;  // live siblings made while it was away
    std::optional<std::string> renamed_to;
  };
  // Names clash without regard to case, and numbering starts at 2 and rises until a name is free.
  // A final " (digits)" is replaced, so "Notes (7)" becomes "Notes (2)" and not "Notes (7) (2)".
  // It counts as part of the name when the brackets are empty or hold a letter, when no space
  // precedes them, or when nothing else would remain.
  const std::vector<Case> cases = {
      {"Notes", {}, std::nullopt},
      {"Notes", {"NOTES"}, "Notes (2)"},
      {"Notes", {"notes", "Notes (2)"}, "Notes (3)"},
      {"Notes (7)", {"notes (7)"}, "Notes (2)"},
      {"Notes ()", {"Notes ()"}, "Notes () (2)"},
      {"Notes (x1)", {"Notes (x1)"}, "Notes (x1) (2)"},
      {"Notes(4)", {"Notes(4)"}, "Notes(4) (2)"},
      {" (4)", {" (4)"}, " (4) (2)"},
      // The numbered name keeps within the 100 characters a folder name may have.
      {std::string(100, 'x'), {std::string(100, 'x')}, std::string(96, 'x') + " (2)"},
      {std::string(100, 'x'),
       {std::string(100, 'x'), std::string(96, 'x') + " (2)"},
       std::string(96, 'x') + " (3)"},
      {repeat("é", 100), {repeat("é", 100)}, repeat("é", 96) + " (2)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    exec("DELETE FROM folders");
    // Stored directly: the name rules would trim a leading space away.
    exec(
        "INSERT INTO folders(id, name, created_at, updated_at, archived_at) VALUES "
        "('away', ?1, 1, 1, 1), ('other-away', ?1, 1, 1, 1)",
        {k.name});
    // These rows have no archived_at, which makes them live top-level siblings of the folder about
    // to return.
    for (size_t i = 0; i < k.taken.size(); ++i) {
      exec("INSERT INTO folders(id, name, created_at, updated_at) VALUES (?1, ?2, 1, 1)",
           {"taken" + std::to_string(i), k.taken[i]});
    }
    json::Value r = by_id("folder_restore", "away");
    EXPECT_EQ(r["renamed_to"], k.renamed_to ? json::Value(*k.renamed_to) : json::Value(nullptr));
    EXPECT_EQ(column("folders", "name", "away"), k.renamed_to.value_or(k.name));
    // The archived twin has the same name in each case. It must neither come back with the
    // restored folder nor count as a taken name, which the first case shows by expecting no
    // rename.
    EXPECT_EQ(column("folders", "archived_at", "other-away"), "1");
  }
}

// The archive counts 1 context because the other was already away, yet the restore counts 2: it
// brings back whatever is archived in the subtree, whenever it was put there.
TEST_F(ArchiveCommandsTest, RestoreBringsBackEveryArchivedContextOfTheSubtree) {
  std::string top = folder("Top");
  std::string sub = folder("Sub", top);
  std::string early = context("archived on its own first", sub);
  std::string with = context("archived with the folder", top);
  by_id("context_archive", early);
  ASSERT_EQ(json::dump(by_id("folder_archive", top)), R"({"folders":2,"contexts":1})");
  EXPECT_EQ(json::dump(by_id("folder_restore", top)),
            R"({"folders":2,"contexts":2,"at_top_level":false,"renamed_to":null})");
  EXPECT_EQ(value_of("folder_list").size(), 2u);
  EXPECT_EQ(column("contexts", "archived_at", early), std::nullopt);
  EXPECT_EQ(column("contexts", "archived_at", with), std::nullopt);
}

TEST_F(ArchiveCommandsTest, OnlyWhatIsInTheArchiveCanBeDeletedFromIt) {
  std::string live_folder = folder("Live");
  std::string live_context = context("Live");
  EXPECT_EQ(error_by_id("archive_delete_folder", live_folder),
            "invalid: invalid input: only a folder in the Archive can be deleted from it");
  EXPECT_EQ(error_by_id("archive_delete_context", live_context),
            "invalid: invalid input: only a context in the Archive can be deleted from it");
  EXPECT_EQ(error_by_id("archive_delete_folder", "nope"), "not_found: not found: folder nope");
  EXPECT_EQ(error_by_id("archive_delete_context", "nope"), "not_found: not found: context nope");

  // Parent is refused while Child exists. Once Child is deleted the same call succeeds and counts
  // 1 context, so the deleted child is not counted again.
  std::string parent = context("Parent");
  std::string child = context("Child", std::nullopt, parent);
  by_id("context_archive", parent);
  EXPECT_EQ(error_by_id("archive_delete_context", parent),
            "invalid: invalid input: move or delete its sub-contexts first");
  by_id("context_delete", child);
  EXPECT_EQ(json::dump(by_id("archive_delete_context", parent)), R"({"folders":0,"contexts":1})");
  // The row is still there after the delete, marked by deleted_at.
  EXPECT_NE(column("contexts", "deleted_at", parent), std::nullopt);
}

TEST_F(ArchiveCommandsTest, DeletingAnArchivedFolderTakesItsContextsChildrenFirst) {
  std::string top = folder("Top");
  std::string sub = folder("Sub", top);
  // A chain whose children come before their parents in no particular order.
  std::string root = context("root", sub);
  // The chain crosses folders: root and leaf are in Sub, middle is in Top. Going folder by folder
  // would fail either way, as middle waits for leaf and root waits for middle, so the order must
  // follow the contexts' own parent links.
  std::string middle = context("middle", top, root);
  std::string leaf = context("leaf", sub, middle);
  value_of("entry_add",
           R"({"input":{"context_id":")" + leaf + R"(","kind":"thought","body":"b"}})");
  by_id("folder_archive", top);
  set_clock(9'000);
  EXPECT_EQ(json::dump(by_id("archive_delete_folder", top)), R"({"folders":2,"contexts":3})");
  for (const auto& c : {root, middle, leaf}) EXPECT_EQ(column("contexts", "deleted_at", c), "9000");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries WHERE deleted_at = 9000"), 1);
  EXPECT_EQ(column("folders", "deleted_at", sub), "9000");
  // One delete entry per folder, at revision 3, after its creation and its archiving.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'folder' AND op = "
                   "'delete' AND rev = 3"),
            2);
  EXPECT_EQ(json::dump(value_of("archive_list")["folders"]), "[]");
}

// The child outside the folder blocks its parent, and that must stop the whole command: the
// sibling, which could go on its own, and the folder stay undeleted too.
TEST_F(ArchiveCommandsTest, ASubContextElsewhereHoldsTheWholeDeleteBack) {
  std::string f = folder("F");
  std::string parent = context("parent", f);
  context("sibling", f);
  context("elsewhere", std::nullopt, parent);
  by_id("folder_archive", f);
  int64_t before = changes();
  EXPECT_EQ(error_by_id("archive_delete_folder", f),
            "invalid: invalid input: a context in this folder has sub-contexts somewhere else. "
            "Move or delete those first");
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contexts WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(column("folders", "deleted_at", f), std::nullopt);
}

TEST_F(ArchiveCommandsTest, TheListingOrdersEachKindAndKeepsEveryDismissedTask) {
  exec(
      "INSERT INTO folders(id, name, created_at, updated_at, archived_at) VALUES "
      "('f1', 'beta', 1, 1, 1), ('f2', 'Alpha', 1, 1, 1), ('f3', 'alpha', 1, 1, 1), "
      "('f4', 'live', 1, 1, NULL)");
  // Expected order is latest archived first, so Zed at 200 leads. The other three share 100 and
  // fall back to title; "b" is archived before "a" so that insertion order cannot pass for
  // sorting.
  std::vector<std::pair<std::string, int64_t>> archived = {
      {"b", 100}, {"Zed", 200}, {"a", 100}, {"\xC3\x89lan", 100}};
  for (const auto& [title, at] : archived) {
    set_clock(at);
    by_id("context_archive", context(title));
  }
  context("live");
  std::vector<std::string> captures;
  for (int i = 0; i < 3; ++i) {
    json::Value cap =
        value_of("capture_create", R"({"input":{"text":"task )" + std::to_string(i) + R"("}})");
    captures.push_back(cap["id"]);
  }
  // Tasks 0 and 2 are dismissed in one call and task 1 is left alone, so the listing must hold
  // exactly two captures.
  json::Value ids = json::Value::array();
  ids.push_back(captures[0]);
  ids.push_back(captures[2]);
  value_of("capture_dismiss", R"({"ids":)" + json::dump(ids) + "}");

  json::Value list = value_of("archive_list");
  std::vector<std::string> keys;
  // Collected in iteration order, so the comparison fixes the order of the sections as well as
  // their names.
  for (auto it = list.begin(); it != list.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"folders", "contexts", "captures"}));
  EXPECT_EQ(names(list["folders"]), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  // Equal times by full lower-cased title, compared byte by byte ("é" after ASCII).
  EXPECT_EQ(names(list["contexts"]), (std::vector<std::string>{"Zed", "a", "b", "\xC3\x89lan"}));
  ASSERT_EQ(list["captures"].size(), 2u);
  EXPECT_TRUE(list["captures"][0].contains("capture"));
  // The wrapped capture has to be the first key of its entry, not merely present.
  EXPECT_EQ(list["captures"][0].begin().key(), "capture");
}

}  // namespace
}  // namespace qm::test
