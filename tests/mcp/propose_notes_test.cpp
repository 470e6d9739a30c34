// propose_notes and the recording of a client's proposal: the rows a proposal leaves, repeats
// and floods, the argument rules, citations the client may not read, and proposals that change
// a notebook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/mcp_fixture.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/draft.h"
#include "services/entries/entry_move.h"
#include "services/notebooks/proposals.h"

namespace qm::services::testing {
namespace {

// Shares two contexts, Alpha and Beta, with a thought in each, and offers helpers that send a
// proposal and read back the rows it left.
class ProposeNotesTest : public McpTest {
 protected:
  void SetUp() override {
    McpTest::SetUp();
    if (HasFatalFailure()) return;
    a_ = shared_context("Alpha");
    b_ = shared_context("Beta");
    // The figures in this text matter: notes are checked against the thoughts they cite, so "12%"
    // in a test's note passes because it stands here. Changing the text changes findings in
    // several tests.
    ta_ = add(a_, EntryKind::Thought, "sales up 12% on 2024").id;
    tb_ = add(b_, EntryKind::Thought, "from beta").id;
  }
  // {"notes":[{"text":..,"sources":[ta]}], ...more}
  std::string one_note(const std::string& more = "", const std::string& text = "A note") {
    // `more` goes after the list of notes, so it adds arguments of the whole proposal and must
    // start with a comma. Text is pasted in unescaped, so it must not contain quotes.
    return R"({"notes":[{"text":")" + text + R"(","sources":[")" + ta_ + R"("]}])" + more + "}";
  }
  json::Value propose(const std::string& args) { return ok("propose_notes", args); }
  std::string proposal_id(const std::string& args) {
    return propose(args)["proposal_id"].get<std::string>();
  }
  // In SQL, joining text with a NULL gives NULL, so a single empty column in a `||` chain turns
  // the whole result into "<null>". The long comparisons below therefore also prove that none of
  // their columns is NULL.
  std::string column(const std::string& sql, const std::string& id) {
    return text(sql, {id}).value_or("<null>");
  }
  // "title|op|parent position|position|findings kinds" of each section, by position and id.
  std::vector<std::string> sections(const std::string& generation) {
    // Reads in rowid order, which is the order the sections were inserted. The join to the same
    // table finds the parent's title, with "-" for a section at the top, and "|left out" is added
    // when `included` is 0.
    std::vector<std::string> out;
    store::ReadLock lock(*store_);
    auto st = lock.conn().prepare(
        "SELECT s.title, s.op, COALESCE(p.title, '-'), s.position, (SELECT group_concat(json_"
        "extract(value, '$.kind'), ',') FROM json_each(s.findings)), s.included FROM "
        "exploration_note_proposals s LEFT JOIN exploration_note_proposals p ON p.id = "
        "s.parent_proposal_id WHERE s.generation_id = ?1 ORDER BY s.rowid");
    if (!st.ok()) {
      ADD_FAILURE() << st.error().message();
      return out;
    }
    EXPECT_TRUE(st->bind_all({generation}).ok());
    while (st->step().value()) {
      out.push_back(st->text(0).value() + "|" + st->text(1).value() + "|" + st->text(2).value() +
                    "|" + std::to_string(st->i64(3).value()) + "|" +
                    st->opt_text(4).value().value_or("") + (st->i64(5).value() ? "" : "|left out"));
    }
    return out;
  }
  // Stands in for the user's decision by writing the row directly. It sets both columns each time,
  // so a call without `archived` also takes a proposal out of the archive.
  void set_status(const std::string& id, const std::string& status, bool archived = false) {
    exec("UPDATE exploration_generations SET status = ?2, archived_at = ?3 WHERE id = ?1",
         {id, status, archived ? store::SqlValue(int64_t{7}) : store::sql_null()});
  }

