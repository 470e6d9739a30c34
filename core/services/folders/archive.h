#pragma once
// The Archive of folders: a folder goes in and comes back with everything beneath it and every
// context in it, in one transaction; only what is in the Archive can be deleted from it.
// Archiving sets archived_at and nothing else, so a restore puts things back where they were.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/contexts/context_edits.h"
#include "services/contexts/context_summary.h"
#include "services/folders/folder.h"
#include "services/folders/folder_tree.h"
#include "services/inbox/capture_list.h"
#include "store/store.h"

namespace qm::services {

// What an archive or a delete from the Archive changed.
struct ArchiveCounts {
  int64_t folders = 0;
  int64_t contexts = 0;
};
void write_archive_counts(json::Writer& w, const ArchiveCounts& c);

struct ArchiveListing {
  std::vector<Folder> folders;
  std::vector<ContextSummary> contexts;   // most recently archived first, then by title
  std::vector<CaptureListItem> captures;  // every dismissed task
};
void write_archive_listing(json::Writer& w, const ArchiveListing& a);

// The folder, its subtree and all their contexts; an archived folder answers zero counts.
CoreResult<ArchiveCounts> archive_folder(store::Store& store, std::string_view id);
// Back into its old parent when that can hold it, else at the top level; renamed on a clash.
CoreResult<RestoreResult> restore_folder(store::Store& store, std::string_view id);
// Under the read lock.
CoreResult<ArchiveListing> load_archive(store::Store& store);
// An archived folder with everything beneath it and all their contexts, sub-contexts first.
CoreResult<ArchiveCounts> delete_archived_folder(store::Store& store, std::string_view id);
CoreResult<ArchiveCounts> delete_archived_context(store::Store& store, std::string_view id);

// "{base} (n)" for the first n from 2 that no live sibling beside `parent_id` has; the base is
// `name` without a trailing " (digits)".
std::string unique_folder_name(const FolderTree& tree, const std::optional<std::string>& parent_id,
                               std::string_view name, const std::optional<std::string>& own_id);

}  // namespace qm::services
