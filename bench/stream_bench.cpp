// links: qm_services qm_store qm_json qm_base
// A page of the stream on contexts of 1,000, 10,000 and 100,000 thoughts, beside the least SQL
// that returns the same page and beside the least SQL that returns its rows alone, alternated in
// each iteration; and the adding of a thought beside its bare insert, whose ratio closes the
// output.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/contexts/context_service.h"
#include "services/entries/entry_service.h"
#include "services/entries/stream_page.h"
#include "store/codecs.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

using namespace qm;

// Times two operations against hand-written SQL on the same vault: reading a page from the middle
// of a long stream, and adding one thought. Vaults are filled once per size in temporary
// directories and shared by the benchmarks that ask for that size. The page benchmark takes the
// reference SQL's counts as the expected result, then runs all three readers in every iteration
// and reports an error when their counts disagree. The two adding benchmarks both write to the
// largest vault, which grows as they run, and main prints the ratio of their times after all runs
// have finished.
constexpr int kThoughts = 100'000;  // the largest vault

// A context holding `count` top-level thoughts, with what a stream carries around them: every
// tenth thought is a question with an answer, every twentieth has a thought beneath it, and some
// carry a highlight, a notebook, a link to another thought of the stream (so links run both
// ways across a page), to a thought of another context or to a reference; some are deleted.
struct Fixture {
  int count = 0;
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::string context_id;
  std::string middle;  // the position of the middle thought
  int64_t middle_at = 0;
  std::string middle_id;

