/*
 * Passes file writes through to the system unless an armed plan says the N-th one is to fail, in
 * two layers that share one plan and one pair of counters. The vault's layer is an SQLite VFS
 * registered as the default: opening a file builds a FaultFile around the real one, and its write,
 * truncate and sync methods ask should_fail before passing the call on. The other layer is write
 * and fsync, which ask the same question and report a fault through errno. install_vault_layer has
 * to run before the connections it is to cover are opened, since SQLite binds a connection to its
 * VFS at open.
 */
#include "store/file_io.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace qm::store::file_io {

namespace {

// The armed plan. Test-only state: it stays disarmed unless a test arms it.
struct Armed {
  std::atomic<bool> on_hint{false};  // lets the program's calls pass without taking the lock
  // Guards the four plain fields below; on_hint alone is read without it.
  std::mutex mutex;
  bool on = false;
  FaultPlan plan;
  // Counts calls only in a layer the plan covers, so nth is a position among those.
  int64_t counted = 0;
  int64_t failed = 0;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
Armed& armed() {
  static Armed a;
  return a;
}

enum class Layer { Vault, Files };

// Whether this call fails, by the plan; counts it either way.
bool should_fail(Layer layer, Fault* fault) {
  Armed& a = armed();
  // While disarmed a call costs one atomic load and no lock. A call running alongside arm may
  // still read false here and pass uncounted.
  if (!a.on_hint.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(a.mutex);
  // disarm may have run between the load above and taking the lock, so the guarded flag decides.
  if (!a.on) return false;
  if (layer == Layer::Vault ? !a.plan.vault : !a.plan.files) return false;
  const int64_t n = ++a.counted;
  // With nth = 3, calls 1 and 2 pass and call 3 fails; call 4 fails too when the plan is sticky
  // and passes when it is not.
  const bool fails = a.plan.sticky ? n >= a.plan.nth : n == a.plan.nth;
  // The fault is written only when the result is true. Callers leave theirs uninitialised and read
  // it only in that case.
  if (fails) {
    ++a.failed;
    *fault = a.plan.fault;
  }
  return fails;
}

// What a fault reads as: the operating system's error, and SQLite's (0: the I/O error code of
// the call that failed).
struct FaultCodes {
  int os;
  int sqlite;
};
FaultCodes codes_of(Fault f) {
  switch (f) {
    case Fault::DiskFull:
      return {ENOSPC, SQLITE_FULL};
    case Fault::ReadOnly:
      return {EROFS, SQLITE_READONLY};
    case Fault::Io:
      break;
  }
  return {EIO, 0};
}

int os_error(Fault f) {
  return codes_of(f).os;
}

// SQLite has a single code for a full disk and for a read-only file, but a separate I/O code for
// each operation, so the caller supplies its own. In f_sync, DiskFull gives SQLITE_FULL and Io
// gives SQLITE_IOERR_FSYNC. The 0 can mark the second case because it is SQLITE_OK, which is no
// error.
int sqlite_error(Fault f, int io_code) {
  int code = codes_of(f).sqlite;
  return code ? code : io_code;
}

// ---- The vault's layer: SQLite's default file layer with faults on writes, syncs and
// truncations. Every other call goes straight to the wrapped file.

sqlite3_vfs* g_base = nullptr;  // the wrapped default, set once by install_vault_layer

// base must stay the first member: SQLite holds a plain sqlite3_file pointer, and real() casts it
// back to this struct.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;  // allocated right after this struct
};

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<FaultFile*>(f)->real;
}

int f_close(sqlite3_file* f) {
  sqlite3_file* r = real(f);
  // Null methods mean that the wrapped open left nothing to close. The struct itself is not freed
  // here, because its memory belongs to SQLite.
  return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int f_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xRead(real(f), p, n, off);
}
int f_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  Fault fault;
  // A call chosen to fail never reaches the real file, so its contents stay as they were.
  if (should_fail(Layer::Vault, &fault)) return sqlite_error(fault, SQLITE_IOERR_WRITE);
  return real(f)->pMethods->xWrite(real(f), p, n, off);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 size) {
  Fault fault;
  if (should_fail(Layer::Vault, &fault)) return sqlite_error(fault, SQLITE_IOERR_TRUNCATE);
  return real(f)->pMethods->xTruncate(real(f), size);
}
int f_sync(sqlite3_file* f, int flags) {
  Fault fault;
  if (should_fail(Layer::Vault, &fault)) return sqlite_error(fault, SQLITE_IOERR_FSYNC);
  return real(f)->pMethods->xSync(real(f), flags);
}
int f_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int f_lock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xLock(real(f), level);
}
int f_unlock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xUnlock(real(f), level);
}
int f_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int f_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int f_sector_size(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}
int f_device_characteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int f_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int f_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void f_shm_barrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int f_shm_unmap(sqlite3_file* f, int del) {
  return real(f)->pMethods->xShmUnmap(real(f), del);
}
// SQLite uses mapped pages for reading and still writes through xWrite, so mapping a file does not
// hide its writes from the plan.
int f_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), off, n, out);
}
int f_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// The methods offered match the wrapped file's version, so that SQLite asks for shared memory
// and memory mapping exactly when the real file has them.
sqlite3_io_methods make_methods(int version) {
  // Zeroed first, so the slots above the given version stay null.
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = f_close;
  m.xRead = f_read;
  m.xWrite = f_write;
  m.xTruncate = f_truncate;
  m.xSync = f_sync;
  m.xFileSize = f_file_size;
  m.xLock = f_lock;
  m.xUnlock = f_unlock;
  m.xCheckReservedLock = f_check_reserved;
  m.xFileControl = f_file_control;
  m.xSectorSize = f_sector_size;
  m.xDeviceCharacteristics = f_device_characteristics;
  if (version >= 2) {
    m.xShmMap = f_shm_map;
    m.xShmLock = f_shm_lock;
    m.xShmBarrier = f_shm_barrier;
    m.xShmUnmap = f_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = f_fetch;
    m.xUnfetch = f_unfetch;
  }
  return m;
}

