/*
 * Gives each test its own SQLite file and a Store around it. SetUp calls reopen, which makes the
 * folder, opens the writer connection, applies the schema and only then attaches the shared state
 * to the store. A test may call reopen again to start empty, which also drops the clock override,
 * listeners and anything else held in the old StoreShared. The helpers run SQL on the writer
 * connection directly, bypassing write_tx, so they record no changes.
 */
#pragma once
// A small vault for the write path: a temporary database with the tables the write path, the
// change feed and revisions touch, wrapped in a Store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/store.h"
#include "store/tx.h"

namespace qm::store::testing {

// The CHECK clauses limit what a test can insert, for example only 'put' and 'delete' as
// operations. The two triggers make revisions append-only, so a test that needs an empty history
// must reopen the vault. AUTOINCREMENT keeps change_log from reusing the number of a deleted row.
inline constexpr const char* kSchema = R"sql(
CREATE TABLE contexts (
  rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, parent_id TEXT REFERENCES contexts(id),
  title TEXT NOT NULL, scratchpad TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER, rev INTEGER NOT NULL DEFAULT 1
) STRICT;
CREATE TABLE entries (
  rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, context_id TEXT NOT NULL REFERENCES contexts(id),
  parent_id TEXT REFERENCES entries(id), body TEXT NOT NULL DEFAULT 'x',
  created_at INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER, rev INTEGER NOT NULL DEFAULT 1
) STRICT;
CREATE TABLE refs (rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, context_id TEXT NOT NULL) STRICT;
CREATE TABLE checkpoints (rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, context_id TEXT NOT NULL) STRICT;
CREATE TABLE folders (rid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, parent_id TEXT) STRICT;
CREATE TABLE links (
  id TEXT PRIMARY KEY, from_type TEXT NOT NULL, from_id TEXT NOT NULL, to_type TEXT NOT NULL,
  to_id TEXT NOT NULL
) STRICT;
CREATE TABLE exploration_notes (id TEXT PRIMARY KEY, exploration_id TEXT NOT NULL) STRICT;
CREATE TABLE exploration_thought_links (
  id TEXT PRIMARY KEY, exploration_id TEXT NOT NULL, thought_id TEXT NOT NULL,
  created_at INTEGER NOT NULL, deleted_at INTEGER
) STRICT;
CREATE TABLE change_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT, entity_type TEXT NOT NULL, entity_id TEXT NOT NULL,
  op TEXT NOT NULL CHECK (op IN ('put','delete')), rev INTEGER NOT NULL, at INTEGER NOT NULL,
  actor_kind TEXT NOT NULL DEFAULT 'user', actor_identity TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE TABLE revisions (
  id TEXT PRIMARY KEY,
  entity_type TEXT NOT NULL CHECK (entity_type IN ('context','entry','ref')),
  entity_id TEXT NOT NULL, parent_id TEXT REFERENCES revisions(id), rev INTEGER NOT NULL,
  data TEXT NOT NULL, device_id TEXT NOT NULL, created_at INTEGER NOT NULL,
  actor_kind TEXT NOT NULL DEFAULT 'user', actor_identity TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE TRIGGER revisions_no_update BEFORE UPDATE ON revisions
BEGIN SELECT RAISE(ABORT, 'revisions are append-only'); END;
CREATE TRIGGER revisions_no_delete BEFORE DELETE ON revisions
BEGIN SELECT RAISE(ABORT, 'revisions are append-only'); END;
)sql";

// A fresh temporary folder, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends with them.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-storetx-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload is used because an exception leaving a destructor would end the test
    // program.
    std::filesystem::remove_all(path, ec);
  }
};

inline Connection open_db(const std::filesystem::path& file) {
  auto c = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c.ok()) << c.error().message();
  Connection conn = std::move(c).value();
  // SQLite keeps foreign_keys per connection and usually has it off, so without this the
  // REFERENCES clauses in the schema would not be enforced.
  auto st = conn.exec_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
  EXPECT_TRUE(st.ok()) << st.error().message();
  return conn;
}

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // A fresh vault in a fresh folder (for tables of cases that each need an empty one).
  void reopen() {
    // Drops the old shared state first, so that its connection can close before the assignment to
    // dir deletes the folder with the database in it.
    store = Store{};
    dir = std::make_unique<TempDir>();
    auto shared = std::make_shared<StoreShared>();
    shared->writer = open_db(dir->path / "vault.db");
    auto st = shared->writer.exec_batch(kSchema);
    ASSERT_TRUE(st.ok()) << st.error().message();
    shared->device_id = "device-1";
    store.shared = std::move(shared);
    store.vault_dir = dir->path;
  }

  // Usable only after reopen has succeeded, since it goes through store.shared.
  Connection& db() { return store.shared->writer; }

  int64_t count(const std::string& sql) {
    auto n = query_i64(db(), sql);
    EXPECT_TRUE(n.ok()) << n.error().message();
    // -1 cannot be mistaken for a real COUNT(*) result.
    return n.ok() ? *n : -1;
  }

  // A failed ASSERT leaves only this helper; the calling test goes on unless it checks
  // HasFatalFailure().
  void exec(const std::string& sql, const Params& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
  }

  void exec_batch(const std::string& sql) {
    auto r = db().exec_batch(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
  }

  // Declared before store so that it is destroyed after it: the connection closes first, then the
  // folder is removed.
  std::unique_ptr<TempDir> dir;
  Store store;
};

}  // namespace qm::store::testing
