// The index worker's passes on a tiny model: what is embedded, rewritten, swept and counted,
// and how the model is loaded.
#include "knowledge/index_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "knowledge/knowledge_fixture.h"
#include "services/knowledge/chunk_vectors.h"
#include "services/knowledge/index_tables.h"
#include "services/knowledge/knowledge_search.h"

namespace qm::knowledge {
namespace {

using Fixture = testing::KnowledgeFixture<test::VaultTest>;
namespace sk = services::knowledge;

// Runs the index worker's passes one at a time on a tiny model and checks the rows they leave in
// knowledge_chunks, the vectors held in memory and the counts that the app shows. A test writes
// notes, loads the model and calls pass, which embeds stale notes and sweeps those that no longer
// qualify. The store's clock is fixed, so embedded_at tells whether a vector was made again or
// merely kept. Other tests cover loading: damaged files, models that give no numbers, and indexes
// left by an older tokenizer. The last one checks which changes wake the worker.
class IndexWorkerTest : public Fixture {
 protected:
  // A failed pass is recorded as a test failure and gives an empty result, so the test goes on.
  // Tests that expect a failure call run_index_pass themselves.
  PassResult pass() {
    auto r = run_index_pass(*state_);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : PassResult{};
  }
  int64_t rows(const std::string& note_id) {
    return scalar("SELECT COUNT(*) FROM knowledge_chunks WHERE note_id = ?1", {note_id});
  }
  int64_t embedded_at(const std::string& note_id, int64_t ordinal = 0) {
    return scalar("SELECT embedded_at FROM knowledge_chunks WHERE note_id = ?1 AND ordinal = ?2",
                  {note_id, ordinal});
  }
  // Counts for the tiny model's id: total is the notes that belong in the index, indexed those
  // whose rows are up to date.
  sk::IndexCounts counts() {
    store::ReadLock read(*store_);
    auto c = sk::count_indexed_notes(read.conn(), model_.manifest.model_id);
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : sk::IndexCounts{};
  }
  // Each paragraph of 1100 characters becomes one chunk, since two with their blank line would be
  // 2202. The letters start at "a", so long_body(1) has the same first chunk as long_body(3).
  static std::string long_body(int pieces) {
    std::string b;
    for (int i = 0; i < pieces; ++i) b += std::string(1100, 'a' + i) + "\n\n";
    return b;
  }
};

TEST_F(IndexWorkerTest, IndexesStaleNotesWithoutRecordingChanges) {
  load_model();
  const auto nb = notebook("Work");
  const auto a = note(nb, "Plan", "the cat sat on a mat");
  const auto b = note(nb, "", long_body(3));
  note(notebook("Elsewhere", false), "Out", "not in knowledge");
  // Taken after the notes are written, so that any difference later could only come from the pass.
  const int64_t changes_before = scalar("SELECT COUNT(*) FROM change_log");
  EXPECT_EQ(counts().total, 2);
  EXPECT_EQ(counts().indexed, 0);

  auto r = pass();
  EXPECT_EQ(r.notes, 2u);
  EXPECT_EQ(r.stale, 0);
  EXPECT_EQ(rows(a), 1);
  EXPECT_EQ(rows(b), 3);
  // One chunk for the short note and three for the long one. A vector of 8 floats of 4 bytes takes
  // 32 bytes, and 1000 is the time on the fixture's clock.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge_chunks WHERE dims = 8 AND length(vector) = 32 "
                   "AND model_id = 'tiny/bert@0000000' AND embedded_at = 1000"),
            4);
  EXPECT_EQ(text("SELECT value FROM knowledge_index_meta WHERE key = 'chunker'"), "1");
  EXPECT_EQ(text("SELECT value FROM knowledge_index_meta WHERE key = 'model'"),
            "tiny/bert@0000000");
  // Index rows can be made again from the notes, and writing them must leave the change log as it
  // was.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM change_log"), changes_before);
  EXPECT_EQ(counts().indexed, 2);
  EXPECT_EQ(pass().notes, 0u);
}

