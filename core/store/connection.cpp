/*
 * Wraps SQLite handles and prepared statements in owning types. Connection::open sets up a handle,
 * prepare hands out a Statement from the cache in ConnState or compiles one, and the caller then
 * binds, steps and reads typed columns. A released Statement goes back to its cache slot, or is
 * finalised when it has no slot, the slot is full or the connection is closed. A Connection and
 * its live Statements share one ConnState, whose null db is the sign that the slots are gone. Text
 * read through the checked column methods is tested as UTF-8 before it is handed out.
 */
#include "store/connection.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <unordered_map>

#include "base/utf8.h"
#include "store/best_matches.h"

namespace qm::store {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY);
// NOMUTEX means that SQLite does not lock the connection itself, so one connection and its
// statements must not be used by two threads at once. The value adds up as 0x8000 + 0x40 + 0x4 +
// 0x2 = 0x8046, in the order NOMUTEX, URI, CREATE, READWRITE.
static_assert(kOpenWrite ==
              (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
static_assert(kOpenReader == (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
static_assert(kOpenCopy == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

namespace detail {

// Hashes stored keys and string_view lookups alike. Together with std::equal_to<> this lets
// cache.find take a string_view, so a cache hit builds no std::string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct CacheEntry {
  // Reset statements without bindings, none of them held by a live Statement: prepare takes one
  // out and release puts it back.
  std::vector<sqlite3_stmt*> idle;
  bool single = false;  // the text is one statement and nothing after it
};

// The handle and its cache of prepared statements. Live statements keep it alive, so that a
// statement released after its connection was closed can still be finalised (SQLite keeps a
// closed handle as a zombie until its last statement is gone).
struct ConnState {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, CacheEntry, StringHash, std::equal_to<>> cache;

  // Distinct texts kept, and idle statements kept per text: enough for every statement of the
  // services, small enough that a stray dynamic text cannot grow the map without bound.
  static constexpr size_t kMaxTexts = 512;
  static constexpr size_t kMaxIdlePerText = 4;

  // The order matters. The idle statements are finalised while the cache still lists them;
  // clearing the cache then leaves the slot pointers of live statements dangling, and the null db
  // tells release() not to follow them. A second call returns at the first test.
  void close() {
    if (!db) return;
    for (auto& [sql, entry] : cache) {
      for (sqlite3_stmt* s : entry.idle) sqlite3_finalize(s);
    }
    cache.clear();
    sqlite3_close_v2(db);
    db = nullptr;
  }
  ~ConnState() { close(); }
};

}  // namespace detail

namespace {

// Knows white space only, so a comment counts as content: in "BEGIN; -- x" the rest after the
// semicolon is not blank, and the text is not taken for a single statement. An empty range is
// blank.
bool is_blank(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != '\f' && *p != '\v')
      return false;
  }
  return true;
}

struct Utf8Fault {
  size_t valid_up_to = 0;
  size_t error_len = 0;  // 0: the text ends inside a sequence
};

// The first invalid sequence of `s`, measured as the maximal invalid subpart.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII, nearly every byte of stored text, is passed over 32 bytes at a time (one test of four
    // words OR-ed together), then eight.
    uint64_t words[4];
    // The mask tests the top bit of each byte, which is clear in ASCII, so the machine's byte
    // order does not matter; memcpy reads the words without needing alignment. A text of 41 ASCII
    // bytes is passed in steps of 32, 8 and 1.
    if (i + 32 <= s.size() &&
        (std::memcpy(words, s.data() + i, 32),
         (words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
      i += 32;
      continue;
    }
    uint64_t word;
    if (i + 8 <= s.size() &&
        (std::memcpy(&word, s.data() + i, 8), word & 0x8080808080808080ULL) == 0) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Step step = utf8_step(s, i);
    // The scan stops at the first fault, so the bytes before i are valid. A sequence cut off by
    // the end of the text gets length 0, which utf8_error words as incomplete.
    if (!step.valid) return Utf8Fault{i, step.truncated ? 0 : step.length};
    i += step.length;
  }
  return std::nullopt;
}

sqlite3* db_of(sqlite3_stmt* s) {
  return s ? sqlite3_db_handle(s) : nullptr;
}

CoreError column_index_error(int i) {
  return CoreError::db("Invalid column index: " + std::to_string(i));
}

}  // namespace

// A fault at index 2 with error_len 0 reads "incomplete utf-8 byte sequence from index 2"; with
// error_len 1 it reads "invalid utf-8 sequence of 1 bytes from index 2".
std::optional<std::string> utf8_error(std::string_view bytes) {
  auto f = find_utf8_fault(bytes);
  if (!f) return std::nullopt;
  if (f->error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(f->valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(f->error_len) + " bytes from index " +
         std::to_string(f->valid_up_to);
}

std::string lossy_utf8(std::string_view bytes) {
  return qm::valid_utf8(bytes);
}

// Call it right after the failing call, since the message lives on the connection and a later call
// can replace it. The errcode test keeps out SQLite's text for "no error" when the handle recorded
// none. With a null handle and SQLITE_MISUSE the text starts "Error code 21: ".
CoreError sqlite_error(sqlite3* db, int rc) {
  if (db && sqlite3_errcode(db) != SQLITE_OK) {
    const char* m = sqlite3_errmsg(db);
    if (m && *m) return CoreError::db(m);
  }
  return CoreError::db("Error code " + std::to_string(rc) + ": " + sqlite3_errstr(rc));
}

const char* storage_class_name(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    // SQLITE_NULL has no case of its own and is named here.
    default:
      return "Null";
  }
}

// ---- Connection ----

Connection::Connection(sqlite3* db) {
  // A null handle leaves the connection empty, as the default constructor does: raw() is null and
  // prepare() fails.
  if (db) {
    state_ = std::make_shared<detail::ConnState>();
    state_->db = db;
  }
}

// Closes the handle held so far before taking the other one. Statements still live on the old
// handle keep its ConnState and finalise themselves when released.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    state_ = std::move(o.state_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  // Closed outright rather than by dropping the reference, because live statements may share the
  // state and would otherwise keep it open.
  if (state_) state_->close();
  state_.reset();
}

sqlite3* Connection::raw() const {
  return state_ ? state_->db : nullptr;
}

CoreResult<Connection> Connection::open(const std::string& path, int flags) {
  // SQLite takes the path as a C string, which ends at the first NUL: "a", NUL, "b" would open the
  // file "a".
  if (auto nul = path.find('\0'); nul != std::string::npos) {
    return fail(
        CoreError::db("nul byte found in provided data at position: " + std::to_string(nul)));
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails, with the message stored in it,
    // so the error is built before the handle is closed.
    CoreError e = sqlite_error(db, rc);
    // The low byte of a result code is its primary code, so an extended form such as 526 (14 + 2 *
    // 256) counts as SQLITE_CANTOPEN too.
    if ((rc & 0xff) == SQLITE_CANTOPEN) e.text += ": " + lossy_utf8(path);
    if (db) sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Done on the new handle before anyone can use it; if it fails, the whole open fails and the
  // handle is closed here, as no Connection owns it yet.
  rc = register_best_matches(db);
  if (rc != SQLITE_OK) {
    CoreError e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  return Connection(db);
}

CoreStatus Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(raw(), ms);
  if (rc != SQLITE_OK) return fail(sqlite_error(raw(), rc));
  return {};
}

// Three outcomes: an idle statement of the same text, a new statement with a slot to return to, or
// a new one without a slot. A cached statement may be older than a schema change; SQLite then
// recompiles it by itself when it is stepped.
CoreResult<Statement> Connection::prepare(std::string_view sql) {
  if (!state_ || !state_->db) return fail(sqlite_error(nullptr, SQLITE_MISUSE));
  auto& cache = state_->cache;
  auto it = cache.find(sql);
  if (it != cache.end() && !it->second.idle.empty()) {
    // Taken out of the list, so that two live Statements with the same text have separate cursors
    // and bindings.
    sqlite3_stmt* s = it->second.idle.back();
    it->second.idle.pop_back();
    return Statement(s, state_, &*it);
  }
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  // The length is passed, so sql need not end in a NUL. Only the first statement of the text is
  // compiled; tail points just behind it.
  int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &s, &tail);
  if (rc != SQLITE_OK) return fail(sqlite_error(state_->db, rc));
  // A text of nothing but blanks or comments compiles to no statement. The empty Statement has 0
  // parameters, and its first step reports that it is done.
  if (!s) return Statement(nullptr, state_, nullptr);
  // Once 512 texts are known, a new one still runs but gets no slot, and is finalised on release.
  // Known texts keep their place, as nothing is evicted.
  if (it == cache.end() && cache.size() < detail::ConnState::kMaxTexts) {
    it = cache.emplace(std::string(sql), detail::CacheEntry{}).first;
    it->second.single = is_blank(tail, sql.data() + sql.size());
  }
  // The slot is a plain pointer into the map. Elements of an unordered_map keep their address when
  // it grows, so the pointer holds until close() clears the cache.
  return Statement(s, state_, it == cache.end() ? nullptr : &*it);
}

// Compiles and runs one statement after the other, so a later statement sees the tables an earlier
// one created. It stops at the first failure and opens no transaction itself: what ran before the
// failure stays unless the caller rolls back.
CoreStatus Connection::exec_batch(std::string_view sql) {
  if (!state_ || !state_->db) return fail(sqlite_error(nullptr, SQLITE_MISUSE));
  sqlite3* db = state_->db;
  auto run = [](Statement& st) -> CoreStatus {
    while (true) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) return {};
    }
  };
  // A text already known as one statement (BEGIN, COMMIT, ROLLBACK...) runs from the cache.
  if (auto it = state_->cache.find(sql); it != state_->cache.end() && it->second.single) {
    QM_TRY_ASSIGN(Statement st, prepare(sql));
    return run(st);
  }
  const char* p = sql.data();
  const char* end = p + sql.size();
  bool first = true;
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, p, static_cast<int>(end - p), 0, &s, &tail);
    if (rc != SQLITE_OK) return fail(sqlite_error(db, rc));
    // The last statement of a longer batch has a blank tail as well, so the test also asks that
    // nothing was compiled before it.
    bool single = first && is_blank(tail, end);
    first = false;
    // Blanks or comments, such as the end of a script, yield no statement, but tail still moves
    // past them.
    if (!s) {
      p = tail;
      continue;
    }
    if (single) {
      // This copy only served to find out that the text is a single statement. Going through
      // prepare() stores the text in the cache, if there is room, so that its next run skips this
      // loop.
      sqlite3_finalize(s);
      QM_TRY_ASSIGN(Statement st, prepare(sql));
      return run(st);
    }
    // No slot, because the cache is keyed by whole texts; the statement is finalised at the end of
    // this pass.
    Statement st(s, state_, nullptr);
    QM_TRY(run(st));
    p = tail;
  }
  return {};
}

