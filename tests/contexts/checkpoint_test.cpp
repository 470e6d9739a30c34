// Checkpoint snapshots: the exact stored form and its content hash, the tolerant and strict
// reader, what each list of a snapshot takes, restoring fields, and the one-line summary.
#include <gtest/gtest.h>

#include "services/contexts/checkpoint_service.h"
#include "services/contexts/context_edits.h"
#include "services/contexts/text.h"
#include "vault.h"

namespace qm::services::testing {
namespace {

// Takes checkpoints through the real service and inspects them both as parsed snapshots and as the
// stored text.
class CheckpointTest : public VaultTest {
 protected:
  // A successful result may still hold no checkpoint, so both layers are tested before the value
  // is read. On failure the test is marked failed and a blank Checkpoint comes back, so the
  // caller's later checks run on empty fields instead of crashing.
  Checkpoint checkpoint(const std::string& context_id, const std::string& note = "") {
    auto r = create_checkpoint(store(), context_id, CheckpointKind::Manual, note);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() && r.value() ? *r.value() : Checkpoint{};
  }
  std::vector<std::string> ids(const std::vector<SnapEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }
};

// The expected bytes and digest below were computed outside this code base (Python's json with
// ensure_ascii off and compact separators, then SHA-256).
TEST_F(CheckpointTest, TheSnapshotAndItsHashAreExactToTheByte) {
  // Non-ASCII letters and the slash are expected in the stored text as they are, without escapes.
  Context c = make_context("Plan \xCE\xA9mega/\xC3\xA9t\xC3\xA9");
  ContextPatch p;
  p.description = std::string(
      "line1\nline2\x01"
      "end");
  p.current_state = "tab\there \"quoted\" back\\slash";
  p.next_action = "\xE2\x86\x92 next";
  ASSERT_TRUE(autosave_context(store(), c.id, p, true).ok());
  // An open question, so it is expected twice: among the open questions and among the entries
  // since the previous checkpoint.
  add_entry(c.id, {.id = "e1",
                   .kind = "question",
                   .body = "Why \xE6\x97\xA5\xE6\x9C\xAC?",
                   .created_at = 1000,
                   .in_progress = true});
  // Already resolved, so it appears just in entries_since_previous. Its last byte, 0x7f, is stored
  // raw, unlike the control characters below the space.
  add_entry(c.id, {.id = "e2",
                   .body = "a/b\x7f",
                   .state = "resolved",
                   .created_at = 2000,
                   .resolved_at = 2500,
                   .rationale = "because"});
  add_ref(c.id, "r1", "Site", "https://example.com/a?b=1", 3000);

  Checkpoint cp = checkpoint(c.id, "first");
  const std::string hash = "4cd9a6cb3ad1bc13198d568b7066fe77fc8506d6081ce655379568337f2a424d";
  // Any change to key order, spacing or escaping that feeds the digest would make new checkpoints
  // disagree with the hashes already stored for the same content.
  EXPECT_EQ(cp.snapshot.content_hash, hash);
  const std::string e1 =
      "{\"id\":\"e1\",\"kind\":\"question\",\"body\":\"Why \xE6\x97\xA5\xE6\x9C\xAC?\","
      "\"rationale\":\"\",\"state\":\"open\",\"in_progress\":true}";
  // Has no in_progress member, while e1 has one set to true: the writer leaves the flag out when
  // it is false.
  const std::string e2 =
      "{\"id\":\"e2\",\"kind\":\"thought\",\"body\":\"a/b\x7f\",\"rationale\":\"because\","
      "\"state\":\"resolved\"}";
  // The unset finished is written as null, and empty texts and lists keep their keys. With no
  // earlier checkpoint, entries_since_previous takes both entries.
  const std::string expected =
      "{\"v\":1,\"content_hash\":\"" + hash +
      "\",\"context\":{\"title\":\"Plan \xCE\xA9mega/\xC3\xA9t\xC3\xA9\",\"description\":"
      "\"line1\\nline2\\u0001end\",\"finished\":null,\"current_state\":\"tab\\there "
      "\\\"quoted\\\" back\\\\slash\",\"next_action\":\"\xE2\x86\x92 next\",\"scratchpad\":\"\","
      "\"outcome\":\"\"},\"open_questions\":[" +
      e1 + "],\"active_decisions\":[],\"open_actions\":[],\"entries_since_previous\":[" + e1 + "," +
      e2 +
      "],\"refs\":[{\"id\":\"r1\",\"kind\":\"url\",\"title\":\"Site\",\"locator\":"
      "\"https://example.com/a?b=1\"}]}";
  // Reads the raw column instead of the parsed struct, so the comparison covers the bytes as they
  // were written.
  EXPECT_EQ(text("SELECT snapshot FROM checkpoints WHERE id = ?1", {cp.id}), expected);
  EXPECT_EQ(scalar("SELECT snapshot_version FROM checkpoints WHERE id = ?1", {cp.id}), 1);

  // The note, the kind and the time do not enter the hash; a changed locator does.
  set_clock(2'000'000);
  auto complete = create_checkpoint(store(), c.id, CheckpointKind::Complete, "other note");
  ASSERT_TRUE(complete.ok());
  EXPECT_EQ((*complete.value()).snapshot.content_hash, hash);
  // Changed by direct SQL with the clock left alone, so the new hash comes from the ref's content
  // and not from a later time.
  exec("UPDATE refs SET locator = 'https://example.com/b' WHERE id = 'r1'");
  EXPECT_NE(checkpoint(c.id).snapshot.content_hash, hash);
}

TEST_F(CheckpointTest, AnEmptyContextHashesTheEmptyLists) {
  Context c = make_context("Empty");
  // A manual checkpoint is made even when the context has no entries or refs.
  Checkpoint cp = checkpoint(c.id);
  EXPECT_EQ(cp.snapshot.content_hash,
            "471a8caba2d123ef5cae8c5792c907c0a057584a27253c5b70cab7e80e7eb2bf");
  EXPECT_TRUE(cp.snapshot.open_questions.empty() && cp.snapshot.active_decisions.empty() &&
              cp.snapshot.open_actions.empty() && cp.snapshot.entries_since_previous.empty() &&
              cp.snapshot.refs.empty());
}

TEST(SnapshotReader, IsTolerantWhereItMayBeAndStrictElsewhere) {
  // Leaves out finished, so the cases built on this text that are expected to read also show that
  // the member is optional.
  const std::string ctx =
      R"("context":{"title":"T","description":"","current_state":"","next_action":"n","scratchpad":"s","outcome":""})";
  const std::string lists =
      R"("open_questions":[],"active_decisions":[],"open_actions":[],"entries_since_previous":[])";
  const std::string entry =
      R"({"id":"e","kind":"action","body":"b","rationale":"","state":"open"})";
  // The name identifies the case in a failure message; reads says whether parsing must succeed.
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Most cases differ from the complete text in one place. Accepted are a missing content_hash,
  // unknown members, outer white space and other whole version numbers, even negative ones.
  // Refused are a missing or repeated v, missing lists or entry fields, wrong types and unknown
  // kinds. The number 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"complete", "{\"v\":1,\"content_hash\":\"ab\"," + ctx + "," + lists + ",\"refs\":[]}", true},
      {"white space around", " \n{\"v\":1," + ctx + "," + lists + ",\"refs\":[]}\t ", true},
      {"no content hash", "{\"v\":1," + ctx + "," + lists + ",\"refs\":[]}", true},
      {"unknown members skipped",
       "{\"v\":1,\"extra\":{\"x\":[1]}," + ctx + "," + lists +
           ",\"refs\":[{\"id\":\"r\",\"kind\":\"file\",\"title\":\"\","
           "\"locator\":\"/x\",\"size\":3}]}",
       true},
      {"version 2", "{\"v\":2," + ctx + "," + lists + ",\"refs\":[]}", true},
      {"negative version", "{\"v\":-3," + ctx + "," + lists + ",\"refs\":[]}", true},
      {"in_progress false",
       "{\"v\":1," + ctx +
           ",\"open_questions\":[],\"active_decisions\":[],\"open_actions\":"
           "[{\"id\":\"e\",\"kind\":\"action\",\"body\":\"b\",\"rationale\":"
           "\"\",\"state\":\"open\",\"in_progress\":false}],"
           "\"entries_since_previous\":[],\"refs\":[]}",
       true},
      {"without refs", "{\"v\":1," + ctx + "," + lists + "}", false},
      {"without v", "{" + ctx + "," + lists + ",\"refs\":[]}", false},
      {"fractional v", "{\"v\":1.5," + ctx + "," + lists + ",\"refs\":[]}", false},
      {"v beyond 64 bits", "{\"v\":9223372036854775808," + ctx + "," + lists + ",\"refs\":[]}",
       false},
      {"v as text", "{\"v\":\"1\"," + ctx + "," + lists + ",\"refs\":[]}", false},
      {"key twice", "{\"v\":1,\"v\":1," + ctx + "," + lists + ",\"refs\":[]}", false},
      {"unknown kind",
       "{\"v\":1," + ctx +
           ",\"open_questions\":[{\"id\":\"e\",\"kind\":\"idea\",\"body\":\"b\","
           "\"rationale\":\"\",\"state\":\"open\"}],\"active_decisions\":[],"
           "\"open_actions\":[],\"entries_since_previous\":[],\"refs\":[]}",
       false},
      {"unknown finished",
       "{\"v\":1,\"context\":{\"title\":\"T\",\"description\":\"\","
       "\"finished\":\"done\",\"current_state\":\"\",\"next_action\":\"\","
       "\"scratchpad\":\"\",\"outcome\":\"\"}," +
           lists + ",\"refs\":[]}",
       false},
      {"context without title",
       "{\"v\":1,\"context\":{\"description\":\"\",\"current_state\":"
       "\"\",\"next_action\":\"\",\"scratchpad\":\"\",\"outcome\":\"\"}," +
           lists + ",\"refs\":[]}",
       false},
      {"list of the wrong type",
       "{\"v\":1," + ctx +
           ",\"open_questions\":{},\"active_decisions\":[],"
           "\"open_actions\":[],\"entries_since_previous\":[],\"refs\":"
           "[]}",
       false},
      {"entry without rationale",
       "{\"v\":1," + ctx +
           ",\"open_questions\":[],\"active_decisions\":[],"
           "\"open_actions\":[{\"id\":\"e\",\"kind\":\"action\","
           "\"body\":\"b\",\"state\":\"open\"}],"
           "\"entries_since_previous\":[],\"refs\":[]}",
       false},
      {"trailing text", "{\"v\":1," + ctx + "," + lists + ",\"refs\":[]} x", false},
      {"not an object", "[]", false},
  };
  (void)entry;
  for (const Case& c : cases) {
    auto r = parse_checkpoint_snapshot(c.text);
    // The error text is fetched only from a failed result, since a successful one has no error to
    // show.
    EXPECT_EQ(r.ok(), c.reads) << c.name << (r.ok() ? "" : ": " + r.error().text);
  }
  auto missing_hash = parse_checkpoint_snapshot("{\"v\":1," + ctx + "," + lists + ",\"refs\":[]}");
  ASSERT_TRUE(missing_hash.ok());
  // A missing hash reads as an empty string, so the parsed value does not tell an absent hash from
  // an empty one.
  EXPECT_EQ(missing_hash->content_hash, "");
  EXPECT_EQ(missing_hash->context.finished, std::nullopt);
  EXPECT_EQ(missing_hash->context.next_action, "n");
}

TEST_F(CheckpointTest, ADamagedStoredSnapshotFailsItsReadsAsADatabaseError) {
  Context c = make_context("Damaged");
  Checkpoint cp = checkpoint(c.id);
  // Has to go first, because the next statement rewrites the content of a stored checkpoint.
  exec("DROP TRIGGER checkpoints_content_immutable");
  // Valid JSON with a valid version but no context and no lists, so it is the snapshot reader that
  // refuses it, not the JSON parser.
  exec("UPDATE checkpoints SET snapshot = '{\"v\":1}' WHERE id = ?1", {cp.id});
  auto got = get_checkpoint_locked(store(), cp.id);
  ASSERT_FALSE(got.ok());
  // Damaged stored data is reported as a database error, not as invalid input from the caller.
  EXPECT_EQ(got.error().kind, CoreErrorKind::Db);
  // Creating a checkpoint reads the previous one, so a damaged snapshot also stops new checkpoints
  // for its context.
  auto next = create_checkpoint(store(), c.id, CheckpointKind::Manual, "");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind, CoreErrorKind::Db);
  auto listed = list_checkpoints(store(), c.id);
  ASSERT_TRUE(listed.ok()) << "the list does not read snapshots";
  // Still one row: the failed creation above left nothing behind.
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(CheckpointTest, ListsTakeOpenThoughtsAndWhatChangedSinceThePreviousCheckpoint) {
  Context c = make_context("Lists");
  add_entry(c.id, {.id = "q-open", .kind = "question", .created_at = 100});
  add_entry(c.id, {.id = "q-resolved",
                   .kind = "question",
                   .state = "resolved",
                   .created_at = 101,
                   .resolved_at = 102});
  add_entry(c.id, {.id = "d-open", .kind = "decision", .created_at = 103});
  // A superseded decision is no longer active, so active_decisions holds only d-open, though this
  // one still counts among the six changed entries.
  add_entry(c.id, {.id = "d-superseded",
                   .kind = "decision",
                   .state = "superseded",
                   .created_at = 104,
                   .resolved_at = 104});
  add_entry(c.id, {.id = "a-dropped",
                   .kind = "action",
                   .state = "dropped",
                   .created_at = 105,
                   .resolved_at = 105});
  add_entry(c.id, {.id = "a-moved", .kind = "action", .created_at = 106});
  Context other = make_context("Elsewhere");
  // Sets moved_to but leaves context_id alone, so the row still belongs to this context. That is
  // how it can be missing from open_actions and yet be part of entries_since_previous.
  exec("UPDATE entries SET moved_to = ?1, moved_at = 107 WHERE id = 'a-moved'", {other.id});

  set_clock(1'000);
  // There is no earlier checkpoint, so all six entries count as changed, whatever their state. The
  // clock makes 1000 the boundary for the second one.
  Checkpoint first = checkpoint(c.id);
  EXPECT_EQ(ids(first.snapshot.open_questions), std::vector<std::string>{"q-open"});
  EXPECT_EQ(ids(first.snapshot.active_decisions), std::vector<std::string>{"d-open"});
  EXPECT_TRUE(first.snapshot.open_actions.empty()) << "a moved action is never open here";
  EXPECT_EQ(first.snapshot.entries_since_previous.size(), 6u) << "moved ones included";

  // Only thoughts created or changed strictly after the previous checkpoint.
  add_entry(c.id, {.id = "same-ms", .created_at = 1'000});
  add_entry(c.id, {.id = "next-ms", .created_at = 1'001});
  // An update at exactly 1000 falls on the boundary and is left out; the one at 1001 on the next
  // line brings d-open in, though it was created long before, at 103.
  exec("UPDATE entries SET updated_at = 1000 WHERE id = 'q-open'");
  exec("UPDATE entries SET updated_at = 1001 WHERE id = 'd-open'");
  set_clock(2'000);
  Checkpoint second = checkpoint(c.id);
  // Both entries qualify at 1001, one by its update and one by its creation. The older entry comes
  // first.
  EXPECT_EQ(ids(second.snapshot.entries_since_previous),
            (std::vector<std::string>{"d-open", "next-ms"}));
}

TEST_F(CheckpointTest, AtMostTheOldestTwoHundredChangedThoughtsAreListed) {
  Context c = make_context("Busy");
  // Ids e1000 to e1249 get the times 10 to 259. The oldest 200 end at e1199, so the newest 50 are
  // dropped from the changed list. Only the first is in progress, which shows at the two ends of
  // open_actions that the flag stays with its entry.
  for (int i = 0; i < 250; ++i) {
    add_entry(c.id, {.id = "e" + std::to_string(1000 + i),
                     .kind = "action",
                     .created_at = 10 + i,
                     .in_progress = i == 0});
  }
  Checkpoint cp = checkpoint(c.id);
  ASSERT_EQ(cp.snapshot.entries_since_previous.size(), 200u);
  EXPECT_EQ(cp.snapshot.entries_since_previous.front().id, "e1000");
  EXPECT_EQ(cp.snapshot.entries_since_previous.back().id, "e1199");
  EXPECT_EQ(cp.snapshot.open_actions.size(), 250u) << "the open lists have no limit";
  EXPECT_TRUE(cp.snapshot.open_actions.front().in_progress);
  EXPECT_FALSE(cp.snapshot.open_actions.back().in_progress);
}

TEST_F(CheckpointTest, RestoringFieldsTakesOnlyTheNamedOnesAndKeepsTheOverwrittenState) {
  Context c = make_context("Restore");
  ContextPatch p;
  p.scratchpad = "then";
  p.next_action = "plan";
  ASSERT_TRUE(autosave_context(store(), c.id, p, true).ok());
  Checkpoint cp = checkpoint(c.id);
  p.scratchpad = "now";
  p.next_action = "later";
  // Saves without settling, so this state has no revision row of its own yet. The restore below
  // has to record it first, or the overwritten text would be lost.
  ASSERT_TRUE(autosave_context(store(), c.id, p, false).ok());
  // Counted after the unsettled save, so the difference checked below comes from the restore
  // alone.
  int64_t revisions = scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1", {c.id});

  auto none = restore_checkpoint_fields(store(), cp.id, {});
  ASSERT_TRUE(none.ok()) << none.error().message();
  // Creation gave rev 1 and the two saves made it 3. Restoring no fields leaves it there, although
  // a revision row is added.
  EXPECT_EQ(none->rev, 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM revisions WHERE entity_id = ?1", {c.id}), revisions + 1)
      << "the coalesced state is recorded before anything is overwritten";

  // Naming a field twice acts like naming it once: the rev rises by one, from 3 to 4. The
  // next_action was not named and keeps its current "later".
  auto back = restore_checkpoint_fields(store(), cp.id,
                                        {RestorableField::Scratchpad, RestorableField::Scratchpad});
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->scratchpad, "then");
  EXPECT_EQ(back->next_action, "later");
  EXPECT_EQ(back->rev, 4);

  auto missing = restore_checkpoint_fields(store(), "nope", {RestorableField::Description});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "not found: checkpoint nope");
}

TEST(FirstLineSummary, TakesTheFirstLineWithContentCutByCharacters) {
  struct Case {
    const char* text;
    // The limit in characters, not bytes, and without the ellipsis: cutting at 5 gives five
    // letters plus the mark.
    size_t max;
    const char* summary;
  };
  // Blank lines are skipped and the line is trimmed before it is measured. Text of exactly the
  // limit stays uncut, as "abcde" with 5 shows. Four two-byte letters with a limit of 3 keep three
  // whole letters, so a cut cannot split a character.
  const Case cases[] = {
      {"\n   \n\t\r\n  first line  \nsecond", 40, "first line"},
      {" \n\t \r\n", 40, ""},
      {"", 40, ""},
      {"  abcdefghijk  ", 5, "abcde\xE2\x80\xA6"},
      {"abcde", 5, "abcde"},
      {"line\r\nnext", 40, "line"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"\xE2\x80\x83wide space\xE2\x80\x83", 40, "wide space"},
      // White space is Unicode's: vertical tab, form feed and no-break space are, the
      // separator controls below the space are not.
      {"\v\f ab\xC2\xA0", 40, "ab"},
      {"\034ab\037", 40, "\034ab\037"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_line_summary(c.text, c.max), c.summary) << c.text;
  }
  // Five bytes, of which two pairs form one character each: 2 + 1 + 2 bytes make 3 characters.
  EXPECT_EQ(char_count("\xC3\xA9t\xC3\xA9"), 3);
}

}  // namespace
}  // namespace qm::services::testing
