// Recently deleted through the real command table: things are deleted with their own commands,
// then listed and brought back, with the exact JSON a page gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/invocation.h"
#include "json/json.h"
#include "store/store.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Helpers that create, delete and restore through commands, plus direct looks at the rows. Tests
// move the clock with at() between steps, because the deletion instant is what separates one group
// of deleted rows from another.
class TrashTest : public test::AppTest {
 protected:
  // Every write from here on is stamped with `ms`, so that each deletion has its own instant.
  void at(int64_t ms) { store().shared->clock_override.store(ms); }

  // Answers the new id. The title is pasted into the JSON unescaped, so a quote or backslash in it
  // must already be written as JSON.
  std::string context(const std::string& title, const std::string& parent = "") {
    std::string input = R"({"title":")" + title + "\"";
    if (!parent.empty()) input += R"(,"parent_id":")" + parent + "\"";
    return value_of("context_create", R"({"input":)" + input + "}}")["id"];
  }
  std::string thought(const std::string& ctx, const std::string& body,
                      const std::string& parent = "") {
    // The body is pasted in raw as well, and one test uses that: a backslash and an n in the C++
    // string reach the parser as a JSON newline escape.
    std::string input = R"({"context_id":")" + ctx + R"(","kind":"thought","body":")" + body + "\"";
    if (!parent.empty()) input += R"(,"parent_id":")" + parent + "\"";
    return value_of("entry_add", R"({"input":)" + input + "}}")["id"];
  }
  std::string task(const std::string& text, const std::string& parent = "") {
    std::string input = R"({"text":")" + text + "\"";
    if (!parent.empty()) input += R"(,"parent_id":")" + parent + "\"";
    return value_of("capture_create", R"({"input":)" + input + "}}")["id"];
  }
  std::string checkpoint(const std::string& ctx) {
    return value_of("checkpoint_create",
                    R"({"context_id":")" + ctx + R"(","kind":"manual","note":"n"})")["id"];
  }
  // No command adds a plain reference; the row is what the reference service would write.
  std::string reference(const std::string& ctx, const std::string& id) {
    // Both timestamps are fixed at 1, whatever at() has set, because this insert bypasses the
    // commands.
    exec(
        "INSERT INTO refs(id, context_id, kind, title, locator, created_at, updated_at) "
        "VALUES (?1, ?2, 'url', 'Site', 'https://example.org', 1, 1)",
        {id, ctx});
    return id;
  }

  // The ASSERT leaves this helper, not the calling test, so a test runs on after a failed command.
  void ok(const std::string& cmd, const std::string& body) {
    Reply r = call(cmd, body);
    ASSERT_EQ(r.kind, ReplyKind::Value) << cmd << " " << r.body;
  }
  void restore(const std::string& kind, const std::string& id) {
    Reply r = call("trash_restore", R"({"entity_type":")" + kind + R"(","id":")" + id + R"("})");
    // A successful restore answers a bare null, so the body is compared and not just the kind of
    // reply.
    ASSERT_EQ(r.body, "null") << kind << " " << id;
  }
  std::string restore_error(const std::string& kind, const std::string& id) {
    return error_of("trash_restore", R"({"entity_type":")" + kind + R"(","id":")" + id + R"("})");
  }
  // The trash as "kind:label@deleted_at" lines, newest first.
  std::vector<std::string> trash() {
    // Rows stay in the order the command gave them; nothing is sorted here, so comparisons with
    // this list check the order too.
    std::vector<std::string> out;
    for (const auto& item : value_of("trash_list")) {
      out.push_back(std::string(item["entity_type"]) + ":" + std::string(item["label"]) + "@" +
                    std::to_string(int64_t(item["deleted_at"])));
    }
    return out;
  }
  std::optional<int64_t> deleted_at(const std::string& table, const std::string& id) {
    // The cast lets a live row's NULL come back as nullopt, which the plain integer of scalar
    // could not express. The table name is concatenated because SQL cannot bind an identifier.
    auto t = text("SELECT CAST(deleted_at AS TEXT) FROM " + table + " WHERE id = ?1", {id});
    if (!t) return std::nullopt;
    return std::stoll(*t);
  }
  bool live(const std::string& table, const std::string& id) {
    // A failed query makes scalar answer -1, so it counts as not live.
    return scalar("SELECT deleted_at IS NULL FROM " + table + " WHERE id = ?1", {id}) == 1;
  }
  // The change records written after `seq`, as "entity:op:rev" in order.
  std::vector<std::string> changes_after(int64_t seq) {
    std::vector<std::string> out;
    // text() answers one value at a time, so the rows are counted first and then fetched by
    // offset. Nothing may write to the log in between.
    int64_t n = scalar("SELECT COUNT(*) FROM change_log WHERE seq > ?1", {seq});
    for (int64_t i = 0; i < n; ++i) {
      // The id is part of each line, as in "context:abc:put:2". In SQLite || gives NULL when one
      // operand is NULL, so all four columns must be set for the dereference to hold.
      out.push_back(
          *text("SELECT entity_type || ':' || entity_id || ':' || op || ':' || rev "
                "FROM change_log WHERE seq > ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
                {seq, i}));
    }
    return out;
  }
  // An empty log answers 0, and changes_after(0) then means the whole log if numbering starts
  // above 0.
  int64_t last_seq() { return scalar("SELECT COALESCE(MAX(seq), 0) FROM change_log"); }
};

