/*
 * Gives a folder under construction a hidden temporary name, moves it to its final name once
 * whole, and clears out leftovers of earlier runs. The destructor deletes whatever path_ still
 * names, so put_in_place is the only way to keep the folder.
 */
#include "services/backup/partial_folder.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "services/attachments/blob_store.h"

namespace qm::services {

namespace fs = std::filesystem;

// The temporary name shares the target's parent, so the final rename stays within one directory.
PartialFolder::PartialFolder(const fs::path& target)
    : path_(target.parent_path() / temporary_name("." + target.filename().string())) {}

PartialFolder::~PartialFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

CoreResult<bool> PartialFolder::put_in_place(const fs::path& to) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    // A file system without the flag: a plain rename, when nothing is in the way.
    if (err == EINVAL) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(to, ec))) return false;
      err = ::rename(path_.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (err == EEXIST) return false;
    if (err != 0) return fail(CoreError::io_errno(err));
  }
  // The empty path disarms the destructor.
  path_.clear();
  return true;
}

void remove_stale_partial_folders(const fs::path& parent) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // Both the dot and the ending must match, so finished backups are passed over.
    const std::string name = it->path().filename().string();
    if (!name.starts_with(".") || !name.ends_with(".tmp")) continue;
    // Never through a link: only a folder of our own is removed.
    std::error_code entry_ec;
    if (!fs::is_directory(it->symlink_status(entry_ec)) || entry_ec) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec || now - written < std::chrono::seconds(kStaleTemporarySeconds)) continue;
    fs::remove_all(it->path(), entry_ec);
  }
}

}  // namespace qm::services
