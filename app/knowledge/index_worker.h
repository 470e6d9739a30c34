#pragma once
// The background thread that keeps the semantic index in step with the notebooks filed in
// Knowledge, and the change listener that wakes it.
#include <filesystem>
#include <memory>

#include "base/core_error.h"
#include "knowledge/knowledge_state.h"
#include "store/changes.h"

namespace qm::knowledge {

// Wakes the worker when a batch touches a notebook or a note; other changes never do.
void knowledge_wake_listener(KnowledgeState& state, const store::ChangeBatch& batch);

// One turn's model step: loads the model when its files are complete and no model is loaded
// (a failed load is tried again only once the files have changed). True when a model is loaded.
bool ensure_model_loaded(KnowledgeState& state);

// Once per index: when its vectors were made by an older tokenizer, deletes the rows of every
// note whose text that tokenizer gave other ids, so that the passes embed those notes again,
// and records the current version. Answers how many notes it took back (none when the version
// was current).
CoreResult<size_t> refresh_retokenized_notes(KnowledgeState& state);

struct PassResult {
  size_t notes = 0;   // notes taken
  int64_t stale = 0;  // qualifying notes not up to date after the pass
};
// One index pass: at most 16 stale notes chunked, their changed chunks embedded with no lock
// held, then one short write that also sweeps rows of notes that no longer qualify.
CoreResult<PassResult> run_index_pass(KnowledgeState& state);

// The thread body; never returns.
[[noreturn]] void run_knowledge_indexer(std::shared_ptr<KnowledgeState> state);

// The folder the model lives in: QM_EMBED_MODEL_DIR when set and not empty, else
// <data folder>/models/bge-small-en-v1.5.
std::filesystem::path model_folder_for(const std::filesystem::path& data_folder);

// Makes the state, registers the wake listener and starts the worker thread.
std::shared_ptr<KnowledgeState> start_knowledge(std::shared_ptr<store::Store> store,
                                                const std::filesystem::path& data_folder);

}  // namespace qm::knowledge
