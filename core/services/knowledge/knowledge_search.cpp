#include "services/knowledge/knowledge_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "services/knowledge/chunk_vectors.h"
#include "services/knowledge/chunks.h"
#include "services/knowledge/query_terms.h"

namespace qm::services::knowledge {

namespace {

constexpr size_t kNoteRowsRead = 300;
constexpr size_t kTitleRowsRead = 150;
constexpr size_t kTermRowsRead = 5000;
constexpr size_t kListLength = 50;
constexpr double kRankOffset = 60.0;
constexpr double kNoteWeight = 1.0;
constexpr double kNotebookWeight = 0.5;

// Never destroyed: the index worker may still run a count while the process exits.
const std::string& eligible_from() {
  static const std::string* const s = new std::string(
      std::string(
          " FROM exploration_notes n JOIN explorations x ON x.id = n.exploration_id"
          " WHERE n.deleted_at IS NULL AND x.deleted_at IS NULL AND x.destination = 'knowledge'"
          " AND ") +
      kNoteHasText);
  return *s;
}

constexpr const char* kTermNotes =
    "SELECT n.id, n.exploration_id FROM exploration_notes_fts"
    " JOIN exploration_notes n ON n.rid = exploration_notes_fts.rowid"
    " JOIN explorations x ON x.id = n.exploration_id"
    " WHERE exploration_notes_fts MATCH ?1 AND n.deleted_at IS NULL"
    " AND x.deleted_at IS NULL AND x.destination = 'knowledge' LIMIT ?2";

constexpr const char* kKeywordNotes =
    "SELECT n.id, n.exploration_id, snippet(exploration_notes_fts, -1, '«', '»', '…', 16)"
    " FROM exploration_notes_fts"
    " JOIN exploration_notes n ON n.rid = exploration_notes_fts.rowid"
    " JOIN explorations x ON x.id = n.exploration_id"
    " WHERE exploration_notes_fts MATCH ?1 AND n.deleted_at IS NULL"
    " AND x.deleted_at IS NULL AND x.destination = 'knowledge'"
    " ORDER BY bm25(exploration_notes_fts, 4.0, 1.0) LIMIT ?2";

constexpr const char* kKeywordTitles =
    "SELECT x.id, snippet(explorations_fts, -1, '«', '»', '…', 12) FROM explorations_fts"
    " JOIN explorations x ON x.rid = explorations_fts.rowid"
    " WHERE explorations_fts MATCH ?1 AND x.deleted_at IS NULL AND x.destination = 'knowledge'"
    " ORDER BY bm25(explorations_fts) LIMIT ?2";

constexpr const char* kLiveNotes =
    "SELECT n.id, n.rev, x.id, x.rev FROM exploration_notes n"
    " JOIN explorations x ON x.id = n.exploration_id"
    " WHERE n.deleted_at IS NULL AND x.deleted_at IS NULL AND x.destination = 'knowledge'";

constexpr const char* kCurrentChunks =
    "SELECT k.note_id, k.notebook_id, k.ordinal, k.vector FROM knowledge_chunks k"
    " JOIN exploration_notes n ON n.id = k.note_id AND n.deleted_at IS NULL AND n.rev = k.note_rev"
    " JOIN explorations x ON x.id = n.exploration_id AND x.id = k.notebook_id"
    " AND x.deleted_at IS NULL AND x.destination = 'knowledge' AND x.rev = k.notebook_rev"
    " WHERE k.model_id = ?1 AND k.dims = ?2";

enum class Kind { Notebook = 0, Note = 1 };

struct Fused {
  std::map<std::pair<Kind, std::string>, RankedHit> hits;

