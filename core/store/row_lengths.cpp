#include "store/row_lengths.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace qm::store {

namespace {

constexpr std::string_view kSizes = "_docsize";

// What the posts of one table may hold before the oldest are dropped (a table not held) or all
// of them are folded into one that forces a fresh read (a table held but not ranked for long).
constexpr size_t kPostsWaiting = 1024;
constexpr size_t kRowsWaiting = 262144;
// A commit that writes more rows than this is posted as one that forces a fresh read.
constexpr size_t kRowsPerPost = 65536;

// Rowids spread wider than this many slots per row are not held.
constexpr uint64_t kSlotsPerRow = 4;
constexpr uint64_t kSlack = 65536;

std::string quoted(std::string_view name, std::string_view suffix) {
  std::string q = "\"";
  q.append(name).append(suffix).append("\"");
  return q;
}

// The averages record and the structure record of the table's index, as stored, and the rows
// the averages record counts: its first varint, none when the record is missing or empty (as a
// table that never held a row has it).
struct Fingerprint {
  std::string text;
  int64_t rows = 0;
};

int64_t first_varint(const unsigned char* p, int n) {
  if (n <= 0) return 0;
  uint64_t v = 0;
  for (int i = 0; i < n && i < 9; ++i) {
    if (i == 8) return static_cast<int64_t>((v << 8) | p[i]);
    v = (v << 7) | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) return static_cast<int64_t>(v);
  }
  return -1;
}

CoreResult<Fingerprint> fingerprint(Connection& c, std::string_view table) {
  // A range rather than a list of the two ids, which would be looked up through a temporary
  // index; the index's own pages are numbered far above it.
  QM_TRY_ASSIGN(Statement st, c.prepare("SELECT id, block FROM " + quoted(table, "_data") +
                                        " WHERE id BETWEEN 1 AND 10"));
  Fingerprint out;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    const int64_t id = sqlite3_column_int64(st.raw(), 0);
    if (id != 1 && id != 10) continue;
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st.raw(), 1));
    const int n = sqlite3_column_bytes(st.raw(), 1);
    out.text.append(std::to_string(id)).push_back(':');
    out.text.append(std::to_string(n)).push_back(':');
    if (n > 0) out.text.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    if (id == 1) out.rows = first_varint(p, n);
  }
  return out;
}

}  // namespace

int64_t row_size_tokens(const unsigned char* bytes, int n, int columns) {
  if (bytes == nullptr || n <= 0) return -1;
  int64_t total = 0;
  int at = 0;
  for (int c = 0; columns < 0 ? at < n : c < columns; ++c) {
    uint64_t v = 0;
    for (int i = 0;; ++i) {
      if (at >= n || i == 5) return -1;
      const unsigned char x = bytes[at++];
      v = (v << 7) | (x & 0x7f);
      if (!(x & 0x80)) break;
    }
    if (v > INT32_MAX) return -1;
    total += static_cast<int64_t>(v);
  }
  return total;
}

struct RowLengths::Table {
  explicit Table(std::string n) : name(std::move(n)) {}
  const std::string name;

  // The reader's side, under `mutex`, which a ranking holds from its first read to its last.
  std::mutex mutex;
  bool loaded = false;  // set up for a fingerprint: its slots hold lengths or 0 (not known)
  bool sparse = false;
  int columns = 0;
  int64_t fill_from = 0;  // the next rowid the filling reads; past `last` when all are read
  int64_t last = 0;       // the greatest rowid when set up
  std::string fingerprint;
  std::string unexplained;  // last seen without a post that ends at it
  int64_t base = 0;
  uint64_t known = 0;  // slots that hold a length
  std::atomic<int64_t> rows_read{-1};
  std::vector<uint8_t> tokens;
  std::unordered_map<int64_t, uint32_t> longs;  // the rows whose slot is kLong

  void set(uint64_t at, int64_t rowid, uint32_t n) {
    if (tokens[at] == 0) ++known;
    if (tokens[at] == kLong) longs.erase(rowid);
    tokens[at] = n < kLong ? static_cast<uint8_t>(n) : kLong;
    if (n >= kLong) longs[rowid] = n;
  }
  void forget(uint64_t at, int64_t rowid) {
    if (tokens[at] == 0) return;
    --known;
    if (tokens[at] == kLong) longs.erase(rowid);
    tokens[at] = 0;
  }

  // The writer's side, under RowLengths::mutex_.
  struct Post {
    int64_t seq;
    std::string fingerprint;
    std::vector<int64_t> rows;
    bool broken;  // another connection wrote meanwhile, or rows were dropped
  };
  std::vector<int64_t> noted;
  bool overflow = false;  // more rows written than are noted
  std::deque<Post> posts;
  int64_t dropped_through = 0;  // the last post dropped unread
};

RowLengths::RowLengths() = default;
RowLengths::~RowLengths() = default;

RowLengths::Table& RowLengths::table(std::string_view name) {
  for (auto& t : tables_)
    if (t->name == name) return *t;
  return *tables_.emplace_back(std::make_unique<Table>(std::string(name)));
}