// SQLite keeps the returned pointer while the file is open, so the tables are static. A version
// above 3 gets the table for 3, which promises only the methods forwarded here.
const sqlite3_io_methods* methods_for(int version) {
  static const sqlite3_io_methods v1 = make_methods(1), v2 = make_methods(2), v3 = make_methods(3);
  return version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
}

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* ff = reinterpret_cast<FaultFile*>(f);
  // ff + 1 is the first byte after the FaultFile, inside the block SQLite allocated from szOsFile.
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  // Both are cleared before the open, so an early failure leaves null instead of whatever the
  // memory held. A null in base tells SQLite not to call xClose.
  ff->real->pMethods = nullptr;
  ff->base.pMethods = nullptr;
  int rc = g_base->xOpen(g_base, name, ff->real, flags, out_flags);
  // SQLite calls xClose only when pMethods is set, and the real file may be half opened.
  if (ff->real->pMethods) ff->base.pMethods = methods_for(ff->real->pMethods->iVersion);
  return rc;
}
// Like the other v_ functions, this hands on g_base rather than the VFS it was called with,
// because the wrapped layer may read its own fields through that pointer. Deletions are not
// counted by a plan.
int v_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_base->xDelete(g_base, name, sync_dir);
}
int v_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int v_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* v_dl_open(sqlite3_vfs*, const char* name) {
  return g_base->xDlOpen(g_base, name);
}
void v_dl_error(sqlite3_vfs*, int n, char* out) {
  g_base->xDlError(g_base, n, out);
}
void (*v_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return g_base->xDlSym(g_base, h, sym);
}
void v_dl_close(sqlite3_vfs*, void* h) {
  g_base->xDlClose(g_base, h);
}
int v_randomness(sqlite3_vfs*, int n, char* out) {
  return g_base->xRandomness(g_base, n, out);
}
int v_sleep(sqlite3_vfs*, int us) {
  return g_base->xSleep(g_base, us);
}
int v_current_time(sqlite3_vfs*, double* out) {
  return g_base->xCurrentTime(g_base, out);
}
int v_last_error(sqlite3_vfs*, int n, char* out) {
  return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, out) : 0;
}
int v_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_base->xCurrentTimeInt64(g_base, out);
}

}  // namespace

ssize_t write(int fd, const void* data, size_t n) {
  Fault fault;
  if (should_fail(Layer::Files, &fault)) {
    errno = os_error(fault);
    return -1;
  }
  // The leading :: is needed, as a plain write here would call this function again.
  return ::write(fd, data, n);
}

int fsync(int fd) {
  Fault fault;
  if (should_fail(Layer::Files, &fault)) {
    errno = os_error(fault);
    return -1;
  }
  return ::fsync(fd);
}

void install_vault_layer() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    // Has to come before the registration below; after it the default would be this layer, which
    // would then forward to itself.
    g_base = sqlite3_vfs_find(nullptr);
    // Static because SQLite links the struct into its list of layers and keeps using it.
    static sqlite3_vfs vfs{};
    // Version 2 is the first that includes xCurrentTimeInt64.
    vfs.iVersion = 2;
    // Room for both structs in one allocation: with 16 bytes of FaultFile and a wrapped struct of
    // 120, SQLite allocates 136 for each file.
    vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_base->szOsFile;
    vfs.mxPathname = g_base->mxPathname;
    vfs.zName = "qm-faults";
    vfs.xOpen = v_open;
    vfs.xDelete = v_delete;
    vfs.xAccess = v_access;
    vfs.xFullPathname = v_full_pathname;
    vfs.xDlOpen = v_dl_open;
    vfs.xDlError = v_dl_error;
    vfs.xDlSym = v_dl_sym;
    vfs.xDlClose = v_dl_close;
    vfs.xRandomness = v_randomness;
    vfs.xSleep = v_sleep;
    vfs.xCurrentTime = v_current_time;
    vfs.xGetLastError = v_last_error;
    vfs.xCurrentTimeInt64 = v_current_time_int64;
    sqlite3_vfs_register(&vfs, /*makeDflt=*/1);
  });
}

void arm(const FaultPlan& plan) {
  Armed& a = armed();
  std::lock_guard lock(a.mutex);
  a.on = true;
  // Raised before the plan is stored, yet no call can see a half-written plan, since whoever reads
  // true must then wait for the mutex held here.
  a.on_hint.store(true, std::memory_order_release);
  a.plan = plan;
  a.counted = 0;
  a.failed = 0;
}

// Leaves the counters alone, so they can still be read afterwards; the next arm zeroes them.
void disarm() {
  Armed& a = armed();
  std::lock_guard lock(a.mutex);
  a.on = false;
  a.on_hint.store(false, std::memory_order_release);
}

int64_t counted_calls() {
  Armed& a = armed();
  std::lock_guard lock(a.mutex);
  return a.counted;
}

int64_t failed_calls() {
  Armed& a = armed();
  std::lock_guard lock(a.mutex);
  return a.failed;
}

}  // namespace qm::store::file_io