  explicit Fixture(int n) : count(n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto opened = store::open_store(dir / "vault", "bench");
    if (!opened.ok()) {
      std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
      std::exit(1);
    }
    store = std::make_shared<store::Store>(std::move(opened).value());
    context_id = services::create_context(*store, {"Bench", {}, {}, {}})->id;
    const std::string elsewhere = services::create_context(*store, {"Elsewhere", {}, {}, {}})->id;
    // Rows go straight to the writer connection between one BEGIN and one COMMIT, so filling the
    // largest vault costs a single commit rather than one for each of its more than 100,000 rows.
    store::Connection& db = store->shared->writer;
    (void)db.exec_batch("BEGIN");
    // Any failed statement ends the program, so a partly filled vault is never measured.
    auto run = [&](const char* sql, const store::Params& params) {
      if (auto done = db.execute(sql, params); !done.ok()) {
        std::fprintf(stderr, "fixture: %s\n", done.error().message().c_str());
        std::exit(1);
      }
    };
    // Inserts one entry and returns its id for links and children to refer to. Passing {} as
    // parent makes an entry with no parent; both timestamps take the same value through ?6.
    auto entry = [&](const std::string& ctx, const char* kind, const std::string& body, int64_t at,
                     const store::SqlValue& parent) {
      std::string id = store::new_id();
      run("INSERT INTO entries(id, context_id, kind, body, parent_id, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
          {id, ctx, std::string(kind), body, parent, at});
      return id;
    };
    auto link = [&](const char* from_type, const std::string& from, const char* to_type,
                    const std::string& to, const char* relation, int64_t at) {
      run("INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
          {store::new_id(), std::string(from_type), from, std::string(to_type), to,
           std::string(relation), at});
    };
    // Lives in the other context, so a link to it gives a page an end that is alive but outside
    // its own stream.
    const std::string outside = entry(elsewhere, "thought", "a thought elsewhere", 1, {});
    std::vector<std::string> notebooks;
    for (int k = 0; k < 10; ++k) {
      notebooks.push_back(store::new_id());
      run("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
          {notebooks.back(), "Notebook " + std::to_string(k), int64_t{k}});
      // Three notes in each notebook give the reference SQL's note count something to count.
      for (int m = 0; m < 3; ++m) {
        run("INSERT INTO exploration_notes(id, exploration_id, title, body, position, "
            "created_at, updated_at) VALUES (?1, ?2, 'a note', 'words', ?3, 1, 1)",
            {store::new_id(), notebooks.back(), int64_t{m}});
      }
    }
    const std::string ref = store::new_id();
    run("INSERT INTO refs(id, context_id, kind, locator, created_at, updated_at) VALUES (?1, ?2, "
        "'url', 'https://example.org', 1, 1)",
        {ref, context_id});
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      // Steps of 10 leave room for the companions at +1, +2 and +3, which therefore sort between
      // thought i and thought i + 1. Thought 500 is at 1,005,000 and its answer at 1,005,001.
      const int64_t at = 1'000'000 + int64_t{i} * 10;
      const std::string id = entry(context_id, i % 10 == 0 ? "question" : "thought",
                                   "thought number " + std::to_string(i), at, {});
      ids.push_back(id);
      if (i == count / 2) {
        middle_at = at;
        middle_id = id;
      }
      if (i % 10 == 0) {
        // The answer has no parent; only its 'answers' link ties it to the question. A reader that
        // looked at parent_id alone would take it for a top-level thought.
        link("entry", entry(context_id, "thought", "an answer", at + 1, {}), "entry", id, "answers",
             at + 1);
      }
      // Thoughts 5, 25, 45 and so on get a child through parent_id, the other way an entry can
      // hang beneath one.
      if (i % 20 == 5) entry(context_id, "thought", "beneath", at + 2, id);
      // Offsets 0 to 7 cover the word "thought" that opens the body, matching the quoted text.
      if (i % 25 == 3) {
        run("INSERT INTO highlights(id, entry_id, start_offset, end_offset, quoted_text, color, "
            "created_at, updated_at) VALUES (?1, ?2, 0, 7, 'thought', 'pink', ?3, ?3)",
            {store::new_id(), id, at});
      }
      // Dividing by 50 walks through the ten notebooks in turn: thought 11 goes to notebook 0,
      // thought 61 to notebook 1, and thought 511 to notebook 0 again.
      if (i % 50 == 11) {
        run("INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
            {store::new_id(), notebooks[static_cast<size_t>(i / 50 % 10)], id, at});
      }
      // Links backwards only, to a thought already in ids: 7 to 0, 37 to 30. Seven places apart,
      // both ends often fall on the same page, where the link must still be counted once.
      if (i % 30 == 7 && i >= 7) {
        link("entry", id, "entry", ids[static_cast<size_t>(i - 7)], "related", at);
      }
      if (i % 60 == 23) link("entry", id, "entry", outside, "related", at);
      if (i % 100 == 13) link("entry", id, "ref", ref, "cites", at);
      // The link stays live while the thought at its far end is deleted, so a page reader has to
      // check the ends of a link and not just the link's own deleted_at.
      if (i % 40 == 17) {
        const std::string gone = entry(context_id, "thought", "deleted", at + 3, {});
        run("UPDATE entries SET deleted_at = 1 WHERE id = ?1", {gone});
        link("entry", id, "entry", gone, "related", at + 3);
      }
    }
    (void)db.exec_batch("COMMIT");
    (void)db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    // Written as time, colon, id. With 1,000 thoughts the middle is i = 500, so the text starts
    // with "1005000:". It must name the same place as middle_at and middle_id, which the SQL
    // readers bind separately. The checkpoint above asks SQLite to move the WAL into the database
    // file, so that later reads need not search it.
    middle = std::to_string(middle_at) + ":" + middle_id;
  }
  ~Fixture() {
    // The store is closed and released before its directory is removed.
    store::close_store(*store);
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// One vault per size for the whole run, built when first asked for.
Fixture& fixture(int count = kThoughts) {
  // Kept across calls because the library may call a benchmark function several times while it
  // settles the number of iterations; each call would otherwise refill the vault. References stay
  // valid as sizes are added, since the map holds pointers.
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[count];
  if (!f) f = std::make_unique<Fixture>(count);
  return *f;
}

// What a page holds, counted the same way on every side.
struct PageCount {
  size_t entries = 0;
  size_t highlights = 0;
  size_t notebooks = 0;
  size_t links = 0;
  // Compares all four counts, so a page with the right entries but a missing link is still
  // unequal.
  bool operator==(const PageCount&) const = default;
};

// Ours: the page of 100 around the middle, as the command reads it.
PageCount ours(Fixture& f) {
  services::StreamQuery q;
  q.context_id = f.context_id;
  q.around = f.middle;
  q.limit = 100;
  // Taken inside the function, so its cost is part of our measured time. RowsOnly takes the same
  // lock in its run; SamePage does not.
  store::ReadLock lock(*f.store);
  auto page = services::load_stream_page(lock.conn(), q);
  PageCount n;
  // A failed load returns zero counts, which cannot match the expected page, so the caller reports
  // an error.
  if (!page.ok()) return n;
  n.entries = page->entries.size();
  for (const auto& e : page->entries) {
    n.highlights += e.highlights.size();
    n.notebooks += e.explorations.size();
  }
  n.links = page->links.size();
  return n;
}

// The rows alone: the same 100 thoughts by keyset around the position, read column by column,
// without the top-level conditions or anything that hangs beneath or beside them.
struct RowsOnly {
  // The queries are built by member initializers, which run in declaration order, so cols has to
  // stay above older and newer.
  Fixture& f;
  const std::string cols = store::kEntryColumns;
  // This side takes the position itself with <= and the newer side starts after it with >, so no
  // row is read twice. Descending order makes LIMIT 50 keep the rows nearest the position.
  const std::string older = "SELECT " + cols +
                            " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
                            "(created_at, id) <= (?2, ?3) ORDER BY created_at DESC, id DESC "
                            "LIMIT 50";
  const std::string newer = "SELECT " + cols +
                            " FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
                            "(created_at, id) > (?2, ?3) ORDER BY created_at, id LIMIT 50";
  size_t run() {
    store::ReadLock lock(*f.store);
    size_t rows = 0;
    for (const std::string* sql : {&older, &newer}) {
      // Prepared anew on each run through the store's connection, unlike the statements of
      // SamePage, which are prepared once.
      auto st = lock.conn().prepare(*sql);
      (void)st->bind_all({f.context_id, f.middle_at, f.middle_id});
      while (*st->step()) {
        auto e = services::entry_row(*st);
        // Keeps the compiler from dropping the decoding of a row that nobody uses.
        benchmark::DoNotOptimize(e);
        ++rows;
      }
    }
    return rows;
  }
};

// A statement run straight on SQLite: prepared once, bound, stepped, every column read.
struct BareStatement {
  // Owned by this object and finalized with it, so the object must not be copied: two owners would
  // finalize the same statement.
  sqlite3_stmt* st = nullptr;
  BareStatement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  ~BareStatement() { sqlite3_finalize(st); }
  // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. The string must stay alive and
  // unchanged until the run is over, and a new one must be bound before the next run, since a
  // reset leaves the old binding in place.
  void text(int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  // Steps through every row reading each column; returns the text of column `keep` per row.
  std::vector<std::string> run(int keep = -1) {
    std::vector<std::string> kept;
    while (sqlite3_step(st) == SQLITE_ROW) {
      int n = sqlite3_column_count(st);
      for (int i = 0; i < n; ++i) {
        // Integers are read as integers to avoid a conversion to text. Everything else is read as
        // text, which yields a null pointer for NULL.
        if (sqlite3_column_type(st, i) == SQLITE_INTEGER) {
          benchmark::DoNotOptimize(sqlite3_column_int64(st, i));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_text(st, i));
        }
      }
      // The kept column must not be NULL, because a string is built from its pointer. With the
      // default of -1 nothing is kept.
      if (keep >= 0)
        kept.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, keep)));
    }
    // Lets the same statement be bound and stepped again in the next iteration.
    sqlite3_reset(st);
    return kept;
  }
};