// Three instants matter: everything is created at 1000, one thought and one reference are deleted
// on their own at 2000, and the context takes the rest with it at 3000. The restore must bring
// back the 3000 group and leave the 2000 group deleted.
TEST_F(TrashTest, AContextComesBackWithWhatWasDeletedWithItAndNothingElse) {
  at(1000);
  std::string c = context("Plan");
  std::string kept = thought(c, "with the context");
  std::string earlier = thought(c, "deleted before");
  std::string ref = reference(c, "ref-1");
  std::string old_ref = reference(c, "ref-2");
  std::string cp = checkpoint(c);
  at(2000);
  ok("entry_delete", R"({"id":")" + earlier + R"("})");
  ok("ref_delete", R"({"id":")" + old_ref + R"("})");
  at(3000);
  ok("context_delete", R"({"id":")" + c + R"("})");
  // The thought deleted at 2000 is hidden too, although it was deleted separately; it shows up
  // again once the context is back.
  EXPECT_EQ(trash(), (std::vector<std::string>{"context:Plan@3000"}))
      << "a deleted context hides its own thoughts";
  // Of the two thoughts just the kept one has the word "context" in its body, so this count
  // follows that single row: 0 now, 1 after the restore.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries_fts WHERE entries_fts MATCH 'context'"), 0);

  // Taken after the deletions, so that changes_after(seq) sees nothing but the restore.
  int64_t seq = last_seq();
  at(4000);
  restore("context", c);
  EXPECT_TRUE(live("contexts", c) && live("entries", kept) && live("refs", ref) &&
              live("checkpoints", cp));
  EXPECT_EQ(deleted_at("entries", earlier), 2000);
  EXPECT_EQ(deleted_at("refs", old_ref), 2000);
  // The restore counts as activity: both columns take its instant, 4000, not the creation or
  // deletion time.
  EXPECT_EQ(scalar("SELECT updated_at FROM contexts WHERE id = ?1", {c}), 4000);
  EXPECT_EQ(scalar("SELECT last_active_at FROM contexts WHERE id = ?1", {c}), 4000);
  // The expected rev is 2 here, but 3 in the thread test, where the rows were deleted by
  // entry_delete instead of along with their context.
  EXPECT_EQ(changes_after(seq),
            (std::vector<std::string>{"entry:" + kept + ":put:2", "ref:" + ref + ":put:2",
                                      "checkpoint:" + cp + ":put:2", "context:" + c + ":put:2"}))
      << "each row gains one rev on the way back, the context's change comes last";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM entries_fts WHERE entries_fts MATCH 'context'"), 1)
      << "the search finds a restored thought again";
  // The reference from 2000 is still deleted as well, but references are not listed in the trash.
  EXPECT_EQ(trash(), (std::vector<std::string>{"entry:deleted before@2000"}));
}