CoreResult<int64_t> Connection::execute(std::string_view sql, const Params& params) {
  QM_TRY_ASSIGN(Statement st, prepare(sql));
  QM_TRY(st.bind_all(params));
  QM_TRY_ASSIGN(bool row, st.step());
  if (row) return fail(CoreError::db(kExecuteReturnedResults));
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE completed on this connection, so
  // the number has a meaning after those statements.
  return static_cast<int64_t>(sqlite3_changes64(raw()));
}

int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(raw());
}

// Asks SQLite instead of keeping a flag, since some errors make SQLite roll back on its own.
// Autocommit is off between BEGIN and the end of the transaction.
bool Connection::in_transaction() const {
  return raw() && sqlite3_get_autocommit(raw()) == 0;
}

// ---- Statement ----

Statement::Statement(sqlite3_stmt* s, std::shared_ptr<detail::ConnState> owner,
                     detail::CacheSlot* slot)
    : stmt_(s), owner_(std::move(owner)), slot_(slot) {}

Statement::Statement(Statement&& o) noexcept
    : stmt_(o.stmt_), owner_(std::move(o.owner_)), slot_(o.slot_) {
  // The source is left without a statement, so its destructor does not release the same one again.
  o.stmt_ = nullptr;
  o.slot_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far goes back to its own connection first, which need not be the one o
    // belongs to.
    release();
    stmt_ = o.stmt_;
    owner_ = std::move(o.owner_);
    slot_ = o.slot_;
    o.stmt_ = nullptr;
    o.slot_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (stmt_) {
    bool kept = false;
    // The slot is only valid while the handle is open: closing clears the cache.
    if (slot_ && owner_ && owner_->db &&
        slot_->second.idle.size() < detail::ConnState::kMaxIdlePerText) {
      // The reset ends the run and its read of the database; clearing the bindings frees SQLite's
      // copies and keeps old values away from the next user of the statement.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      slot_->second.idle.push_back(stmt_);
      kept = true;
    }
    if (!kept) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  slot_ = nullptr;
  owner_.reset();
}

int Statement::parameter_count() const {
  return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
}

CoreStatus Statement::bind_all(const Params& params) {
  int needed = parameter_count();
  if (static_cast<int>(params.size()) != needed) {
    return fail(CoreError::db("Wrong number of parameters passed to query. Got " +
                              std::to_string(params.size()) + ", needed " +
                              std::to_string(needed)));
  }
  if (!stmt_) return {};
  // SQLite refuses to bind to a statement that has been stepped and not reset, so this makes
  // bind_all usable for a second run.
  sqlite3_reset(stmt_);
  for (int i = 0; i < needed; ++i) {
    int idx = i + 1;
    int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt_, idx);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt_, idx, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(stmt_, idx, v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            // The bytes go in as they are: SQLite does not check them, and a file name bound
            // here must reach the file system unchanged.
            return sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          } else {
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so params may be gone
            // by the time the statement steps. data() of an empty string is not null, so an empty
            // value is stored as a zero-length blob and not as NULL.
            return sqlite3_bind_blob64(stmt_, idx, v.bytes.data(), v.bytes.size(),
                                       SQLITE_TRANSIENT);
          }
        },
        params[static_cast<size_t>(i)]);
    if (rc != SQLITE_OK) return fail(sqlite_error(db_of(stmt_), rc));
  }
  return {};
}

