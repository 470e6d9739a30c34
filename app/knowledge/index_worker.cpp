/*
 * Keeps the search index in step with the notes from one background thread. Each round waits for a
 * wake or a timeout, makes sure the model is loaded, drops rows made under another tokenization,
 * and then runs passes until one indexes nothing or no stale notes remain. A pass reads notes
 * under a read lock, embeds their changed chunks with no lock held, and writes the results in one
 * transaction. A change listener on the store only wakes the thread; the two meet in the shared
 * KnowledgeState.
 */
#include "knowledge/index_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "embed/tokenizer.h"
#include "services/knowledge/chunk_vectors.h"
#include "services/knowledge/index_tables.h"
#include "services/knowledge/knowledge_search.h"

namespace qm::knowledge {

namespace {

namespace sk = services::knowledge;

// The longest sleep without a wake, and so also the longest wait before a round that ended in a
// failure is tried again.
constexpr auto kIdleWait = std::chrono::seconds(4);
constexpr auto kBetweenPasses = std::chrono::milliseconds(40);
constexpr const char* kWrongSize = "the search model returned vectors of the wrong size";
constexpr const char* kNotNumbers = "the search model gave values that are not numbers for it";

// The worker's writes are recorded as the index's, not the user's.
store::Store worker_store(const store::Store& s) {
  store::Store w = s;
  w.actor = store::Actor{"knowledge-index", store::ActorKind::Integration};
  return w;
}

CoreStatus write_tokenizer_version(store::Tx& tx) {
  QM_TRY(tx.conn.execute(
      "INSERT OR REPLACE INTO knowledge_index_meta (key, value) VALUES ('tokenizer', ?1)",
      {std::string(embed::kTokenizerVersion)}));
  return {};
}

// Whether a stale note is one the model could not encode, unchanged since.
bool unencodable_still(const KnowledgeState& state, const sk::StaleNote& n) {
  // Both revisions have to match, so an edit to either the note or its notebook gives the note
  // another try. With {5, 2} remembered, a note now at revision 6 is no longer skipped.
  auto it = state.unencodable.find(n.note_id);
  return it != state.unencodable.end() && it->second.first == n.note_rev &&
         it->second.second == n.notebook_rev;
}

// The index's vectors are read into memory with the model, on this thread, before the model is
// put where searches find it: no search by meaning can come before, and the first one then
// scans what is held instead of reading the whole table first. A failure is left to that search,
// which reads the table itself.
//
// Vectors that are not numbers, which older versions stored, are then dropped with the rest of
// their notes' rows, so that the passes make those notes again.
void hold_chunk_vectors(KnowledgeState& state) {
  sk::ChunkVectors* vectors = sk::chunk_vectors(*state.store);
  if (!vectors) return;
  // The lambda gives QM_TRY something to return from, so that every failure ends in the one
  // message below and the model is still put in place.
  CoreStatus st = [&]() -> CoreStatus {
    {
      // The block ends the read lock before the write transaction further down begins.
      store::ReadLock read(*state.store);
      QM_TRY(vectors->load(read.conn()));
    }
    std::vector<std::string> notes = vectors->notes_not_numbers();
    if (notes.empty()) return {};
    store::Store writer = worker_store(*state.store);
    QM_TRY(store::write_tx(writer, [&](store::Tx& tx) -> CoreStatus {
      for (const std::string& id : notes)
        QM_TRY(tx.conn.execute("DELETE FROM knowledge_chunks WHERE note_id = ?1", {id}));
      return vectors->update_after_commit(tx, notes);
    }));
    std::fprintf(stderr, "[quillmere] search index: %zu %s vectors that are not numbers: %s\n",
                 notes.size(), notes.size() == 1 ? "note had" : "notes had",
                 notes.size() == 1 ? "it is indexed again" : "they are indexed again");
    return {};
  }();
  if (!st.ok())
    std::fprintf(stderr, "[quillmere] search index: %s\n", st.error().message().c_str());
}

// What a pass takes out of the database for one note, so that the embedding can run after the read
// lock is gone.
struct WorkItem {
  sk::StaleNote note;
  std::map<int64_t, std::string> hashes;
  std::vector<sk::Chunk> chunks;
};

}  // namespace

// One matching event is enough: a wake names no note, and the passes find the stale ones
// themselves, so the rest of the batch need not be looked at.
void knowledge_wake_listener(KnowledgeState& state, const store::ChangeBatch& batch) {
  for (const store::ChangeEvent& e : batch.events) {
    if (e.entity == store::ChangeEntity::Exploration ||
        e.entity == store::ChangeEntity::ExplorationNote) {
      wake_knowledge_indexer(state);
      return;
    }
  }
}

// True when an embedder is in place, whether it was there already or was loaded now. Incomplete
// files give false without touching the status, while a failed load is recorded with the signature
// of its files. The status mutex is not held during the load itself, so readers of the status are
// not kept waiting by it.
bool ensure_model_loaded(KnowledgeState& state) {
  if (current_embedder(*state.store)) return true;
  if (!embed::model_files_complete(state.model_folder, *state.manifest)) return false;
  // Taken before loading: if the files change while they are read, a failure is remembered against
  // the old signature and the new files still get their try.
  const FilesSignature sig = model_files_signature(state.model_folder, *state.manifest);
  {
    std::lock_guard lock(state.status_mutex);
    // The same files failed before: loading them again would fail the same way.
    if (state.load_failed && state.failed_files == sig) return false;
  }
  auto loaded = embed::load_embedder(state.model_folder, *state.manifest);
  if (loaded.ok()) hold_chunk_vectors(state);
  std::lock_guard lock(state.status_mutex);
  if (!loaded.ok()) {
    state.status = ModelStatus::Failed;
    state.error = std::move(loaded).error();
    state.load_failed = true;
    state.failed_files = sig;
    return false;
  }
  // The embedder goes in before the status turns Ready, under the same lock, so whoever reads
  // Ready under that mutex comes after it.
  put_embedder(*state.store, std::move(loaded).value());
  state.status = ModelStatus::Ready;
  state.error.reset();
  state.load_failed = false;
  return true;
}

// Returns how many notes lost their rows, zero when the recorded tokenizer version is already the
// current one. The deletions and the new version are written in one transaction: if it fails, the
// old version stays on record and the next round does the whole check again.
CoreResult<size_t> refresh_retokenized_notes(KnowledgeState& state) {
  std::vector<std::string> notes;
  {
    store::ReadLock read(*state.store);
    QM_TRY_ASSIGN(bool current,
                  store::query_exists(read.conn(),
                                      "SELECT EXISTS (SELECT 1 FROM knowledge_index_meta"
                                      " WHERE key = 'tokenizer' AND value = ?1)",
                                      {std::string(embed::kTokenizerVersion)}));
    if (current) return size_t{0};
    // Every note with vectors, whatever its state: a stale one is made again anyway, but a
    // current one would otherwise keep vectors of the old tokenization.
    QM_TRY_ASSIGN(store::Statement st,
                  read.conn().prepare(
                      "SELECT n.id, x.title, n.title, n.body FROM exploration_notes n"
                      " JOIN explorations x ON x.id = n.exploration_id"
                      " WHERE EXISTS (SELECT 1 FROM knowledge_chunks k WHERE k.note_id = n.id)"));
    for (;;) {
      QM_TRY_ASSIGN(bool more, st.step());
      if (!more) break;
      bool otherwise = false;
      // Columns 1 to 3 are the notebook title, note title and body, the same three texts that
      // chunk_note is given. One that tokenizes differently is enough to drop the note.
      for (int col = 1; col <= 3 && !otherwise; ++col) {
        QM_TRY_ASSIGN(std::string text, st.text(col));
        otherwise = embed::tokenized_otherwise_by_version_1(text);
      }
      if (!otherwise) continue;
      QM_TRY_ASSIGN(std::string id, st.text(0));
      notes.push_back(std::move(id));
    }
  }
  store::Store writer = worker_store(*state.store);
  sk::ChunkVectors* vectors = sk::chunk_vectors(*state.store);
  // Runs even when no note is affected, because the version has to be recorded for the next call
  // to stop at its first query.
  QM_TRY(store::write_tx(writer, [&](store::Tx& tx) -> CoreStatus {
    // Without its rows a note is stale, and the passes embed all its chunks again.
    for (const std::string& id : notes)
      QM_TRY(tx.conn.execute("DELETE FROM knowledge_chunks WHERE note_id = ?1", {id}));
    QM_TRY(write_tokenizer_version(tx));
    if (vectors && !notes.empty()) QM_TRY(vectors->update_after_commit(tx, notes));
    return {};
  }));
  return notes.size();
}

// Indexes up to kNotesPerPass stale notes and reports how many were written and how many are still
// stale. An error returned before the transaction leaves the database untouched, including for
// notes of this pass that were already embedded.
CoreResult<PassResult> run_index_pass(KnowledgeState& state) {
  std::shared_ptr<const embed::Embedder> embedder = current_embedder(*state.store);
  if (!embedder) return PassResult{};
  const std::string model_id = embedder->model_id();

  std::vector<WorkItem> items;
  {
    store::ReadLock read(*state.store);
    // The limit grows by the number of notes set aside as unencodable. With two of them, the query
    // asks for two more than a pass takes, so even if both come first they cannot crowd out notes
    // that can be indexed.
    QM_TRY_ASSIGN(std::vector<sk::StaleNote> stale,
                  sk::select_stale_notes(read.conn(), model_id,
                                         sk::kNotesPerPass + state.unencodable.size()));
    for (sk::StaleNote& n : stale) {
      if (items.size() == sk::kNotesPerPass) break;
      if (unencodable_still(state, n)) continue;
      WorkItem item;
      QM_TRY_ASSIGN(item.hashes, sk::stored_hashes(read.conn(), n.note_id, model_id));
      item.chunks = sk::chunk_note(n.notebook_title, n.note_title, n.body);
      // The note is moved last, since the two steps above still read its id and texts.
      item.note = std::move(n);
      items.push_back(std::move(item));
    }
  }

  const size_t dims = embedder->dims();
  std::vector<sk::IndexedNote> notes;
  for (WorkItem& item : items) {
    sk::IndexedNote out;
    out.note_id = item.note.note_id;
    out.notebook_id = item.note.notebook_id;
    out.note_rev = item.note.note_rev;
    out.notebook_rev = item.note.notebook_rev;
    // One slot per chunk, filled only where a new vector is made. If only chunk 1 of three needs
    // embedding, ordinals is {1}, a single text goes to the model, and its vector lands in slot 1
    // while slots 0 and 2 stay empty.
    out.vectors.resize(item.chunks.size());
    std::vector<size_t> ordinals;
    std::vector<std::string> texts;
    for (size_t i = 0; i < item.chunks.size(); ++i) {
      if (!sk::chunk_needs_embedding(item.hashes, item.chunks, i)) continue;
      ordinals.push_back(i);
      texts.push_back(item.chunks[i].text);
    }
    if (!texts.empty()) {
      auto vectors = embedder->embed_passages(texts);
      if (!vectors.ok()) return fail(CoreError::invalid(std::move(vectors).error()));
      if (vectors->size() != texts.size()) return fail(CoreError::invalid(kWrongSize));
      bool numbers = true;
      for (size_t j = 0; j < ordinals.size(); ++j) {
        // A wrong count or size fails the whole pass, unlike values that are not numbers, which
        // set aside just the one note.
        if ((*vectors)[j].size() != dims) return fail(CoreError::invalid(kWrongSize));
        numbers = numbers && embed::finite_vector((*vectors)[j]);
        out.vectors[ordinals[j]] = std::move((*vectors)[j]);
      }
      if (!numbers) {
        // Only this note fails: it keeps whatever it had stored and the pass goes on.
        std::fprintf(stderr, "[quillmere] search index: %s: %s\n", out.note_id.c_str(),
                     kNotNumbers);
        state.unencodable[out.note_id] = {out.note_rev, out.notebook_rev};
        continue;
      }
    }
    // A note that failed at an earlier revision has now succeeded. Left in the map, it would still
    // widen the query's limit and be subtracted from the stale count below.
    state.unencodable.erase(out.note_id);
    out.chunks = std::move(item.chunks);
    notes.push_back(std::move(out));
  }

  store::Store writer = worker_store(*state.store);
  sk::ChunkVectors* vectors = sk::chunk_vectors(*state.store);
  QM_TRY(store::write_tx(writer, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY(sk::write_index_pass(tx, notes, model_id, dims, vectors));
    return write_tokenizer_version(tx);
  }));