void RowLengths::note_row(const char* table, int64_t rowid) {
  const size_t n = std::strlen(table);
  if (n <= kSizes.size() || std::string_view(table + n - kSizes.size()) != kSizes) return;
  std::lock_guard lock(mutex_);
  Table& t = this->table(std::string_view(table, n - kSizes.size()));
  if (t.noted.size() < kRowsPerPost) {
    t.noted.push_back(rowid);
  } else {
    t.overflow = true;
  }
}

namespace {
void on_update(void* self, int, const char*, const char* table, sqlite3_int64 rowid) {
  static_cast<RowLengths*>(self)->note_row(table, rowid);
}
}  // namespace

void RowLengths::watch(sqlite3* writer) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(writer, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    std::lock_guard lock(mutex_);
    data_version_ = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_update_hook(writer, on_update, this);
}

void RowLengths::after_commit(Connection& writer) {
  std::lock_guard lock(mutex_);
  bool any = false;
  for (auto& t : tables_) any = any || !t->noted.empty() || t->overflow;
  if (!any) return;
  std::vector<Table::Post*> made;
  for (auto& t : tables_) {
    if (t->noted.empty() && !t->overflow) continue;
    auto fp = fingerprint(writer, t->name);
    Table::Post& p = t->posts.emplace_back(Table::Post{
        ++seq_, fp.ok() ? std::move(fp->text) : std::string(), {}, !fp.ok() || t->overflow});
    p.rows.swap(t->noted);
    if (p.broken) p.rows = {};
    t->overflow = false;
    made.push_back(&p);
  }
  // A write by another connection is in no post: the posts from here on cannot be trusted to
  // tell every row that changed.
  int64_t version = -1;
  if (auto st = writer.prepare("PRAGMA data_version"); st.ok()) {
    if (auto row = st->step(); row.ok() && *row) version = sqlite3_column_int64(st->raw(), 0);
  }
  if (version < 0 || version != data_version_)
    for (Table::Post* p : made) p->broken = true;
  data_version_ = version;
  // What waits for the reader stays bounded: a table not held keeps only its last posts, which
  // a first read may still need; a table held but not ranked for long has its posts folded
  // into one that reads the lengths afresh.
  for (auto& t : tables_) {
    auto waiting = [&] {
      size_t rows = 0;
      for (const auto& p : t->posts) rows += p.rows.size();
      return t->posts.size() > kPostsWaiting || rows > kRowsWaiting;
    };
    std::unique_lock held(t->mutex, std::try_to_lock);
    const bool loaded = held.owns_lock() ? t->loaded : true;
    if (!loaded) {
      while (waiting()) {
        t->dropped_through = t->posts.front().seq;
        t->posts.pop_front();
      }
    } else if (waiting()) {
      Table::Post last = std::move(t->posts.back());
      last.rows = {};
      last.broken = true;
      t->posts.clear();
      t->posts.push_back(std::move(last));
    }
  }
}

int64_t RowLengths::posted() const {
  std::lock_guard lock(mutex_);
  return seq_;
}

CoreStatus RowLengths::set_up(Connection& c, Table& t, int64_t read_after, int64_t rows) {
  {
    std::lock_guard lock(mutex_);
    while (!t.posts.empty() && t.posts.front().seq <= read_after) t.posts.pop_front();
  }
  t.loaded = false;
  t.known = 0;
  t.tokens.clear();
  t.tokens.shrink_to_fit();
  t.longs.clear();
  QM_TRY_ASSIGN(Statement cols, c.prepare("SELECT * FROM " + quoted(t.name, "")));
  t.columns = cols.column_count();
  // The least and the greatest rowid, each one step down the table's tree (asked for together
  // they would be found by walking it); the rows come from the index's own count, so that
  // nothing here walks the table.
  const std::string sizes = quoted(t.name, kSizes);
  QM_TRY_ASSIGN(std::optional<int64_t> least,
                query_opt_row(c, "SELECT id FROM " + sizes + " ORDER BY id LIMIT 1", {},
                              [](const Statement& st) { return st.i64(0); }));
  QM_TRY_ASSIGN(std::optional<int64_t> greatest,
                query_opt_row(c, "SELECT id FROM " + sizes + " ORDER BY id DESC LIMIT 1", {},
                              [](const Statement& st) { return st.i64(0); }));
  const bool any = least && greatest;
  const int64_t first = any ? *least : 1;
  const int64_t last = any ? *greatest : 0;
  const uint64_t span = any ? static_cast<uint64_t>(last - first) + 1 : 0;
  t.rows_read = rows;
  if (span > kSlotsPerRow * static_cast<uint64_t>(std::max<int64_t>(rows, 0)) + kSlack) {
    t.sparse = true;
    return {};
  }
  t.base = first;
  t.last = last;
  t.fill_from = first;
  t.tokens.assign(span, 0);
  t.loaded = true;
  return {};
}