// A whole list of ids travels as one bound value, which json_each unpacks in the SQL. The
// statement text is thus the same for any number of ids and needs preparing only once.
std::string json_ids(const std::vector<std::string>& ids) {
  return store::json_string_array(ids);
}

// The least SQL that returns the same page, written by hand against the schema: each side of
// the page with every column and the top-level conditions (one row more, for its flag); the
// thoughts beneath the page's items and answering them; their highlights; their notebooks with
// the count of notes; and the live links touching them with both ends described by joins.
struct SamePage {
  Fixture& f;
  BareStatement newer, older, members, highlights, notebooks, links;

  // Builds one side of the page; ?1 is the context, ?2 and ?3 the position, ?4 the limit. An entry
  // counts as top-level when it has no live parent in its own context and answers no live entry
  // there, so a child whose parent was deleted or lies in another context does appear. Both
  // arguments are pasted into the SQL, so they must be fixed text such as ">" with "ASC".
  static std::string side(const char* comparison, const char* dir) {
    return "SELECT " + store::qualify_columns("e", store::kEntryColumns) +
           " FROM entries e WHERE e.context_id = ?1 AND e.deleted_at IS NULL AND (e.parent_id IS "
           "NULL OR NOT EXISTS (SELECT 1 FROM entries p WHERE p.id = e.parent_id AND "
           "p.deleted_at IS NULL AND p.context_id = e.context_id)) AND NOT EXISTS (SELECT 1 FROM "
           "links l JOIN entries q ON q.id = l.to_id AND q.deleted_at IS NULL AND q.context_id = "
           "e.context_id WHERE l.from_type = 'entry' AND l.from_id = e.id AND l.relation = "
           "'answers' AND l.to_type = 'entry' AND l.deleted_at IS NULL) AND (e.created_at, e.id) " +
           comparison + " (?2, ?3) ORDER BY e.created_at " + dir + ", e.id " + dir + " LIMIT ?4";
  }
  // Both ends of a link, each described from its own table when it lives.
  static std::string ends() {
    std::string joins;
    // Each end gets its own set of aliases: fe, fc, fr, fp and fk for the from end, te, tc, tr, tp
    // and tk for the to end. The type test in each join lets at most one of the five tables match,
    // and LEFT JOIN keeps the link's row with NULLs for the others.
    for (const char* end : {"f", "t"}) {
      const std::string e(end);
      const std::string type = "l." + std::string(end == std::string("f") ? "from" : "to");
      joins += " LEFT JOIN entries " + e + "e ON " + type + "_type = 'entry' AND " + e +
               "e.id = " + type + "_id AND " + e + "e.deleted_at IS NULL LEFT JOIN contexts " + e +
               "c ON " + type + "_type = 'context' AND " + e + "c.id = " + type + "_id AND " + e +
               "c.deleted_at IS NULL LEFT JOIN refs " + e + "r ON " + type + "_type = 'ref' AND " +
               e + "r.id = " + type + "_id AND " + e + "r.deleted_at IS NULL LEFT JOIN captures " +
               e + "p ON " + type + "_type = 'capture' AND " + e + "p.id = " + type + "_id AND " +
               e + "p.deleted_at IS NULL LEFT JOIN checkpoints " + e + "k ON " + type +
               "_type = 'checkpoint' AND " + e + "k.id = " + type + "_id AND " + e +
               "k.deleted_at IS NULL";
    }
    return joins;
  }
  // Uses the aliases made by ends(), so the two must change together. For a given link only the
  // table of the end's type supplies values.
  static std::string end_columns(const std::string& e) {
    return e + "e.body, " + e + "e.context_id, " + e + "e.kind, " + e + "c.title, " + e +
           "c.finished, " + e + "r.title, " + e + "r.locator, " + e + "r.context_id, " + e +
           "r.kind, " + e + "p.body, " + e + "p.triage_state, " + e + "k.note, " + e +
           "k.context_id, " + e + "k.kind";
  }
  // The joins already demand deleted_at IS NULL, so one id that is present proves the end is
  // alive. This is what drops the fixture's links to deleted thoughts.
  static std::string end_lives(const std::string& e) {
    return "(" + e + "e.id IS NOT NULL OR " + e + "c.id IS NOT NULL OR " + e +
           "r.id IS NOT NULL OR " + e + "p.id IS NOT NULL OR " + e + "k.id IS NOT NULL)";
  }
  static std::string links_sql() {
    const std::string cols = store::qualify_columns("l", store::kLinkColumns) + ", " +
                             end_columns("f") + ", " + end_columns("t");
    const std::string lives = " AND " + end_lives("f") + " AND " + end_lives("t");
    // The first half finds links leaving the page's entries, the second those arriving. The second
    // skips links that also leave an entry on the page, so a link from 487 to 480 with both
    // present comes from the first half alone, and UNION ALL needs no removal of duplicates. CROSS
    // JOIN makes SQLite start from the page's ids, and INDEXED BY fails the prepare if the index
    // is missing. ORDER BY 8, 1 counts selected columns, so a change to kLinkColumns can change
    // the sort.
    return "WITH page(id) AS MATERIALIZED (SELECT value FROM json_each(?1)) SELECT " + cols +
           " FROM page CROSS JOIN links l INDEXED BY links_from ON l.from_type = 'entry' AND "
           "l.from_id = page.id AND l.deleted_at IS NULL" +
           ends() + " WHERE 1" + lives + " UNION ALL SELECT " + cols +
           " FROM page CROSS JOIN links l INDEXED BY links_to ON l.to_type = 'entry' AND "
           "l.to_id = page.id AND l.deleted_at IS NULL" +
           ends() + " WHERE NOT (l.from_type = 'entry' AND l.from_id IN page)" + lives +
           " ORDER BY 8, 1";
  }

