#include "store/best_matches.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"

namespace qm::store {

namespace {

constexpr const char* kFunction = "qm_best_matches";
constexpr const char* kRankerType = "qm_best_matches_ranker";

// bm25's constants. Every score below is computed with the same operations in the same order as
// the module's own bm25(), so that equal inputs give equal doubles.
constexpr double k1 = 1.2;
constexpr double b = 0.75;

// Lengths read in rowid order after each ranking: this many per match walked (reading one in
// order costs a tenth of looking one up, and bm25 looks up every match), and this many besides,
// so that a table whose rankings match little is still held whole after a while.
constexpr int64_t kFillPerMatch = 8;
constexpr int64_t kFillBeyondMatches = 8192;

// A relative margin far above the rounding of one multiplication: a term below the limit-th
// best by more than this still scores worse once multiplied by the phrase's weight.
constexpr double kSlack = 1e-9;
// The relative error allowed between a key's inequality multiplied out and the key itself: each
// side is a few roundings away from the exact value.
constexpr double kMultipliedOutMargin = 1e-12;

// One matching row whose length was not known during the walk: its best possible key and where
// its phrase counts are.
struct Candidate {
  double bound;
  int64_t rowid;
  size_t freq_at;
};

struct Scored {
  double key;
  int64_t rowid;
};

// Better first: smaller key, then smaller rowid.
bool better(const Scored& x, const Scored& y) {
  return x.key != y.key ? x.key < y.key : x.rowid < y.rowid;
}

// Ranks the matches of one query, bound to it as a pointer. bm25 looks up the length of every
// matching row; here the lengths come from the ones held in memory, so that each row is scored
// as the walk passes it and only the best `limit_` so far are kept. A row whose length is not
// held keeps its phrase counts and the least length it can have (the row holds at least as many
// tokens as its last match's position, and a longer row only scores worse); those lengths are
// looked up after the walk, best bound first, and the lookups stop as soon as no row left can
// reach the best `limit_`.
//
// The walk's verdict on a row is whether it may still be among the first few answered: only then
// are the instances of its phrases kept, from which its excerpt is built after the walk if it
// is answered, so that no second walk is needed for them.
//
// With one phrase the weight of the phrase (its IDF) is the same for every row and needs the
// number of matching rows, which is known at the end: rows are compared by their term and
// scored at the end. With more phrases the IDFs are counted first, as bm25 counts them.
class Ranker {
 public:
  Ranker(sqlite3* db, std::string docsize, size_t limit, size_t shown_limit,
         RowLengths::Use* lengths)
      : db_(db),
        docsize_(std::move(docsize)),
        limit_(limit),
        shown_limit_(std::min(shown_limit, limit)),
        lengths_(lengths) {}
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
    const int64_t rowid = api->xRowid(fts);
    // A length still needed is read after the phrase counts: its cache miss overlaps their work.
    if (lengths_) lengths_->prefetch(rowid);
    std::fill(reach_.begin(), reach_.end(), 0);
    places_.clear();
    // Each phrase's instances in the order of their positions, as bm25 adds up their weights.
    for (size_t i = 0; i < phrases_; ++i) {
      double f = 0.0;
      Fts5PhraseIter it;
      int column = 0, offset = 0;
      int rc = api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset);
      if (rc != SQLITE_OK) return rc;
      for (; column >= 0; api->xPhraseNext(fts, &it, &column, &offset)) {
        if (static_cast<size_t>(column) >= weight_.size() || offset < 0) return SQLITE_CORRUPT_VTAB;
        f += weight_[static_cast<size_t>(column)];
        if (shown_limit_ > 0)
          places_.push_back(PhraseInstance{static_cast<int>(i), column, offset});
        int64_t& r = reach_[static_cast<size_t>(column)];
        r = std::max(r, int64_t{offset} + 1);
      }
      freq_[i] = f;
    }
    // The least length the row can have already rules most rows out, without reading theirs.
    int64_t least = 0;
    for (int64_t r : reach_) least += r;
    const bool full = kept_.size() == limit_;
    if (full && ruled_out(static_cast<double>(least))) return SQLITE_OK;
    const double bound = key(freq_.data(), static_cast<double>(least));
    if (full && !may_reach(bound, kept_.front().key)) return SQLITE_OK;
    const uint32_t tokens = lengths_ ? lengths_->tokens(rowid) : 0;
    if (tokens > 0) {
      if (full && ruled_out(static_cast<double>(tokens))) return SQLITE_OK;
      const Scored s{key(freq_.data(), static_cast<double>(tokens)), rowid};
      if (enter(kept_, limit_, s, &near_) && enter(shown_, shown_limit_, s, nullptr))
        keep_places(rowid);
      return SQLITE_OK;
    }
    candidates_.push_back(Candidate{bound, rowid, freqs_.size()});
    freqs_.insert(freqs_.end(), freq_.begin(), freq_.end());
    if (shown_limit_ > 0 && (shown_.size() < shown_limit_ || may_reach(bound, shown_.front().key)))
      keep_places(rowid);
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
    for (const Scored& s : kept_) threshold.push(s.key);
    std::vector<Scored> scored = std::move(kept_);
    scored.insert(scored.end(), near_.begin(), near_.end());
    for (auto end = candidates_.end(); end != candidates_.begin();) {
      std::pop_heap(candidates_.begin(), end, worse_bound);
      const Candidate& c = *--end;
      if (threshold.size() == limit_ && !may_reach(c.bound, threshold.top())) break;
      const int64_t tokens = row_tokens(c.rowid);
      if (tokens < 0) return false;
      if (lengths_ && tokens > 0 && tokens <= UINT32_MAX)
        lengths_->remember(c.rowid, static_cast<uint32_t>(tokens));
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
    std::sort(scored.begin(), scored.end(), better);
    for (size_t i = 0; i < scored.size() && i < limit_; ++i) out.rowids.push_back(scored[i].rowid);
    if (shown_limit_ > 0) {
      out.phrase_tokens = phrase_tokens_;
      for (int64_t r : out.rowids) {
        auto it = places_kept_.find(r);
        out.instances.push_back(it == places_kept_.end() ? std::vector<PhraseInstance>()
                                                         : std::move(it->second));
      }
    }
    return true;
  }

