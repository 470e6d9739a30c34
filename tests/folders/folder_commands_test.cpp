// Creating, renaming, moving and deleting folders through the real command table: the name,
// depth, sibling and cycle rules with their exact texts, and that a refused or idle command
// writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders/folder_fixture.h"

namespace qm::test {
namespace {

// error_of gives "code: message", and the message has a prefix of its own, so "invalid" shows up
// twice in these texts: first as the code, then as the start of the message.
constexpr const char* kDepth = "invalid: invalid input: folders can be nested up to 3 levels deep";
constexpr const char* kControl =
    "invalid: invalid input: a folder name cannot contain line breaks or control characters";

class FolderCommandsTest : public FolderTest {};

// n counts copies of s, not bytes. "é" takes two bytes in UTF-8, so repeat("é", 100) is 200 bytes
// long and still passes, which shows that the 100 limit counts characters.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Trimming comes before the checks. A tab or U+0085 (the bytes C2 85) at either end is stripped,
// while the same character between letters is refused. DEL (7F) is not trimmed, so "ab\x7F" is
// refused even though it stands at the end. A no-break space (C2 A0) inside a name is kept as it
// is.
TEST_F(FolderCommandsTest, NamesAreTrimmedAndCheckedBeforeAnythingIsStored) {
  struct Case {
    std::string name;
    std::string stored_or_error;  // the stored name, or "code: message"
  };
  // Literals are split after a hex escape because \x takes in as many hex digits as follow:
  // "\x7Fb" would be read as one escape, since b is a hex digit.
  const std::vector<Case> cases = {
      {"  Plans \t", "Plans"},
      {" \t\n ", "invalid: invalid input: a folder needs a name"},
      {repeat("é", 100), repeat("é", 100)},
      {repeat("é", 101), "invalid: invalid input: a folder name can be at most 100 characters"},
      {repeat("a", 101), "invalid: invalid input: a folder name can be at most 100 characters"},
      {"a\tb", kControl},
      {"a\nb", kControl},
      {"a\x7F"
       "b",
       kControl},
      {"a\xC2\x85"
       "b",
       kControl},
      {"ab\x7F", kControl},
      {"\xC2\x85"
       "ab\xC2\x85",
       "ab"},
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::Reply r = call("folder_create", create_body(c.name));
    // The reply decides which check runs, but a wrong verdict still fails: a name accepted by
    // mistake is compared with an error text, and a name refused by mistake has its error compared
    // with a stored name. Sending the command again is fine here because a refusal stores nothing
    // that could alter the second answer.
    if (r.kind == app::ReplyKind::Error) {
      EXPECT_EQ(error_of("folder_create", create_body(c.name)), c.stored_or_error);
    } else {
      auto v = json::parse_strict(r.body);
      ASSERT_TRUE(v.ok());
      EXPECT_EQ(v.value()["name"], c.stored_or_error);
      // Clearing the table keeps the sibling-name rule out of this test, so each name is judged by
      // itself.
      exec("DELETE FROM folders");
    }
  }
}

TEST_F(FolderCommandsTest, CreateAnswersTheFolderAsTheListHasIt) {
  // With the clock fixed, the id is the one value in the reply that cannot be known beforehand. It
  // is read from the reply, and the rest is compared byte for byte, including the order of the
  // keys.
  set_clock(1'000);
  // The unknown key "extra" is ignored and does not cause a refusal.
  app::Reply r = call("folder_create", R"({"input":{"name":"Work","extra":1}})");
  ASSERT_EQ(r.kind, app::ReplyKind::Value) << r.body;
  auto v = json::parse_strict(r.body);
  ASSERT_TRUE(v.ok());
  std::string id = v.value()["id"];
  EXPECT_EQ(r.body, R"({"id":")" + id +
                        R"(","parent_id":null,"name":"Work","created_at":1000,"updated_at":1000,)"
                        R"("archived_at":null,"origin":{"kind":"user","identity":""}})");
  EXPECT_EQ(json::dump(value_of("folder_list")), "[" + r.body + "]");
  // A new folder logs one 'put' at rev 1, the first revision of its row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'folder' AND op = 'put' "
                   "AND rev = 1 AND entity_id = ?1",
                   {id}),
            1);
  // A body without a name gets a Text reply, not an Error with a code. The log still holds just
  // the row from the first create.
  app::Reply missing = call("folder_create", R"({"input":{}})");
  EXPECT_EQ(missing.kind, app::ReplyKind::Text);
  EXPECT_EQ(changes(), 1);
}

