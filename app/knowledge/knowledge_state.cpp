/*
 * Guards the shared knowledge state and builds the model files' signature. Status and error change
 * together under one mutex, the wake flag under another, and the store's model slot under the lock
 * stored beside it, where the model is kept without its const and gets it back on reading.
 */
#include "knowledge/knowledge_state.h"

#include <sys/stat.h>

namespace qm::knowledge {

void set_model_status(KnowledgeState& state, ModelStatus status, std::optional<std::string> error) {
  std::lock_guard lock(state.status_mutex);
  state.status = status;
  state.error = std::move(error);
}

void wake_knowledge_indexer(KnowledgeState& state) {
  {
    std::lock_guard lock(state.wake_mutex);
    state.wake = true;
  }
  // The flag is set under the mutex, so a wake sent before the worker waits is not lost; notifying
  // after the unlock spares the woken thread a second wait.
  state.wake_cv.notify_one();
}

std::shared_ptr<const embed::Embedder> current_embedder(store::Store& store) {
  if (!store.embedder) return nullptr;
  std::lock_guard lock(store.embedder->first);
  return std::static_pointer_cast<const embed::Embedder>(store.embedder->second);
}

void put_embedder(store::Store& store, std::shared_ptr<const embed::Embedder> embedder) {
  if (!store.embedder) return;
  std::lock_guard lock(store.embedder->first);
  store.embedder->second = std::const_pointer_cast<embed::Embedder>(std::move(embedder));
}

FilesSignature model_files_signature(const std::filesystem::path& folder,
                                     const embed::ModelManifest& manifest) {
  FilesSignature sig;
  // Manifest order keeps signatures comparable: with the first of two files absent, the text is
  // "-;" followed by the second's inode:size:seconds.nanoseconds;.
  for (const embed::ModelFileInfo& f : manifest.files) {
    struct stat st {};
    if (::stat((folder / f.name).c_str(), &st) != 0) {
      sig += "-;";
      continue;
    }
    sig += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
  }
  return sig;
}

}  // namespace qm::knowledge