 private:
  int start(const Fts5ExtensionApi* api, Fts5Context* fts, int n_weights, sqlite3_value** weights) {
    const int phrases = api->xPhraseCount(fts);
    const int columns = api->xColumnCount(fts);
    if (phrases <= 0 || columns <= 0) return SQLITE_ERROR;
    phrases_ = static_cast<size_t>(phrases);
    for (int i = 0; i < phrases; ++i) phrase_tokens_.push_back(api->xPhraseSize(fts, i));
    freq_.assign(phrases_, 0.0);
    reach_.assign(static_cast<size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
      weight_.push_back(n_weights > c ? sqlite3_value_double(weights[c]) : 1.0);
      positive_weights_ = positive_weights_ && weight_.back() > 0.0;
    }
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows_);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    avgdl_ = static_cast<double>(tokens) / static_cast<double>(rows_);
    inverse_avgdl_ = 1.0 / avgdl_;
    positive_weights_ = positive_weights_ && avgdl_ > 0.0 && std::isfinite(inverse_avgdl_);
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

  // The instances of the current row, in the order the module lists them: by place, then phrase.
  void keep_places(int64_t rowid) {
    std::sort(places_.begin(), places_.end(), [](const PhraseInstance& x, const PhraseInstance& y) {
      if (x.column != y.column) return x.column < y.column;
      if (x.offset != y.offset) return x.offset < y.offset;
      return x.phrase < y.phrase;
    });
    places_kept_[rowid] = places_;
  }

  // Keeps a scored row in `heap` while it is among the best `size` seen so far; with one
  // phrase a row so close to the worst of them that its score may still come out equal is kept
  // in `near` (when given). Whether the row may be among the best `size`.
  bool enter(std::vector<Scored>& heap, size_t size, Scored s, std::vector<Scored>* near) const {
    if (size == 0) return false;
    if (heap.size() < size) {
      heap.push_back(s);
      std::push_heap(heap.begin(), heap.end(), better);
      return true;
    }
    const bool in = better(s, heap.front());
    if (in) {
      std::pop_heap(heap.begin(), heap.end(), better);
      std::swap(s, heap.back());
      std::push_heap(heap.begin(), heap.end(), better);
    }
    // An equal term is an equal score, which the rowid decides; a worse one may round to it.
    const double worst = heap.front().key;
    const bool close = single_ && s.key != worst && may_reach(s.key, worst);
    if (close && near) near->push_back(s);
    return in || close;
  }

