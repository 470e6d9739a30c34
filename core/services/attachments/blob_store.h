#pragma once
// The store of attached files and recordings: each file named by the SHA-256 of its content, in
// a shard folder named by the digest's first two hex digits. Files are only ever added; reading
// one back for use checks its digest again, so a file damaged on disk is never handed on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace qm::services {

// The largest body blob_put accepts (a recording sent by the window).
inline constexpr uint64_t kMaxBlobPutBytes = 64ull << 20;
// The largest file that can be attached from the computer. Files are streamed, never held
// whole in memory, but a vault should not silently swallow disk images.
inline constexpr uint64_t kMaxAttachmentBytes = 1ull << 30;
inline constexpr const char* kAttachmentTooLarge =
    "that file is too large to attach (the limit is 1 GiB)";
// A path or file name holding a NUL byte cannot be handed to the system as it is.
inline constexpr const char* kNulInFileName = "file name contained an unexpected NUL byte";
// Temporary files older than this are left over from an interrupted write.
inline constexpr int64_t kStaleTemporarySeconds = 3600;

struct StoredBlob {
  std::string sha256;  // lower-case hex
  uint64_t size = 0;
};

// A stored file together with its first bytes (enough to tell its type).
struct StreamedBlob {
  StoredBlob blob;
  std::string head;
};
inline constexpr size_t kHeadBytes = 64;

// Exactly 64 ASCII hex digits (either case); otherwise Invalid "not a sha256 hash".
CoreStatus check_digest(std::string_view digest);
// folder/ab/abcdef... with the digest unchanged (no case folding).
CoreResult<std::filesystem::path> blob_path(const std::filesystem::path& folder,
                                            std::string_view digest);

// The bytes, unchecked; Io when the file cannot be read.
CoreResult<std::string> read_blob(const std::filesystem::path& folder, std::string_view digest);
// The bytes after checking them against the digest (lower-cased); Corrupt
// "the stored file {first 12} no longer matches its checksum" on a mismatch.
CoreResult<std::string> read_verified_blob(const std::filesystem::path& folder,
                                           std::string_view digest);
// Checks the stored file against its digest in a stream, without holding it in memory.
CoreResult<StreamedBlob> verify_blob_file(const std::filesystem::path& folder,
                                          std::string_view digest);

// Copies the stored file into `name` inside the open folder `dir_fd` (created or truncated, never
// through a link), checking the digest as it goes; a mismatch removes the copy and is Corrupt.
CoreStatus copy_verified_blob(const std::filesystem::path& folder, std::string_view digest,
                              int dir_fd, const std::string& name);

// Copies the file `from` into the new file `to` (refused when `to` exists, never written through
// a link), writing through the file layer; a failure removes what was written of the copy and
// answers the system's own error (a full disk is "No space left on device").
CoreStatus copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Stores the bytes under their digest. Content already stored is not written again.
CoreResult<StoredBlob> put_blob(const std::filesystem::path& folder, std::string_view bytes);
// Streams a file of the computer into the store, hashing as it copies. Files larger than
// `limit` are refused with Invalid kAttachmentTooLarge; content already stored is not written
// again.
CoreResult<StreamedBlob> put_blob_from_file(const std::filesystem::path& folder,
                                            const std::filesystem::path& source,
                                            uint64_t limit = kMaxAttachmentBytes);

// Replaces `path` in one step by a complete new file written beside it; with `sync` the file
// and its folder are flushed to stable storage.
CoreStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                 bool sync);
// "{file name}.{pid}-{n}.tmp" with the process-wide counter's next value.
std::string temporary_name(std::string_view file_name);
// The most temporary_name adds to a name: "." + a pid of up to 10 digits + "-" + a counter of
// up to 20 digits + ".tmp".
inline constexpr size_t kTemporarySuffixBytes = 1 + 10 + 1 + 20 + 4;
// Removes the "*.tmp" entries of `folder` older than an hour; failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace qm::services