// Top, Second and Third fill the three permitted levels, so a child of Third would be the fourth.
// Shelved is archived and Gone is deleted, which gives one parent of each kind that cannot take a
// child.
TEST_F(FolderCommandsTest, CreateRefusesDepthClashesAndPutAwayParents) {
  std::string top = folder("Top");
  std::string second = folder("Second", top);
  std::string third = folder("Third", second);
  std::string shelved = folder("Shelved");
  ASSERT_TRUE(by_id("folder_archive", shelved).is_object());
  std::string gone = folder("Gone");
  ASSERT_TRUE(by_id("folder_delete", gone).is_null());

  struct Case {
    std::string name;
    std::optional<std::string> parent;
    std::string error;  // empty: created
  };
  // The order matters, because accepted folders stay for the cases after them: "Über" is created
  // first so that "über" then clashes with it. The error quotes the name as it was typed, not as
  // the existing sibling spells it.
  const std::vector<Case> cases = {
      {"Fourth", third, kDepth},
      {"Also third", second, ""},
      {"top", std::nullopt,
       "invalid: invalid input: there is already a folder called \xE2\x80\x9Ctop\xE2\x80\x9D here"},
      // Full Unicode lower-casing, not only ASCII.
      {"SECOND", top,
       "invalid: invalid input: there is already a folder called "
       "\xE2\x80\x9CSECOND\xE2\x80\x9D here"},
      {"\xC3\x9C"
       "ber",
       std::nullopt, ""},
      {"\xC3\xBC"
       "ber",
       std::nullopt,
       "invalid: invalid input: there is already a folder called "
       "\xE2\x80\x9C\xC3\xBC"
       "ber\xE2\x80\x9D here"},
      // An archived sibling does not hold its name.
      {"shelved", std::nullopt, ""},
      {"Inside", shelved,
       "invalid: invalid input: \xE2\x80\x9CShelved\xE2\x80\x9D is in the Archive. Restore it "
       "first"},
      {"Inside", gone, "not_found: not found: folder " + gone},
      {"Inside", std::string("nope"), "not_found: not found: folder nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t before = changes();
    if (c.error.empty()) {
      json::Value f = value_of("folder_create", create_body(c.name, c.parent));
      // A top-level folder carries an explicit null as its parent_id, so the expected value must
      // be a JSON null and not an empty string.
      EXPECT_EQ(f["parent_id"], c.parent ? json::Value(*c.parent) : json::Value(nullptr));
    } else {
      EXPECT_EQ(error_of("folder_create", create_body(c.name, c.parent)), c.error);
      EXPECT_EQ(changes(), before);
    }
  }
}

TEST_F(FolderCommandsTest, RenameWritesOnlyARealChange) {
  set_clock(1'000);
  std::string a = folder("Alpha");
  folder("Beta");
  std::string shelved = folder("Shelved");
  ASSERT_TRUE(by_id("folder_archive", shelved).is_object());
  auto rename = [&](const std::string& id, const std::string& name) {
    json::Value body;
    body["id"] = id;
    body["name"] = name;
    return json::dump(body);
  };
  // Moving the clock from 1000 to 2000 makes updated_at show whether a rename wrote the row.
  set_clock(2'000);
  int64_t before = changes();
  // The name is trimmed before it is compared, so "  Alpha  " equals the stored "Alpha" and
  // nothing is written.
  json::Value same = value_of("folder_rename", rename(a, "  Alpha  "));
  EXPECT_EQ(same["updated_at"], 1'000);
  EXPECT_EQ(changes(), before);

  // A change of case alone is a real change. The folder must be left out of its own sibling check,
  // or "ALPHA" would clash with the "Alpha" it replaces. The rev goes from 1 to 2, which also
  // shows that the idle rename before it did not count.
  json::Value caps = value_of("folder_rename", rename(a, "ALPHA"));
  EXPECT_EQ(caps["name"], "ALPHA");
  EXPECT_EQ(caps["updated_at"], 2'000);
  EXPECT_EQ(column("folders", "rev", a), "2");

  EXPECT_EQ(error_of("folder_rename", rename(a, "beta")),
            "invalid: invalid input: there is already a folder called \xE2\x80\x9C"
            "beta"
            "\xE2\x80\x9D here");
  EXPECT_EQ(error_of("folder_rename", rename(a, " ")),
            "invalid: invalid input: a folder needs a name");
  EXPECT_EQ(error_of("folder_rename", rename(shelved, "Out")),
            "invalid: invalid input: \xE2\x80\x9CShelved\xE2\x80\x9D is in the Archive. Restore "
            "it first");
  EXPECT_EQ(error_of("folder_rename", rename("nope", "Out")), "not_found: not found: folder nope");
  // The archived folder's name is free for its live sibling.
  EXPECT_EQ(value_of("folder_rename", rename(a, "Shelved"))["name"], "Shelved");
}

// The starting tree is A > B > C, Other > B, and Lone and Shelved at the top. The two folders
// called B have different parents, so they can exist side by side until one is moved next to the
// other.
TEST_F(FolderCommandsTest, MoveKeepsTheTreeAcyclicShallowAndUnambiguous) {
  std::string a = folder("A");
  std::string b = folder("B", a);
  std::string c = folder("C", b);
  std::string other = folder("Other");
  std::string other_b = folder("B", other);
  std::string lone = folder("Lone");
  std::string shelved = folder("Shelved");
  ASSERT_TRUE(by_id("folder_archive", shelved).is_object());
  auto move = [](const std::string& id, const std::optional<std::string>& parent) {
    return R"({"id":")" + id + R"(","parent_id":)" + FolderTest::quoted(parent) + "}";
  };
  const std::string cycle =
      "invalid: invalid input: a folder cannot be moved inside itself or one of its own folders";
  struct Case {
    std::string what;
    std::string id;
    std::optional<std::string> parent;
    std::string error;
  };
  // Refused moves come first and leave the tree alone; the accepted ones then build on each other.
  // A cannot go under Lone at first, because C would land on level 4. Lone goes under B, making A
  // > B > Lone, and B then moves to the top with C and Lone. That leaves A empty, so it fits on
  // level 3 as Other > B > A.
  const std::vector<Case> cases = {
      {"into itself", a, a, cycle},
      {"beneath its grandchild", a, c, cycle},
      {"two levels beneath it, into a top folder", a, lone, kDepth},
      {"next to a folder of the same name", b, other,
       "invalid: invalid input: there is already a folder called \xE2\x80\x9C"
       "B"
       "\xE2\x80\x9D there"},
      {"into an archived folder", lone, shelved,
       "invalid: invalid input: \xE2\x80\x9CShelved\xE2\x80\x9D is in the Archive. Restore it "
       "first"},
      {"an archived folder", shelved, std::nullopt,
       "invalid: invalid input: \xE2\x80\x9CShelved\xE2\x80\x9D is in the Archive. Restore it "
       "first"},
      {"into an unknown folder", lone, std::string("nope"), "not_found: not found: folder nope"},
      {"third level beneath the second", lone, b, ""},
      {"the deepest branch to the top", b, std::nullopt, ""},
      {"the emptied root beneath the other's child", a, other_b, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    int64_t before = changes();
    if (k.error.empty()) {
      json::Value f = value_of("folder_move", move(k.id, k.parent));
      EXPECT_EQ(f["parent_id"], k.parent ? json::Value(*k.parent) : json::Value(nullptr));
    } else {
      EXPECT_EQ(error_of("folder_move", move(k.id, k.parent)), k.error);
      EXPECT_EQ(changes(), before);
    }
  }
  // Moving a folder to where it already is answers with the folder and logs nothing. C is still in
  // B, and B is at the top; leaving parent_id out means the top level, just as null does.
  int64_t before = changes();
  EXPECT_EQ(value_of("folder_move", move(c, b))["parent_id"], b);
  EXPECT_EQ(value_of("folder_move", R"({"id":")" + b + R"("})")["parent_id"], nullptr);
  EXPECT_EQ(changes(), before);
}

TEST_F(FolderCommandsTest, DeleteRefusesAFolderThatStillHoldsAnything) {
  struct Case {
    std::string what;
    int live_folders, archived_folders, live_contexts, archived_contexts;
    std::string holds;  // empty: deleted
  };
  // The expected text leaves out kinds with a count of zero, joins the rest with " and " and uses
  // the singular for one. Live and archived sub-folders share one count, while archived contexts
  // are counted apart from live ones.
  const std::vector<Case> cases = {
      {"empty", 0, 0, 0, 0, ""},
      {"an archived sub-folder", 0, 1, 0, 0, "1 folder"},
      {"contexts of both kinds", 0, 0, 3, 1, "3 contexts and 1 archived context"},
      {"sub-folders and an archived context", 2, 0, 0, 1, "2 folders and 1 archived context"},
      {"one of each", 1, 0, 1, 2, "1 folder and 1 context and 2 archived contexts"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Folders whose deletion is refused stay at the top level, so the running number keeps later
    // names from clashing with them.
    std::string id = folder("F" + std::to_string(++n));
    for (int i = 0; i < c.live_folders; ++i) folder("sub" + std::to_string(i), id);
    for (int i = 0; i < c.archived_folders; ++i) {
      // The sub-folder has to be archived after it is created, while its parent stays live,
      // because a folder cannot be created inside an archived one.
      ASSERT_TRUE(by_id("folder_archive", folder("old" + std::to_string(i), id)).is_object());
    }
    // Contexts in one folder may share a title, unlike sibling folders, so the copies need no
    // number.
    for (int i = 0; i < c.live_contexts; ++i) context("live", id);
    for (int i = 0; i < c.archived_contexts; ++i) {
      ASSERT_TRUE(by_id("context_archive", context("put away", id)).is_object());
    }
    // A deleted context is not held.
    ASSERT_TRUE(by_id("context_delete", context("deleted", id)).is_null());
    // Counted after the set-up, so that only the delete attempt can change it.
    int64_t before = changes();
    if (c.holds.empty()) {
      EXPECT_TRUE(by_id("folder_delete", id).is_null());
      // Creation wrote rev 1, so the deletion is logged as rev 2.
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_id = ?1 AND op = 'delete' "
                       "AND rev = 2",
                       {id}),
                1);
      EXPECT_EQ(error_by_id("folder_delete", id), "not_found: not found: folder " + id);
    } else {
      EXPECT_EQ(error_by_id("folder_delete", id),
                "invalid: invalid input: this folder still holds " + c.holds +
                    ". Move them out, or archive the folder instead. Nothing is deleted along "
                    "with a folder");
      EXPECT_EQ(changes(), before);
    }
  }
  // Four of the five F folders were refused and remain. The live sub-folders add two from the
  // fourth case and one from the fifth; the archived one from the second case is not listed.
  EXPECT_EQ(value_of("folder_list").size(), 4u + 2u + 1u);

  // This folder is empty, so the refusal comes from its being archived and not from what it holds.
  std::string shelved = folder("Shelved");
  ASSERT_TRUE(by_id("folder_archive", shelved).is_object());
  EXPECT_EQ(error_by_id("folder_delete", shelved),
            "invalid: invalid input: \xE2\x80\x9CShelved\xE2\x80\x9D is in the Archive. Restore "
            "it first");
}

TEST_F(FolderCommandsTest, ContextsCannotBePlacedInAnArchivedFolder) {
  std::string shelved = folder("Shelved");
  ASSERT_TRUE(by_id("folder_archive", shelved).is_object());
  // The refusal has the same wording as for a folder created inside an archived one.
  EXPECT_EQ(
      error_of("context_create", R"({"input":{"title":"x","folder_id":")" + shelved + R"("}})"),
      "invalid: invalid input: \xE2\x80\x9CShelved\xE2\x80\x9D is in the Archive. Restore "
      "it first");
}

}  // namespace
}  // namespace qm::test