  double phrase_idf(sqlite3_int64 hits) const {
    double idf = std::log((rows_ - hits + 0.5) / (hits + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    return idf;
  }

  // With one phrase, whether a row of D tokens certainly ranks below the best limit_ so far,
  // neither among them nor close enough to tie: decided without the two divisions of its key,
  // from the key's inequality multiplied out, with a margin far above the rounding of either
  // side. Rows near the line are left to the exact comparison.
  bool ruled_out(double D) const {
    if (!single_ || !positive_weights_) return false;
    const double worst = kept_.front().key * (1.0 - kSlack);
    const double f = freq_[0];
    const double den = f + k1 * (1 - b + b * D * inverse_avgdl_);
    return f * (k1 + 1.0) < -worst * den * (1.0 - kMultipliedOutMargin);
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
    return row_size_tokens(buf, bytes, static_cast<int>(reach_.size()));
  }

  sqlite3* db_;
  std::string docsize_;
  sqlite3_blob* blob_ = nullptr;
  size_t limit_;
  size_t shown_limit_;
  RowLengths::Use* lengths_;
  bool started_ = false;
  bool single_ = false;
  size_t phrases_ = 0;
  sqlite3_int64 rows_ = 0;
  double avgdl_ = 0.0;
  double inverse_avgdl_ = 0.0;
  bool positive_weights_ = true;
  int64_t matched_ = 0;
  std::vector<double> weight_;
  std::vector<double> idf_;
  std::vector<int64_t> reach_;
  std::vector<double> freq_;   // the current row's phrase counts
  std::vector<Scored> kept_;   // a heap of the best limit_ so far, worst on top
  std::vector<Scored> near_;   // rows that may still tie the worst of them
  std::vector<Scored> shown_;  // a heap of the best shown_limit_ so far
  std::vector<double> freqs_;  // phrases_ per candidate
  std::vector<Candidate> candidates_;
  std::vector<int> phrase_tokens_;
  std::vector<PhraseInstance> places_;  // the current row's instances
  std::unordered_map<int64_t, std::vector<PhraseInstance>> places_kept_;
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
  // The statement yields no row: what the walk finds is in the ranker.
  sqlite3_result_int(ctx, 0);
}

}  // namespace

int register_best_matches(sqlite3* db) {
  fts5_api* api = fts5_api_of(db);
  if (api == nullptr || api->iVersion < 2) return SQLITE_ERROR;
  return api->xCreateFunction(api, kFunction, nullptr, best_matches_function, nullptr);
}

CoreStatus RankingRead::begin() {
  if (read_.open() || c_.in_transaction()) return {};
  // Taken before the transaction begins: every commit posted up to here is in its snapshot.
  const int64_t after = lengths_ ? lengths_->posted() : -1;
  QM_TRY(read_.begin());
  read_after_ = after;
  return {};
}

std::string snippet_call(std::string_view table, const ExcerptFormat& format) {
  std::string call = "snippet(";
  call.append(table).append(", -1, '").append(format.marks.open).append("', '");
  call.append(format.marks.close).append("', '").append(format.marks.ellipsis).append("', ");
  call.append(std::to_string(format.marks.tokens)).append(")");
  return call;
}

CoreResult<BestMatches> best_matches(Connection& c, RowLengths* lengths, std::string_view table,
                                     std::string_view weights, const ExcerptFormat* excerpts,
                                     const std::string& match, int64_t limit,
                                     int64_t excerpts_for) {
  RankingRead read(c, lengths);
  QM_TRY(read.begin());
  return best_matches(read, table, weights, excerpts, match, limit, excerpts_for);
}

CoreResult<BestMatches> best_matches(RankingRead& read, std::string_view table,
                                     std::string_view weights, const ExcerptFormat* excerpts,
                                     const std::string& match, int64_t limit,
                                     int64_t excerpts_for) {
  Connection& c = read.conn();
  RowLengths* lengths = read.lengths();
  BestMatches out;
  bool ranked = false;
  {
    RowLengths::Use held;
    if (lengths) {
      // Lengths that cannot be had are looked up instead; the walk reports what is wrong.
      if (auto used = lengths->use(c, table, read.read_after()); used.ok())
        held = std::move(used).value();
    }
    // Nothing can match in an empty table, whose walk would still parse the query and read the
    // index's structure.
    if (held.rows() == 0) return out;
    std::string sql = "SELECT rowid FROM ";
    sql.append(table).append(" WHERE ").append(table).append(" MATCH ?1 AND ");
    sql.append(kFunction).append("(").append(table).append(", ?2").append(weights).append(")");
    QM_TRY_ASSIGN(Statement st, c.prepare(sql));
    Ranker ranker(c.raw(), std::string(table) + "_docsize",
                  static_cast<size_t>(std::max<int64_t>(limit, 0)),
                  excerpts ? static_cast<size_t>(std::max<int64_t>(excerpts_for, 0)) : 0,
                  held.held() ? &held : nullptr);
    QM_TRY(st.bind_all({match, sql_null()}));
    sqlite3_bind_pointer(st.raw(), 2, &ranker, kRankerType, nullptr);
    auto walked = st.step();
    // The statement goes back to the cache: it must not keep pointing at this frame.
    (void)st.reset();
    sqlite3_bind_null(st.raw(), 2);
    QM_TRY(walked);
    ranked = ranker.finish(out);
    // The next rankings look up fewer.
    if (ranked && held.held())
      QM_TRY(held.fill(c, out.matched * kFillPerMatch + kFillBeyondMatches));
  }
  if (ranked) return out;
  // A row whose length could not be read this way: bm25 reads it (or reports what is wrong).
  out = BestMatches();
  std::string sql = "SELECT rowid";
  if (excerpts) sql.append(", ").append(snippet_call(table, *excerpts));
  sql.append(" FROM ").append(table).append(" WHERE ").append(table);
  sql.append(" MATCH ?1 ORDER BY bm25(").append(table).append(weights);
  sql.append("), rowid LIMIT ?2");
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({match, limit}));
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(int64_t rowid, st.i64(0));
    out.rowids.push_back(rowid);
    if (excerpts) {
      QM_TRY_ASSIGN(std::string text, st.text(1));
      out.snippets.emplace_back(std::move(text));
    }
  }
  return out;
}