TEST_F(IndexWorkerTest, RewritesRevisionsAndEmbedsOnlyChangedText) {
  load_model();
  const auto nb = notebook("Work");
  const auto n = note(nb, "Plan", long_body(3));
  pass();
  // From here a vector made anew carries 2000 and a kept one still 1000.
  store_->shared->clock_override = 2'000;

  touch_note(n);  // a new rev, the same text: rewritten without embedding
  EXPECT_EQ(pass().notes, 1u);
  EXPECT_EQ(embedded_at(n), 1000);
  // The last of the three chunks is checked: the new revision has to reach each row of the note,
  // not just the first.
  EXPECT_EQ(scalar("SELECT note_rev FROM knowledge_chunks WHERE note_id = ?1 AND ordinal = 2", {n}),
            2);

  edit_note(n, "Plan", long_body(1));  // shrinks from 3 chunks to 1 in one pass
  pass();
  EXPECT_EQ(rows(n), 1);
  EXPECT_EQ(embedded_at(n), 1000);  // its first chunk's text is the same as before
  // Now the first chunk's text differs, so its hash no longer matches and it is embedded at 2000.
  edit_note(n, "Plan", "shorter");
  pass();
  EXPECT_EQ(embedded_at(n), 2000);

  store_->shared->clock_override = 3'000;
  rename_notebook(nb, "Work 2");  // the title line is in every chunk: all re-embedded
  EXPECT_EQ(pass().notes, 1u);
  EXPECT_EQ(embedded_at(n), 3000);
  EXPECT_EQ(counts().indexed, 1);
}

TEST_F(IndexWorkerTest, SweepsNotesThatNoLongerQualify) {
  load_model();
  const auto out = notebook("Leaving");
  const auto gone = notebook("Deleted");
  const auto a = note(out, "A", "x");
  const auto b = note(gone, "B", "x");
  const auto c = note(notebook("Stays"), "C", "x");
  const auto d = note(notebook("Note deleted"), "D", "x");
  pass();
  // Written straight to the tables, one statement for each way out of the index: the notebook
  // leaves Knowledge, the notebook is deleted, the note is deleted.
  exec("UPDATE explorations SET destination = NULL WHERE id = ?1", {out});
  exec("UPDATE explorations SET deleted_at = 5 WHERE id = ?1", {gone});
  exec("UPDATE exploration_notes SET deleted_at = 5 WHERE id = ?1", {d});
  EXPECT_EQ(pass().notes, 0u);  // nothing stale, the sweep runs all the same
  EXPECT_EQ(rows(a), 0);
  EXPECT_EQ(rows(b), 0);
  EXPECT_EQ(rows(c), 1);
  EXPECT_EQ(rows(d), 0);
}