  std::string a_, b_, ta_, tb_;
};

TEST_F(ProposeNotesTest, ANewNotebookProposalIsRecordedAsADraftInReview) {
  // A fixed clock, so that created_at can be compared exactly as 4242 below.
  set_clock(4242);
  exec("UPDATE ai_clients SET may_propose = 1 WHERE id = ?1", {client_});
  // The request id, title and text carry spaces that must be gone from the rows. Beta's thought is
  // cited before Alpha's, which decides the order of contexts checked below. The second note has
  // no title and is later called "Section 2" after its place in the list.
  json::Value v =
      propose(R"({"request_id":" r-1 ","notes":[)"
              R"({"id":"top","title":" Intro ","text":"  Sales rose 12%.  ","sources":[")" +
              tb_ + R"(",")" + ta_ +
              R"("]},)"
              R"({"parent":"top","text":"Details","sources":[")" +
              ta_ + R"("]}]})");
  const std::string id = v["proposal_id"].get<std::string>();
  EXPECT_EQ(json::dump(v), R"({"duplicate":false,"note":"Nothing is written until the user )"
                           R"(approves this in Quillmere (they may edit or leave out any )"
                           R"(part). Ask proposal_status later.","proposal_id":")" +
                               id + R"(","sections":2,"status":"waiting for the user's review"})");
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{id}));

  // The generation row, as the review of conversions reads it.
  EXPECT_EQ(column("SELECT method || '|' || status || '|' || provider || '|' || connection_id || "
                   "'|' || requested_model || '|' || title || '|' || rev || '|' || origin_kind || "
                   "'|' || origin_identity || '|' || request_id || '|' || context_id || '|' || "
                   "created_at || '|' || findings FROM exploration_generations WHERE id = ?1",
                   id),
            "mcp@1|review|mcp|" + client_ + "|Helper|Proposed notes|2|integration|mcp:" + client_ +
                "|r-1|" + b_ + "|4242|[]");
  // The scope lists the contexts in the order they were first cited, Beta then Alpha, and each has
  // an entry with its standing.
  EXPECT_EQ(column("SELECT json_extract(scope, '$.v') || json_extract(scope, '$.sources') || "
                   "json_extract(scope, '$.contexts') FROM exploration_generations WHERE id = ?1",
                   id),
            "2[\"" + b_ + "\",\"" + a_ + "\"][{\"id\":\"" + b_ +
                "\",\"standing\":\"saved\"},{\"id\":\"" + a_ + "\",\"standing\":\"saved\"}]");
  // The same order decides the roles: the first context is the origin at position 0 and the next
  // one contributes at position 1.
  EXPECT_EQ(column("SELECT group_concat(context_id || ':' || role || ':' || position, ' ') FROM "
                   "(SELECT * FROM exploration_generation_contexts WHERE generation_id = ?1 ORDER "
                   "BY position)",
                   id),
            b_ + ":origin:0 " + a_ + ":contributing:1");
  // Positions count within a parent, so the child is at 0 under Intro just as Intro is at 0 at the
  // top.
  EXPECT_EQ(sections(id),
            (std::vector<std::string>{"Intro|create|-|0|", "Section 2|create|Intro|0|"}));
  // Both sections have position 0, so the test for a missing parent is needed to pick Intro. The
  // stored sources keep the order of citing, with the revision and contexts of each thought.
  EXPECT_EQ(column("SELECT body || '|' || sources FROM exploration_note_proposals WHERE "
                   "generation_id = ?1 AND position = 0 AND parent_proposal_id IS NULL",
                   id),
            "Sales rose 12%.|[{\"tag\":\"\",\"source_type\":\"entry\",\"id\":\"" + tb_ +
                "\",\"rev\":1,\"contexts\":[\"" + b_ +
                "\"]},{\"tag\":\"\",\"source_type\":"
                "\"entry\",\"id\":\"" +
                ta_ + "\",\"rev\":1,\"contexts\":[\"" + a_ + "\"]}]");
  // Recording the proposal leaves exactly one change log row at revision 2, the revision the
  // generation row ends with.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log WHERE entity_type = 'generation' AND "
                   "entity_id = ?1 AND rev = 2",
                   {id}),
            1);
  // The review reads it as it reads a conversion's draft.
  {
    // The block ends the read lock before list_context_proposals below is handed the store itself.
    store::ReadLock lock(*store_);
    auto conversion = load_conversion(lock.conn(), id);
    ASSERT_TRUE(conversion.ok()) << conversion.error().message();
    auto draft = load_conversion_draft(lock.conn(), *conversion);
    ASSERT_TRUE(draft.ok()) << draft.error().message();
    EXPECT_EQ(draft->sections.size(), 2u);
    EXPECT_EQ(draft->proposed_by, "Helper");
  }
  // The notebooks subsystem lists it for both contexts it draws on.
  for (const std::string& ctx : {a_, b_}) {
    auto list = list_context_proposals(*store_, ctx, false);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().id, id);
  }
}

