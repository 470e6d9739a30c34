#pragma once
// A folder that is built beside its final place under a hidden temporary name and renamed into
// place only when it is whole, so that a backup or an export cut short never looks finished.
#include <filesystem>

#include "base/core_error.h"

namespace qm::services {

class PartialFolder {
 public:
  // ".{target's name}.{pid}-{n}.tmp" beside `target`; nothing is made yet.
  explicit PartialFolder(const std::filesystem::path& target);
  // Removes the folder with everything in it, unless it was put in place.
  ~PartialFolder();
  PartialFolder(const PartialFolder&) = delete;
  PartialFolder& operator=(const PartialFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Renames the folder to `to` unless something is there already: true when it moved, false
  // when the name is taken (the folder stays where it is); Io for any other failure.
  CoreResult<bool> put_in_place(const std::filesystem::path& to);

 private:
  std::filesystem::path path_;
};

// Removes the partial folders in `parent` that are older than the blob store's stale temporaries:
// left by a run that was killed or lost its power. A newer one may still be being written by
// another process and is left alone. Failures are ignored.
void remove_stale_partial_folders(const std::filesystem::path& parent);

}  // namespace qm::services