// The chunks held in memory answer the list by meaning as the table does, through passes,
// edits not yet indexed, shrinking notes, the sweep and the rebuild; the first search loads them.
// The model's load reads the index's vectors into memory, so that the first search by meaning
// does not: rows of one note that do not lie one after another in the table are held together,
// each with its own bytes.
TEST_F(IndexWorkerTest, LoadingTheModelHoldsTheIndexsVectors) {
  const auto nb = notebook("Work");
  const auto a = note(nb, "A", "x");
  const auto b = note(nb, "B", "x");
  // Writes a row past the worker, under a model id that is not the loaded model's. The vectors are
  // held all the same.
  auto row = [&](const std::string& id, int64_t ordinal, std::vector<float> v) {
    exec(
        "INSERT INTO knowledge_chunks (note_id, ordinal, notebook_id, note_rev, notebook_rev, "
        "text_hash, model_id, dims, vector, embedded_at) VALUES (?1, ?2, ?3, 1, 1, '', 'm@1', "
        "2, ?4, 1)",
        {id, ordinal, nb, store::Blob{sk::vector_blob(v)}});
  };
  // The rows go in as a, b, a, so the two of note a are not neighbours in the table.
  row(a, 0, {1.0f, 0.0f});
  row(b, 0, {0.0f, 1.0f});
  row(a, 1, {0.5f, 0.25f});
  load_model();
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> held;
  // A note's vectors lie in one string, and each row names its part by offset and length. With two
  // floats to a vector each part is 8 bytes, so a wrong offset would show up as another chunk's
  // numbers.
  sk::chunk_vectors(*store_)->for_each_note([&](const std::string& id, const sk::NoteChunks& n) {
    for (const sk::ChunkRow& r : n.rows)
      held[id].emplace_back(r.ordinal, n.vectors.substr(r.at, r.bytes));
  });
  using Rows = std::vector<std::pair<int64_t, std::string>>;
  EXPECT_EQ(held[a],
            (Rows{{0, sk::vector_blob({1.0f, 0.0f})}, {1, sk::vector_blob({0.5f, 0.25f})}}));
  EXPECT_EQ(held[b], (Rows{{0, sk::vector_blob({0.0f, 1.0f})}}));
}

// Vectors that are not numbers, stored by an older version, are dropped when the model loads:
// the note is indexed again and what is held holds only numbers.
TEST_F(IndexWorkerTest, VectorsThatAreNotNumbersStoredBeforeAreIndexedAgain) {
  const auto nb = notebook("Work");
  const auto bad = note(nb, "A", "the cat sat");
  const auto good = note(nb, "B", "on a mat");
  // Takes the revisions from the note and its notebook, so that the row counts as up to date. With
  // made-up revisions the next pass would take both notes anyway and prove nothing.
  auto row = [&](const std::string& id, std::vector<float> v) {
    exec(
        "INSERT INTO knowledge_chunks (note_id, ordinal, notebook_id, note_rev, notebook_rev, "
        "text_hash, model_id, dims, vector, embedded_at) SELECT ?1, 0, ?2, n.rev, x.rev, '', ?3, "
        "8, ?4, 1 FROM exploration_notes n JOIN explorations x ON x.id = n.exploration_id "
        "WHERE n.id = ?1",
        {id, nb, model_.manifest.model_id, store::Blob{sk::vector_blob(v)}});
  };
  std::vector<float> v(8, 0.0f);
  v[0] = 1.0f;
  row(good, v);
  // One infinite value among the eight is enough to reject the whole vector.
  v[5] = std::numeric_limits<float>::infinity();
  row(bad, v);
  // Both count as indexed before the load, so the counts alone do not show the bad vector.
  EXPECT_EQ(counts().indexed, 2);

  ::testing::internal::CaptureStderr();
  load_model();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quillmere] search index: 1 note had vectors that are not numbers: it is indexed "
            "again\n");
  EXPECT_EQ(rows(bad), 0);
  EXPECT_EQ(rows(good), 1);
  EXPECT_EQ(sk::chunk_vectors(*store_)->notes_not_numbers(), std::vector<std::string>{});
  // The good note keeps its row, so the pass has just the one whose row was dropped.
  EXPECT_EQ(pass().notes, 1u);
  EXPECT_EQ(rows(bad), 1);
  EXPECT_EQ(counts().indexed, 2);
}