  // Prepares the six statements once, so run() only binds and steps. The members query starts from
  // the children and answers of the page's ids, then repeats both steps on what it finds. UNION
  // rather than UNION ALL drops ids already seen, which also ends the recursion if entries refer
  // to each other in a circle. The recursion itself ignores contexts; the last SELECT keeps only
  // entries of the context in ?2.
  SamePage(Fixture& fx, sqlite3* db)
      : f(fx),
        newer(db, side(">", "ASC")),
        older(db, side("<=", "DESC")),
        members(db,
                "WITH RECURSIVE sub(id) AS (SELECT e.id FROM json_each(?1) j CROSS JOIN entries "
                "e ON e.parent_id = j.value AND e.deleted_at IS NULL UNION SELECT l.from_id FROM "
                "json_each(?1) j CROSS JOIN links l INDEXED BY links_to ON l.to_type = 'entry' "
                "AND l.to_id = j.value AND l.relation = 'answers' AND l.from_type = 'entry' AND "
                "l.deleted_at IS NULL UNION SELECT e.id FROM sub CROSS JOIN entries e ON "
                "e.parent_id = sub.id AND e.deleted_at IS NULL UNION SELECT l.from_id FROM sub "
                "CROSS JOIN links l INDEXED BY links_to ON l.to_type = 'entry' AND l.to_id = "
                "sub.id AND l.relation = 'answers' AND l.from_type = 'entry' AND l.deleted_at IS "
                "NULL) SELECT " +
                    store::qualify_columns("e", store::kEntryColumns) +
                    " FROM sub CROSS JOIN entries e ON e.id = sub.id WHERE e.deleted_at IS NULL "
                    "AND e.context_id = ?2 ORDER BY e.created_at, e.id"),
        highlights(db, "SELECT " + store::qualify_columns("h", store::kHighlightColumns) +
                           " FROM json_each(?1) j CROSS JOIN highlights h ON h.entry_id = j.value "
                           "AND h.deleted_at IS NULL ORDER BY h.entry_id, h.resolved DESC, "
                           "h.start_offset, h.created_at, h.id"),
        notebooks(db,
                  "SELECT l.thought_id, x.id, x.title, (SELECT COUNT(*) FROM exploration_notes n "
                  "WHERE n.exploration_id = x.id AND n.deleted_at IS NULL) FROM json_each(?1) j "
                  "CROSS JOIN exploration_thought_links l INDEXED BY "
                  "exploration_thought_links_by_thought ON l.thought_id = j.value AND "
                  "l.deleted_at IS NULL CROSS JOIN explorations x ON x.id = l.exploration_id AND "
                  "x.deleted_at IS NULL ORDER BY x.created_at, x.id"),
        links(db, links_sql()) {}