CoreStatus RowLengths::Use::fill(Connection& c, int64_t rows) {
  if (table_ == nullptr || table_->fill_from > table_->last || rows <= 0) return {};
  Table& t = *table_;
  QM_TRY_ASSIGN(Statement st, c.prepare("SELECT id, sz FROM " + quoted(t.name, kSizes) +
                                        " WHERE id >= ?1 ORDER BY id LIMIT ?2"));
  QM_TRY(st.bind_all({t.fill_from, rows}));
  int64_t read = 0;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    ++read;
    const int64_t id = sqlite3_column_int64(st.raw(), 0);
    t.fill_from = id + 1;
    const uint64_t at = static_cast<uint64_t>(id - t.base);
    if (at >= t.tokens.size() || t.tokens[at] != 0) continue;
    const auto* sz = static_cast<const unsigned char*>(sqlite3_column_blob(st.raw(), 1));
    const int64_t n = row_size_tokens(sz, sqlite3_column_bytes(st.raw(), 1), t.columns);
    if (n > 0 && n <= UINT32_MAX) t.set(at, id, static_cast<uint32_t>(n));
  }
  if (read < rows) t.fill_from = t.last + 1;
  return {};
}

CoreResult<RowLengths::Use> RowLengths::use(Connection& c, std::string_view name,
                                            int64_t read_after) {
  Table* tp = nullptr;
  {
    std::lock_guard lock(mutex_);
    tp = &table(name);
  }
  Table& t = *tp;
  Use u;
  u.lock_ = std::unique_lock(t.mutex);
  if (t.sparse) return u;
  QM_TRY_ASSIGN(Fingerprint read_fp, fingerprint(c, t.name));
  u.rows_ = read_fp.rows;
  const std::string& fp = read_fp.text;
  // Whether the lengths may be set up in this transaction: no post it may not hold is gone.
  auto may_read = [&] {
    std::lock_guard lock(mutex_);
    return read_after >= 0 && t.dropped_through <= read_after;
  };
  bool read = !t.loaded;
  if (t.loaded && fp != t.fingerprint) {
    bool explained = false, broken = false;
    std::vector<int64_t> forget;
    {
      std::lock_guard lock(mutex_);
      auto end = std::find_if(t.posts.begin(), t.posts.end(),
                              [&](const Table::Post& p) { return p.fingerprint == fp; });
      if (end != t.posts.end()) {
        explained = true;
        for (auto p = t.posts.begin(); p <= end; ++p) {
          broken = broken || p->broken;
          forget.insert(forget.end(), p->rows.begin(), p->rows.end());
        }
        t.posts.erase(t.posts.begin(), end + 1);
      }
    }
    if (explained && !broken) {
      for (int64_t r : forget) {
        const uint64_t at = static_cast<uint64_t>(r - t.base);
        if (at < t.tokens.size()) t.forget(at, r);
      }
      t.fingerprint = fp;
      t.unexplained.clear();
    } else if (explained || t.unexplained == fp) {
      read = true;
    } else {
      // Most likely a commit whose post is on its way: this ranking reads what it needs.
      t.unexplained = fp;
      return u;
    }
  }
  if (read) {
    if (!may_read()) return u;
    QM_TRY(set_up(c, t, read_after, read_fp.rows));
    if (t.sparse) return u;
    t.fingerprint = fp;
    t.unexplained.clear();
  }
  u.table_ = &t;
  u.base_ = t.base;
  u.data_ = t.tokens.data();
  u.size_ = t.tokens.size();
  return u;
}

uint32_t RowLengths::Use::long_tokens(int64_t rowid) const {
  auto it = table_->longs.find(rowid);
  return it == table_->longs.end() ? 0 : it->second;
}

void RowLengths::Use::remember(int64_t rowid, uint32_t tokens) {
  if (table_ == nullptr || rowid < table_->base) return;
  const uint64_t at = static_cast<uint64_t>(rowid - table_->base);
  std::vector<uint8_t>& v = table_->tokens;
  if (at >= v.size()) {
    // Rows added since the lengths were set up; as sparse as they were allowed to be then.
    const uint64_t cap = v.size() + kSlotsPerRow * (table_->known + 1) + kSlack;
    if (at >= cap) return;
    v.resize(std::min<uint64_t>(cap, std::max<uint64_t>(at + 1, v.size() * 5 / 4)), 0);
    data_ = v.data();
    size_ = v.size();
  }
  table_->set(at, rowid, tokens);
}

int64_t RowLengths::rows_when_read(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : tables_)
    if (t->name == name) return t->rows_read.load();
  return -1;
}

size_t RowLengths::bytes() const {
  std::vector<Table*> tables;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : tables_) tables.push_back(t.get());
  }
  size_t n = 0;
  for (Table* t : tables) {
    std::lock_guard lock(t->mutex);
    n += t->tokens.capacity() + t->longs.size() * (sizeof(int64_t) + sizeof(uint32_t) + 16);
  }
  return n;
}

}  // namespace qm::store