TEST_F(IndexWorkerTest, HeldChunksAnswerAsTheTableThroughEveryWrite) {
  load_model();
  sk::ChunkVectors* held = sk::chunk_vectors(*store_);
  ASSERT_NE(held, nullptr);
  const auto embedder = current_embedder(*store_);
  std::vector<sk::QueryEmbedding> queries;
  // A fixed seed, so a mismatch comes back on the next run.
  std::mt19937 rng(5);
  std::normal_distribution<float> g;
  // Three minimum scores from loose to strict, so that lists cut off by the score are compared as
  // well as full ones.
  for (float min_score : {-1.0f, 0.2f, 0.5f}) {
    std::vector<float> v(embedder->dims());
    float n = 0;
    for (float& x : v) {
      x = g(rng);
      n += x * x;
    }
    // Brings the random vector to length 1, n being the sum of its squares.
    for (float& x : v) x /= std::sqrt(n);
    queries.push_back({embedder->model_id(), v, min_score});
  }
  const sk::VisibilityFilter all = [](const std::string&, const std::optional<std::string>&) {
    return true;
  };
  // Hits become strings so that a mismatch prints readably. std::to_string keeps six decimals, so
  // smaller differences in the score do not count.
  auto describe = [](const std::vector<sk::RankedHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits)
      out.push_back(h.note_id.value_or("") + " " + h.notebook_id + " " +
                    std::to_string(h.chunk_ordinal.value_or(-1)) + " " + std::to_string(h.score));
    return out;
  };
  // Asks each query twice, once from the table and once from memory, and expects the same hits in
  // the same order. It then compares the number of rows held with the table's, which also finds
  // leftovers that no query returns.
  auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const auto& q : queries) {
      // One lock around both searches, so that they see the same state of the vault.
      store::ReadLock read(*store_);
      // The empty text leaves the keyword search nothing to find, so the ranking rests on the
      // vectors.
      auto from_table = sk::find_knowledge_hits(read.conn(), "", &q, 50, all);
      auto from_memory = sk::find_knowledge_hits(read.conn(), "", &q, 50, all, held);
      ASSERT_TRUE(from_table.ok() && from_memory.ok());
      EXPECT_EQ(describe(*from_memory), describe(*from_table));
    }
    int64_t rows = 0;
    held->for_each_note(
        [&](const std::string&, const sk::NoteChunks& c) { rows += c.rows.size(); });
    EXPECT_EQ(rows, scalar("SELECT COUNT(*) FROM knowledge_chunks"));
  };
  const auto work = notebook("Work");
  const auto home = notebook("Home");
  const auto a = note(work, "Plan", long_body(3));
  const auto b = note(work, "Idea", "a short one");
  const auto c = note(home, "List", long_body(2));
  const auto d = note(home, "Other", "another");
  pass();
  same("first pass");
  edit_note(b, "Idea", "rewritten");
  // The rows of the edited note are now behind its revision, and both sides have to treat them
  // alike before any pass has run.
  same("edited, not yet indexed");
  pass();
  same("indexed again");
  edit_note(a, "Plan", long_body(1));
  pass();
  same("shrunk from three chunks to one");
  exec("UPDATE explorations SET destination = NULL WHERE id = ?1", {home});
  // The rows of this notebook are still stored and held here; its notes have to be judged by the
  // notebook's present state.
  same("out of Knowledge, not yet swept");
  pass();
  same("swept");
  // Nothing is left of the three chunks that the two notes had.
  EXPECT_EQ(rows(c) + rows(d), 0);
  rename_notebook(work, "Work 2");
  pass();
  same("renamed");
  ASSERT_TRUE(
      store::write_tx(*store_, [&](store::Tx& tx) { return sk::clear_index(tx, held); }).ok());
  // clear_index was given the held chunks as well, so memory is emptied together with the table.
  // Without that the row counts would differ here.
  same("rebuilt");
  pass();
  same("indexed after the rebuild");
}

