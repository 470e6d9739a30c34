#include "services/attachments/ref_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "services/attachments/blob_store.h"
#include "services/attachments/path_name.h"
#include "services/attachments/ref_record.h"
#include "services/attachments/unique_fd.h"

namespace qm::services {

namespace fs = std::filesystem;

namespace {

// Opens (making it when missing) the folder `name` inside `parent` without following a link,
// and makes sure that it is this user's and that nobody else may enter it.
CoreResult<UniqueFd> private_folder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(CoreError::io_errno(errno));
  }
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(CoreError::io_errno(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(errno));
  if (st.st_uid != ::geteuid()) {
    return fail(CoreError::io("the folder for opened files belongs to another user: " + name));
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return fail(CoreError::io_errno(errno));
  }
  return fd;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

fs::path system_temp_folder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return fs::path(t);
  return fs::path("/tmp");
}

fs::path open_copies_folder(const fs::path& temp_root) {
  return temp_root / "quillmere-open";
}

CoreResult<std::string> path_to_open(store::Store& store, std::string_view ref_id,
                                     const fs::path& temp_root) {
  Reference r;
  {
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(r, get_reference(lock.conn(), ref_id));
  }
  if (r.kind == store::RefKind::File) return r.locator;
  if (r.kind != store::RefKind::Attachment) {
    return fail(CoreError::invalid("this reference is not a file"));
  }
  // Ids are made by the store, but a row from elsewhere must not steer the copy out of its
  // folder either.
  if (r.id.empty() || r.id == "." || r.id == ".." || r.id.find('/') != std::string::npos) {
    return fail(CoreError::invalid("this reference cannot be opened"));
  }
  const std::string name = last_path_component(r.title).value_or("attachment");
  // The system calls below would silently cut the name at a NUL and write another file.
  if (name.find('\0') != std::string::npos) return fail(CoreError::io(kNulInFileName));

  std::error_code ec;
  fs::create_directories(temp_root, ec);
  if (ec) return fail(CoreError::io_errno(ec.value()));
  UniqueFd root(::open(temp_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail(CoreError::io_errno(errno));
  const fs::path base = open_copies_folder(temp_root);
  QM_TRY_ASSIGN(UniqueFd copies, private_folder(root.get(), base.filename().string()));
  QM_TRY_ASSIGN(UniqueFd folder, private_folder(copies.get(), r.id));
  QM_TRY(copy_verified_blob(store.attachments_dir, r.locator, folder.get(), name));
  return (base / r.id / name).string();
}

bool openable_link(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:");
}

}  // namespace qm::services