CoreResult<bool> Statement::step() {
  if (!stmt_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is fetched before the reset, while it still belongs to this step. The reset then
  // leaves the statement ready to be bound or stepped again.
  CoreError e = sqlite_error(db_of(stmt_), rc);
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

CoreStatus Statement::reset() {
  if (!stmt_) return {};
  // Bindings survive a reset, so the statement can be run again with the same values.
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_of(stmt_), rc));
  return {};
}

int Statement::column_count() const {
  return stmt_ ? sqlite3_column_count(stmt_) : 0;
}
// Does not check i; the typed reads call check_index first. They also ask for the type before
// fetching the value, because SQLite's fetch functions convert silently: the integer 5 read as
// text would come back as "5".
int Statement::column_type(int i) const {
  return sqlite3_column_type(stmt_, i);
}

bool Statement::is_null(int i) const {
  return column_type(i) == SQLITE_NULL;
}

std::string Statement::column_name(int i) const {
  const char* n = stmt_ ? sqlite3_column_name(stmt_, i) : nullptr;
  return n ? n : "";
}

CoreStatus Statement::check_index(int i) const {
  // The column count is known from compilation, so passing this test does not show that a row is
  // ready.
  if (i < 0 || i >= column_count()) return fail(column_index_error(i));
  return {};
}