// Sub loses both of its places while it is in the trash: its parent is deleted after it, and its
// folder is archived.
TEST_F(TrashTest, AContextWhoseParentOrFolderCannotHoldItComesBackAtTheTop) {
  at(1000);
  std::string top = context("Top");
  std::string sub = context("Sub", top);
  exec("INSERT INTO folders(id, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
  // The folder is set by SQL, so the test depends on no folder command.
  exec("UPDATE contexts SET folder_id = 'f' WHERE id = ?1", {sub});
  at(2000);
  ok("context_delete", R"({"id":")" + sub + R"("})");
  at(3000);
  ok("context_delete", R"({"id":")" + top + R"("})");
  // Sub itself is not archived, which is why an archived folder can no longer hold it.
  exec("UPDATE folders SET archived_at = 5 WHERE id = 'f'");
  at(4000);
  restore("context", sub);
  // Top is still deleted at this point, so keeping the link would hang a live context under a
  // deleted one.
  EXPECT_EQ(text("SELECT parent_id FROM contexts WHERE id = ?1", {sub}), std::nullopt);
  EXPECT_EQ(text("SELECT folder_id FROM contexts WHERE id = ?1", {sub}), std::nullopt);

  // An archived context may stay in an archived folder; a live parent is kept.
  restore("context", top);
  std::string sub2 = context("Sub2", top);
  // This time the context is archived as well, which makes the same archived folder f acceptable.
  exec("UPDATE contexts SET folder_id = 'f', archived_at = 7 WHERE id = ?1", {sub2});
  at(5000);
  ok("context_delete", R"({"id":")" + sub2 + R"("})");
  restore("context", sub2);
  EXPECT_EQ(text("SELECT parent_id FROM contexts WHERE id = ?1", {sub2}), top);
  EXPECT_EQ(text("SELECT folder_id FROM contexts WHERE id = ?1", {sub2}), "f");
  // The value 7 is from before the deletion: a trip through the trash must not unarchive a context
  // or restamp it.
  EXPECT_EQ(scalar("SELECT archived_at FROM contexts WHERE id = ?1", {sub2}), 7);
}

// Root is deleted at 3000 and takes child and grandchild along; "removed alone" hangs under the
// same root but went at 2000, so it forms a group of its own.
TEST_F(TrashTest, AThoughtComesBackWithItsThreadButNotWithLaterSeparateDeletions) {
  at(1000);
  std::string c = context("C");
  std::string root = thought(c, "root");
  std::string child = thought(c, "child", root);
  std::string grandchild = thought(c, "grandchild", child);
  std::string alone = thought(c, "removed alone", root);
  at(2000);
  ok("entry_delete", R"({"id":")" + alone + R"("})");
  at(3000);
  ok("entry_delete", R"({"id":")" + root + R"("})");
  // A thread is one row, named after its topmost thought, so child and grandchild do not appear.
  EXPECT_EQ(trash(), (std::vector<std::string>{"entry:root@3000", "entry:removed alone@2000"}));

  int64_t seq = last_seq();
  at(4000);
  restore("entry", root);
  EXPECT_TRUE(live("entries", root) && live("entries", child) && live("entries", grandchild));
  EXPECT_EQ(deleted_at("entries", alone), 2000);
  // Parents are recorded before their children, so a reader replaying the log meets each parent
  // first.
  EXPECT_EQ(changes_after(seq),
            (std::vector<std::string>{"entry:" + root + ":put:3", "entry:" + child + ":put:3",
                                      "entry:" + grandchild + ":put:3"}));
  // Links inside the thread survive, two levels down.
  EXPECT_EQ(text("SELECT parent_id FROM entries WHERE id = ?1", {grandchild}), child);
}

// The child goes first, at 2000, so deleting the parent at 3000 does not absorb it and each can be
// restored separately.
TEST_F(TrashTest, AThoughtWhoseParentIsStillDeletedComesBackAtTheTop) {
  at(1000);
  std::string c = context("C");
  std::string parent = thought(c, "parent");
  std::string child = thought(c, "child", parent);
  at(2000);
  ok("entry_delete", R"({"id":")" + child + R"("})");
  at(3000);
  ok("entry_delete", R"({"id":")" + parent + R"("})");
  restore("entry", child);
  // The old parent is still in the trash, so the link is cleared.
  EXPECT_EQ(text("SELECT parent_id FROM entries WHERE id = ?1", {child}), std::nullopt);
  restore("entry", parent);
  // The cleared link is not remembered: the parent's return does not attach the child again.
  EXPECT_EQ(text("SELECT parent_id FROM entries WHERE id = ?1", {child}), std::nullopt);
}

// Two parents are deleted by one command at one instant, so the instant alone cannot tell their
// subtasks apart; the parent links must.
TEST_F(TrashTest, ATaskIsOneRowWithItsSubtasksAndComesBackWhole) {
  at(1000);
  std::string a = task("Pack");
  std::string a1 = task("shoes", a);
  std::string a2 = task("socks", a);
  std::string b = task("Call");
  std::string b1 = task("dial", b);
  std::string early = task("removed first", b);
  at(2000);
  // This subtask goes a step early, which is why Call is labelled "+1 subtask" below although two
  // were created under it.
  ok("capture_delete", R"({"ids":[")" + early + R"("]})");
  at(3000);
  ok("capture_delete", R"({"ids":[")" + a + R"(",")" + b + R"("]})");
  // Same instant: the Inbox order (newer tasks sit higher).
  EXPECT_EQ(trash(), (std::vector<std::string>{"capture:Call (+1 subtask)@3000",
                                               "capture:Pack (+2 subtasks)@3000",
                                               "capture:removed first@2000"}));
  int64_t seq = last_seq();
  at(4000);
  restore("capture", a);
  EXPECT_TRUE(live("captures", a) && live("captures", a1) && live("captures", a2));
  // Call has the same deletion instant as Pack and must still stay behind.
  EXPECT_FALSE(live("captures", b));
  // One change each for Pack, shoes and socks.
  EXPECT_EQ(changes_after(seq).size(), 3u);
  EXPECT_EQ(text("SELECT parent_id FROM captures WHERE id = ?1", {a2}), a);

  restore("capture", b);
  EXPECT_TRUE(live("captures", b1));
  EXPECT_EQ(deleted_at("captures", early), 2000) << "a subtask deleted on its own stays";
}

// The child is dismissed before the deletion, so parent and child share the instant 2000 but not
// the state.
TEST_F(TrashTest, SubtasksOfAnotherStateAreTheirOwnGroup) {
  at(1000);
  std::string a = task("Inbox parent");
  std::string d = task("dismissed child", a);
  at(1500);
  ok("capture_dismiss", R"({"ids":[")" + d + R"("]})");
  at(2000);
  // Both ids are named, so the child's deletion does not depend on how far the parent's reaches.
  ok("capture_delete", R"({"ids":[")" + a + R"(",")" + d + R"("]})");
  EXPECT_EQ(deleted_at("captures", d), 2000);
  std::vector<std::string> rows = trash();
  ASSERT_EQ(rows.size(), 2u) << "same instant, different state: two rows";
  restore("capture", a);
  EXPECT_TRUE(live("captures", a));
  // The parent link and the shared instant are not enough to bring it back; the state has to match
  // too.
  EXPECT_FALSE(live("captures", d));
}

TEST_F(TrashTest, RestoreRefusals) {
  at(1000);
  std::string c = context("C");
  std::string t = thought(c, "t");
  std::string live_task = task("live");
  std::string ref = reference(c, "ref-9");
  at(2000);
  ok("context_delete", R"({"id":")" + c + R"("})");
  struct Case {
    std::string kind, id, want;
  };
  // The thought went with its context, so the context must return first. A live task gets the same
  // answer as an unknown id. A reference and a checkpoint are refused by kind: the reference
  // exists, the checkpoint id does not. The last two show that messages say notebook and note, not
  // the kind's name.
  const std::vector<Case> cases = {
      {"context", "nope", "not_found: not found: deleted context nope"},
      {"entry", t, "invalid: invalid input: restore its context first"},
      {"capture", live_task, "not_found: not found: deleted capture " + live_task},
      {"ref", ref, "invalid: invalid input: ref cannot be restored from trash"},
      {"checkpoint", "x", "invalid: invalid input: checkpoint cannot be restored from trash"},
      {"exploration", "x", "not_found: not found: deleted notebook x"},
      {"exploration_note", "x", "not_found: not found: deleted note x"},
  };
  // Taken after the setup's own writes, so that the refusals alone are measured.
  int64_t seq = last_seq();
  for (const Case& k : cases) EXPECT_EQ(restore_error(k.kind, k.id), k.want) << k.kind;
  EXPECT_EQ(last_seq(), seq) << "a refused restore records nothing";

  // The second restore of the same id must fail, which shows that restoring is not silently
  // repeatable.
  restore("context", c);
  EXPECT_EQ(restore_error("context", c), "not_found: not found: deleted context " + c)
      << "a live context is not in the trash";
}

// A kind may be written as "capture" or as an object with that one key and a null value.
TEST_F(TrashTest, TheKindArgumentIsAStringOrAUnitObject) {
  at(1000);
  std::string a = task("x");
  at(2000);
  ok("capture_delete", R"({"ids":[")" + a + R"("]})");
  EXPECT_EQ(call("trash_restore", R"({"entity_type":{"capture":null},"id":")" + a + R"("})").body,
            "null");
  EXPECT_TRUE(live("captures", a));
  // In turn: a value that is not null, two keys at once, an unknown name, and a number.
  for (const char* bad :
       {R"({"capture":1})", R"({"capture":null,"entry":null})", R"("folder")", R"(3)"}) {
    Reply r = call("trash_restore", std::string(R"({"entity_type":)") + bad + R"(,"id":"x"})");
    // Just the kind of reply is checked, so the wording may change freely.
    EXPECT_EQ(r.kind, ReplyKind::Text) << bad << " " << r.body;
  }
}

TEST_F(TrashTest, TheListAndTheLatestDeletionAnswerTheExactJson) {
  at(1000);
  std::string c = context("Kept");
  std::string gone = context("Gone");
  // The label must be the first line that is not blank, trimmed: the body starts with a blank
  // line, then has "first line" between spaces, and the label becomes "first line".
  std::string t1 = thought(c, "  \\n first line  \\nsecond");
  std::string t2 = thought(c, "newer");
  // Inserted already deleted at 3000 and with no text, so its label has to be the fixed "Voice
  // capture".
  exec(
      "INSERT INTO captures(id, raw_text, input_mode, audio_sha256, created_at, updated_at, "
      "deleted_at, position) VALUES ('voice', '', 'voice', 'abc', 1, 1, 3000, 1)");
  // Null although the voice capture is already in the trash, because that capture does not belong
  // to this context.
  EXPECT_EQ(call("entry_latest_deletion", R"({"context_id":")" + c + R"("})").body, "null");
  at(2000);
  ok("entry_delete", R"({"id":")" + t1 + R"("})");
  ok("context_delete", R"({"id":")" + gone + R"("})");
  at(3000);
  ok("entry_delete", R"({"id":")" + t2 + R"("})");

  // Two ties fix the order within one instant: at 3000 the thought precedes the capture, at 2000
  // the context precedes the thought. A context reports its own id as context_id, a capture
  // reports null.
  EXPECT_EQ(
      call("trash_list").body,
      R"([{"entity_type":"entry","id":")" + t2 + R"(","label":"newer","context_id":")" + c +
          R"(","deleted_at":3000},)"
          R"({"entity_type":"capture","id":"voice","label":"Voice capture","context_id":null,"deleted_at":3000},)"
          R"({"entity_type":"context","id":")" +
          gone + R"(","label":"Gone","context_id":")" + gone +
          R"(","deleted_at":2000},)"
          R"({"entity_type":"entry","id":")" +
          t1 + R"(","label":"first line","context_id":")" + c + R"(","deleted_at":2000}])");
  EXPECT_EQ(call("entry_latest_deletion", R"({"context_id":")" + c + R"("})").body,
            R"({"entity_type":"entry","id":")" + t2 + R"(","label":"newer","context_id":")" + c +
                R"(","deleted_at":3000})");
  // Deleting the context itself does not count as a deletion inside it.
  EXPECT_EQ(call("entry_latest_deletion", R"({"context_id":")" + gone + R"("})").body, "null");
}

