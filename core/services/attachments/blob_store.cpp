/*
 * Keeps files in a folder under the SHA-256 of their content, so that equal contents share one
 * file. A new blob goes into a temporary file first, is synced, and is then renamed to the path
 * that blob_path derives from its digest; a file already there is reread and kept when it matches.
 * The verifying readers build the same path, hash what they read and compare the result with the
 * digest in lower case. Temporary names draw on one process-wide counter, and old leftovers are
 * swept after a new blob has been stored.
 */
#include "services/attachments/blob_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "services/attachments/unique_fd.h"
#include "store/file_io.h"
#include "store/tx.h"

namespace qm::services {

namespace fs = std::filesystem;

namespace {

// 1 << 20 bytes is 1 MiB. The read loops take a file in pieces of at most this size, so hashing
// and copying need one buffer however large the file is.
constexpr size_t kChunk = 1 << 20;

// One counter for every atomic write of the process (blobs and thumbnails alike).
std::atomic<uint64_t> g_temp_counter{0};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// check_digest lets upper-case digits through while Sha256::hex writes lower case, so a caller's
// digest passes through here before it is compared.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Quotes the first 12 digits of the digest, enough to find the file without filling the message
// with all 64.
CoreError mismatch(std::string_view digest) {
  return CoreError::corrupt("the stored file " + std::string(digest.substr(0, 12)) +
                            " no longer matches its checksum");
}

CoreError io_from(const std::error_code& ec) {
  return CoreError::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

// An incremental digest: update may be called many times, then hex once. hex finalises the
// context, so nothing can be added after it.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The high half of each byte comes first: 0xAF gives index 10, 'a', then index 15, 'f'. The 32
    // bytes of a SHA-256 thus become the 64 characters check_digest asks for.
    for (unsigned int i = 0; i < len; ++i) {
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 0x0F]);
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// read(2) retried on EINTR; answers the count, 0 at the end, or -1 with errno set.
ssize_t read_some(int fd, char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// A write may take fewer bytes than it was offered, so the loop moves on by what was taken until
// nothing is left. On failure, part of the data may already be in the file; removing it is up to
// the caller.
CoreStatus write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = store::file_io::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(errno));
    }
    // With no bytes taken the loop would make no progress and could spin forever, so zero counts
    // as an error.
    if (put == 0) return fail(CoreError::io("failed to write whole buffer"));
    data += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

CoreStatus full_sync(int fd) {
  while (store::file_io::fsync(fd) != 0) {
    if (errno != EINTR) return fail(CoreError::io_errno(errno));
  }
  return {};
}

// Syncing the folder makes a rename inside it last through a crash, which syncing the file alone
// does not promise. The outcome is dropped: by then the file is in place, and callers still report
// success.
void sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)full_sync(dir.get());
}

CoreResult<UniqueFd> open_for_reading(const fs::path& p) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(CoreError::io_errno(errno));
  return fd;
}

// Hashes the whole of `fd` from where it stands, keeping its first bytes.
struct Hashed {
  std::string sha256;
  uint64_t size = 0;
  std::string head;
};
// With `copy_to` left negative the data is only hashed. Otherwise each chunk is also written there
// before the digest is known, so the caller must discard the copy if the digest turns out wrong.
CoreResult<Hashed> hash_stream(int fd, int copy_to = -1) {
  Sha256 h;
  Hashed out;
  std::vector<char> buf(kChunk);
  while (true) {
    ssize_t got = read_some(fd, buf.data(), buf.size());
    if (got < 0) return fail(CoreError::io_errno(errno));
    if (got == 0) break;
    const size_t n = static_cast<size_t>(got);
    h.update(buf.data(), n);
    if (out.head.size() < kHeadBytes) {
      // A read may return less than the head needs, so later chunks top it up, each giving no more
      // than is still lacking.
      out.head.append(buf.data(), std::min(n, kHeadBytes - out.head.size()));
    }
    if (copy_to >= 0) QM_TRY(write_all(copy_to, buf.data(), n));
    out.size += n;
  }
  out.sha256 = h.hex();
  return out;
}

