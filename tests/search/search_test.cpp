// Searching a seeded vault: what is found in the workspace and in the Archive, how the hits
// read, their order and limits, and the JSON the window gets.
#include "services/search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "services/search/fts_query.h"
#include "store/tx.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

using services::SearchHit;
using services::SearchResults;

// Keeps the order of the hits, so a test can compare ranking directly; tests that care only about
// which rows were found sort the result.
std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.id);
  return out;
}

// Names come in the order the object iterates them, which is what lets a test check the key order
// of a reply.
std::vector<std::string> keys(const json::Value& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Seeds rows with plain SQL and searches them. Each maker writes its own fixed updated_at (50 for
// contexts, 60 for entries, 70 for captures and so on), so a time found in a hit shows which table
// and column it came from.
class SearchTest : public test::AppTest {
 protected:
  // The extra columns and values are pasted into the statement, not bound, so a text value needs
  // its own SQL quotes, as in "'completed'". Give both or neither: extra_vals is read whenever
  // extra_cols is set.
  void context(const std::string& id, const std::string& title, const std::string& description = "",
               const char* extra_cols = nullptr, const char* extra_vals = nullptr) {
    std::string cols = "id, title, description, last_active_at, created_at, updated_at";
    std::string vals = "?1, ?2, ?3, 1, 1, 50";
    if (extra_cols) {
      cols += std::string(", ") + extra_cols;
      vals += std::string(", ") + extra_vals;
    }
    exec("INSERT INTO contexts (" + cols + ") VALUES (" + vals + ")", {id, title, description});
  }
  void entry(const std::string& id, const std::string& ctx, const std::string& body,
             const std::string& kind = "thought") {
    exec(
        "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 1, 60)",
        {id, ctx, kind, body});
  }
  // The state decides the scope a capture is found in: dismissed ones belong to the Archive, the
  // others to the workspace.
  void capture(const std::string& id, const std::string& text, const std::string& state,
               const std::optional<std::string>& during = std::nullopt) {
    exec(
        "INSERT INTO captures (id, raw_text, triage_state, during_context_id, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, 1, 70)",
        {id, text, state, store::sql_opt(during)});
  }
  void ref(const std::string& id, const std::string& ctx, const std::string& title,
           const std::string& locator) {
    exec(
        "INSERT INTO refs (id, context_id, kind, title, locator, created_at, updated_at) "
        "VALUES (?1, ?2, 'url', ?3, ?4, 1, 80)",
        {id, ctx, title, locator});
  }
  // created_at is 90 and updated_at 91, unlike in the other makers, so that a test can tell which
  // of the two a checkpoint hit reports.
  void checkpoint(const std::string& id, const std::string& ctx, const std::string& note) {
    exec(
        "INSERT INTO checkpoints (id, context_id, kind, note, snapshot, snapshot_version, "
        "created_at, updated_at) VALUES (?1, ?2, 'manual', ?3, '{}', 1, 90, 91)",
        {id, ctx, note});
  }
  // A notebook without a destination is not found by search, nor are its notes, so the default
  // gives it one.
  void notebook(const std::string& id, const std::string& title,
                const std::optional<std::string>& destination = "knowledge") {
    exec(
        "INSERT INTO explorations (id, title, destination, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 1, 100)",
        {id, title, store::sql_opt(destination)});
  }
  // generated_hash is compared with the note's present title and body to tell untouched generated
  // text from edited text; origin is the kind shown otherwise.
  void note(const std::string& id, const std::string& nb, const std::string& title,
            const std::string& body, const std::optional<std::string>& generated_hash = {},
            const std::string& origin = "user") {
    exec(
        "INSERT INTO exploration_notes (id, exploration_id, title, body, position, created_at, "
        "updated_at, generated_hash, origin_kind) VALUES (?1, ?2, ?3, ?4, 0, 1, 110, ?5, ?6)",
        {id, nb, title, body, store::sql_opt(generated_hash), origin});
  }

  // A failed search is recorded and answered with empty lists, so the test goes on. A test that
  // expects a refusal has to call search_everything itself.
  SearchResults search(const std::string& q, std::optional<uint64_t> limit = std::nullopt,
                       bool archive = false) {
    auto r = services::search_everything(store(), q, limit, archive);
    EXPECT_TRUE(r.ok()) << q << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? r.value() : SearchResults{};
  }
};

TEST_F(SearchTest, TypedTextMatchesWordsAsPrefixesWithCaseAndAccentsFoldedAndNoSyntax) {
  context("c1", "Café planning");
  entry("e1", "c1", "Buy oat-milk, 2 l");
  entry("e2", "c1", "Send the e-mail to Zoë");
  entry("e3", "c1", "Column title: budget NOT final");
  entry("e4", "c1", "budget approved");

  struct Case {
    const char* query;
    std::vector<std::string> entries;
    std::vector<std::string> contexts;
  };
  // Each word must begin some word of the row. "title:budget" finds e3, which holds both words,
  // but not e4, which has no "title". "\"budget\" OR approved" finds nothing, because e4 has the
  // other two words but none that begins with "or".
  const Case cases[] = {
      {"cafe", {}, {"c1"}},
      {"CAFÉ", {}, {"c1"}},
      {"caf", {}, {"c1"}},
      {"plan caf", {}, {"c1"}},
      {"oat milk", {"e1"}, {}},
      {"oat-milk, 2 l", {"e1"}, {}},
      {"e-mail", {"e2"}, {}},
      {"zoe", {"e2"}, {}},
      {"ZOË mail", {"e2"}, {}},
      // Operators, filters and quotes in the text are words that must be there, not syntax.
      {"budget NOT final", {"e3"}, {}},
      {"title:budget", {"e3"}, {}},
      {"\"budget\" OR approved", {}, {}},
      {"budget*", {"e3", "e4"}, {}},
      {"NEAR(budget", {}, {}},
      {"milk -oat", {"e1"}, {}},
      {"^budget", {"e3", "e4"}, {}},
      {"oat milk nowhere", {}, {}},
  };
  for (const auto& c : cases) {
    SearchResults r = search(c.query);
    auto got = ids(r.entries);
    // Ranking is not the point here, so the entries are put in the order the cases list them.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.entries) << c.query;
    EXPECT_EQ(ids(r.contexts), c.contexts) << c.query;
  }
}

TEST_F(SearchTest, TextWithoutWordsAndLimitZeroAnswerEmptyLists) {
  context("c1", "Anything at all");
  for (const char* q : {"", "   ", "?!", "--", "\"*\"", "()"}) {
    SearchResults r = search(q);
    EXPECT_TRUE(r.contexts.empty() && r.entries.empty() && r.notes.empty()) << q;
  }
  // The same word with the default limit finds the context on the next line, which shows that the
  // limit of zero, and not a missing match, empties this list.
  EXPECT_TRUE(search("anything", 0).contexts.empty());
  EXPECT_EQ(search("anything").contexts.size(), 1u);
}

// Each word is a term the index must resolve under the read lock, so the number of words is
// bounded: 64 still search (and must all match), more are refused before the vault is read.
TEST_F(SearchTest, AQueryOfMoreThanSixtyFourWordsIsRefused) {
  // Builds distinct words: words(3, ", ") gives "w0, w1, w2".
  auto words = [](int n, const char* sep) {
    std::string q;
    for (int i = 0; i < n; ++i) q += (i ? sep : "") + ("w" + std::to_string(i));
    return q;
  };
  context("all", words(64, " "));
  // Holds w0 to w62 and so lacks only w63; finding it below would mean that a word of the query
  // had been dropped.
  context("most", words(63, " "));
  EXPECT_EQ(ids(search(words(64, ", ")).contexts), std::vector<std::string>{"all"});
  EXPECT_EQ(services::fts_word_count(words(64, "--"), 100), 64u);
  // The count stops at the cap given as second argument. A cap of 65 is enough to know that a
  // query has more than 64 words, however long it is.
  EXPECT_EQ(services::fts_word_count(words(100'000, " "), 65), 65u);
  for (const std::string& q : {words(65, " "), words(100'000, " "), words(65, "?!") + " ??"}) {
    // Called directly because the fixture's search() would report the expected refusal as a
    // failure.
    auto r = services::search_everything(store(), q, std::nullopt, false);
    ASSERT_FALSE(r.ok()) << q.size();
    EXPECT_EQ(r.error().message(), "invalid input: a search can use at most 64 words");
  }
  // Punctuation alone, however long, is still no word at all.
  EXPECT_TRUE(search(std::string(1'000'000, '-')).contexts.empty());
}

TEST_F(SearchTest, WorkspaceAndArchiveEachFindOnlyTheirOwnThings) {
  // Every row seeded here matches "harbour", so only its state, or that of its context or
  // notebook, decides which search finds it.
  context("live", "Harbour live");
  context("arch", "Harbour archived", "", "archived_at", "5");
  context("gone", "Harbour deleted", "", "deleted_at", "5");
  entry("e-live", "live", "harbour thought");
  entry("e-arch", "arch", "harbour thought");
  // Its context is live, so the thought's own deleted_at must be what hides it.
  entry("e-dead", "live", "harbour thought");
  exec("UPDATE entries SET deleted_at = 9 WHERE id = 'e-dead'");
  ref("r-live", "live", "Harbour map", "https://example.org/a");
  ref("r-arch", "arch", "Harbour chart", "https://example.org/b");
  checkpoint("k-live", "live", "harbour progress");
  checkpoint("k-arch", "arch", "harbour progress");
  capture("cap-inbox", "harbour inbox task", "inbox");
  capture("cap-filed", "harbour filed task", "filed");
  capture("cap-dismissed", "harbour dismissed task", "dismissed");
  capture("cap-deleted", "harbour deleted task", "inbox");
  exec("UPDATE captures SET deleted_at = 9 WHERE id = 'cap-deleted'");
  // A capture taken while a context was active is not tied to it for search.
  capture("cap-orphan", "harbour orphan", "inbox", "gone");
  notebook("nb-k", "Harbour notebook");
  // With no destination, neither this notebook nor the note n-none inside it may appear.
  notebook("nb-none", "Harbour loose notebook", std::nullopt);
  note("n-k", "nb-k", "Harbour note", "body");
  note("n-none", "nb-none", "Harbour hidden note", "body");

  auto sorted = [](std::vector<SearchHit> hits) {
    auto v = ids(hits);
    std::sort(v.begin(), v.end());
    return v;
  };
  // A limit of 20 is more than any list can reach here, so a missing row is missing because of its
  // scope.
  SearchResults live = search("harbour", 20);
  EXPECT_EQ(sorted(live.contexts), (std::vector<std::string>{"live"}));
  EXPECT_EQ(sorted(live.entries), (std::vector<std::string>{"e-live"}));
  EXPECT_EQ(sorted(live.references), (std::vector<std::string>{"r-live"}));
  EXPECT_EQ(sorted(live.checkpoints), (std::vector<std::string>{"k-live"}));
  EXPECT_EQ(sorted(live.captures),
            (std::vector<std::string>{"cap-filed", "cap-inbox", "cap-orphan"}));
  // Not sorted on purpose: notebooks come before notes in this list.
  EXPECT_EQ(ids(live.notes), (std::vector<std::string>{"nb-k", "n-k"}));

  SearchResults arch = search("harbour", 20, true);
  EXPECT_EQ(sorted(arch.contexts), (std::vector<std::string>{"arch"}));
  EXPECT_EQ(sorted(arch.entries), (std::vector<std::string>{"e-arch"}));
  EXPECT_EQ(sorted(arch.references), (std::vector<std::string>{"r-arch"}));
  EXPECT_EQ(sorted(arch.checkpoints), (std::vector<std::string>{"k-arch"}));
  EXPECT_EQ(sorted(arch.captures), (std::vector<std::string>{"cap-dismissed"}));
  // The Archive search gives no notebooks or notes, although the same word finds both in the
  // workspace.
  EXPECT_TRUE(arch.notes.empty());
}

TEST_F(SearchTest, HitsAreRankedAndBoundedPerList) {
  // The title weighs most: a context named for the word comes before one that only
  // mentions it in its description, whatever the order of insertion.
  context("desc", "Weekly review", "about the kestrel project and kestrel things");
  context("title", "Kestrel");
  SearchResults r = search("kestrel");
  EXPECT_EQ(ids(r.contexts), (std::vector<std::string>{"title", "desc"}));

  // Five matches of each kind, two more than the limit of 3 used next.
  for (int i = 0; i < 5; ++i) {
    std::string n = std::to_string(i);
    context("c" + n, "Lantern " + n);
    entry("e" + n, "c" + n, "lantern thought");
    notebook("nb" + n, "Lantern book " + n);
    note("n" + n, "nb" + n, "Lantern note", "");
  }
  SearchResults three = search("lantern", 3);
  EXPECT_EQ(three.contexts.size(), 3u);
  EXPECT_EQ(three.entries.size(), 3u);
  // The limit holds for notebooks and notes separately, so this one list has 3 + 3 = 6 hits, the
  // notebooks in places 0 to 2 and the notes in 3 to 5.
  ASSERT_EQ(three.notes.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three.notes[i].entity_type, store::EntityType::Exploration);
    EXPECT_EQ(three.notes[i + 3].entity_type, store::EntityType::ExplorationNote);
  }
  EXPECT_EQ(search("lantern").contexts.size(), 5u);
  // The largest unsigned value does not fit a signed 64-bit integer; it must still act as a very
  // high limit and give all five.
  EXPECT_EQ(search("lantern", UINT64_MAX).entries.size(), 5u);
}

// The hits of a list as one statement gives them that ranks and joins every match: what the
// search must answer however it gets there. Ties of rank keep the table's row order.
std::vector<std::string> joined_hits(store::Store& s, const std::string& sql,
                                     const std::string& match, int64_t limit) {
  // Declared before the statement, so it is destroyed after it and the read lock covers every
  // step.
  store::ReadLock lock(s);
  auto st = lock.conn().prepare(sql);
  EXPECT_TRUE(st.ok());
  if (!st.ok()) return {};
  EXPECT_TRUE(st->bind_all({match, limit}).ok());
  // Each line is the id, a space and the snippet, the same form id_snippets gives, so the two
  // lists can be compared whole.
  std::vector<std::string> out;
  while (st->step().value()) out.push_back(st->text(0).value() + " " + st->text(1).value());
  return out;
}

// Must build its lines exactly as joined_hits does.
std::vector<std::string> id_snippets(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.id + " " + h.snippet);
  return out;
}

TEST_F(SearchTest, RankingFromTheIndexFirstGivesTheJoinedStatementsHitsInTheirOrder) {
  // Many matches of equal rank (the same words), some better ones, and matches outside the
  // scope spread among them: deleted and archived contexts, deleted thoughts, dismissed
  // captures. Limits below and above what the index ranks first, scopes where most of the best
  // matches are out of scope.
  for (int c = 0; c < 12; ++c) {
    std::string n = std::to_string(c);
    // Of the 12 contexts, 1, 5 and 9 are archived, 3, 7 and 11 are deleted, and the six even ones
    // are live. "heron heron" falls on 0, 5 and 10, so both scopes have a context that ranks apart
    // from the rest.
    const char* archived = c % 4 == 1 ? "archived_at" : c % 4 == 3 ? "deleted_at" : nullptr;
    context("c" + n, c % 5 == 0 ? "heron heron" : "heron pond " + n, "", archived,
            archived ? "5" : nullptr);
    for (int e = 0; e < 30; ++e) {
      std::string id = "e" + n + "-" + std::to_string(e);
      // The bodies differ in length, so they fall into a few ranks with many ties in each. Of 30
      // thoughts 5 are "heron" alone, 8 mention the pond and 17 are "a heron".
      entry(id, "c" + n, e % 7 == 0 ? "heron" : e % 3 == 0 ? "heron by the pond" : "a heron");
      // Deletes thoughts 4, 15 and 26 of each context, leaving 27: 6 × 27 = 162 can be found in
      // the workspace and 3 × 27 = 81 in the Archive.
      if (e % 11 == 4) exec("UPDATE entries SET deleted_at = 9 WHERE id = ?1", {id});
    }
  }
  for (int k = 0; k < 80; ++k) {
    // Multiples of 9 are also multiples of 3, so all the short "heron" captures are in the inbox.
    // The dismissed ones share one text and tie, which leaves their order to the row order alone.
    capture("k" + std::to_string(k), k % 9 == 0 ? "heron" : "a grey heron",
            k % 3 == 0   ? "inbox"
            : k % 3 == 1 ? "filed"
                         : "dismissed");
  }
  // In each of these arrays the first statement is for the workspace and the second for the
  // Archive, picked by the archive index below. The weights, marks and token counts are part of
  // the expected answer: if the search changes one of them, the statement has to change too.
  const char* contexts_sql[] = {
      "SELECT c.id, snippet(contexts_fts, -1, '«', '»', '…', 14) FROM contexts_fts JOIN "
      "contexts c ON c.rid = contexts_fts.rowid WHERE contexts_fts MATCH ?1 AND c.deleted_at IS "
      "NULL AND c.archived_at IS NULL ORDER BY bm25(contexts_fts, 10.0, 2.0, 2.0, 2.0, 1.0, "
      "3.0) LIMIT ?2",
      "SELECT c.id, snippet(contexts_fts, -1, '«', '»', '…', 14) FROM contexts_fts JOIN "
      "contexts c ON c.rid = contexts_fts.rowid WHERE contexts_fts MATCH ?1 AND c.deleted_at IS "
      "NULL AND c.archived_at IS NOT NULL ORDER BY bm25(contexts_fts, 10.0, 2.0, 2.0, 2.0, 1.0, "
      "3.0) LIMIT ?2"};
  // A thought is in scope by its context's state as well as its own, hence the second join. A
  // thought in a deleted context belongs to neither scope.
  const char* entries_sql[] = {
      "SELECT e.id, snippet(entries_fts, -1, '«', '»', '…', 16) FROM entries_fts JOIN entries e "
      "ON e.rid = entries_fts.rowid JOIN contexts c ON c.id = e.context_id AND c.deleted_at IS "
      "NULL AND c.archived_at IS NULL WHERE entries_fts MATCH ?1 AND e.deleted_at IS NULL ORDER "
      "BY bm25(entries_fts, 4.0, 1.0) LIMIT ?2",
      "SELECT e.id, snippet(entries_fts, -1, '«', '»', '…', 16) FROM entries_fts JOIN entries e "
      "ON e.rid = entries_fts.rowid JOIN contexts c ON c.id = e.context_id AND c.deleted_at IS "
      "NULL AND c.archived_at IS NOT NULL WHERE entries_fts MATCH ?1 AND e.deleted_at IS NULL "
      "ORDER BY bm25(entries_fts, 4.0, 1.0) LIMIT ?2"};
  // Captures join no context; the triage state alone divides them between the two scopes.
  const char* captures_sql[] = {
      "SELECT k.id, snippet(captures_fts, -1, '«', '»', '…', 16) FROM captures_fts JOIN "
      "captures k ON k.rid = captures_fts.rowid WHERE captures_fts MATCH ?1 AND k.deleted_at IS "
      "NULL AND k.triage_state <> 'dismissed' ORDER BY bm25(captures_fts) LIMIT ?2",
      "SELECT k.id, snippet(captures_fts, -1, '«', '»', '…', 16) FROM captures_fts JOIN "
      "captures k ON k.rid = captures_fts.rowid WHERE captures_fts MATCH ?1 AND k.deleted_at IS "
      "NULL AND k.triage_state = 'dismissed' ORDER BY bm25(captures_fts) LIMIT ?2"};
  for (const char* q : {"heron", "her", "heron pond", "pond"}) {
    // Each of these queries has a word, so the optional holds a value and can be read without a
    // check.
    const std::string match = *services::fts_all_words_query(q);
    // 300 is more than the 162 thoughts in scope, so that round compares every hit; the small
    // limits check that the cut falls at the same place among ties.
    for (int64_t limit : {1, 3, 8, 40, 300}) {
      for (int archive = 0; archive < 2; ++archive) {
        SCOPED_TRACE(std::string(q) + " limit " + std::to_string(limit) +
                     (archive ? " archive" : " live"));
        SearchResults r = search(q, static_cast<uint64_t>(limit), archive == 1);
        // Compares ids, order and snippets at once.
        EXPECT_EQ(id_snippets(r.contexts),
                  joined_hits(store(), contexts_sql[archive], match, limit));
        EXPECT_EQ(id_snippets(r.entries), joined_hits(store(), entries_sql[archive], match, limit));
        EXPECT_EQ(id_snippets(r.captures),
                  joined_hits(store(), captures_sql[archive], match, limit));
      }
    }
  }
}

TEST_F(SearchTest, EachKindOfHitCarriesItsLabelKindAndOwner) {
  context("open", "Quarry open");
  // The value in "finished" becomes the kind of the hit; the context without one has no kind.
  context("done", "Quarry done", "", "finished", "'completed'");
  // The label is the first line that is not blank, cut after 90 characters. The ninetieth is the
  // "f" of "of", so " it" is dropped and "…" added.
  entry("e1", "open",
        "\n  \nQuarry first line that is long enough to be cut somewhere after the "
        "ninetieth character of it\nsecond line",
        "question");
  capture("cap", "  \nQuarry capture line\nmore", "filed");
  ref("r-titled", "open", "Quarry titled", "https://example.org/t");
  // With an empty title the label is taken from the locator, and only from its first line.
  ref("r-untitled", "open", "", "https://example.org/quarry\nnext");
  checkpoint("k1", "open", "quarry checkpoint");
  notebook("nb", "Quarry book");
  // A title of spaces counts as no title, so the label comes from the first line of the body that
  // has text.
  note("n-blank", "nb", "   ", "\nQuarry note body line\nmore");
  // One hash for both notes below. It fits the title and body of n-gen, which is therefore
  // "generated"; n-edited carries it with other text and falls back to its origin, "assistant".
  std::string hash = store::title_body_hash("Quarry generated", "as generated");
  note("n-gen", "nb", "Quarry generated", "as generated", hash, "assistant");
  note("n-edited", "nb", "Quarry edited", "changed since", hash, "assistant");

  SearchResults r = search("quarry", 20);
  // A missing hit is reported by its id and replaced by an empty one, so the remaining checks
  // still run.
  auto find = [](const std::vector<SearchHit>& hits, const std::string& id) {
    for (const auto& h : hits)
      if (h.id == id) return h;
    ADD_FAILURE() << "no hit " << id;
    return SearchHit{};
  };
  SearchHit open = find(r.contexts, "open");
  EXPECT_EQ(open.context_id, "open");
  EXPECT_EQ(open.kind, std::nullopt);
  EXPECT_EQ(open.title, "Quarry open");
  EXPECT_EQ(open.updated_at, 50);
  EXPECT_EQ(find(r.contexts, "done").kind, "completed");

  SearchHit e = find(r.entries, "e1");
  EXPECT_EQ(e.title,
            "Quarry first line that is long enough to be cut somewhere after the ninetieth "
            "character of…");
  EXPECT_EQ(e.kind, "question");
  EXPECT_EQ(e.context_id, "open");
  EXPECT_EQ(e.context_title, "Quarry open");
  // The matched word stands between « and » in the snippet.
  EXPECT_NE(e.snippet.find("«Quarry»"), std::string::npos) << e.snippet;

  SearchHit cap = find(r.captures, "cap");
  EXPECT_EQ(cap.title, "Quarry capture line");
  EXPECT_EQ(cap.kind, "filed");
  EXPECT_EQ(cap.context_id, std::nullopt);

  EXPECT_EQ(find(r.references, "r-titled").title, "Quarry titled");
  EXPECT_EQ(find(r.references, "r-untitled").title, "https://example.org/quarry");
  EXPECT_EQ(find(r.references, "r-untitled").kind, "url");

  // A checkpoint is labelled with its context's title, not with its note, and the time it reports
  // is created_at, 90, not the 91 in updated_at.
  SearchHit k = find(r.checkpoints, "k1");
  EXPECT_EQ(k.title, "Quarry open");
  EXPECT_EQ(k.kind, "manual");
  EXPECT_EQ(k.updated_at, 90);

  SearchHit nb = find(r.notes, "nb");
  // A notebook gives its own id as notebook_id and has no owner title; a note gives the id of its
  // notebook, and that notebook's title as context_title.
  EXPECT_EQ(nb.kind, "notebook");
  EXPECT_EQ(nb.notebook_id, "nb");
  EXPECT_EQ(nb.context_title, std::nullopt);
  SearchHit blank = find(r.notes, "n-blank");
  EXPECT_EQ(blank.title, "Quarry note body line");
  EXPECT_EQ(blank.context_title, "Quarry book");
  EXPECT_EQ(blank.notebook_id, "nb");
  EXPECT_EQ(blank.kind, "user");
  EXPECT_EQ(find(r.notes, "n-gen").kind, "generated");
  EXPECT_EQ(find(r.notes, "n-edited").kind, "assistant");
}

TEST_F(SearchTest, TheCommandsAnswerTheListsAndHitsInTheirKeyOrder) {
  context("c1", "Meadow");
  json::Value v = value_of("search", R"({"query":"meadow"})");
  // All six lists are present even though only "contexts" has a hit.
  EXPECT_EQ(keys(v), (std::vector<std::string>{"contexts", "entries", "captures", "references",
                                               "checkpoints", "notes"}));
  ASSERT_EQ(v["contexts"].size(), 1u);
  // Compares the whole text, so the order of the keys and the fields written as null are both
  // fixed by this test.
  EXPECT_EQ(json::dump(v["contexts"][0]),
            R"({"entity_type":"context","id":"c1","context_id":"c1","context_title":null,)"
            R"("title":"Meadow","snippet":"«Meadow»","kind":null,"updated_at":50,)"
            R"("notebook_id":null})");
  // A null limit is taken as no limit given, while 0 is a real limit that allows no hits.
  EXPECT_EQ(value_of("search", R"({"query":"meadow","limit":null})")["contexts"].size(), 1u);
  EXPECT_EQ(value_of("search", R"({"query":"meadow","limit":0})")["contexts"].size(), 0u);
  // The context is not archived, so the Archive command must not find it.
  EXPECT_EQ(value_of("archive_search", R"({"query":"meadow"})")["contexts"].size(), 0u);
  // An open quote and parenthesis are dropped like other punctuation, so the reply is a value and
  // not a syntax error.
  EXPECT_EQ(call("search", R"({"query":"\"unbalanced (OR"})").kind, ReplyKind::Value);

  // A negative, fractional or quoted limit and a missing query are each answered with a text reply
  // instead of a value.
  for (const char* bad : {R"({"query":"meadow","limit":-1})", R"({"query":"meadow","limit":1.5})",
                          R"({"query":"meadow","limit":"3"})", R"({"limit":3})"}) {
    EXPECT_EQ(call("search", bad).kind, ReplyKind::Text) << bad;
  }
}

}  // namespace
}  // namespace qm::app
