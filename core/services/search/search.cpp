#include "services/search/search.h"

#include <limits>
#include <utility>

#include "services/contexts/text.h"
#include "services/search/fts_query.h"
#include "store/best_matches.h"
#include "store/tx.h"

namespace qm::services {

namespace {

using store::EntityType;
using store::Statement;

constexpr size_t kTitleChars = 90;

// The excerpts of every kind: the tables' tokenizer, the marks about the matches and where text
// was left out.
constexpr std::string_view kTokenizer = "unicode61 remove_diacritics 2";
constexpr store::ExcerptFormat excerpt(std::string_view texts, int tokens) {
  return store::ExcerptFormat{texts, kTokenizer, store::ExcerptMarks{"«", "»", "…", tokens}};
}

// Where a kind's hits are in scope: the joins after its own rows and the conditions on them.
struct Scope {
  const char* joins;
  const char* where;
};

// One kind of hit: its full-text table, the column weights of the bm25 rank that orders it (best
// first, ties by rowid, the order in which a stable sort leaves the table's rows), its excerpt
// (the table's indexed columns of a row, its size in tokens), the columns of its hits, its own rows
// (the table the full-text rows index, by `rid`) and the scopes it is searched in. The match
// expression is always a bound parameter; the user's text reaches SQL only there.
struct Kind {
  const char* table;
  const char* weights;
  store::ExcerptFormat excerpt;
  const char* columns;
  const char* rows;
  const char* rid;
  Scope live;
  Scope archived;  // where null: the kind is never in the Archive
};

constexpr Kind kContexts{"contexts_fts",
                         ", 10.0, 2.0, 2.0, 2.0, 1.0, 3.0",
                         excerpt("SELECT title, description, current_state, next_action, "
                                 "scratchpad, outcome FROM contexts WHERE rid = ?1",
                                 14),
                         "c.id, c.title, c.finished, c.updated_at",
                         "contexts c",
                         "c.rid",
                         {"", "c.deleted_at IS NULL AND c.archived_at IS NULL"},
                         {"", "c.deleted_at IS NULL AND c.archived_at IS NOT NULL"}};

constexpr Kind kEntries{
    "entries_fts",
    ", 4.0, 1.0",
    excerpt("SELECT body, rationale FROM entries WHERE rid = ?1", 16),
    "e.id, e.context_id, c.title, e.body, e.kind, e.updated_at",
    "entries e",
    "e.rid",
    {" JOIN contexts c ON c.id = e.context_id AND c.deleted_at IS NULL AND c.archived_at IS NULL",
     "e.deleted_at IS NULL"},
    {" JOIN contexts c ON c.id = e.context_id AND c.deleted_at IS NULL "
     "AND c.archived_at IS NOT NULL",
     "e.deleted_at IS NULL"}};

constexpr Kind kCaptures{"captures_fts",
                         "",
                         excerpt("SELECT body FROM captures WHERE rid = ?1", 16),
                         "k.id, k.body, k.triage_state, k.updated_at",
                         "captures k",
                         "k.rid",
                         {"", "k.deleted_at IS NULL AND k.triage_state <> 'dismissed'"},
                         {"", "k.deleted_at IS NULL AND k.triage_state = 'dismissed'"}};

constexpr Kind kRefs{
    "refs_fts",
    "",
    excerpt("SELECT title, locator, note FROM refs WHERE rid = ?1", 12),
    "r.id, r.context_id, c.title, r.title, r.locator, r.kind, r.updated_at",
    "refs r",
    "r.rid",
    {" JOIN contexts c ON c.id = r.context_id AND c.deleted_at IS NULL AND c.archived_at IS NULL",
     "r.deleted_at IS NULL"},
    {" JOIN contexts c ON c.id = r.context_id AND c.deleted_at IS NULL "
     "AND c.archived_at IS NOT NULL",
     "r.deleted_at IS NULL"}};

constexpr Kind kCheckpoints{
    "checkpoints_fts",
    "",
    excerpt("SELECT note FROM checkpoints WHERE rid = ?1", 16),
    "k.id, k.context_id, c.title, k.kind, k.created_at",
    "checkpoints k",
    "k.rid",
    {" JOIN contexts c ON c.id = k.context_id AND c.deleted_at IS NULL AND c.archived_at IS NULL",
     "k.deleted_at IS NULL"},
    {" JOIN contexts c ON c.id = k.context_id AND c.deleted_at IS NULL "
     "AND c.archived_at IS NOT NULL",
     "k.deleted_at IS NULL"}};

constexpr Kind kNotebooks{"explorations_fts",
                          "",
                          excerpt("SELECT title FROM explorations WHERE rid = ?1", 12),
                          "x.id, x.title, x.updated_at",
                          "explorations x",
                          "x.rid",
                          {"", "x.deleted_at IS NULL AND x.destination = 'knowledge'"},
                          {nullptr, nullptr}};

constexpr Kind kNotes{"exploration_notes_fts",
                      ", 4.0, 1.0",
                      excerpt("SELECT title, body FROM exploration_notes WHERE rid = ?1", 16),
                      "n.id, x.title, n.title, n.body, n.generated_hash, n.origin_kind, "
                      "n.updated_at, n.exploration_id",
                      "exploration_notes n",
                      "n.rid",
                      {" JOIN explorations x ON x.id = n.exploration_id AND x.deleted_at IS NULL "
                       "AND x.destination = 'knowledge'",
                       "n.deleted_at IS NULL"},
                      {nullptr, nullptr}};

// Up to this many hits a list is ranked from the full-text index alone before any row is read.
constexpr int64_t kRankedFirstLimit = 256;

CoreResult<SearchHit> context_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::Context;
  QM_TRY_ASSIGN(h.id, st.text(0));
  h.context_id = h.id;
  QM_TRY_ASSIGN(h.title, st.text(1));
  QM_TRY_ASSIGN(h.kind, st.opt_text(2));
  QM_TRY_ASSIGN(h.updated_at, st.i64(3));
  return h;
}

CoreResult<SearchHit> entry_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::Entry;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(h.context_id, st.opt_text(1));
  QM_TRY_ASSIGN(h.context_title, st.opt_text(2));
  QM_TRY_ASSIGN(std::string body, st.text(3));
  h.title = first_line_summary(body, kTitleChars);
  QM_TRY_ASSIGN(h.kind, st.opt_text(4));
  QM_TRY_ASSIGN(h.updated_at, st.i64(5));
  return h;
}

