#pragma once
// Fetches the model's files into the model folder, each under a temporary name until its digest
// matches, publishing progress and the outcome through the KnowledgeState.
#include <memory>
#include <optional>
#include <string>

#include "knowledge/knowledge_state.h"

namespace qm::knowledge {

inline constexpr const char* kModelHost = "huggingface.co";

struct DownloadOptions {
  // Each file is fetched from base_url + "/" + its name.
  std::string base_url;
  long connect_timeout_s = 20;
  // A body that delivers no byte for this long ends as interrupted, instead of leaving the
  // status at downloading for ever.
  long stall_timeout_s = 60;
};

// The hub's address of the pinned revision, or QM_EMBED_BASE_URL (trailing "/" removed) when it
// is set, not empty, and QM_DATA_DIR is present.
std::string model_base_url();
DownloadOptions default_download_options();

// The download task: the command has set the status to downloading and `downloaded` to 0.
// Ends with the status missing (and the worker woken) or failed with the failure's text.
void download_search_model(const std::shared_ptr<KnowledgeState>& state,
                           const DownloadOptions& options);
// Runs the download on a thread of its own.
void spawn_model_download(std::shared_ptr<KnowledgeState> state);

}  // namespace qm::knowledge
