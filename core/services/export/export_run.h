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

// An attached file a page links to, copied once the pages are written.
struct PendingCopy {
  std::string digest;
  std::string name;  // inside the export's attachments folder
};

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
  std::vector<PendingCopy> attachment_copies;
  // Ids of the contexts and thoughts at either end of a live link, read once at the start: a page
  // whose context and thoughts are all outside it has no links to read.
  std::set<std::string, std::less<>> linked;
  std::vector<SkippedCopy> skipped;
};

// `base` made unique among `used` and added to it: as it is when free, else with "-" and the
// id's last six characters, and, should that clash as well, then with a counter.
inline constexpr size_t kIdSuffixChars = 6;
// The most unique_name adds: "-", the id's characters, "-" and a counter of up to 19 digits.
inline constexpr size_t kUniqueSuffixBytes = 1 + kIdSuffixChars + 1 + 19;
std::string unique_name(std::set<std::string, std::less<>>& used, std::string base,
                        std::string_view id);

// `e` with what the export was writing when it stopped: the file inside the export and, when
// not empty, the context or note it belongs to ("the note “Plan”").
CoreError while_writing(CoreError e, std::string_view file, std::string_view subject = {});
// "{kind} “{title}”" with the title on one line of at most 80 characters, for while_writing.
std::string subject_of(std::string_view kind, std::string_view title);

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
