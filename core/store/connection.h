#pragma once
// RAII over SQLite connections and statements. Every parameter binds by position (?1, ?2, ...);
// failures come back as CoreError::Db with SQLite's message or the access layer's own texts.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core_error.h"

namespace qm::store {

// A value bound to a positional parameter: NULL, integer, real, text or blob.
struct Blob {
  std::string bytes;
};
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline SqlValue sql_null() { return std::monostate{}; }
inline SqlValue sql_bool(bool b) { return int64_t{b ? 1 : 0}; }
template <class T>
SqlValue sql_opt(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_same_v<T, bool>) return int64_t{*v ? 1 : 0};
  else if constexpr (std::is_integral_v<T>) return static_cast<int64_t>(*v);
  else return SqlValue(*v);
}

using Params = std::vector<SqlValue>;

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` with SQLite's open `flags`, extended result codes on and a busy time-out of
  // 5000 ms set at once. When SQLite cannot open the file the message is SQLite's own, ": " and
  // the path.
  static CoreResult<Connection> open(const std::string& path, int flags);

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs a batch of statements (no parameters), as a migration script is run.
  CoreStatus exec_batch(std::string_view sql);
  // Prepares one statement; statements are cached per connection by their SQL text.
  CoreResult<Statement> prepare(std::string_view sql);
  // Runs a statement to completion for its effect; a row is an error. Returns changed rows.
  CoreResult<int64_t> execute(std::string_view sql, const Params& params = {});
  // The connection's last inserted row id.
  int64_t last_insert_rowid() const;
  bool in_transaction() const;

  // The database error of the connection's last failed call.
  CoreError last_error() const;

 private:
  sqlite3* db_ = nullptr;
};

// The storage class names used in "Invalid column type" texts.
const char* storage_class_name(int sqlite_type);

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds every parameter in order; a count that differs from the statement's is the error
  // "Wrong number of parameters passed to query. Got {given}, needed {needed}".
  CoreStatus bind_all(const Params& params);
  // Steps once: true when a row is ready, false when done.
  CoreResult<bool> step();
  CoreStatus reset();

  int column_count() const;
  int column_type(int i) const;
  std::string column_name(int i) const;

  // Typed reads of the current row. A column of another storage class fails with
  // "Invalid column type {type} at index: {index}, name: {name}".
  CoreResult<std::string> text(int i) const;
  CoreResult<std::optional<std::string>> opt_text(int i) const;
  CoreResult<int64_t> i64(int i) const;
  CoreResult<std::optional<int64_t>> opt_i64(int i) const;
  CoreResult<double> f64(int i) const;
  CoreResult<bool> boolean(int i) const;  // an integer that is not 0
  CoreResult<std::optional<bool>> opt_boolean(int i) const;
  CoreResult<std::string> blob(int i) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Single-row helpers: bind, step to the first row only. No row is the database error
// "Query returned no rows".
CoreResult<int64_t> query_i64(Connection& c, std::string_view sql, const Params& params = {});
CoreResult<bool> query_exists(Connection& c, std::string_view sql, const Params& params = {});
CoreResult<std::optional<std::string>> query_opt_text(Connection& c, std::string_view sql,
                                                      const Params& params = {});
// True when `e` is the "Query returned no rows" error (callers that expect a possibly missing
// row turn exactly that error into an absent value).
bool is_no_rows(const CoreError& e);

}  // namespace qm::store
