#pragma once
// The one record through which the index worker, the model download and the knowledge commands
// meet: the model folder, the model's status, the download's progress and the worker's wake flag.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "embed/embedder.h"
#include "embed/model_files.h"
#include "store/store.h"

namespace qm::knowledge {

enum class ModelStatus : uint8_t { Missing = 0, Downloading = 1, Ready = 2, Failed = 3 };

// Size and modification time of each model file: a failed load is tried again only when this
// changes, not on every turn of the worker.
using FilesSignature = std::string;

struct KnowledgeState {
  std::filesystem::path model_folder;
  std::shared_ptr<store::Store> store;
  // The model's files, sizes, digests and shape. The program uses the shipped model only.
  const embed::ModelManifest* manifest = &embed::shipped_model_manifest();

  std::mutex status_mutex;  // taken before the store's model slot lock, never the other way
  ModelStatus status = ModelStatus::Missing;
  std::optional<std::string> error;
  // Set by the worker when the files were complete but did not load, with their signature then.
  // The next download then checks the present files' digests instead of trusting their sizes.
  bool load_failed = false;
  FilesSignature failed_files;

  std::atomic<uint64_t> downloaded{0};

  // The worker's own (only index passes touch it): the notes whose text the model could not
  // encode into numbers, with the note's and its notebook's revisions then. They are left out
  // of the passes until either changes, so that they neither hold up the other notes nor make
  // passes follow one another without end.
  std::map<std::string, std::pair<int64_t, int64_t>> unencodable;

  std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool wake = false;
};

void set_model_status(KnowledgeState& state, ModelStatus status, std::optional<std::string> error);
void wake_knowledge_indexer(KnowledgeState& state);

// The store's model slot, as the loaded Embedder.
std::shared_ptr<const embed::Embedder> current_embedder(store::Store& store);
void put_embedder(store::Store& store, std::shared_ptr<const embed::Embedder> embedder);

FilesSignature model_files_signature(const std::filesystem::path& folder,
                                     const embed::ModelManifest& manifest);

}  // namespace qm::knowledge