// An index made before the tokenizer dropped every format character and stripped every
// nonspacing mark: the notes whose text now gives other ids are embedded again once; the others
// keep their vectors.
TEST_F(IndexWorkerTest, VectorsOfAnOlderTokenizerAreMadeAgainOnceForTheTextsItChanges) {
  load_model();
  sk::ChunkVectors* held = sk::chunk_vectors(*store_);
  const auto work = notebook("Work");
  const auto plain = note(work, "Plan", "the cat sat on a mat");
  // Accents and a hyphen gave the same ids before, so this note has to keep its vector.
  const auto accents = note(work, "Café", "CAFÉ e-mail");
  // A soft hyphen is a format character, which the tokenizer now drops.
  const auto soft_hyphen = note(work, "Pasted", "infor\u00ADmation from a page");
  // The voiced kana in the title splits into a letter and a nonspacing mark. The title line is in
  // each chunk, so both chunks of this note are affected.
  const auto kana = note(work, "です", long_body(2));
  // The format characters are in the notebook's title here and reach the note through its title
  // line alone.
  const auto titled = note(notebook("\u2066Isolated\u2069"), "Plan", "x");
  pass();
  EXPECT_EQ(text("SELECT value FROM knowledge_index_meta WHERE key = 'tokenizer'"), "2");
  auto refreshed = refresh_retokenized_notes(*state_);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  EXPECT_EQ(*refreshed, 0u);  // made by this tokenizer

  // Without the key the index counts as made by an older tokenizer, although its vectors are in
  // fact current.
  exec("DELETE FROM knowledge_index_meta WHERE key = 'tokenizer'");  // an index of before
  store_->shared->clock_override = 2'000;
  {
    // The held chunks are read from the table again; load needs a connection under a read lock.
    store::ReadLock read(*store_);
    ASSERT_TRUE(held->load(read.conn()).ok());
  }
  refreshed = refresh_retokenized_notes(*state_);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().message();
  // The notes with the soft hyphen, the kana and the isolated notebook title.
  EXPECT_EQ(*refreshed, 3u);
  EXPECT_EQ(rows(soft_hyphen) + rows(kana) + rows(titled), 0);
  int64_t held_rows = 0;
  held->for_each_note(
      [&](const std::string&, const sk::NoteChunks& c) { held_rows += c.rows.size(); });
  // One chunk each for the plain and the accented note.
  EXPECT_EQ(held_rows, 2);  // what is searched drops them at once too
  EXPECT_EQ(counts().indexed, 2);
  EXPECT_EQ(text("SELECT value FROM knowledge_index_meta WHERE key = 'tokenizer'"), "2");

  EXPECT_EQ(pass().notes, 3u);
  // Made again at the new time, while the two checks below find the old 1000 on the notes that
  // were left alone.
  for (const auto& n : {soft_hyphen, kana, titled}) EXPECT_EQ(embedded_at(n), 2000);
  EXPECT_EQ(rows(kana), 2);
  EXPECT_EQ(embedded_at(plain), 1000);
  EXPECT_EQ(embedded_at(accents), 1000);
  // Every note is back, so the refresh cost no note its place in the index.
  EXPECT_EQ(counts().indexed, 5);
  refreshed = refresh_retokenized_notes(*state_);
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(*refreshed, 0u);  // once only
  EXPECT_EQ(pass().notes, 0u);

  // A rebuild empties the meta rows with the index: nothing is left to take back.
  ASSERT_TRUE(
      store::write_tx(*store_, [&](store::Tx& tx) { return sk::clear_index(tx, held); }).ok());
  refreshed = refresh_retokenized_notes(*state_);
  ASSERT_TRUE(refreshed.ok());
  EXPECT_EQ(*refreshed, 0u);
  // The key is written even when there were no rows to look at, so the vectors made next are not
  // taken for old ones.
  EXPECT_EQ(text("SELECT value FROM knowledge_index_meta WHERE key = 'tokenizer'"), "2");
}

TEST_F(IndexWorkerTest, NotesOfOnlyWhiteSpaceAreLeftOutSoThePassesSettle) {
  load_model();
  const auto nb = notebook("Work");
  note(nb, "\n", "\n\n\t");  // passes SQLite's trim of spaces but has no text
  // The title is an ideographic space, which SQLite's trim also leaves in place.
  note(nb, "\u3000", " ");
  const auto real = note(nb, "Plan", "x");
  // The two blank notes must not be in the total, or it could never be reached and notes would
  // look pending for good.
  EXPECT_EQ(counts().total, 1);
  auto r = pass();
  EXPECT_EQ(r.notes, 1u);
  // A blank note still counted as stale would keep the worker coming back for it.
  EXPECT_EQ(r.stale, 0);
  EXPECT_EQ(rows(real), 1);
}