// Whether the stored file at `p` already holds exactly `bytes`, read in chunks.
bool holds_exactly(const fs::path& p, std::string_view bytes) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::vector<char> buf(kChunk);
  size_t at = 0;
  while (true) {
    ssize_t got = read_some(fd.get(), buf.data(), buf.size());
    if (got < 0) return false;
    // Every chunk so far matched, but the stored file may be a mere beginning of `bytes`; the
    // length decides.
    if (got == 0) return at == bytes.size();
    const size_t n = static_cast<size_t>(got);
    // The length is tested first: with 10 bytes wanted and 12 read, 0 + 12 > 10 already answers
    // false. It also keeps `at` within `bytes`, where compare would throw for a start past the
    // end.
    if (at + n > bytes.size() || bytes.compare(at, n, std::string_view(buf.data(), n)) != 0) {
      return false;
    }
    at += n;
  }
}

// Whether the stored file at `p` already has the digest `h` (streamed).
bool holds_digest(const fs::path& p, const std::string& h) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  auto r = hash_stream(fd.get());
  // A read that fails counts as no match, so the caller goes on to put a fresh copy in place.
  return r.ok() && r->sha256 == h;
}

// stat looks at a link's target, so a link pointing nowhere counts as absent.
bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The text after the last dot, when the name has one that is not its first character.
std::string_view extension_of(std::string_view name) {
  // "x.12-0.tmp" gives "tmp"; ".tmp" and "x" give nothing.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

// Exactly 64 hex digits in either case. As blob_path builds on this text, the check also keeps
// slashes and dots out of the path.
CoreStatus check_digest(std::string_view digest) {
  if (digest.size() != 64) return fail(CoreError::invalid("not a sha256 hash"));
  for (char c : digest) {
    if (!is_hex(c)) return fail(CoreError::invalid("not a sha256 hash"));
  }
  return {};
}

// A digest starting "ab12" lands in folder/ab/ab12..., which spreads the blobs over at most 256
// subfolders for lower-case digests.
CoreResult<fs::path> blob_path(const fs::path& folder, std::string_view digest) {
  QM_TRY(check_digest(digest));
  return folder / std::string(digest.substr(0, 2)) / std::string(digest);
}

CoreResult<std::string> read_blob(const fs::path& folder, std::string_view digest) {
  QM_TRY_ASSIGN(fs::path p, blob_path(folder, digest));
  QM_TRY_ASSIGN(UniqueFd fd, open_for_reading(p));
  std::string out;
  struct stat st;
  // The size is just a hint that saves regrowing the string; the loop reads to the end of the file
  // whatever fstat said.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  std::vector<char> buf(kChunk);
  while (true) {
    ssize_t got = read_some(fd.get(), buf.data(), buf.size());
    if (got < 0) return fail(CoreError::io_errno(errno));
    if (got == 0) break;
    out.append(buf.data(), static_cast<size_t>(got));
  }
  return out;
}

CoreResult<std::string> read_verified_blob(const fs::path& folder, std::string_view digest) {
  QM_TRY_ASSIGN(std::string bytes, read_blob(folder, digest));
  if (store::sha256_hex(bytes) != lower_ascii(digest)) return fail(mismatch(digest));
  return bytes;
}

// Checks a blob without holding its whole content, and returns the digest in lower case, its size
// and its first bytes.
CoreResult<StreamedBlob> verify_blob_file(const fs::path& folder, std::string_view digest) {
  QM_TRY_ASSIGN(fs::path p, blob_path(folder, digest));
  QM_TRY_ASSIGN(UniqueFd fd, open_for_reading(p));
  QM_TRY_ASSIGN(Hashed h, hash_stream(fd.get()));
  if (h.sha256 != lower_ascii(digest)) return fail(mismatch(digest));
  return StreamedBlob{{h.sha256, h.size}, std::move(h.head)};
}

// Copies and hashes in one pass, so the output exists before the blob is known to be intact; on a
// mismatch or any failure after the open it is removed again.
CoreStatus copy_verified_blob(const fs::path& folder, std::string_view digest, int dir_fd,
                              const std::string& name) {
  QM_TRY_ASSIGN(fs::path p, blob_path(folder, digest));
  QM_TRY_ASSIGN(UniqueFd in, open_for_reading(p));
  UniqueFd out(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(CoreError::io_errno(errno));
  auto h = hash_stream(in.get(), out.get());
  const bool good = h.ok() && h->sha256 == lower_ascii(digest);
  // The close is tried here only when the digest matched; its result matters because some file
  // systems report a failed write no earlier than that.
  if (!good || out.reset() != 0) {
    // Saved at once, since unlinkat may overwrite errno.
    const int err = errno;
    ::unlinkat(dir_fd, name.c_str(), 0);
    if (!h.ok()) return fail(h.error());
    if (!good) return fail(mismatch(digest));
    return fail(CoreError::io_errno(err));
  }
  return {};
}

CoreStatus copy_to_new_file(const fs::path& from, const fs::path& to) {
  QM_TRY_ASSIGN(UniqueFd in, open_for_reading(from));
  // O_EXCL makes an existing `to` an error. That return comes before give_up can run, so a file
  // that was there already is never deleted.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail(CoreError::io_errno(errno));
  auto give_up = [&](CoreError e) -> CoreStatus {
    out.reset();
    ::unlink(to.c_str());
    return fail(std::move(e));
  };
  std::vector<char> buf(kChunk);
  while (true) {
    const ssize_t got = read_some(in.get(), buf.data(), buf.size());
    if (got < 0) return give_up(CoreError::io_errno(errno));
    if (got == 0) break;
    if (auto st = write_all(out.get(), buf.data(), static_cast<size_t>(got)); !st.ok()) {
      return give_up(st.error());
    }
  }
  if (out.reset() != 0) return give_up(CoreError::io_errno(errno));
  return {};
}

// For "photo" in process 4321 with the counter at 7 this gives "photo.4321-7.tmp". The process id
// keeps processes apart, the counter keeps calls within one apart, and remove_stale_temporaries
// recognises the ending.
std::string temporary_name(std::string_view file_name) {
  std::string name(file_name);
  name.append(".")
      .append(std::to_string(::getpid()))
      .append("-")
      .append(std::to_string(g_temp_counter.fetch_add(1)))
      .append(".tmp");
  return name;
}

CoreStatus write_file_atomically(const fs::path& path, std::string_view bytes, bool sync) {
  const fs::path parent = path.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(io_from(ec));
  // The temporary sits beside its target so that the rename stays within one file system and
  // replaces the target in a single step: a reader finds the old file or the new one, never half
  // of one.
  const fs::path tmp = parent / temporary_name(path.filename().string());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(CoreError::io_errno(errno));
  // The error argument is built before this body runs, so the errno it carries is not disturbed by
  // the close and the unlink.
  auto give_up = [&](CoreError e) -> CoreStatus {
    fd.reset();
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (auto st = write_all(fd.get(), bytes.data(), bytes.size()); !st.ok()) {
    return give_up(st.error());
  }
  if (sync) {
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (auto st = full_sync(fd.get()); !st.ok()) return give_up(st.error());
  }
  if (fd.reset() != 0) return give_up(CoreError::io_errno(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up(CoreError::io_errno(errno));
  if (sync) sync_folder(parent);
  return {};
}

void remove_stale_temporaries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const __int128 now_ns = static_cast<__int128>(now.tv_sec) * 1000000000 + now.tv_nsec;
  const __int128 limit_ns = static_cast<__int128>(kStaleTemporarySeconds) * 1000000000;
  // Names are gathered first and removed after the scan, so the folder does not change under
  // readdir through this function's own doing.
  std::vector<std::string> doomed;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const __int128 mtime_ns =
        static_cast<__int128>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const __int128 age = now_ns - mtime_ns;
    // A file dated in the future, or exactly at the limit, is kept: it may belong to a write still
    // under way.
    if (age < 0 || age <= limit_ns) continue;
    if (extension_of(name) != "tmp") continue;
    doomed.emplace_back(name);
  }
  const int fd = ::dirfd(dir);
  for (const std::string& name : doomed) ::unlinkat(fd, name.c_str(), 0);
  ::closedir(dir);
}

CoreResult<StoredBlob> put_blob(const fs::path& folder, std::string_view bytes) {
  const std::string h = store::sha256_hex(bytes);
  QM_TRY_ASSIGN(fs::path p, blob_path(folder, h));
  // Existence alone is not enough: a stored file that was damaged fails the comparison and is
  // replaced by the write below.
  if (exists_following_links(p) && holds_exactly(p, bytes)) return StoredBlob{h, bytes.size()};
  QM_TRY(write_file_atomically(p, bytes, true));
  remove_stale_temporaries(p.parent_path());
  return StoredBlob{h, bytes.size()};
}

CoreResult<StreamedBlob> put_blob_from_file(const fs::path& folder, const fs::path& source,
                                            uint64_t limit) {
  // The system call takes a C string and would stop at the NUL, opening a different path from the
  // one given.
  if (source.native().find('\0') != std::string::npos) {
    return fail(CoreError::io(kNulInFileName));
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
  // can be checked.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return fail(CoreError::io_errno(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(CoreError::io_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::invalid("only ordinary files can be attached"));
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return fail(CoreError::invalid(kAttachmentTooLarge));
  }
  // Reads block as usual from here on.
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(io_from(ec));
  // The digest, and so the subfolder, is unknown until the whole source is read; the copy
  // therefore starts in `folder` itself and is renamed down into place.
  const fs::path tmp = folder / temporary_name("incoming");
  UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail(CoreError::io_errno(errno));
  auto give_up = [&](CoreError e) -> CoreResult<StreamedBlob> {
    out.reset();
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };

  // Copy and hash in one pass; a file that grows past the limit while it is read is refused.
  Sha256 hasher;
  Hashed got;
  std::vector<char> buf(kChunk);
  while (true) {
    ssize_t n = read_some(in.get(), buf.data(), buf.size());
    if (n < 0) return give_up(CoreError::io_errno(errno));
    if (n == 0) break;
    const size_t k = static_cast<size_t>(n);
    got.size += k;
    // Tested before the chunk is written, so the temporary never outgrows the limit; a size equal
    // to the limit is accepted.
    if (got.size > limit) return give_up(CoreError::invalid(kAttachmentTooLarge));
    hasher.update(buf.data(), k);
    if (got.head.size() < kHeadBytes) {
      got.head.append(buf.data(), std::min(k, kHeadBytes - got.head.size()));
    }
    if (auto w = write_all(out.get(), buf.data(), k); !w.ok()) return give_up(w.error());
  }
  got.sha256 = hasher.hex();

  auto target = blob_path(folder, got.sha256);
  if (!target.ok()) return give_up(target.error());
  const fs::path& p = target.value();
  StreamedBlob result{{got.sha256, got.size}, std::move(got.head)};
  // The same content is already stored intact, so the new copy is dropped without the cost of a
  // sync.
  if (exists_following_links(p) && holds_digest(p, got.sha256)) {
    out.reset();
    ::unlink(tmp.c_str());
    return result;
  }
  // Same order as in write_file_atomically: sync, close, rename, then sync the folder that holds
  // the new name.
  if (auto s = full_sync(out.get()); !s.ok()) return give_up(s.error());
  if (out.reset() != 0) return give_up(CoreError::io_errno(errno));
  fs::create_directories(p.parent_path(), ec);
  if (ec) return give_up(io_from(ec));
  if (::rename(tmp.c_str(), p.c_str()) != 0) return give_up(CoreError::io_errno(errno));
  sync_folder(p.parent_path());
  remove_stale_temporaries(p.parent_path());
  // This function's own temporaries lie in `folder`, those of put_blob in the subfolder, hence the
  // two sweeps.
  remove_stale_temporaries(folder);
  return result;
}

}  // namespace qm::services
