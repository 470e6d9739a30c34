#pragma once
// The file layer the vault, the blob store and the export write through. In the program it is the
// operating system's calls and SQLite's own file layer, unchanged. Tests arm a fault here (the
// N-th write, sync or truncation from then on fails, as a full disk or a folder turned read-only
// would) so that every write path's failure can be reached. Nothing the program reads (no command,
// setting, file or environment variable) arms it: only a test calls install_vault_layer() or
// arm().
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qm::store::file_io {

// ::write and ::fsync, unless an armed fault fails the call (-1 with errno set).
ssize_t write(int fd, const void* data, size_t n);
int fsync(int fd);

enum class Fault : uint8_t {
  DiskFull,  // ENOSPC; SQLITE_FULL
  ReadOnly,  // EROFS; SQLITE_READONLY
  Io,        // EIO; SQLite's I/O error of the call
};

struct FaultPlan {
  Fault fault = Fault::DiskFull;
  int64_t nth = 1;     // the first call that fails, counted from arming, from 1
  bool sticky = true;  // every call from the nth on fails, as a full disk stays full
  bool vault = true;   // SQLite's writes, syncs and truncations of the vault's files
  bool files = true;   // the writes and syncs of the blob store and the export
};

// Makes the faulting layer SQLite's default file layer, so that connections opened afterwards
// write through it. Safe to call more than once.
void install_vault_layer();
void arm(const FaultPlan& plan);
void disarm();
// Calls counted since arming (failed or not), and those that failed.
int64_t counted_calls();
int64_t failed_calls();

}  // namespace qm::store::file_io
