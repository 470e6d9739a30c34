#pragma once
// The Markdown export: everything the vault holds written as a folder of plain Markdown files
// (README.md, a page per context, captures.md, a folder per notebook, copies of attached files
// and recordings) that any editor can read. Nothing in the vault changes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

inline constexpr const char* kExportFolderName = "quillmere-export";

// A stored file the export could not copy; its page still names it.
struct SkippedCopy {
  std::string file;    // the copy's path inside the export, e.g. "attachments/0123abcd-a.png"
  std::string reason;  // the failure's text
};

struct ExportSummary {
  std::string path;  // the export's root folder
  int64_t contexts = 0;
  int64_t captures = 0;
  std::vector<SkippedCopy> skipped;
};

// `exports` beside the vault folder.
std::filesystem::path exports_folder(const store::Store& store);

// Writes the tree into `target`/quillmere-export. Each read takes the read lock for its own
// length only; files are written outside every lock. The first failure to read, to make a
// folder or to write a page ends it (what was written stays); a stored file that cannot be
// copied is listed in `skipped` and at the end of README.md instead.
CoreResult<ExportSummary> export_markdown_folder(store::Store& store,
                                                 const std::filesystem::path& target);

}  // namespace qm::services
