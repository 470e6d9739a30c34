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

// The first `limit` rows of
//   SELECT rowid[, <snippet>] FROM <table> WHERE <table> MATCH ?1
//   ORDER BY bm25(<table><weights>), rowid
// in that order, with the same scores. `table`, `weights` (empty, or ", 4.0, 1.0" and so on) and
// `snippet` (empty, or an auxiliary function's call over the table such as snippet()) are the
// caller's fixed texts; the match expression is bound. The lengths held in `lengths` (none: every
// length is looked up) are used and kept in step, outside a transaction only: there the query
// runs in a read transaction of its own.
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
