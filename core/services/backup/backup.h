#pragma once
// Backups of the vault (a compacted copy of the database and the stored files) and the figures
// that describe the open vault.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "json/json.h"
#include "store/store.h"

namespace qm::services {

// `name` beside the vault folder (in the data folder), or inside it when it has no parent.
std::filesystem::path beside_vault(const store::Store& store, std::string_view name);
// Where backups go: `backups` beside the vault folder, or inside it when it has no parent.
std::filesystem::path backups_folder(const store::Store& store);

// Makes the backups folder where it is missing and answers its path. A failure is Io with the
// system's text (the command answers it as the shell's failure, apart from those of the copy).
CoreResult<std::filesystem::path> make_backups_folder(const store::Store& store);

// Makes "kestrow-{YYYYMMDD-HHMMSS}" (`ms` on the wall clock, UTC) in `backups` with a compacted
// copy of the database and hard links (or copies) of the stored files, never thumbnails or
// temporary files. Refuses, without touching it, a name that is already taken. Answers the new
// folder's path. The folder appears only when whole: on a failure nothing of it is left, and
// the partial folders of backups killed more than an hour ago are removed first.
CoreResult<std::filesystem::path> backup_create_in(store::Store& store,
                                                   const std::filesystem::path& backups,
                                                   int64_t ms);
// Both steps at a given wall-clock time.
CoreResult<std::filesystem::path> backup_create_at(store::Store& store, int64_t ms);

struct VaultInfo {
  std::string vault_id;
  std::string device_id;
  std::string path;  // invalid UTF-8 replaced by U+FFFD
  int64_t schema_version = 0;
  int64_t contexts = 0;
  int64_t captures = 0;
  int64_t entries = 0;
  int64_t checkpoints = 0;
  int64_t revisions = 0;  // the largest rowid of revisions, 0 when empty
};

// Read under one hold of the read lock, so the figures describe one state of the vault.
CoreResult<VaultInfo> vault_info(store::Store& store);
void write_vault_info(json::Writer& w, const VaultInfo& info);

}  // namespace qm::services