  std::vector<std::string> side_ids(BareStatement& s, int64_t keep) {
    s.text(1, f.context_id);
    sqlite3_bind_int64(s.st, 2, f.middle_at);
    s.text(3, f.middle_id);
    // One row more than wanted is read, as a page must do to know whether more follow: for 50 the
    // limit is 51. The resize then drops the extra id, and leaves a shorter list alone.
    sqlite3_bind_int64(s.st, 4, keep + 1);
    std::vector<std::string> ids = s.run(0);
    ids.resize(std::min<size_t>(ids.size(), static_cast<size_t>(keep)));
    return ids;
  }
  PageCount run() {
    std::vector<std::string> ids = side_ids(newer, 50);
    // The older side fills whatever the newer side left free. With 50 newer thoughts it asks for
    // 50; near the end of a stream with only 12 newer ones it would ask for 88.
    std::vector<std::string> old_ids = side_ids(older, 100 - static_cast<int64_t>(ids.size()));
    // The older ids arrive newest first, so they are inserted in reverse ahead of the newer ones,
    // which leaves the list in ascending order.
    ids.insert(ids.begin(), old_ids.rbegin(), old_ids.rend());
    // A named variable, because the statement holds its pointer until members has run.
    const std::string top_json = json_ids(ids);
    members.text(1, top_json);
    members.text(2, f.context_id);
    std::vector<std::string> beneath = members.run(0);
    PageCount n;
    // In a fresh vault of 1,000 the page holds thoughts 451 to 550. Ten answers and five children
    // hang beneath them, so the count is 115 entries, with 4 highlights, 2 notebooks and 16 links.
    n.entries = ids.size() + beneath.size();
    // From here the list includes the entries beneath, so their highlights, notebooks and links
    // are gathered as well.
    ids.insert(ids.end(), beneath.begin(), beneath.end());
    const std::string all_json = json_ids(ids);
    highlights.text(1, all_json);
    n.highlights = highlights.run(0).size();
    notebooks.text(1, all_json);
    n.notebooks = notebooks.run(0).size();
    links.text(1, all_json);
    n.links = links.run(0).size();
    return n;
  }
};

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Each iteration reads the page three ways, ours first: ours beside the least SQL that returns
// the same page (ratio) and beside the least SQL that returns its rows alone (ratio_rows).
void BM_StreamPage(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  RowsOnly rows{f};
  SamePage same(f, f.store->shared->reader->raw());
  // Runs before the loop, so the first reading of the reference's pages from disk is not timed.
  // Its counts become the measure for both full-page readers.
  const PageCount expected = same.run();
  double o = 0, r = 0, s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const PageCount page = ours(f);
    // Taken before the other two readers start, so it covers our page alone.
    const double ms = ms_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    const size_t row_count = rows.run();
    r += ms_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    const PageCount same_page = same.run();
    s += ms_since(t2);
    o += ms;
    // The plain rows are held only to their number, 50 on each side, because without the top-level
    // conditions they include answers and children and so are different entries.
    if (!(page == expected) || !(same_page == expected) || row_count != 100) {
      state.SkipWithError("the sides read different pages");
    }
    // Registered with UseManualTime, so this value is the reported time; the two reference reads
    // in the same iteration stay out of it.
    state.SetIterationTime(ms / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["entries"] = static_cast<double>(expected.entries);
  state.counters["links"] = static_cast<double>(expected.links);
  state.counters["ours_ms"] = o / n;
  state.counters["reference_ms"] = s / n;
  state.counters["rows_ms"] = r / n;
  // Dividing the sums equals dividing the means, as all sides ran equally often. Zero stands for a
  // reference too fast to measure.
  state.counters["ratio"] = s > 0 ? o / s : 0;
  state.counters["ratio_rows"] = r > 0 ? o / r : 0;
}

void entry_add_ours(benchmark::State& state) {
  // Asks for the default size of 100,000 before the loop, so building the vault, if no earlier
  // benchmark has done so, is not timed.
  Fixture& f = fixture();
  services::NewEntry input{f.context_id, store::EntryKind::Thought, "a new thought", {}, {}};
  for (auto _ : state) {
    auto e = services::add_entry(*f.store, input);
    if (!e.ok()) state.SkipWithError(e.error().message().c_str());
  }
}

// One immediate transaction with the one INSERT.
void entry_add_bare_sql(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // The shared writer connection is used here directly, without a service in between, so its
    // mutex is taken by hand. Both lock and transaction are inside the timed loop.
    std::lock_guard<std::mutex> lock(f.store->shared->writer_mutex);
    store::Connection& db = f.store->shared->writer;
    (void)db.exec_batch("BEGIN IMMEDIATE");
    (void)db.execute(
        "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at, parent_id, "
        "origin_kind, origin_identity) VALUES (?1, ?2, 'thought', ?3, ?4, ?4, NULL, 'user', '')",
        {store::new_id(), f.context_id, std::string("a new thought"), store::now_ms()});
    (void)db.exec_batch("COMMIT");
  }
}