TEST_F(ProposeNotesTest, RequestIdsAnswerEveryLaterRequestWithTheFirstProposal) {
  const std::string first = proposal_id(one_note(R"(,"request_id":"abc")"));
  // The repeat is answered although its `notes` is not a list, so the request id is looked up
  // before the other arguments are checked. The count of 1 section comes from the first proposal.
  json::Value again = propose(R"({"request_id":"abc","notes":"not even a list"})");
  EXPECT_EQ(json::dump(again), R"({"duplicate":true,"note":"No new proposal was made. Ask )"
                               R"(proposal_status about this one.","proposal_id":")" +
                                   first +
                                   R"(","reason":"this request id was already answered",)"
                                   R"("sections":1,"status":"waiting for the user's review"})");
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{first}));
  // A decision does not free the request id: the same id still leads to the first proposal, now
  // with its new status.
  set_status(first, "discarded");
  EXPECT_EQ(propose(one_note(R"(,"request_id":"abc")"))["status"], "discarded by the user");
  // A client that may not propose is refused before anything is read.
  exec("UPDATE ai_clients SET may_propose = 0 WHERE id = ?1", {client_});
  EXPECT_EQ(refused("propose_notes", one_note(R"(,"request_id":"abc")")),
            "not allowed: the user has not allowed this client to propose notes (Settings → AI "
            "clients in Quillmere)");
}

TEST_F(ProposeNotesTest, IdenticalContentWhileWaitingIsARepeat) {
  const std::string first = proposal_id(one_note());
  // A new request id does not make a new proposal; the comparison is made on the content, and the
  // first proposal is returned with its reason.
  json::Value same = propose(one_note(R"(,"request_id":"other")"));
  EXPECT_TRUE(same["duplicate"].get<bool>());
  EXPECT_EQ(same["proposal_id"], first);
  EXPECT_EQ(same["reason"], "an identical proposal is already waiting for the user's review");
  // A member outside the six does not change the content; a trailing space does.
  const std::string coloured =
      R"({"notes":[{"colour":"red","text":"A note","sources":[")" + ta_ + R"("]}]})";
  EXPECT_TRUE(propose(coloured)["duplicate"].get<bool>());
  EXPECT_FALSE(propose(R"({"notes":[{"title":"T ","text":"A note","sources":[")" + ta_ +
                       R"("]}]})")["duplicate"]
                   .get<bool>());
  // The status stays "review", but an archived proposal no longer waits, so the same content is
  // accepted as a new proposal with its own id.
  set_status(first, "review", true);
  json::Value after = propose(one_note());
  EXPECT_FALSE(after["duplicate"].get<bool>());
  EXPECT_NE(after["proposal_id"], first);
}

TEST_F(ProposeNotesTest, TenWaitingProposalsHoldBackTheEleventh) {
  std::vector<std::string> ids;
  // The texts must differ, because identical ones would be answered as repeats and the number of
  // waiting proposals would stay at one.
  for (int i = 0; i < 10; ++i)
    ids.push_back(proposal_id(one_note("", "note " + std::to_string(i))));
  EXPECT_EQ(refused("propose_notes", one_note("", "one more")),
            "invalid input: 10 of this client's proposals are waiting for the user's review: wait "
            "until they have decided on them");
  // Another client is not held back by them.
  std::string other = register_client("Other", true);
  // The count is kept for each client, and Alpha is shared with this one too, so its citation is
  // readable.
  EXPECT_TRUE(call("propose_notes", one_note("", "one more"), other).ok());
  // Archiving one brings the waiting proposals down to nine, which leaves room for a tenth.
  set_status(ids[3], "review", true);
  EXPECT_FALSE(propose(one_note("", "one more"))["duplicate"].get<bool>());
}