  void add(Kind kind, const std::string& id, const std::string& notebook_id, size_t rank,
           std::optional<std::string> snippet, std::optional<int64_t> ordinal, bool semantic) {
    RankedHit& h = hits[{kind, id}];
    h.notebook_id = notebook_id;
    if (kind == Kind::Note) h.note_id = id;
    h.score += (kind == Kind::Note ? kNoteWeight : kNotebookWeight) /
               (static_cast<double>(rank) + kRankOffset);
    if (snippet) h.snippet = std::move(snippet);
    if (ordinal) h.chunk_ordinal = ordinal;
    (semantic ? h.semantic : h.keyword) = true;
  }
};

// The filter's answer per note, asked once within a step.
class CachedFilter {
 public:
  explicit CachedFilter(const VisibilityFilter& f) : f_(f) {}
  bool operator()(const std::string& notebook_id, const std::string& note_id) {
    auto it = seen_.find(note_id);
    if (it != seen_.end()) return it->second;
    bool ok = f_(notebook_id, note_id);
    seen_.emplace(note_id, ok);
    return ok;
  }

 private:
  const VisibilityFilter& f_;
  std::unordered_map<std::string, bool> seen_;
};

// Notes that match enough of the terms, or a rare one (found in at most 1 in 20 of the notes
// the caller may see, when there are at least 20).
CoreResult<std::set<std::string>> candidate_notes(store::Connection& c,
                                                  const std::vector<std::string>& terms,
                                                  const VisibilityFilter& visible) {
  CachedFilter filter(visible);
  size_t n = 0;
  {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT n.id, n.exploration_id" + eligible_from()));
    for (;;) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string id, st.text(0));
      QM_TRY_ASSIGN(std::string notebook, st.text(1));
      if (filter(notebook, id)) ++n;
    }
  }
  std::map<std::string, int> matches;
  std::set<std::string> rare;
  for (const std::string& term : terms) {
    QM_TRY_ASSIGN(store::Statement st, c.prepare(kTermNotes));
    QM_TRY(st.bind_all({fts_term(term), static_cast<int64_t>(kTermRowsRead)}));
    std::vector<std::string> kept;
    for (;;) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string id, st.text(0));
      QM_TRY_ASSIGN(std::string notebook, st.text(1));
      if (filter(notebook, id)) kept.push_back(std::move(id));
    }
    const size_t h = kept.size();
    const bool is_rare = n >= 20 && h >= 1 && h <= n / 20;
    for (const std::string& id : kept) {
      matches[id]++;
      if (is_rare) rare.insert(id);
    }
  }
  const int required = terms.size() == 2 ? 1 : terms.size() <= 5 ? 2 : 3;
  std::set<std::string> out = std::move(rare);
  for (const auto& [id, count] : matches)
    if (count >= required) out.insert(id);
  return out;
}

CoreStatus keyword_lists(store::Connection& c, const std::vector<std::string>& terms,
                         const VisibilityFilter& visible, Fused& fused) {
  const std::string match = match_expression(terms);
  std::optional<std::set<std::string>> candidates;
  if (terms.size() >= 2) {
    QM_TRY_ASSIGN(auto set, candidate_notes(c, terms, visible));
    candidates = std::move(set);
  }
  {
    QM_TRY_ASSIGN(store::Statement st, c.prepare(kKeywordNotes));
    QM_TRY(st.bind_all({match, static_cast<int64_t>(kNoteRowsRead)}));
    size_t rank = 0;
    while (rank < kListLength) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string id, st.text(0));
      QM_TRY_ASSIGN(std::string notebook, st.text(1));
      QM_TRY_ASSIGN(std::string snippet, st.text(2));
      if (candidates && !candidates->count(id)) continue;
      if (!visible(notebook, id)) continue;
      fused.add(Kind::Note, id, notebook, ++rank, std::move(snippet), std::nullopt, false);
    }
  }
  QM_TRY_ASSIGN(store::Statement st, c.prepare(kKeywordTitles));
  QM_TRY(st.bind_all({match, static_cast<int64_t>(kTitleRowsRead)}));
  size_t rank = 0;
  while (rank < kListLength) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string notebook, st.text(0));
    QM_TRY_ASSIGN(std::string snippet, st.text(1));
    if (!visible(notebook, std::nullopt)) continue;
    fused.add(Kind::Notebook, notebook, notebook, ++rank, std::move(snippet), std::nullopt, false);
  }
  return {};
}

