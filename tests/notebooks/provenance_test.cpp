// Where notes come from: the current sources of a note, how each source is described now, the
// source contexts of a notebook with their changes since, and the contexts of each note.
#include "services/notebooks/provenance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notebooks/notebook_fixture.h"
#include "store/tx.h"

namespace qm::services::testing {
namespace {

// Gives each test a context titled "Work", a notebook and that notebook's first note. The helpers
// insert generation and source rows with plain SQL, so a test chooses ids, contexts and times
// itself instead of running a real generation.
class ProvenanceTest : public NotebookTest {
 protected:
  void SetUp() override {
    NotebookTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be looked
    // for here before anything is built on a store that may not be ready.
    if (HasFatalFailure()) return;
    ctx_ = make_context("Work");
    nb_ = notebook();
    note_ = first_note(nb_);
  }
  // Must run before source() names the id. All generations get created_at 1, so two of them differ
  // in time only through the rows that source() adds.
  void generation(const std::string& id) {
    exec(
        "INSERT INTO exploration_generations(id, context_id, method, scope, status, created_at, "
        "updated_at) VALUES (?1, ?2, 'convert@3', '{}', 'applied', 1, 1)",
        {id, ctx_});
  }
  // The row id is new on each call, so the same source can be stored twice for one note. `at` is
  // what tells an earlier generation's sources from a later one's.
  void source(const std::string& note, const std::optional<std::string>& gen,
              const std::string& type, const std::string& id,
              const std::optional<std::string>& context, int64_t at) {
    exec(
        "INSERT INTO exploration_note_sources(id, note_id, generation_id, source_type, "
        "source_id, source_rev, context_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)",
        {store::new_id(), note, store::sql_opt(gen), type, id, store::sql_opt(context), at});
  }
  // Stores the hash of the title and body as they stand in the row now. Call it after the text is
  // final and before the edit a test wants noticed: a later save that changes the text makes the
  // stored hash differ.
  void mark_generated(const std::string& note) {
    exec("UPDATE exploration_notes SET generated_hash = ?2 WHERE id = ?1",
         {note, store::title_body_hash(
                    text("SELECT title FROM exploration_notes WHERE id = ?1", {note}).value(),
                    text("SELECT body FROM exploration_notes WHERE id = ?1", {note}).value())});
  }
  std::string ctx_, nb_, note_;
};

TEST_F(ProvenanceTest, ANoteShowsTheSourcesOfItsLatestGenerationOnce) {
  Entry early = add(ctx_, EntryKind::Thought, "early");
  Entry cited = add(ctx_, EntryKind::Fact, "cited");
  generation("g1");
  generation("g2");
  // Three rows belong to g2, two of them the same entry, and one older row belongs to g1. The
  // expected list is therefore two sources long: `cited` once, then the ref.
  source(note_, "g1", "entry", early.id, ctx_, 10);
  source(note_, "g2", "entry", cited.id, ctx_, 20);
  source(note_, "g2", "entry", cited.id, ctx_, 20);
  source(note_, "g2", "ref", "gone-ref", std::nullopt, 20);
  mark_generated(note_);

  auto s = load_note_sources(*store_, note_);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->generation_id, "g2");
  EXPECT_TRUE(s->untouched);
  ASSERT_EQ(s->sources.size(), 2u);
  EXPECT_EQ(s->sources[0].source_id, cited.id);
  EXPECT_EQ(s->sources[0].label, "cited");
  EXPECT_EQ(s->sources[0].context_title, "Work");
  // No refs row has this id. The source stays in the list with a placeholder label, so the reader
  // still learns that there was one.
  EXPECT_EQ(s->sources[1].label, "(gone)");

  // The new title no longer gives the hash that mark_generated stored, which is what turns
  // `untouched` off.
  ASSERT_TRUE(save_note(*store_, note_, {"edited", std::nullopt, std::nullopt}, true).ok());
  EXPECT_FALSE(load_note_sources(*store_, note_)->untouched);

  // A note without a generated hash is not `untouched`, although nobody has edited it: the flag
  // speaks about generated text.
  const std::string plain = note(nb_, "mine").id;
  auto none = load_note_sources(*store_, plain);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->untouched);
  EXPECT_FALSE(none->generation_id);
  EXPECT_TRUE(none->sources.empty());
  ASSERT_TRUE(delete_note(*store_, plain).ok());
  EXPECT_EQ(outcome(load_note_sources(*store_, plain)), "ok") << "a deleted note is found";
  EXPECT_EQ(outcome(load_note_sources(*store_, "nope")), "not found: note nope");
}