CoreResult<SearchHit> capture_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::Capture;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(std::string body, st.text(1));
  h.title = first_line_summary(body, kTitleChars);
  QM_TRY_ASSIGN(h.kind, st.opt_text(2));
  QM_TRY_ASSIGN(h.updated_at, st.i64(3));
  return h;
}

CoreResult<SearchHit> ref_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::Ref;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(h.context_id, st.opt_text(1));
  QM_TRY_ASSIGN(h.context_title, st.opt_text(2));
  QM_TRY_ASSIGN(std::string title, st.text(3));
  QM_TRY_ASSIGN(std::string locator, st.text(4));
  h.title = title.empty() ? first_line_summary(locator, kTitleChars) : std::move(title);
  QM_TRY_ASSIGN(h.kind, st.opt_text(5));
  QM_TRY_ASSIGN(h.updated_at, st.i64(6));
  return h;
}

CoreResult<SearchHit> checkpoint_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::Checkpoint;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(h.context_id, st.opt_text(1));
  QM_TRY_ASSIGN(h.context_title, st.opt_text(2));
  h.title = h.context_title.value_or("");
  QM_TRY_ASSIGN(h.kind, st.opt_text(3));
  QM_TRY_ASSIGN(h.updated_at, st.i64(4));
  return h;
}

CoreResult<SearchHit> notebook_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::Exploration;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(h.title, st.text(1));
  h.kind = "notebook";
  QM_TRY_ASSIGN(h.updated_at, st.i64(2));
  h.notebook_id = h.id;
  return h;
}

CoreResult<SearchHit> note_hit(const Statement& st) {
  SearchHit h;
  h.entity_type = EntityType::ExplorationNote;
  QM_TRY_ASSIGN(h.id, st.text(0));
  QM_TRY_ASSIGN(h.context_title, st.opt_text(1));
  QM_TRY_ASSIGN(std::string title, st.text(2));
  QM_TRY_ASSIGN(std::string body, st.text(3));
  QM_TRY_ASSIGN(std::optional<std::string> generated, st.opt_text(4));
  QM_TRY_ASSIGN(std::string origin_kind, st.text(5));
  // A note that still hashes to what was generated reads as generated; once the person edits
  // its title or body it is theirs, shown by its origin.
  bool as_generated = generated && *generated == store::title_body_hash(title, body);
  h.kind = as_generated ? std::string("generated") : std::move(origin_kind);
  h.title =
      trim_white_space(title).empty() ? first_line_summary(body, kTitleChars) : std::move(title);
  QM_TRY_ASSIGN(h.updated_at, st.i64(6));
  QM_TRY_ASSIGN(h.notebook_id, st.opt_text(7));
  return h;
}