// The best chunk per note of the list by meaning, while its rows are read.
class BestChunks {
 public:
  BestChunks(const QueryEmbedding& q, const VisibilityFilter& visible) : q_(q), filter_(visible) {}

  // One current row: its note id as the row holds it and its vector's bytes; `row` reads the
  // note id, the notebook id and the ordinal when they are needed.
  template <class Row>
  CoreStatus add(std::string_view note, const unsigned char* blob, size_t bytes, const Row& row) {
    const float score = chunk_score(q_.vector, blob, bytes);
    if (!counts(score)) return {};
    auto it = best_.find(note);
    if (it != best_.end()) {
      if (score > it->second.score) {
        QM_TRY_ASSIGN(it->second.ordinal, row.ordinal());
        it->second.score = score;
      }
      return {};
    }
    QM_TRY_ASSIGN(std::string id, row.note());
    QM_TRY_ASSIGN(std::string notebook, row.notebook());
    if (!filter_(notebook, id)) return {};
    QM_TRY_ASSIGN(int64_t ordinal, row.ordinal());
    best_.emplace(std::move(id), Best{std::move(notebook), ordinal, score});
    return {};
  }

  // A note's best current row, found by the caller with the same rule (the first of the highest
  // scores at or above the minimum), for rows that come grouped by note.
  void add_note(const std::string& note, const std::string& notebook, int64_t ordinal,
                float score) {
    if (!filter_(notebook, note)) return;
    best_.emplace(note, Best{notebook, ordinal, score});
  }
  // Whether a score counts as a match. A stored vector holding a value that is not a number
  // scores NaN or an infinity against any query: it is never a match.
  bool counts(float score) const { return std::isfinite(score) && score >= q_.min_score; }

  // Ranks the kept notes into the fused table.
  void rank(Fused& fused) const {
    std::vector<std::pair<const std::string*, const Best*>> order;
    order.reserve(best_.size());
    for (const auto& [id, b] : best_) order.emplace_back(&id, &b);
    const size_t keep = std::min(order.size(), kListLength);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                      [](const auto& a, const auto& b) {
                        if (a.second->score != b.second->score)
                          return a.second->score > b.second->score;
                        return *a.first < *b.first;
                      });
    for (size_t i = 0; i < keep; ++i)
      fused.add(Kind::Note, *order[i].first, order[i].second->notebook_id, i + 1, std::nullopt,
                order[i].second->ordinal, true);
  }

 private:
  struct Best {
    std::string notebook_id;
    int64_t ordinal = 0;
    float score = 0.0f;
  };
  // Looked up by the row's own text, so that only a note seen for the first time is copied.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const QueryEmbedding& q_;
  CachedFilter filter_;
  std::unordered_map<std::string, Best, TextHash, std::equal_to<>> best_;
};

CoreStatus meaning_list(store::Connection& c, const QueryEmbedding& q,
                        const VisibilityFilter& visible, Fused& fused) {
  BestChunks best(q, visible);
  QM_TRY_ASSIGN(store::Statement st, c.prepare(kCurrentChunks));
  QM_TRY(st.bind_all({q.model_id, static_cast<int64_t>(q.vector.size())}));
  struct Row {
    const store::Statement& st;
    CoreResult<std::string> note() const { return st.text(0); }
    CoreResult<std::string> notebook() const { return st.text(1); }
    CoreResult<int64_t> ordinal() const { return st.i64(2); }
  };
  sqlite3_stmt* raw = st.raw();
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    if (sqlite3_column_type(raw, 3) != SQLITE_BLOB) return fail(st.type_error(3));
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 3));
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(raw, 3));
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    QM_TRY(
        best.add(std::string_view(id ? id : "", static_cast<size_t>(sqlite3_column_bytes(raw, 0))),
                 blob, bytes, Row{st}));
  }
  best.rank(fused);
  return {};
}

