#include "store/best_matches.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <vector>

namespace qm::store {

namespace {

constexpr const char* kFunction = "qm_best_matches";
constexpr const char* kRankerType = "qm_best_matches_ranker";

// bm25's constants. Every score below is computed with the same operations in the same order as
// the module's own bm25(), so that equal inputs give equal doubles.
constexpr double k1 = 1.2;
constexpr double b = 0.75;

// A relative margin far above the rounding of one multiplication: a term below the limit-th
// best by more than this still scores worse once multiplied by the phrase's weight.
constexpr double kSlack = 1e-9;

// One matching row as the walk saw it: its best possible key and where its phrase counts are.
struct Candidate {
  double bound;
  int64_t rowid;
  size_t freq_at;
};

struct Scored {
  double key;
  int64_t rowid;
};

// Ranks the matches of one query, bound to it as a pointer. bm25 looks up the length of every
// matching row. Here the walk only gathers each row's phrase counts and the least length it can
// have (the row holds at least as many tokens as its last match's position, and a longer row
// only scores worse); the lengths are then looked up best bound first, and the lookups stop as
// soon as no row left can reach the best `limit_`.
//
// With one phrase the weight of the phrase (its IDF) is the same for every row and needs the
// number of matching rows, which is known at the end: rows are compared by their term and
// scored at the end. With more phrases the IDFs are counted first, as bm25 counts them.
class Ranker {
 public:
  Ranker(sqlite3* db, std::string docsize, size_t limit)
      : db_(db), docsize_(std::move(docsize)), limit_(limit) {}
  ~Ranker() {
    if (blob_) sqlite3_blob_close(blob_);
  }
  Ranker(const Ranker&) = delete;
  Ranker& operator=(const Ranker&) = delete;

  // One matching row, during the walk.
  int add(const Fts5ExtensionApi* api, Fts5Context* fts, int n_weights, sqlite3_value** weights) {
    if (!started_) {
      int rc = start(api, fts, n_weights, weights);
      if (rc != SQLITE_OK) return rc;
      started_ = true;
    }
    ++matched_;
    if (limit_ == 0) return SQLITE_OK;
    const size_t at = freqs_.size();
    freqs_.resize(at + phrases_, 0.0);
    std::fill(reach_.begin(), reach_.end(), 0);
    int n_inst = 0;
    int rc = api->xInstCount(fts, &n_inst);
    if (rc != SQLITE_OK) return rc;
    for (int i = 0; i < n_inst; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc != SQLITE_OK) return rc;
      if (phrase < 0 || static_cast<size_t>(phrase) >= phrases_ || column < 0 ||
          static_cast<size_t>(column) >= weight_.size() || offset < 0)
        return SQLITE_CORRUPT_VTAB;
      freqs_[at + static_cast<size_t>(phrase)] += weight_[static_cast<size_t>(column)];
      int64_t& r = reach_[static_cast<size_t>(column)];
      r = std::max(r, int64_t{offset} + 1);
    }
    int64_t least = 0;
    for (int64_t r : reach_) least += r;
    candidates_.push_back(
        Candidate{key(&freqs_[at], static_cast<double>(least)), api->xRowid(fts), at});
    return SQLITE_OK;
  }