// The hits of one kind, best first, each row mapped by `map` from the kind's columns and given
// its excerpt. The best matches are ranked from the full-text index alone (best_matches, which
// gives bm25's order without looking up the length of every match and notes during its walk
// where the matches of the best rows are), then only their rows are read and checked against
// the scope and only the hits' excerpts are built, so the cost of a common word is that of
// walking its matches once. When too many of the best matches lie outside
// the scope, the whole ranked statement runs instead: both give the same hits in the same order.
template <class F>
CoreStatus run_into(store::RankingRead& read, store::ExcerptTokenizer& tokenizer, const Kind& k,
                    bool archive_scope, const std::string& match, int64_t limit,
                    std::vector<SearchHit>& out, F&& map) {
  if (limit <= 0) return {};
  store::Connection& c = read.conn();
  const Scope& scope = archive_scope ? k.archived : k.live;
  if (limit <= kRankedFirstLimit) {
    const int64_t window = limit * 2 + 8;
    QM_TRY_ASSIGN(store::BestMatches best,
                  store::best_matches(read, k.table, k.weights, &k.excerpt, match, window, limit));
    if (best.rowids.empty()) return {};
    // Each row read in rank order by its key, so that no more rows are read than the hits need.
    std::string sql = "SELECT ";
    sql.append(k.columns).append(" FROM ").append(k.rows).append(scope.joins);
    sql.append(" WHERE ").append(k.rid).append(" = ?1 AND ").append(scope.where);
    QM_TRY_ASSIGN(Statement st, c.prepare(sql));
    const size_t first = out.size();
    for (size_t i = 0; i < best.rowids.size(); ++i) {
      QM_TRY(st.reset());
      QM_TRY(st.bind_all({best.rowids[i]}));
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) continue;
      QM_TRY_ASSIGN(SearchHit h, map(static_cast<const Statement&>(st)));
      // A row changed since its ranking so that it no longer matches is no longer a hit.
      QM_TRY_ASSIGN(std::optional<std::string> snippet,
                    store::excerpt_of(c, tokenizer, k.table, k.excerpt, match, best, i));
      if (!snippet) continue;
      h.snippet = std::move(*snippet);
      out.push_back(std::move(h));
      if (static_cast<int64_t>(out.size() - first) == limit) return {};
    }
    if (best.matched <= window) return {};
    out.resize(first);
  }
  std::string sql = "SELECT ";
  sql.append(k.columns).append(", ").append(store::snippet_call(k.table, k.excerpt));
  sql.append(" FROM ").append(k.table);
  sql.append(" JOIN ").append(k.rows).append(" ON ").append(k.rid).append(" = ");
  sql.append(k.table).append(".rowid").append(scope.joins).append(" WHERE ").append(k.table);
  sql.append(" MATCH ?1 AND ").append(scope.where).append(" ORDER BY bm25(").append(k.table);
  sql.append(k.weights).append("), ").append(k.table).append(".rowid LIMIT ?2");
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({match, limit}));
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(SearchHit h, map(static_cast<const Statement&>(st)));
    QM_TRY_ASSIGN(h.snippet, st.text(st.column_count() - 1));
    out.push_back(std::move(h));
  }
  return {};
}

void write_hits(json::Writer& w, std::string_view key, const std::vector<SearchHit>& hits) {
  w.key(key).array(hits, write_search_hit);
}

}  // namespace

CoreResult<SearchResults> search_everything(store::Store& store, std::string_view query,
                                            std::optional<uint64_t> limit, bool archive_scope) {
  SearchResults out;
  if (fts_word_count(query, kMaxSearchWords + 1) > kMaxSearchWords) {
    return fail(CoreError::invalid(kTooManySearchWords));
  }
  std::optional<std::string> match = fts_all_words_query(query);
  if (!match) return out;
  // SQLite reads a negative LIMIT as "no limit"; a huge request is clamped rather than wrapped.
  uint64_t wanted = limit.value_or(kDefaultSearchLimit);
  int64_t bound = wanted > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                      ? std::numeric_limits<int64_t>::max()
                      : static_cast<int64_t>(wanted);

  store::ReadLock lock(store);
  // One snapshot for every kind, begun and ended once.
  store::RankingRead read(lock.conn(), &store.shared->row_lengths);
  QM_TRY(read.begin());
  store::ExcerptTokenizer tokenizer;
  const bool a = archive_scope;
  QM_TRY(run_into(read, tokenizer, kContexts, a, *match, bound, out.contexts, context_hit));
  QM_TRY(run_into(read, tokenizer, kEntries, a, *match, bound, out.entries, entry_hit));
  QM_TRY(run_into(read, tokenizer, kCaptures, a, *match, bound, out.captures, capture_hit));
  QM_TRY(run_into(read, tokenizer, kRefs, a, *match, bound, out.references, ref_hit));
  QM_TRY(
      run_into(read, tokenizer, kCheckpoints, a, *match, bound, out.checkpoints, checkpoint_hit));
  if (!archive_scope) {
    QM_TRY(run_into(read, tokenizer, kNotebooks, a, *match, bound, out.notes, notebook_hit));
    QM_TRY(run_into(read, tokenizer, kNotes, a, *match, bound, out.notes, note_hit));
  }
  return out;
}

void write_search_hit(json::Writer& w, const SearchHit& h) {
  w.begin_object()
      .field("entity_type", store::code_of(h.entity_type))
      .field("id", h.id)
      .field_opt("context_id", h.context_id)
      .field_opt("context_title", h.context_title)
      .field("title", h.title)
      .field("snippet", h.snippet)
      .field_opt("kind", h.kind)
      .field("updated_at", h.updated_at)
      .field_opt("notebook_id", h.notebook_id)
      .end_object();
}

void write_search_results(json::Writer& w, const SearchResults& r) {
  w.begin_object();
  write_hits(w, "contexts", r.contexts);
  write_hits(w, "entries", r.entries);
  write_hits(w, "captures", r.captures);
  write_hits(w, "references", r.references);
  write_hits(w, "checkpoints", r.checkpoints);
  write_hits(w, "notes", r.notes);
  w.end_object();
}

}  // namespace qm::services