TEST_F(ProvenanceTest, SourcesAreDescribedAsTheyAreNow) {
  // The label skips the blank lines at the start and is cut after 140 characters, so 200 letters
  // come out as 140 and an ellipsis (U+2026).
  Entry thought = add(ctx_, EntryKind::Question, "\n  \n" + std::string(200, 'q'));
  // With a title of spaces alone, the label takes the first line of the body that has text, here
  // "body line", behind the notebook's title.
  Note blank = note(nb_, "   ");
  ASSERT_TRUE(
      save_note(*store_, blank.id, {std::nullopt, "\nbody line\nmore", std::nullopt}, true).ok());
  exec("UPDATE explorations SET title = 'Book' WHERE id = ?1", {nb_});
  // The notebook is deleted after its note's id is taken. The note can still be described, under
  // the fallback title of its unnamed notebook, but it is no longer available.
  const std::string lost_nb = notebook();
  const std::string lost_note = first_note(lost_nb);
  ASSERT_TRUE(delete_notebook(*store_, lost_nb).ok());
  // The title is a single space, so the label has to come from the locator.
  exec(
      "INSERT INTO refs(id, context_id, kind, title, locator, created_at, updated_at) "
      "VALUES ('r1', ?1, 'url', ' ', 'https://example.org/x', 1, 1)",
      {ctx_});
  const std::string dead = make_context("Dead");
  exec("UPDATE contexts SET deleted_at = 9 WHERE id = ?1", {dead});
  // Archiving does not make a source unavailable: the thought and the ref in this context are
  // expected with both `archived` and `available` true.
  archive(ctx_);

  // `context` is the id stored with the source and `shown_context` the one the description must
  // give. Where the source exists, no stored id is passed and the context is found from the source
  // itself; for the missing entry the stored id is all there is.
  struct Case {
    std::string type;
    std::string id;
    std::optional<std::string> context;
    std::string label;
    std::optional<std::string> kind;
    bool available;
    std::optional<std::string> notebook;
    std::optional<std::string> shown_context;
  };
  const std::vector<Case> cases = {
      {"entry", thought.id, std::nullopt, std::string(140, 'q') + "\xE2\x80\xA6", "question", true,
       std::nullopt, ctx_},
      {"exploration_note", blank.id, std::nullopt, "Book \xE2\x80\xBA body line", "note", true, nb_,
       std::nullopt},
      {"exploration_note", lost_note, std::nullopt, "Untitled notebook \xE2\x80\xBA ", "note",
       false, lost_nb, std::nullopt},
      {"ref", "r1", std::nullopt, "https://example.org/x", "url", true, std::nullopt, ctx_},
      {"context", dead, std::nullopt, "The context\xE2\x80\x99s own description: Dead", "context",
       false, std::nullopt, dead},
      {"entry", "gone", ctx_, "(gone)", std::nullopt, false, std::nullopt, ctx_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.label);
    // The 4 is the revision the source was taken at. It comes back unchanged as `rev`, while
    // `current_rev` is looked up and is absent when the row is gone.
    auto v = describe_source(db(), c.type, c.id, 4, c.context);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->label, c.label);
    EXPECT_EQ(v->kind, c.kind);
    EXPECT_EQ(v->available, c.available);
    EXPECT_EQ(v->notebook_id, c.notebook);
    EXPECT_EQ(v->context_id, c.shown_context);
    EXPECT_EQ(v->rev, 4);
    EXPECT_EQ(v->current_rev.has_value(), c.label != "(gone)");
    EXPECT_EQ(v->archived, c.shown_context == ctx_);
  }
}

TEST_F(ProvenanceTest, SourceContextsCountTheThoughtsChangedSinceTheyWereTakenIn) {
  const std::string quiet = make_context("Quiet");
  const std::string dead = make_context("Dead");
  Entry busy = add(ctx_, EntryKind::Thought, "v1");
  // Taken after "v1" was added, so the creation of `busy` lies before the mark and the changes
  // below lie after it.
  const int64_t seq = scalar("SELECT MAX(seq) FROM change_log");
  // Three updates of one entry count once. Together with the new fact below, that makes two
  // changed entries, the `changed_since` of 2 in the expected JSON.
  for (const char* body : {"v2", "v3", "v4"}) {
    ASSERT_TRUE(
        update_entry(*store_, busy.id, {body, std::nullopt, std::nullopt, std::nullopt}).ok());
  }
  add(ctx_, EntryKind::Fact, "new");
  struct Row {
    std::string context;
    std::optional<int64_t> synced;
  };
  int i = 0;
  for (const Row& r :
       std::vector<Row>{{ctx_, seq}, {quiet, std::nullopt}, {dead, 0}, {"missing", 0}}) {
    exec("PRAGMA foreign_keys = OFF");
    // A braced list is evaluated from left to right, so the id uses `i` before the increment and
    // the time uses it after: "x0" at 1, up to "x3" at 4. The list is expected back in that order.
    exec(
        "INSERT INTO exploration_contexts(id, exploration_id, context_id, synced_seq, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        {"x" + std::to_string(i), nb_, r.context, store::sql_opt(r.synced), int64_t{++i}});
    exec("PRAGMA foreign_keys = ON");
  }
  exec("UPDATE contexts SET deleted_at = 9 WHERE id = ?1", {dead});

  auto list = list_source_contexts(*store_, nb_);
  ASSERT_TRUE(list.ok()) << list.error().message();
  json::Writer w;
  write_source_contexts(w, list.value());
  // `changed_since` is null for three reasons: Quiet has no synced position, Dead is deleted, and
  // the last context has no row. The latter two are null although their synced position is 0.
  EXPECT_EQ(w.str(),
            R"([{"context_id":")" + ctx_ +
                R"(","title":"Work","archived":false,"deleted":false,"changed_since":2},)"
                R"({"context_id":")" +
                quiet +
                R"(","title":"Quiet","archived":false,"deleted":false,"changed_since":null},)"
                R"({"context_id":")" +
                dead +
                R"(","title":"Dead","archived":false,"deleted":true,"changed_since":null},)"
                R"({"context_id":"missing","title":"","archived":false,"deleted":true,)"
                R"("changed_since":null}])");
  EXPECT_EQ(count_entries_changed_since(db(), {}, 0).value(), 0);
  // A context named twice is counted twice: 2 + 0 + 2 = 4. Callers that want distinct entries must
  // pass distinct ids.
  EXPECT_EQ(count_entries_changed_since(db(), {ctx_, quiet, ctx_}, seq).value(), 4);
}