TEST_F(ProposeNotesTest, ArgumentRules) {
  // Builds n notes, each the child of the one before. The first is at level 0, so chain(7) reaches
  // level 6 and is accepted below, while the eighth note of chain(8) would be at level 7.
  auto chain = [&](int n) {
    std::string notes;
    for (int i = 0; i < n; ++i) {
      notes += std::string(i ? "," : "") + R"({"id":"n)" + std::to_string(i) + "\"" +
               (i ? R"(,"parent":"n)" + std::to_string(i - 1) + "\"" : "") +
               R"(,"text":"t","sources":[")" + ta_ + R"("]})";
    }
    return R"({"notes":[)" + notes + "]}";
  };
  // These notes cite nothing. many(41) is still refused for its number, which shows that the count
  // is checked before the citations.
  auto many = [&](int n) {
    std::string notes;
    for (int i = 0; i < n; ++i) notes += std::string(i ? "," : "") + R"({"text":"t"})";
    return R"({"notes":[)" + notes + "]}";
  };
  // One id over the limit of 50. The ids name nothing, but the length of the list is refused
  // before any is looked up.
  std::string sources51 = "[";
  for (int i = 0; i < 51; ++i) sources51 += std::string(i ? "," : "") + "\"x\"";
  sources51 += "]";
  // Messages stand here without the "invalid input: " that the loop adds. The sizes are one over
  // each limit: 41 notes, 51 sources, 20,001 characters of text, 201 of title, 121 of request id.
  // An `id` is trimmed before it is compared, so "a" and " a" clash, but `parent` is taken as
  // written, so " a " does not find the note "a". A note that is not an object is treated as one
  // without text.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "`notes` must be a list of at least one note"},
      {R"({"notes":[]})", "`notes` must be a list of at least one note"},
      {many(41), "at most 40 notes per proposal"},
      {chain(8), "note 8: notes nest at most 6 levels deep"},
      {R"({"notes":[{"parent":"later","text":"t"},{"id":"later","text":"t"}]})",
       "note 1: `parent` must be the `id` of a note listed before it"},
      {R"({"notes":[{"id":" a ","text":"t"},{"parent":" a ","text":"t"}]})",
       "note 2: `parent` must be the `id` of a note listed before it"},
      {R"({"notes":[{"id":"a","text":"t"},{"id":" a","text":"t"}]})",
       "note 2: the `id` \"a\" is used twice"},
      {R"({"notes":[{"replaces":"n1","text":"t"}]})", "note 1: `replaces` needs `notebook_id`"},
      {R"({"notes":[{"text":"t","sources":)" + sources51 + "}]}",
       "note 1: `sources` is a list of at most 50 ids"},
      {R"({"notes":[{"text":"t","sources":"x"}]})",
       "note 1: `sources` is a list of at most 50 ids"},
      {R"({"notes":[{"text":"t","sources":[7]}]})", "a source is an id (text)"},
      {R"({"notes":[{"text":"  "}]})", "note 1: `text` is required"},
      {R"({"notes":[7]})", "note 1: `text` is required"},
      {R"({"notes":[{"text":")" + std::string(20'001, 'x') + "\"}]}",
       "`text` is longer than 20000 characters"},
      {R"({"notes":[{"text":"t","title":")" + std::string(201, 'x') + "\"}]}",
       "`title` is longer than 200 characters"},
      {R"({"title":5,"notes":[{"text":"t"}]})", "`title` must be text"},
      {R"({"request_id":")" + std::string(121, 'r') + R"(","notes":[{"text":"t"}]})",
       "`request_id` is longer than 120 characters"},
      {R"({"notes":[{"text":"t","sources":["nothing"]}]})",
       "a proposal must cite at least one thought or note this client may read"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(refused("propose_notes", args), "invalid input: " + message) << args.substr(0, 80);
  }
  // No refused call left a row behind, which is checked before the first accepted proposal is
  // made.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_generations"), 0);
  EXPECT_EQ(propose(chain(7))["sections"], 7);
  // Blank ids never clash; 40 notes are accepted.
  EXPECT_TRUE(call("propose_notes", R"({"notes":[{"id":" ","text":"x","sources":[")" + ta_ +
                                        R"("]},{"id":"","text":"y"}]})")
                  .ok());
  // Forty notes, one of them citing something readable, are accepted.
  std::string forty = many(39);
  // Cuts off the closing `]}` and puts the fortieth note and a new ending in its place. That note
  // has the only citation, and one is enough for the whole proposal.
  forty.replace(forty.size() - 2, 2, R"(,{"text":"s","sources":[")" + ta_ + R"("]}]})");
  EXPECT_EQ(propose(forty)["sections"], 40);
}