  // The lookups and the order, after the walk. False when a row's length could not be read.
  bool finish(BestMatches& out) {
    out.matched = matched_;
    if (single_) idf_.assign(1, phrase_idf(matched_));
    auto worse_bound = [](const Candidate& x, const Candidate& y) {
      return x.bound != y.bound ? x.bound > y.bound : x.rowid > y.rowid;
    };
    std::make_heap(candidates_.begin(), candidates_.end(), worse_bound);
    std::priority_queue<double> threshold;  // the limit_ best keys so far, worst on top
    std::vector<Scored> scored;
    for (auto end = candidates_.end(); end != candidates_.begin();) {
      std::pop_heap(candidates_.begin(), end, worse_bound);
      const Candidate& c = *--end;
      if (threshold.size() == limit_ && !may_reach(c.bound, threshold.top())) break;
      const int64_t tokens = row_tokens(c.rowid);
      if (tokens < 0) return false;
      const double k = key(&freqs_[c.freq_at], static_cast<double>(tokens));
      threshold.push(k);
      if (threshold.size() > limit_) threshold.pop();
      scored.push_back(Scored{k, c.rowid});
    }
    if (single_) {
      for (Scored& s : scored) {
        const double term = -s.key;
        double score = 0.0;
        score += idf_[0] * term;
        s.key = -1.0 * score;
      }
    }
    std::sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) {
      return x.key != y.key ? x.key < y.key : x.rowid < y.rowid;
    });
    for (size_t i = 0; i < scored.size() && i < limit_; ++i) out.rowids.push_back(scored[i].rowid);
    return true;
  }

 private:
  int start(const Fts5ExtensionApi* api, Fts5Context* fts, int n_weights, sqlite3_value** weights) {
    const int phrases = api->xPhraseCount(fts);
    const int columns = api->xColumnCount(fts);
    if (phrases <= 0 || columns <= 0) return SQLITE_ERROR;
    phrases_ = static_cast<size_t>(phrases);
    reach_.assign(static_cast<size_t>(columns), 0);
    for (int c = 0; c < columns; ++c)
      weight_.push_back(n_weights > c ? sqlite3_value_double(weights[c]) : 1.0);
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows_);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    avgdl_ = static_cast<double>(tokens) / static_cast<double>(rows_);
    single_ = phrases == 1;
    if (single_) return SQLITE_OK;
    for (int i = 0; i < phrases; ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, [](const Fts5ExtensionApi*, Fts5Context*, void* n) {
        ++*static_cast<sqlite3_int64*>(n);
        return SQLITE_OK;
      });
      if (rc != SQLITE_OK) return rc;
      idf_.push_back(phrase_idf(hits));
    }
    return SQLITE_OK;
  }

  double phrase_idf(sqlite3_int64 hits) const {
    double idf = std::log((rows_ - hits + 0.5) / (hits + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    return idf;
  }

  // Smaller is better: the score itself, or with one phrase the negated term. It never gets
  // better as D grows.
  double key(const double* freq, double D) const {
    if (single_) return -((freq[0] * (k1 + 1.0)) / (freq[0] + k1 * (1 - b + b * D / avgdl_)));
    double score = 0.0;
    for (size_t i = 0; i < phrases_; ++i)
      score += idf_[i] * ((freq[i] * (k1 + 1.0)) / (freq[i] + k1 * (1 - b + b * D / avgdl_)));
    return -1.0 * score;
  }

  // Whether a row whose key is at best `bound` may still rank among the limit_ best, whose
  // worst key is `worst`. An equal score may still win on its rowid; with one phrase, terms
  // within the margin may still give equal scores.
  bool may_reach(double bound, double worst) const {
    return single_ ? bound <= worst * (1.0 - kSlack) : bound <= worst;
  }

  // The row's tokens from the module's table of row sizes (one varint per column, as the stored
  // files hold them) through one blob handle moved from row to row; -1 when the row cannot be
  // read that way.
  int64_t row_tokens(int64_t rowid) {
    int rc = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                   : sqlite3_blob_open(db_, "main", docsize_.c_str(), "sz", rowid, 0, &blob_);
    if (rc != SQLITE_OK) return -1;
    const int bytes = sqlite3_blob_bytes(blob_);
    unsigned char buf[128];
    if (bytes <= 0 || bytes > static_cast<int>(sizeof buf)) return -1;
    if (sqlite3_blob_read(blob_, buf, bytes, 0) != SQLITE_OK) return -1;
    int64_t total = 0;
    size_t at = 0;
    for (size_t c = 0; c < reach_.size(); ++c) {
      uint64_t v = 0;
      for (int i = 0;; ++i) {
        if (at >= static_cast<size_t>(bytes) || i == 5) return -1;
        const unsigned char x = buf[at++];
        v = (v << 7) | (x & 0x7f);
        if (!(x & 0x80)) break;
      }
      if (v > INT32_MAX) return -1;
      total += static_cast<int64_t>(v);
    }
    return total;
  }

  sqlite3* db_;
  std::string docsize_;
  sqlite3_blob* blob_ = nullptr;
  size_t limit_;
  bool started_ = false;
  bool single_ = false;
  size_t phrases_ = 0;
  sqlite3_int64 rows_ = 0;
  double avgdl_ = 0.0;
  int64_t matched_ = 0;
  std::vector<double> weight_;
  std::vector<double> idf_;
  std::vector<int64_t> reach_;
  std::vector<double> freqs_;  // phrases_ per candidate
  std::vector<Candidate> candidates_;
};

void best_matches_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                           int n, sqlite3_value** args) {
  auto* ranker =
      n >= 1 ? static_cast<Ranker*>(sqlite3_value_pointer(args[0], kRankerType)) : nullptr;
  if (ranker == nullptr) {
    sqlite3_result_error(ctx, "qm_best_matches needs its ranker", -1);
    return;
  }
  int rc = ranker->add(api, fts, n - 1, args + 1);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, 0);
}

}  // namespace

int register_best_matches(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  rc = sqlite3_finalize(st);
  if (rc != SQLITE_OK) return rc;
  if (api == nullptr || api->iVersion < 2) return SQLITE_ERROR;
  return api->xCreateFunction(api, kFunction, nullptr, best_matches_function, nullptr);
}

CoreResult<BestMatches> best_matches(Connection& c, std::string_view table,
                                     std::string_view weights, const std::string& match,
                                     int64_t limit) {
  BestMatches out;
  bool ranked = false;
  {
    std::string sql = "SELECT count(*) FROM ";
    sql.append(table).append(" WHERE ").append(table).append(" MATCH ?1 AND ");
    sql.append(kFunction).append("(").append(table).append(", ?2").append(weights).append(")");
    QM_TRY_ASSIGN(Statement st, c.prepare(sql));
    Ranker ranker(c.raw(), std::string(table) + "_docsize",
                  static_cast<size_t>(std::max<int64_t>(limit, 0)));
    QM_TRY(st.bind_all({match, sql_null()}));
    sqlite3_bind_pointer(st.raw(), 2, &ranker, kRankerType, nullptr);
    auto stepped = st.step();
    // The statement goes back to the cache: it must not keep pointing at this frame.
    sqlite3_bind_null(st.raw(), 2);
    if (!stepped.ok()) return fail(std::move(stepped).error());
    ranked = ranker.finish(out);
  }
  if (ranked) return out;
  // A row whose length could not be read this way: bm25 reads it (or reports what is wrong).
  std::string sql = "SELECT rowid FROM ";
  sql.append(table).append(" WHERE ").append(table).append(" MATCH ?1 ORDER BY bm25(");
  sql.append(table).append(weights).append("), rowid LIMIT ?2");
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({match, limit}));
  out.rowids.clear();
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(int64_t rowid, st.i64(0));
    out.rowids.push_back(rowid);
  }
  return out;
}

}  // namespace qm::store
