#pragma once
// RAII over SQLite connections and statements. Every parameter binds by position (?1, ?2, ...);
// failures come back as CoreError::Db with SQLite's message or the access layer's own texts.
// SQLite's own header stays in the store's sources; the handles are only named here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/core_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qm::store {

// A value bound to a positional parameter: NULL, integer, real, text or blob.
struct Blob {
  std::string bytes;
};
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, Blob>;

inline SqlValue sql_null() {
  return std::monostate{};
}
inline SqlValue sql_bool(bool b) {
  return int64_t{b ? 1 : 0};
}
template <class T>
SqlValue sql_opt(const std::optional<T>& v) {
  if (!v) return std::monostate{};
  if constexpr (std::is_same_v<T, bool>)
    return int64_t{*v ? 1 : 0};
  else if constexpr (std::is_integral_v<T>)
    return static_cast<int64_t>(*v);
  else
    return SqlValue(*v);
}

using Params = std::vector<SqlValue>;

// The access layer's own failure texts.
inline constexpr const char* kNoRows = "Query returned no rows";
inline constexpr const char* kMoreThanOneRow = "Query returned more than one row";
inline constexpr const char* kExecuteReturnedResults =
    "Execute returned results - did you mean to call query?";

// SQLite's open flags for the connections to the vault (connection.cpp checks them against
// SQLite's own names).
inline constexpr int kOpenReadOnly = 0x1;   // the probe: READONLY
inline constexpr int kOpenWrite = 0x8046;   // READWRITE | CREATE | URI | NOMUTEX
inline constexpr int kOpenReader = 0x8041;  // READONLY | URI | NOMUTEX
inline constexpr int kOpenCopy = 0x8042;    // READWRITE | URI | NOMUTEX: an existing file only

class Statement;

namespace detail {
struct ConnState;   // the handle and its statement cache, shared with live statements
struct CacheEntry;  // the idle statements of one SQL text
// One text's place in a connection's statement cache.
using CacheSlot = std::pair<const std::string, CacheEntry>;
}  // namespace detail

// The database error for a failed SQLite call: the connection's message, or, where SQLite gives
// none, "Error code {extended code}: {description}".
CoreError sqlite_error(sqlite3* db, int rc);

class Connection {
 public:
  Connection() = default;
  // Takes ownership of an open handle.
  explicit Connection(sqlite3* db);
  Connection(Connection&& o) noexcept = default;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` (its bytes are handed to SQLite unchanged) with SQLite's open `flags`, extended
  // result codes on and a busy time-out of 5000 ms set at once. When SQLite cannot open the file
  // the message is SQLite's own, ": " and the path. A path holding a NUL byte is refused.
  static CoreResult<Connection> open(const std::string& path, int flags);

  sqlite3* raw() const;
  explicit operator bool() const { return raw() != nullptr; }
  // Finalises the cached statements and closes the handle; safe to call twice.
  void close();

  // Runs a batch of statements (no parameters), as a migration script is run. Rows that a
  // statement yields are ignored.
  CoreStatus exec_batch(std::string_view sql);
  // Prepares one statement. Statements are cached per connection by their SQL text: a released
  // Statement is reset and goes back to the cache for the next prepare of the same text.
  CoreResult<Statement> prepare(std::string_view sql);
  // Runs a statement to completion for its effect; a row is an error. Returns changed rows.
  CoreResult<int64_t> execute(std::string_view sql, const Params& params = {});
  // The connection's last inserted row id.
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  CoreStatus set_busy_timeout(int ms);

 private:
  std::shared_ptr<detail::ConnState> state_;
};

// The storage class names used in "Invalid column type" texts: Null, Integer, Real, Text, Blob.
const char* storage_class_name(int sqlite_type);

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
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
  int parameter_count() const;

  int column_count() const;
  int column_type(int i) const;
  // Whether column `i` of the current row is NULL.
  bool is_null(int i) const;
  std::string column_name(int i) const;

  // Typed reads of the current row. A column of another storage class fails with
  // "Invalid column type {type} at index: {index}, name: {name}"; an index past the last column
  // with "Invalid column index: {index}"; text that is not valid UTF-8 with its UTF-8 error.
  CoreResult<std::string> text(int i) const;
  CoreResult<std::optional<std::string>> opt_text(int i) const;
  // The same text without a copy: valid until the statement steps, resets or is released.
  CoreResult<std::string_view> text_view(int i) const;
  CoreResult<int64_t> i64(int i) const;
  CoreResult<std::optional<int64_t>> opt_i64(int i) const;
  // An integer that must fit 32 bits: "Integer {value} out of range at index {index}".
  CoreResult<int32_t> i32(int i) const;
  CoreResult<double> f64(int i) const;    // an integer or a real
  CoreResult<bool> boolean(int i) const;  // an integer that is not 0
  CoreResult<std::optional<bool>> opt_boolean(int i) const;
  CoreResult<std::string> blob(int i) const;

  // The "Invalid column type" failure for column `i` as it is now.
  CoreError type_error(int i) const;
  // Checks that `i` names a column of the current row.
  CoreStatus check_index(int i) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, std::shared_ptr<detail::ConnState> owner, detail::CacheSlot* slot);
  void release();
  CoreResult<std::string_view> checked_text_view(int i) const;
  CoreResult<std::string> checked_text(int i) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::ConnState> owner_;
  detail::CacheSlot* slot_ = nullptr;  // where the statement goes back when released
};

// Single-row queries. A lookup whose row may be missing asks query_opt_row, which answers none
// for no row; the others are for a row that must be there, whose absence is the database error
// "Query returned no rows". No caller recognises that error by its text.

// The value `map` ((const Statement&) -> CoreResult<T>) reads from the first row (parameters
// checked and bound; further rows are ignored), or none when the statement yields no row.
template <class F>
auto query_opt_row(Connection& c, std::string_view sql, const Params& params, F&& map)
    -> CoreResult<
        std::optional<std::decay_t<decltype(map(std::declval<const Statement&>()).value())>>> {
  using T = std::decay_t<decltype(map(std::declval<const Statement&>()).value())>;
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<T>();
  QM_TRY_ASSIGN(T value, map(static_cast<const Statement&>(st)));
  return std::optional<T>(std::move(value));
}

// The same for a row that must be there.
template <class F>
auto query_row(Connection& c, std::string_view sql, const Params& params, F&& map)
    -> decltype(map(std::declval<const Statement&>())) {
  QM_TRY_ASSIGN(auto found, query_opt_row(c, sql, params, std::forward<F>(map)));
  if (!found) return fail(CoreError::db(kNoRows));
  return std::move(*found);
}

// The value of a lookup, or `missing` (usually NotFound naming what was asked for) when it found
// no row.
template <class T>
CoreResult<T> found_or(CoreResult<std::optional<T>> found, CoreError missing) {
  if (!found.ok()) return fail(std::move(found).error());
  if (!found.value()) return fail(std::move(missing));
  return std::move(*found.value());
}

// Column 0 of the row that must be there, read as an integer, a flag, a text or a text that may
// be NULL.
CoreResult<int64_t> query_i64(Connection& c, std::string_view sql, const Params& params = {});
CoreResult<bool> query_exists(Connection& c, std::string_view sql, const Params& params = {});
CoreResult<std::string> query_text(Connection& c, std::string_view sql, const Params& params = {});
CoreResult<std::optional<std::string>> query_opt_text(Connection& c, std::string_view sql,
                                                      const Params& params = {});

// The first UTF-8 fault of `bytes`, as the text read reports it; none when it is valid.
std::optional<std::string> utf8_error(std::string_view bytes);
// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD, for messages only.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qm::store