// The same list from the rows held in memory: the rows that the statement's joins would keep
// are those whose note is live with the row's note_rev and whose notebook is live, in
// Knowledge, the row's own and at the row's notebook_rev.
CoreStatus meaning_list_held(store::Connection& c, ChunkVectors& vectors, const QueryEmbedding& q,
                             const VisibilityFilter& visible, Fused& fused) {
  QM_TRY(vectors.load(c));
  struct Live {
    int64_t note_rev;
    std::string notebook_id;
    int64_t notebook_rev;
  };
  std::unordered_map<std::string, Live> live;
  {
    QM_TRY_ASSIGN(store::Statement st, c.prepare(kLiveNotes));
    for (;;) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string id, st.text(0));
      Live l;
      QM_TRY_ASSIGN(l.note_rev, st.i64(1));
      QM_TRY_ASSIGN(l.notebook_id, st.text(2));
      QM_TRY_ASSIGN(l.notebook_rev, st.i64(3));
      live.emplace(std::move(id), std::move(l));
    }
  }
  BestChunks best(q, visible);
  const auto dims = static_cast<int64_t>(q.vector.size());
  vectors.for_each_note([&](const std::string& id, const NoteChunks& note) {
    auto it = live.find(id);
    if (it == live.end()) return;
    const Live& l = it->second;
    const auto* bytes = reinterpret_cast<const unsigned char*>(note.vectors.data());
    const ChunkRow* top = nullptr;
    float top_score = 0.0f;
    for (const ChunkRow& r : note.rows) {
      if (r.model_id != q.model_id || r.dims != dims || r.note_rev != l.note_rev ||
          r.notebook_id != l.notebook_id || r.notebook_rev != l.notebook_rev)
        continue;
      const float score = chunk_score(q.vector, bytes + r.at, r.bytes);
      if (!best.counts(score) || (top && !(score > top_score))) continue;
      top = &r;
      top_score = score;
    }
    if (top) best.add_note(id, l.notebook_id, top->ordinal, top_score);
  });
  best.rank(fused);
  return {};
}

}  // namespace

namespace {

float chunk_value(const unsigned char* blob, size_t i) {
  float f;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&f, blob + 4 * i, 4);
  } else {
    uint32_t u = uint32_t{blob[4 * i]} | uint32_t{blob[4 * i + 1]} << 8 |
                 uint32_t{blob[4 * i + 2]} << 16 | uint32_t{blob[4 * i + 3]} << 24;
    std::memcpy(&f, &u, 4);
  }
  return f;
}

}  // namespace

