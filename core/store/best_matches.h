#pragma once
// The best rows of a full-text query, ranked without looking up the length of every match.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"

struct sqlite3;

namespace qm::store {

struct BestMatches {
  std::vector<int64_t> rowids;  // best first
  int64_t matched = 0;          // rows that match the query, ranked or not
};

// The first `limit` rowids of
//   SELECT rowid FROM <table> WHERE <table> MATCH ?1 ORDER BY bm25(<table><weights>), rowid
// in that order, with the same scores. `table` and `weights` (empty, or ", 4.0, 1.0" and so on)
// are the caller's fixed texts; the match expression is bound.
CoreResult<BestMatches> best_matches(Connection& c, std::string_view table,
                                     std::string_view weights, const std::string& match,
                                     int64_t limit);

// Adds the ranking function to a connection; Connection::open calls it.
int register_best_matches(sqlite3* db);

}  // namespace qm::store