CoreResult<std::optional<std::string>> excerpt_of(Connection& c, ExcerptTokenizer& tokenizer,
                                                  std::string_view table,
                                                  const ExcerptFormat& format,
                                                  const std::string& match, const BestMatches& best,
                                                  size_t i) {
  if (i < best.snippets.size() && best.snippets[i]) return best.snippets[i];
  const int64_t rowid = best.rowids[i];
  if (i < best.instances.size() && !best.instances[i].empty() &&
      tokenizer.open(c.raw(), format.tokenizer)) {
    QM_TRY_ASSIGN(Statement st, c.prepare(format.texts));
    QM_TRY(st.bind_all({rowid}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (row) {
      std::vector<std::optional<std::string_view>> texts;
      for (int k = 0; k < st.column_count(); ++k) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), k));
        if (p == nullptr) {
          texts.emplace_back();
        } else {
          texts.emplace_back(
              std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st.raw(), k))));
        }
      }
      auto built =
          build_excerpt(tokenizer, texts, best.instances[i], best.phrase_tokens, format.marks);
      // Text that is not UTF-8 is refused where the module's excerpt of it is read.
      if (built && utf8_valid(*built)) return built;
    }
  }
  return match_snippet(c, table, format, match, rowid);
}

CoreResult<std::optional<std::string>> match_snippet(Connection& c, std::string_view table,
                                                     const ExcerptFormat& format,
                                                     const std::string& match, int64_t rowid) {
  std::string sql = "SELECT ";
  sql.append(snippet_call(table, format)).append(" FROM ").append(table).append(" WHERE ");
  sql.append(table).append(" MATCH ?1 AND rowid = ?2");
  return query_opt_row(c, sql, {match, rowid}, [](const Statement& st) { return st.text(0); });
}

}  // namespace qm::store