CoreError Statement::type_error(int i) const {
  return CoreError::db(std::string("Invalid column type ") + storage_class_name(column_type(i)) +
                       " at index: " + std::to_string(i) + ", name: " + column_name(i));
}

// The text of a column already known to hold text; checked before it is copied, so that a row
// that fails costs no allocation.
CoreResult<std::string_view> Statement::checked_text_view(int i) const {
  // Text first, then its size: sqlite3_column_bytes must measure the UTF-8 form that
  // sqlite3_column_text has just produced.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  const std::string_view view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
  if (auto bad = utf8_error(view)) return fail(CoreError::db(*bad));
  return view;
}

CoreResult<std::string> Statement::checked_text(int i) const {
  QM_TRY_ASSIGN(std::string_view view, checked_text_view(i));
  return std::string(view);
}

CoreResult<std::string_view> Statement::text_view(int i) const {
  QM_TRY(check_index(i));
  if (column_type(i) != SQLITE_TEXT) return fail(type_error(i));
  return checked_text_view(i);
}

CoreResult<std::string> Statement::text(int i) const {
  QM_TRY(check_index(i));
  if (column_type(i) != SQLITE_TEXT) return fail(type_error(i));
  return checked_text(i);
}

CoreResult<std::optional<std::string>> Statement::opt_text(int i) const {
  QM_TRY(check_index(i));
  const int t = column_type(i);
  // NULL becomes none, while an empty text stays an empty string.
  if (t == SQLITE_NULL) return std::optional<std::string>();
  if (t != SQLITE_TEXT) return fail(type_error(i));
  QM_TRY_ASSIGN(std::string s, checked_text(i));
  return std::optional<std::string>(std::move(s));
}