TEST_F(ProvenanceTest, EachNoteComesFromItsOwnSourcesOnlyWhileUnchanged) {
  const std::string other = make_context("Other");
  const std::string third = make_context("Third");
  // The linked thought brings in `other`, and the note sources below bring in `third`. The
  // generation's own context, ctx_, is not expected in the result.
  ASSERT_TRUE(link_thought(*store_, nb_, add(other, EntryKind::Thought, "t").id).ok());
  generation("g1");
  const std::string own = note(nb_, "own").id;
  const std::string bare = note(nb_, "bare").id;
  const std::string edited = note(nb_, "edited").id;
  source(own, "g1", "entry", "e1", third, 10);
  source(bare, "g1", "context", "c", std::nullopt, 10);
  source(edited, "g1", "entry", "e2", third, 10);
  for (const std::string& n : {own, bare, edited}) mark_generated(n);
  // Saved after mark_generated, so this note no longer matches its hash and falls back to all
  // contexts of the notebook despite its stored source.
  ASSERT_TRUE(save_note(*store_, edited, {std::nullopt, "changed", std::nullopt}, true).ok());

  auto nc = notebook_context_ids(db(), nb_);
  ASSERT_TRUE(nc.ok()) << nc.error().message();
  std::vector<std::string> all = {other, third};
  // The ids are made at run time, so their order is unknown here; the result is expected sorted by
  // id.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(nc->context_ids, all);
  ASSERT_EQ(nc->notes.size(), 4u);
  EXPECT_EQ(nc->notes[0].edited, NoteEdited::NeverGenerated);
  EXPECT_EQ(nc->notes[0].context_ids, all);
  EXPECT_EQ(nc->notes[1].context_ids, std::vector<std::string>{third});
  EXPECT_EQ(nc->notes[1].edited, NoteEdited::Unchanged);
  EXPECT_EQ(nc->notes[2].context_ids, all) << "sources that name no context";
  EXPECT_EQ(nc->notes[3].edited, NoteEdited::Edited);
  EXPECT_EQ(nc->notes[3].context_ids, all);

  const std::string empty = notebook();
  EXPECT_TRUE(notebook_context_ids(db(), empty)->context_ids.empty());
  // Unlike load_note_sources, an unknown id is not reported as "not found" here but as the
  // database's own error.
  EXPECT_EQ(outcome(notebook_context_ids(db(), "nope")), "database error: Query returned no rows");
}

TEST_F(ProvenanceTest, TheTreeIsReadDepthFirstWithoutRecursion) {
  // A chain deeper than any stack of recursive calls would survive in a test thread.
  exec(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 20000) "
      "INSERT INTO exploration_notes(id, exploration_id, parent_id, position, created_at, "
      "updated_at) SELECT 'k' || i, ?1, CASE WHEN i = 1 THEN NULL ELSE 'k' || (i - 1) END, 0, "
      "2000000, 2000000 FROM k",
      {nb_});
  auto notes = load_notebook_notes(db(), nb_);
  ASSERT_TRUE(notes.ok());
  // The notebook's first note and the 20,000 of the chain.
  ASSERT_EQ(notes->size(), 20001u);
  EXPECT_EQ(notes->at(0).id, note_);
  EXPECT_EQ(notes->at(1).id, "k1");
  EXPECT_EQ(notes->at(1).depth, 0);
  EXPECT_EQ(notes->at(2).depth, 1);
  // The chain's end is 19,999 parents away from k1, but the depth given for it is held at
  // kMaxTreeDepth.
  EXPECT_EQ(notes->back().depth, kMaxTreeDepth);
}

}  // namespace
}  // namespace qm::services::testing
