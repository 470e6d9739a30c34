#pragma once
// Attaching files to a context as references of kind "attachment", and deleting references.
// The file is stored (and an image thumbnailed) before the short write that adds the row.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "services/attachments/ref_record.h"
#include "store/store.h"

namespace qm::services {

// The bytes stored and added under `name`, exactly as given.
CoreResult<Reference> add_references(store::Store& store, std::string_view context_id,
                                     std::string_view name, std::string_view bytes,
                                     std::string_view note);
// Files of the computer, each streamed into the store in its own write; the first failure ends
// the list and earlier references stay.
CoreResult<std::vector<Reference>> add_attachments(store::Store& store, std::string_view context_id,
                                                   const std::vector<std::string>& paths);
// A file already stored (e.g. by blob_put); a digest that cannot be read or verified is
// NotFound "stored file {digest}".
CoreResult<Reference> attach_blob(store::Store& store, std::string_view context_id,
                                  std::string_view digest, std::string_view name);
// Tombstones the reference; its stored file and thumbnail stay.
CoreStatus delete_reference(store::Store& store, std::string_view id);

}  // namespace qm::services