CoreResult<int64_t> Statement::i64(int i) const {
  QM_TRY(check_index(i));
  if (column_type(i) != SQLITE_INTEGER) return fail(type_error(i));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
}

CoreResult<std::optional<int64_t>> Statement::opt_i64(int i) const {
  QM_TRY(check_index(i));
  const int t = column_type(i);
  if (t == SQLITE_NULL) return std::optional<int64_t>();
  if (t != SQLITE_INTEGER) return fail(type_error(i));
  return std::optional<int64_t>(static_cast<int64_t>(sqlite3_column_int64(stmt_, i)));
}

CoreResult<int32_t> Statement::i32(int i) const {
  QM_TRY_ASSIGN(int64_t v, i64(i));
  // 2147483647 still passes and 2147483648 is refused, rather than being cut to its low 32 bits.
  if (v < INT32_MIN || v > INT32_MAX) {
    return fail(CoreError::db("Integer " + std::to_string(v) + " out of range at index " +
                              std::to_string(i)));
  }
  return static_cast<int32_t>(v);
}

CoreResult<double> Statement::f64(int i) const {
  QM_TRY(check_index(i));
  int t = column_type(i);
  // Integers are accepted because a whole number may be stored as one; beyond 2^53 the double may
  // be rounded.
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, i));
  if (t != SQLITE_FLOAT) return fail(type_error(i));
  return sqlite3_column_double(stmt_, i);
}

CoreResult<bool> Statement::boolean(int i) const {
  QM_TRY_ASSIGN(int64_t v, i64(i));
  return v != 0;
}

CoreResult<std::optional<bool>> Statement::opt_boolean(int i) const {
  QM_TRY_ASSIGN(std::optional<int64_t> v, opt_i64(i));
  if (!v) return std::optional<bool>();
  return std::optional<bool>(*v != 0);
}

CoreResult<std::string> Statement::blob(int i) const {
  QM_TRY(check_index(i));
  if (column_type(i) != SQLITE_BLOB) return fail(type_error(i));
  // SQLite gives a null pointer for a zero-length blob, hence the fallback to "".
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

// ---- single-row helpers ----

CoreResult<int64_t> query_i64(Connection& c, std::string_view sql, const Params& params) {
  return query_row(c, sql, params, [](const Statement& st) { return st.i64(0); });
}

CoreResult<bool> query_exists(Connection& c, std::string_view sql, const Params& params) {
  // The column must be an integer, as SELECT EXISTS(...) yields; a NULL is a type error, not
  // false.
  return query_row(c, sql, params, [](const Statement& st) { return st.boolean(0); });
}

CoreResult<std::string> query_text(Connection& c, std::string_view sql, const Params& params) {
  // Copies with text() and not text_view(), as the statement is released before query_row returns.
  return query_row(c, sql, params, [](const Statement& st) { return st.text(0); });
}

CoreResult<std::optional<std::string>> query_opt_text(Connection& c, std::string_view sql,
                                                      const Params& params) {
  return query_row(c, sql, params, [](const Statement& st) { return st.opt_text(0); });
}

}  // namespace qm::store