BENCHMARK(BM_StreamPage)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The unit set here is also the one in which RatioReporter receives the time, so both adding
// benchmarks must stay in milliseconds for its printed "ms" to hold.
BENCHMARK(entry_add_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(entry_add_bare_sql)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Hands the runs to the console first, so the normal table still appears, then notes their
  // times.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Leaves out aggregates such as mean or median, which are reported as runs too. With
      // repetitions under one name, the last one stays.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
  }
  // Prints nothing when either name has no time, for instance when a filter left that benchmark
  // out. 0.30 ms over 0.25 ms prints a ratio of 1.20.
  void ratio(const char* what, const std::string& ours, const std::string& bare) const {
    auto a = ms_.find(ours);
    auto b = ms_.find(bare);
    if (a == ms_.end() || b == ms_.end() || b->second <= 0) return;
    std::printf("%s: ours %.3f ms, bare SQL %.3f ms, ratio %.2f\n", what, a->second, b->second,
                a->second / b->second);
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which fills the reporter's times. The names have to match the reported
  // ones exactly; options such as MinTime add a suffix to a benchmark's name, and the lookup would
  // then find nothing.
  reporter.ratio("entry_add (a context holding 100,000 thoughts)", "entry_add_ours",
                 "entry_add_bare_sql");
  benchmark::Shutdown();
  return 0;
}
