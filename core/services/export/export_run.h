#pragma once
// What one export run keeps while it writes, shared by the context pages, the captures page and
// the notebook folders.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "services/export/markdown_export.h"
#include "services/notebooks/notebook.h"
#include "services/notebooks/provenance.h"
#include "store/store.h"

namespace qm::services {

struct ExportRun {
  store::Store* store = nullptr;
  std::filesystem::path root;
  std::string readme;
  std::vector<Notebook> notebooks;
  std::map<std::string, std::string, std::less<>> folder_paths;      // folder id -> "A / B"
  std::map<std::string, std::string, std::less<>> context_pages;     // context id -> "slug.md"
  std::map<std::string, std::string, std::less<>> notebook_folders;  // notebook id -> "NN-slug"
  std::set<std::string, std::less<>> used_slugs;
  std::set<std::string, std::less<>> copied_attachments;
  // Ids of the contexts and thoughts at either end of a live link, read once at the start: a page
  // whose context and thoughts are all outside it has no links to read.
  std::set<std::string, std::less<>> linked;
  std::vector<SkippedCopy> skipped;
};

// Writes the page whole; a failure is Io.
CoreStatus write_export_file(const std::filesystem::path& path, std::string_view text);
// Makes the folder with its parents; a failure is Io.
CoreStatus make_export_folder(const std::filesystem::path& path);
// Streams the stored file into `sub`/`name` of the export; true when it was copied. A failure
// is kept in the run's skipped list and reported on standard error.
bool copy_stored_file(ExportRun& run, std::string_view digest, std::string_view sub,
                      const std::string& name);

// The captures page and its README line; answers the number of captures on it.
CoreResult<int64_t> write_captures_page(ExportRun& run);
// "NN-slug" for each notebook, in order.
void notebook_folder_names(ExportRun& run);
// Every notebook folder with its notes and about.md, and the README's notebooks section.
CoreStatus write_notebook_export(ExportRun& run);

}  // namespace qm::services