TEST_F(ProposeNotesTest, CitationsTheClientMayNotReadAreCountedNotFollowed) {
  std::string moved = add(a_, EntryKind::Thought, "moves away").id;
  // Beta is shared with the client too, yet the id from before the move counts below as one that
  // names nothing readable.
  ASSERT_TRUE(move_entry(*store_, moved, b_).ok());
  std::string deleted = add(a_, EntryKind::Thought, "deleted").id;
  exec("UPDATE entries SET deleted_at = 9 WHERE id = ?1", {deleted});
  std::string hidden = shared_context("Hidden");
  std::string in_hidden = add(hidden, EntryKind::Thought, "hidden").id;
  exclude(hidden);
  // The first note cites six ids: the moved, deleted and hidden thoughts, one that does not exist,
  // and the same readable thought twice. Four are removed and counted, and the repeated one is
  // stored once without being counted, which leaves a single source.
  const std::string id =
      proposal_id(R"({"notes":[{"text":"cites","sources":[")" + moved + R"(",")" + deleted +
                  R"(",")" + in_hidden + R"(","nope",")" + ta_ + R"(",")" + ta_ +
                  R"("]},{"text":"no source"},)"
                  R"({"text":"only bad","sources":["nope"]}]})");
  // The findings tell the cases apart. The first note lost ids but still has a source, the second
  // never had one, and the third lost its only one and so carries both kinds.
  EXPECT_EQ(sections(id), (std::vector<std::string>{"Section 1|create|-|0|dropped_tags",
                                                    "Section 2|create|-|1|untraced",
                                                    "Section 3|create|-|2|dropped_tags,untraced"}));
  EXPECT_EQ(column("SELECT json_extract(findings, '$[0].message') FROM exploration_note_proposals "
                   "WHERE generation_id = ?1 AND position = 0",
                   id),
            "4 cited id(s) named nothing this client may read and were removed.");
  EXPECT_EQ(
      column(
          "SELECT CAST(json_array_length(sources) AS TEXT) FROM exploration_note_proposals WHERE "
          "generation_id = ?1 AND position = 0",
          id),
      "1");
}

TEST_F(ProposeNotesTest, FiguresNotInTheCitedTextAreFlagged) {
  // The cited thought contains 12% and 2024, so only 2025 is reported. The "1." in "see 1. above"
  // is not reported as a figure.
  const std::string id = proposal_id(one_note("", "Sales grew 12% in 2025, see 1. above"));
  EXPECT_EQ(column("SELECT json_extract(findings, '$[0].message') FROM exploration_note_proposals "
                   "WHERE generation_id = ?1",
                   id),
            "Check these figures; they are not in the cited notes: 2025");
}

// Adds a notebook fed by Alpha with two notes that look alike but count differently: one is
// generated and unchanged, the other counts as the user's own. Proposals may replace the first but
// not the second.
class NotebookProposalTest : public ProposeNotesTest {
 protected:
  void SetUp() override {
    ProposeNotesTest::SetUp();
    if (HasFatalFailure()) return;
    nb_ = notebook("Quarterly");
    feed(nb_, a_);
    gen_ = generated_note(nb_, "Summary", "The old summary", {ta_});
    mine_ = generated_note(nb_, "Mine", "was generated", {ta_});
    // Without a hash the note counts as written by the user, though its source row stays.
    exec("UPDATE exploration_notes SET generated_hash = NULL WHERE id = ?1", {mine_});
  }
  // The title sent here must not appear anywhere: a proposal for an existing notebook is recorded
  // under the notebook's title.
  std::string to_notebook(const std::string& notes) {
    return proposal_id(R"({"notebook_id":")" + nb_ + R"(","title":"ignored","notes":[)" + notes +
                       "]}");
  }
  // `more` goes inside the note, after its sources, so it can carry `id`, `parent` or `replaces`;
  // in one_note() it goes outside the list.
  std::string note_json(const std::string& title, const std::string& text,
                        const std::string& more = "") {
    return R"({"title":")" + title + R"(","text":")" + text + R"(","sources":[")" + ta_ + "\"]" +
           more + "}";
  }
  std::string nb_, gen_, mine_;
};

