#pragma once
// The best rows of a full-text query, ranked without looking up the length of every match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "store/connection.h"
#include "store/excerpt.h"
#include "store/read_transaction.h"
#include "store/row_lengths.h"

struct sqlite3;

namespace qm::store {

// How the excerpts of a table's rows are made: as snippet(<table>, -1, <marks>) makes them, from
// the table's indexed columns of the content row that `texts` reads (the caller's fixed text,
// the row's key bound as ?1), cut by the table's own tokenizer (its name and arguments).
struct ExcerptFormat {
  std::string_view texts;
  std::string_view tokenizer;
  ExcerptMarks marks;
};

// The module's snippet() call over `table` that makes the same excerpts.
std::string snippet_call(std::string_view table, const ExcerptFormat& format);

struct BestMatches {
  std::vector<int64_t> rowids;  // best first
  int64_t matched = 0;          // rows that match the query, ranked or not
  // Beside the rowids when excerpts are asked for: the instances of the query's phrases in each
  // row that may be among the first `excerpts_for` (empty for the others), and the tokens of
  // each phrase; or, where the module ranked the rows itself, the excerpts it made.
  std::vector<std::vector<PhraseInstance>> instances;
  std::vector<int> phrase_tokens;
  std::vector<std::optional<std::string>> snippets;
};

// A read transaction that several rankings share, so that they see one snapshot and pay for
// one begin and end; the lengths held in `lengths` are used only in a transaction begun here
// (inside a write the rows may differ from what was committed). On a connection already in a
// transaction nothing is begun.
class RankingRead {
 public:
  RankingRead(Connection& c, RowLengths* lengths) : c_(c), lengths_(lengths), read_(c) {}
  RankingRead(const RankingRead&) = delete;
  RankingRead& operator=(const RankingRead&) = delete;
  CoreStatus begin();

  Connection& conn() { return c_; }
  // The lengths the rankings may use, with the commits posted before the transaction began.
  RowLengths* lengths() const { return read_.open() ? lengths_ : nullptr; }
  int64_t read_after() const { return read_after_; }

 private:
  Connection& c_;
  RowLengths* lengths_;
  int64_t read_after_ = -1;
  ReadTransaction read_;
};

// The first `limit` rows of
//   SELECT rowid FROM <table> WHERE <table> MATCH ?1 ORDER BY bm25(<table><weights>), rowid
// in that order, with the same scores. `table` and `weights` (empty, or ", 4.0, 1.0" and so on)
// are the caller's fixed texts; the match expression is bound. With `excerpts`, what the
// excerpts of the first `excerpts_for` rows at least are made from. The held lengths are used
// and kept in step where `read` allows it; otherwise every length is looked up.
CoreResult<BestMatches> best_matches(RankingRead& read, std::string_view table,
                                     std::string_view weights, const ExcerptFormat* excerpts,
                                     const std::string& match, int64_t limit, int64_t excerpts_for);
// The same in a read transaction of its own (none when `c` is in one already).
CoreResult<BestMatches> best_matches(Connection& c, RowLengths* lengths, std::string_view table,
                                     std::string_view weights, const ExcerptFormat* excerpts,
                                     const std::string& match, int64_t limit, int64_t excerpts_for);

// The excerpt of `best.rowids[i]`, in the read transaction it was ranked in: built from the
// instances noted in the walk, or made by the module where they were not noted or it cannot be
// built from them; none when the row no longer matches.
CoreResult<std::optional<std::string>> excerpt_of(Connection& c, ExcerptTokenizer& tokenizer,
                                                  std::string_view table,
                                                  const ExcerptFormat& format,
                                                  const std::string& match, const BestMatches& best,
                                                  size_t i);

// The excerpt the module makes for one matching row; none when the row no longer matches.
CoreResult<std::optional<std::string>> match_snippet(Connection& c, std::string_view table,
                                                     const ExcerptFormat& format,
                                                     const std::string& match, int64_t rowid);

// Adds the ranking function to a connection; Connection::open calls it.
int register_best_matches(sqlite3* db);

}  // namespace qm::store
