#pragma once
// The best rows of a full-text query, ranked without looking up the length of every match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"
#include "store/row_lengths.h"

struct sqlite3;

namespace qm::store {

struct BestMatches {
  std::vector<int64_t> rowids;  // best first
  // Beside the rowids when asked for: the excerpts of the first `snippets_for` rows at least.
  std::vector<std::optional<std::string>> snippets;
  int64_t matched = 0;  // rows that match the query, ranked or not
};

// A read transaction that several rankings share, so that they see one snapshot and pay for
// one begin and end; the lengths held in `lengths` are used only in a transaction begun here
// (inside a write the rows may differ from what was committed). On a connection already in a
// transaction nothing is begun.
class RankingRead {
 public:
  RankingRead(Connection& c, RowLengths* lengths) : c_(c), lengths_(lengths) {}
  // Ends the read; a failing COMMIT is followed by a ROLLBACK.
  ~RankingRead();
  RankingRead(const RankingRead&) = delete;
  RankingRead& operator=(const RankingRead&) = delete;
  CoreStatus begin();

  Connection& conn() { return c_; }
  // The lengths the rankings may use, with the commits posted before the transaction began.
  RowLengths* lengths() const { return open_ ? lengths_ : nullptr; }
  int64_t read_after() const { return read_after_; }

 private:
  Connection& c_;
  RowLengths* lengths_;
  int64_t read_after_ = -1;
  bool open_ = false;
};

// The first `limit` rows of
//   SELECT rowid[, <snippet>] FROM <table> WHERE <table> MATCH ?1
//   ORDER BY bm25(<table><weights>), rowid
// in that order, with the same scores. `table`, `weights` (empty, or ", 4.0, 1.0" and so on) and
// `snippet` (empty, or an auxiliary function's call over the table such as snippet()) are the
// caller's fixed texts; the match expression is bound. The held lengths are used and kept in
// step where `read` allows it; otherwise every length is looked up.
CoreResult<BestMatches> best_matches(RankingRead& read, std::string_view table,
                                     std::string_view weights, std::string_view snippet,
                                     const std::string& match, int64_t limit, int64_t snippets_for);
// The same in a read transaction of its own (none when `c` is in one already).
CoreResult<BestMatches> best_matches(Connection& c, RowLengths* lengths, std::string_view table,
                                     std::string_view weights, std::string_view snippet,
                                     const std::string& match, int64_t limit, int64_t snippets_for);

// The excerpt `snippet` of one matching row, for a row best_matches gave none; none when the row
// no longer matches.
CoreResult<std::optional<std::string>> match_snippet(Connection& c, std::string_view table,
                                                     std::string_view snippet,
                                                     const std::string& match, int64_t rowid);

// Adds the ranking function to a connection; Connection::open calls it.
int register_best_matches(sqlite3* db);

}  // namespace qm::store