TEST_F(IndexWorkerTest, FortyStaleNotesTakePassesOfSixteen) {
  load_model();
  const auto nb = notebook("Work");
  for (int i = 0; i < 40; ++i) note(nb, "N" + std::to_string(i), "x", i);
  std::vector<std::pair<size_t, int64_t>> passes;
  for (int i = 0; i < 4; ++i) {
    auto r = pass();
    passes.emplace_back(r.notes, r.stale);
  }
  // Each pair is notes done and notes still stale: 40 less 16 leaves 24, then 8, and the third
  // pass takes the last 8. The fourth finds nothing.
  EXPECT_EQ(passes, (std::vector<std::pair<size_t, int64_t>>{{16, 24}, {16, 8}, {8, 0}, {0, 0}}));
}

TEST_F(IndexWorkerTest, AClosingVaultWritesNothing) {
  load_model();
  note(notebook("Work"), "Plan", "x");
  // Set after the note is written, since a closing vault refuses new writes.
  store_->shared->closing = true;
  auto r = run_index_pass(*state_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid input: Quillmere is closing and is not saving anything new");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge_chunks"), 0);
  store_->shared->closing = false;
}

TEST_F(IndexWorkerTest, AFailedLoadIsRetriedOnlyWhenTheFilesChange) {
  std::string damaged = model_.model_bytes;
  // A safetensors file starts with 8 bytes of header length, so byte 8 is the "{" that opens the
  // JSON header. Changing it spoils the header but keeps the file's size, so the file still passes
  // as complete.
  damaged[8] = '[';
  embed::tiny::write_file(model_.folder / "model.safetensors", damaged);
  EXPECT_FALSE(ensure_model_loaded(*state_));
  {
    std::lock_guard lock(state_->status_mutex);
    EXPECT_EQ(state_->status, ModelStatus::Failed);
    EXPECT_EQ(state_->error, "the model file header is not valid");
    EXPECT_TRUE(state_->load_failed);
    // A mark: a second attempt to load would write its own message over this text.
    state_->error = "left alone";
  }
  EXPECT_FALSE(ensure_model_loaded(*state_));
  EXPECT_EQ(state_->error, "left alone");  // the same files were not loaded again

  // The good file is as long as the damaged one, so its size alone does not show the change.
  embed::tiny::write_file(model_.folder / "model.safetensors", model_.model_bytes);
  EXPECT_TRUE(ensure_model_loaded(*state_));
  std::lock_guard lock(state_->status_mutex);
  EXPECT_EQ(state_->status, ModelStatus::Ready);
  EXPECT_FALSE(state_->error);
  // Cleared by the good load, so that a later download goes by file sizes again.
  EXPECT_FALSE(state_->load_failed);
}