  PassResult result;
  result.notes = notes.size();
  store::ReadLock read(*state.store);
  QM_TRY_ASSIGN(sk::IndexCounts counts, sk::count_indexed_notes(read.conn(), model_id));
  // Notes that cannot be encoded are not counted as work left: with 10 notes, 7 indexed and 1 set
  // aside, 2 are stale. Counting them would keep the caller making passes for notes that each pass
  // skips.
  result.stale = counts.total - counts.indexed - static_cast<int64_t>(state.unencodable.size());
  return result;
}

void run_knowledge_indexer(std::shared_ptr<KnowledgeState> state) {
  for (;;) {
    {
      std::unique_lock lock(state->wake_mutex);
      // A wake that arrived while the last round was working has left the flag set, so the wait is
      // skipped and the change is not missed. Waking early for no reason costs just one more
      // round.
      if (!state->wake) state->wake_cv.wait_for(lock, kIdleWait);
      state->wake = false;
    }
    {
      std::lock_guard lock(state->status_mutex);
      if (state->status == ModelStatus::Downloading) continue;
    }
    if (!ensure_model_loaded(*state)) continue;
    // Has to come before the passes: the notes whose rows it deletes become stale, and the passes
    // below then pick them up.
    if (auto r = refresh_retokenized_notes(*state); !r.ok()) {
      std::fprintf(stderr, "[quillmere] search index: %s\n", r.error().message().c_str());
      continue;
    }
    for (;;) {
      auto pass = run_index_pass(*state);
      if (!pass.ok()) {
        std::fprintf(stderr, "[quillmere] search index: %s\n", pass.error().message().c_str());
        break;
      }
      // A pass that wrote nothing ends the round even if stale notes remain, since repeating it at
      // once could spin without progress.
      if (pass->notes == 0 || pass->stale <= 0) break;
      std::this_thread::sleep_for(kBetweenPasses);
    }
  }
}

std::filesystem::path model_folder_for(const std::filesystem::path& data_folder) {
  const char* dir = std::getenv("QM_EMBED_MODEL_DIR");
  // An empty variable counts as unset.
  if (dir && *dir) return dir;
  return data_folder / "models" / "bge-small-en-v1.5";
}

std::shared_ptr<KnowledgeState> start_knowledge(std::shared_ptr<store::Store> store,
                                                const std::filesystem::path& data_folder) {
  auto state = std::make_shared<KnowledgeState>();
  state->model_folder = model_folder_for(data_folder);
  state->store = std::move(store);
  // The listener is kept with the store, and the state owns the store. A shared pointer here would
  // close a ring of owners.
  std::weak_ptr<KnowledgeState> weak = state;
  store::subscribe_changes(*state->store->shared, [weak](const store::ChangeBatch& batch) {
    if (auto s = weak.lock()) knowledge_wake_listener(*s, batch);
  });
  // Started last, because the thread reads the folder and the store without a lock. It holds its
  // own reference to the state, and its loop has no exit, so the state outlives whatever the
  // caller does with the returned pointer.
  std::thread([state] { run_knowledge_indexer(state); }).detach();
  return state;
}

}  // namespace qm::knowledge