TEST_F(NotebookProposalTest, SectionsArePlacedAgainstTheNotebook) {
  // Four notes that all ask to replace something, with four outcomes. Only the first becomes a
  // replacement. The second names a target already taken and becomes a new note without a finding,
  // the third names the user's own note and is placed beside it, and the fourth names a note that
  // is not in this notebook.
  const std::string id =
      to_notebook(note_json("Summary", "A new summary", R"(,"replaces":")" + gen_ + "\"") + "," +
                  note_json("Summary", "Again", R"(,"replaces":")" + gen_ + "\"") + "," +
                  note_json("Mine", "beside", R"(,"replaces":")" + mine_ + "\"") + "," +
                  note_json("Elsewhere", "t", R"(,"replaces":"note-of-another-notebook")"));
  EXPECT_EQ(sections(id), (std::vector<std::string>{"Summary|replace|-|0|", "Summary|create|-|1|",
                                                    "Mine|create|-|2|beside_your_note",
                                                    "Elsewhere|create|-|3|unknown_note"}));
  // The replacement keeps the revision and hash of the note as it stood when the change was
  // proposed, taken from the old text and not from the new.
  EXPECT_EQ(column("SELECT target_note_id || '|' || base_rev || '|' || base_hash FROM "
                   "exploration_note_proposals WHERE generation_id = ?1 AND position = 0",
                   id),
            gen_ + "|1|" + store::title_body_hash("Summary", "The old summary"));
  EXPECT_EQ(column("SELECT title || '|' || exploration_id FROM exploration_generations WHERE id "
                   "= ?1",
                   id),
            "Quarterly|" + nb_);
  // The proposal comes first and the notebook it would change second; a proposal for a new
  // notebook names only itself.
  EXPECT_EQ(last_subjects_, (std::vector<std::string>{id, nb_}));
}

TEST_F(NotebookProposalTest, UnchangedNotesRecordNothingAndTheirChildrenMoveUp) {
  // The first note equals the stored one once its spaces are trimmed, so it gets no section. Its
  // child loses the parent and moves to the top at position 0, which puts the last note at 1. The
  // default titles still count places in the request, hence "Section 2" and "Section 3".
  const std::string id = to_notebook(
      note_json("Summary", " The old summary ", R"(,"replaces":")" + gen_ + R"(","id":"s")") + "," +
      note_json("", "child of an unchanged note", R"(,"parent":"s")") + "," +
      note_json("", "top level"));
  EXPECT_EQ(sections(id),
            (std::vector<std::string>{"Section 2|create|-|0|", "Section 3|create|-|1|"}));

  // A proposal in which each note is unchanged is still recorded and returns an id. It has no
  // sections, and the finding is on the proposal itself.
  const std::string nothing =
      to_notebook(note_json("Summary", "The old summary", R"(,"replaces":")" + gen_ + "\""));
  EXPECT_TRUE(sections(nothing).empty());
  EXPECT_EQ(column("SELECT findings FROM exploration_generations WHERE id = ?1", nothing),
            R"([{"kind":"no_changes","message":"The proposal changes nothing in the notebook. )"
            R"(Archive it to put it away."}])");
}

TEST_F(NotebookProposalTest, OnlyANotebookTheClientReadsEntirelyMayBeChanged) {
  std::string withheld_nb = notebook("Partly hidden");
  feed(withheld_nb, a_);
  // This visible note keeps the notebook known to the client, so the refusal is about the withheld
  // one and not "not found".
  generated_note(withheld_nb, "seen", "t", {ta_});
  generated_note(withheld_nb, "unseen", "t", {tb_});
  exclude(b_);
  EXPECT_EQ(
      refused("propose_notes", R"({"notebook_id":")" + withheld_nb +
                                   R"(","notes":[{"text":"t","sources":[")" + ta_ + R"("]}]})"),
      "invalid input: changes can be proposed only to a notebook this client can read "
      "entirely");
  // The note cites nothing, which would be refused as well, but the notebook is looked up first
  // and its message is the one returned.
  EXPECT_EQ(refused("propose_notes", R"({"notebook_id":"nb-none","notes":[{"text":"t"}]})"),
            "not found: no notebook with this id is shared with this client");
}

}  // namespace
}  // namespace qm::services::testing
