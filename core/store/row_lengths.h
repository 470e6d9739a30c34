#pragma once
// The number of tokens in every row of the full-text tables, held in memory so that ranking a
// query reads a row's length from an array instead of the module's table of row sizes.
//
// A table's lengths are set up at its first ranking with none known, then filled as rankings go:
// each keeps the lengths it looks up, and reads the next run of the table of row sizes in rowid
// order, a few rows for each match it walked, so that the first ranking costs no more than
// scoring its own matches would and the lengths are all held after some rankings. They are kept in
// step with the writes: the writer connection notes every row of a `<table>_docsize` table that a
// statement writes, and after each COMMIT of a write (still under the writer lock) the rows noted
// are posted together with the table's fingerprint after that commit: its averages record and its
// structure record, which the module rewrites in every transaction that adds or removes a row
// holding any token. A ranking reads the fingerprint in its own read transaction: when it equals
// the one the lengths were taken at, they are the lengths of that snapshot; when a posted commit
// ends at it, the rows of the commits up to there are forgotten (read again when they match);
// otherwise (a commit not yet posted, another connection's write) that ranking reads every
// length from the table, and a second sight of the same unexplained fingerprint sets the lengths
// up afresh.
//
// Memory: one byte per rowid from the table's least to its greatest at set-up (1 MB for
// 1,000,000 rows), small enough to stay in the processor's caches, and 16 or so more for each row
// of 255 tokens or more; a table whose rowids are far sparser than that is not held.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

struct sqlite3;

namespace qm::store {

class RowLengths {
 public:
  struct Table;

  RowLengths();
  ~RowLengths();
  RowLengths(const RowLengths&) = delete;
  RowLengths& operator=(const RowLengths&) = delete;

  // Notes the rows written through `writer` from now on; the holder must outlive the handle.
  void watch(sqlite3* writer);
  // A row of `table` written through the writer (its update hook).
  void note_row(const char* table, int64_t rowid);
  // After a COMMIT on the writer, under the writer lock.
  void after_commit(Connection& writer);
  // The number of commits posted so far: taken before a read transaction begins, every commit
  // up to it is in that transaction.
  int64_t posted() const;

  // One table's lengths held for one ranking, valid for the read transaction it was taken in.
  class Use {
   public:
    Use() = default;
    // 0 when the length is not held (a row written since, or one never read).
    uint32_t tokens(int64_t rowid) const {
      const uint64_t at = static_cast<uint64_t>(rowid - base_);
      if (at >= size_) return 0;
      const uint8_t v = data_[at];
      return v != kLong ? v : long_tokens(rowid);
    }
    // Asks the processor to fetch a row's slot, ahead of tokens().
    void prefetch(int64_t rowid) const {
      const uint64_t at = static_cast<uint64_t>(rowid - base_);
      if (at < size_) __builtin_prefetch(data_ + at);
    }
    // Keeps a length read from the table in this transaction.
    void remember(int64_t rowid, uint32_t tokens);
    // Reads the lengths of up to `rows` more rows of the table, in rowid order from where the
    // last filling stopped, in the read transaction the lengths were taken for.
    CoreStatus fill(Connection& c, int64_t rows);
    bool held() const { return table_ != nullptr; }
    // The rows the table holds in this transaction, as its index counts them; -1 when unknown.
    int64_t rows() const { return rows_; }

   private:
    friend class RowLengths;
    uint32_t long_tokens(int64_t rowid) const;
    std::unique_lock<std::mutex> lock_;
    Table* table_ = nullptr;
    int64_t base_ = 0;
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    int64_t rows_ = -1;
  };

  // A slot's value for a row of this many tokens or more; their lengths are kept beside.
  static constexpr uint8_t kLong = 255;

  // The lengths of `table` (a full-text table of the schema, named by the caller's fixed text)
  // for the read transaction `c` is in, set up or brought in step first; not held when they
  // cannot be trusted for it. `read_after` is posted() from before that transaction began, or
  // -1 when unknown (the lengths are then never set up).
  CoreResult<Use> use(Connection& c, std::string_view table, int64_t read_after);

  // The rows the table had when its lengths were last set up (-1: never).
  int64_t rows_when_read(std::string_view table) const;

  // Bytes held, for the benchmarks.
  size_t bytes() const;

 private:
  Table& table(std::string_view name);
  CoreStatus set_up(Connection& c, Table& t, int64_t read_after, int64_t rows);

  mutable std::mutex mutex_;  // the tables' list, what the writer notes and posts; taken last
  std::deque<std::unique_ptr<Table>> tables_;
  int64_t data_version_ = -1;
  int64_t seq_ = 0;
};

// The total of the first `columns` varints (all of them when negative) of a row of a
// `<table>_docsize` table, or -1 when it holds no such row size.
int64_t row_size_tokens(const unsigned char* bytes, int n, int columns);

}  // namespace qm::store