TEST_F(TrashTest, NotebooksAndNotesAreListedAndComeBack) {
  at(1000);
  exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES ('nb', 'Book', 1, 1)");
  // The last parameter is deleted_at, so a note can start out live or already deleted at a chosen
  // instant.
  const char* note =
      "INSERT INTO exploration_notes(id, exploration_id, parent_id, title, body, position, "
      "created_at, updated_at, deleted_at) VALUES (?1, 'nb', ?2, ?3, ?4, ?5, 1, 1, ?6)";
  exec(note, {"n0", store::sql_null(), "Zero", "", int64_t{0}, store::sql_null()});
  exec(note, {"gone-parent", store::sql_null(), "P", "", int64_t{1}, int64_t{1500}});
  exec(note, {"orphan", "gone-parent", " ", "body text", int64_t{0}, int64_t{1600}});
  exec(note, {"blank", store::sql_null(), "", " ", int64_t{9}, int64_t{1700}});
  // The labels show the fallback: a blank title gives way to the body, and a blank body to
  // "Untitled note". Here orphan has its own row although its parent is deleted too.
  EXPECT_EQ(trash(), (std::vector<std::string>{"exploration_note:Untitled note@1700",
                                               "exploration_note:body text@1600",
                                               "exploration_note:P@1500"}));
  // A note whose parent is still deleted goes to the end of the top level; one whose old place
  // is past the end is clamped to it.
  restore("exploration_note", "orphan");
  EXPECT_EQ(text("SELECT parent_id FROM exploration_notes WHERE id = 'orphan'"), std::nullopt);
  // One live note, n0, stands at 0, so the end of the top level is 1.
  EXPECT_EQ(scalar("SELECT position FROM exploration_notes WHERE id = 'orphan'"), 1);
  restore("exploration_note", "blank");
  // It asked for 9, but n0 and orphan fill 0 and 1, so it lands at 2.
  EXPECT_EQ(scalar("SELECT position FROM exploration_notes WHERE id = 'blank'"), 2);

  // Set by SQL on the notebook alone, so its notes keep their own deletion times.
  exec("UPDATE explorations SET deleted_at = 2500 WHERE id = 'nb'");
  EXPECT_EQ(trash(), (std::vector<std::string>{"exploration:Book@2500"}))
      << "the notes of a deleted notebook are not listed";
  EXPECT_EQ(restore_error("exploration_note", "gone-parent"),
            "invalid: invalid input: this notebook was deleted: restore it from Recently deleted");
  restore("exploration", "nb");
  // The note deleted at 1500 was hidden, not changed, and is listed again with its old time.
  EXPECT_EQ(trash(), (std::vector<std::string>{"exploration_note:P@1500"}));
}

// There are 205 thoughts, deleted at 5000 to 5204, and one context deleted before all of them.
// Were the limit applied after merging, the context would be the first to drop out.
TEST_F(TrashTest, EachKindIsCutAtTwoHundredBeforeTheMerge) {
  at(1000);
  std::string c = context("C");
  std::string keep = context("Other");
  for (int i = 0; i < 205; ++i) {
    // The thoughts live in the other context, since those of a deleted one would be hidden.
    exec(
        "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?2, 'thought', 'x', 1, 1, ?3)",
        {"e" + std::to_string(i), keep, int64_t{5000 + i}});
  }
  at(2000);
  ok("context_delete", R"({"id":")" + c + R"("})");
  std::vector<std::string> rows = trash();
  // 200 thoughts plus the one context.
  ASSERT_EQ(rows.size(), 201u);
  EXPECT_EQ(rows.front(), "entry:x@5204");
  // Index 199 is 5204 - 199 = 5005, so 5000 to 5004 are the ones missing.
  EXPECT_EQ(rows[199], "entry:x@5005") << "the 5 oldest thoughts are cut";
  EXPECT_EQ(rows.back(), "context:C@2000");
}

}  // namespace
}  // namespace qm::app