namespace {

// Four and eight floats side by side in one vector register (SSE or AVX on x86-64, NEON on Arm).
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
constexpr size_t kRound = 32;  // floats taken per round: one running sum per position modulo 32

// The 32 sums in vectors of V, then added pairwise: position p takes p + 16, then p + 8, then
// p + 4, and the last four are added as (0 + 1) + (2 + 3). The order is the same for both
// vector widths, so that their results are the same to the last bit.
template <class V>
[[gnu::always_inline]] inline float sum_rounds(const float* q, const unsigned char* blob,
                                               size_t rounds) {
  constexpr size_t lanes = sizeof(V) / sizeof(float);
  constexpr size_t count = kRound / lanes;
  V sums[count] = {};
  for (size_t r = 0; r < rounds; ++r, q += kRound, blob += 4 * kRound) {
    for (size_t k = 0; k < count; ++k) {
      V a, b;
      std::memcpy(&a, q + lanes * k, sizeof a);
      std::memcpy(&b, blob + 4 * lanes * k, sizeof b);
      sums[k] += a * b;
    }
  }
  for (size_t width = count / 2; width > 0; width /= 2)
    for (size_t k = 0; k < width; ++k) sums[k] += sums[k + width];
  Float4 s;
  if constexpr (lanes == 8) {
    s = Float4{sums[0][0], sums[0][1], sums[0][2], sums[0][3]} +
        Float4{sums[0][4], sums[0][5], sums[0][6], sums[0][7]};
  } else {
    s = sums[0];
  }
  return (s[0] + s[1]) + (s[2] + s[3]);
}

float sum_rounds_by_four(const float* q, const unsigned char* blob, size_t rounds) {
  return sum_rounds<Float4>(q, blob, rounds);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Half the instructions where the processor has AVX2.
__attribute__((target("avx2"))) float sum_rounds_avx2(const float* q, const unsigned char* blob,
                                                      size_t rounds) {
  return sum_rounds<Float8>(q, blob, rounds);
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return yes;
}
#endif

}  // namespace

// The sum runs in 32 lanes (position modulo 32) that are added together at the end in a fixed
// order, so that the additions do not each wait for the one before: a single running sum made
// the scan three times slower than the memory it reads. The order depends only on the length,
// never on where the floats lie or on whether the processor has AVX2, so equal vectors score
// equally from the table and from memory, and the first-read rule for equal scores still
// holds. Kept out of line: inlined into the scans, the sums were kept in memory rather than in
// registers.
[[gnu::noinline]] float chunk_score(const std::vector<float>& query, const unsigned char* blob,
                                    size_t blob_bytes) {
  const size_t n = std::min(query.size(), blob_bytes / 4);
  const float* q = query.data();
  size_t i = 0;
  float sum = 0.0f;
  if constexpr (std::endian::native == std::endian::little) {
    const size_t rounds = n / kRound;
#if defined(__x86_64__) && defined(__GNUC__)
    sum = has_avx2() ? sum_rounds_avx2(q, blob, rounds) : sum_rounds_by_four(q, blob, rounds);
#else
    sum = sum_rounds_by_four(q, blob, rounds);
#endif
    i = rounds * kRound;
  }
  for (; i < n; ++i) sum += q[i] * chunk_value(blob, i);
  return sum;
}

CoreResult<std::vector<RankedHit>> find_knowledge_hits(
    store::Connection& c, const std::string& query, const QueryEmbedding* embedding, size_t limit,
    const VisibilityFilter& visible, ChunkVectors* vectors) {
  Fused fused;
  const std::vector<std::string> terms = query_terms(query);
  if (!terms.empty()) QM_TRY(keyword_lists(c, terms, visible, fused));
  // A query vector that is not made of numbers is compared with nothing.
  if (embedding && !std::all_of(embedding->vector.begin(), embedding->vector.end(),
                                [](float x) { return std::isfinite(x); }))
    embedding = nullptr;
  if (embedding && vectors) QM_TRY(meaning_list_held(c, *vectors, *embedding, visible, fused));
  if (embedding && !vectors) QM_TRY(meaning_list(c, *embedding, visible, fused));

  std::set<std::string> notebooks_with_notes;
  for (const auto& [key, h] : fused.hits)
    if (key.first == Kind::Note) notebooks_with_notes.insert(h.notebook_id);
  std::vector<RankedHit> out;
  for (auto& [key, h] : fused.hits)
    if (key.first == Kind::Note || !notebooks_with_notes.count(h.notebook_id))
      out.push_back(std::move(h));
  std::sort(out.begin(), out.end(), [](const RankedHit& a, const RankedHit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.note_id != b.note_id) return a.note_id < b.note_id;  // none sorts first
    return a.notebook_id < b.notebook_id;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

CoreResult<IndexCounts> count_indexed_notes(store::Connection& c, const std::string& model_id) {
  IndexCounts counts;
  QM_TRY_ASSIGN(counts.total, store::query_i64(c, "SELECT COUNT(*)" + eligible_from()));
  QM_TRY_ASSIGN(counts.indexed,
                store::query_i64(c,
                                 "SELECT COUNT(*)" + eligible_from() +
                                     " AND EXISTS (SELECT 1 FROM knowledge_chunks k WHERE"
                                     " k.note_id = n.id AND k.ordinal = 0 AND k.model_id = ?1"
                                     " AND k.note_rev = n.rev AND k.notebook_rev = x.rev)",
                                 {model_id}));
  return counts;
}

}  // namespace qm::services::knowledge