// Weights that are each finite, at the files' right sizes, but overflow once multiplied: the
// model would give NaN for every text. It fails to load, so nothing is ever embedded with it.
TEST_F(IndexWorkerTest, AModelWhoseOutputIsNotNumbersFailsToLoad) {
  auto tensors = model_.tensors;
  // 1e30 fits in a float, whose largest value is about 3.4e38, but the product of two such
  // weights, 1e60, does not and becomes infinite.
  for (auto& [name, t] : tensors) std::fill(t.values.begin(), t.values.end(), 1e30f);
  const std::string overflowing = embed::tiny::safetensors_bytes(tensors);
  // The same size as the good file, so the load gets past the size check and fails on the output.
  ASSERT_EQ(overflowing.size(), model_.model_bytes.size());
  embed::tiny::write_file(model_.folder / "model.safetensors", overflowing);
  note(notebook("Work"), "Plan", "the cat sat on a mat");

  EXPECT_FALSE(ensure_model_loaded(*state_));
  {
    std::lock_guard lock(state_->status_mutex);
    EXPECT_EQ(state_->status, ModelStatus::Failed);
    EXPECT_EQ(state_->error, "the model's files give values that are not numbers");
  }
  EXPECT_FALSE(current_embedder(*store_));
  // Without an embedder a pass is not an error; it just takes no notes, and the note waits for a
  // model that works.
  EXPECT_EQ(pass().notes, 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge_chunks"), 0);
}

// A text the model gives no numbers for fails that note alone, reported on the index's line; the
// note is not taken again, and the passes settle, until it changes.
TEST_F(IndexWorkerTest, ANoteTheModelCannotEncodeFailsAloneUntilItChanges) {
  // Put in place directly, without loading files: an embedder of 8 dimensions that fails on texts
  // with the given word.
  put_embedder(*store_,
               std::make_shared<testing::PoisonedEmbedder>(model_.manifest.model_id, 8, "poison"));
  const auto nb = notebook("Work");
  const auto good = note(nb, "Plan", "the cat sat", 3);
  const auto bad = note(nb, "Plan", "a poison text", 2);
  const auto also_good = note(nb, "Plan", "on a mat", 1);

  ::testing::internal::CaptureStderr();
  auto r = pass();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[quillmere] search index: " + bad +
                ": the search model gave values that are not numbers for it\n");
  // The failed note is in neither number: it was not written, and it is not stale either, or the
  // worker would try it again without end.
  EXPECT_EQ(r.notes, 2u);
  EXPECT_EQ(r.stale, 0);
  EXPECT_EQ(rows(good), 1);
  // No row at all is left for the note, so nothing that is not a number gets into the index.
  EXPECT_EQ(rows(bad), 0);
  EXPECT_EQ(rows(also_good), 1);
  EXPECT_EQ(counts().indexed, 2);

  ::testing::internal::CaptureStderr();
  // The failure is remembered for the note as it stands, so the second pass is idle and prints
  // nothing.
  EXPECT_EQ(pass().notes, 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // The edit gives the note a new revision, which makes it stale again, and the new text can be
  // encoded.
  edit_note(bad, "Plan", "a mended text");
  r = pass();
  EXPECT_EQ(r.notes, 1u);
  EXPECT_EQ(rows(bad), 1);
  EXPECT_EQ(counts().indexed, 3);
}

TEST_F(IndexWorkerTest, IncompleteFilesAreNotLoaded) {
  // A file that is not there means Missing, which a download can put right, and not Failed as for
  // files that are there but damaged.
  std::filesystem::remove(model_.folder / "vocab.txt");
  EXPECT_FALSE(ensure_model_loaded(*state_));
  std::lock_guard lock(state_->status_mutex);
  EXPECT_EQ(state_->status, ModelStatus::Missing);
}

TEST(KnowledgeWakeListener, OnlyNotebooksAndNotesWake) {
  struct Case {
    std::vector<store::ChangeEntity> entities;
    bool wakes;
  };
  using E = store::ChangeEntity;
  // One note or notebook among other changes is enough to wake the worker, and an empty batch does
  // nothing.
  const Case cases[] = {
      {{E::Context, E::Entry, E::Link, E::ExplorationLink, E::Generation}, false},
      {{E::Entry, E::ExplorationNote}, true},
      {{E::Exploration}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    // A new state for each case, so that a wake from the case before cannot carry over.
    KnowledgeState s;
    store::ChangeBatch batch;
    for (E e : c.entities) {
      store::ChangeEvent ev;
      ev.entity = e;
      batch.events.push_back(ev);
    }
    knowledge_wake_listener(s, batch);
    EXPECT_EQ(s.wake, c.wakes);
  }
}

}  // namespace
}  // namespace qm::knowledge
