#pragma once
// Opening a context's file references. A stored attachment is never handed to another program
// from inside the vault: a verified copy is written to a folder that only this user can enter,
// and the copy is what gets opened.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "store/store.h"

namespace qm::services {

// The folder of opened copies inside the temporary folder. It is made for this user alone; one
// that belongs to someone else is refused rather than used.
std::filesystem::path open_copies_folder(const std::filesystem::path& temp_root);
// TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path system_temp_folder();

// The path to hand to the system's opener: a file reference's own path, or the fresh verified
// copy of an attachment. Invalid "this reference is not a file" for links and texts.
CoreResult<std::string> path_to_open(store::Store& store, std::string_view ref_id,
                                     const std::filesystem::path& temp_root);

// Accepts only http, https and mailto addresses (ASCII case ignored).
bool openable_link(std::string_view url);

}  // namespace qm::services
