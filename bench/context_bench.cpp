// links: qm_services qm_store
// The context list on vaults of 1,000 contexts holding 1,000, 10,000 and 100,000 thoughts, and the
// head of a context on the largest, each timed beside the bare SQL it is built on (the same
// statements stepped through every row, nothing mapped or written), in the same run. Counters:
// ours_us, bare_us and ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "services/contexts/context_head.h"
#include "services/contexts/context_summary.h"
#include "store/codecs.h"
#include "store/store.h"
#include "store/tx.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Divides the totals given to the list benchmark into thoughts per context: 1,000 gives 1, 10,000
// gives 10 and 100,000 gives 100. A total below 1,000 would divide to 0 and leave the contexts
// without thoughts.
constexpr int kContexts = 1000;
constexpr int kThoughtsPerContext = 100;  // in the largest vault

// Opens a store in a temporary folder of its own, fills it while being constructed and removes the
// folder when destroyed. A failure to open or fill ends the program, so a benchmark that holds a
// Vault has its data complete.
struct Vault {
  fs::path dir;
  std::shared_ptr<qm::store::Store> store;
  // Set by fill() when c is 500. That context has last_active_at 1500 out of 1000 to 1999, so 499
  // contexts come before it in the list's newest-first order.
  std::string head_id;  // a context in the middle of the list

  // Set before fill() runs, which reads it for the number of thoughts and for their times.
  int per_context;

  explicit Vault(int thoughts_per_context) : per_context(thoughts_per_context) {
    // mkdtemp replaces the X's in place, so it needs a writable string of our own, not a temporary
    // or a literal.
    std::string tmpl = (fs::temp_directory_path() / "qm-context-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto opened = qm::store::open_store(dir / "vault", "bench");
    if (!opened.ok()) {
      std::fprintf(stderr, "cannot open the vault: %s\n", opened.error().message().c_str());
      std::abort();
    }
    // Shared ownership is only how the store is held here. The benchmarks pass it on by reference,
    // and the destructor closes it explicitly.
    store = std::make_shared<qm::store::Store>(std::move(opened).value());
    fill();
  }
  ~Vault() {
    // The store is closed before its folder is removed, so that no files are deleted under an open
    // store. The error_code form of remove_all reports a failure through ec instead of throwing
    // out of the destructor.
    qm::store::close_store(*store);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void fill() {
    static const char* kinds[] = {"thought", "observation", "question", "decision",
                                  "insight", "action",      "fact"};
    // All rows go into one write transaction, so the 100,000 thoughts of the largest vault do not
    // each pay for a commit. QM_TRY leaves the lambda at the first failed insert, and the check
    // below then ends the program.
    auto st = qm::store::write_tx(*store, [&](qm::store::Tx& tx) -> qm::CoreStatus {
      for (int c = 0; c < kContexts; ++c) {
        std::string id = qm::store::new_id();
        if (c == kContexts / 2) head_id = id;
        // ?3 serves all three time columns. It grows with c, so each context has a distinct
        // last_active_at and the list order does not depend on the tie-break by rid.
        QM_TRY(tx.conn.execute(
            "INSERT INTO contexts(id, title, next_action, last_active_at, created_at, "
            "updated_at) VALUES (?1, ?2, 'next', ?3, ?3, ?3)",
            {id, "Context " + std::to_string(c), int64_t{1000 + c}}));
        for (int e = 0; e < per_context; ++e) {
          // The kinds repeat every seven thoughts: with 100 per context there are 15 thoughts, 15
          // observations and 14 of each other kind, while with 1 per context there is only a
          // thought. The times do not overlap between contexts: at 100 each, context 500 gets
          // 60,000 to 60,099.
          QM_TRY(tx.conn.execute(
              "INSERT INTO entries(id, context_id, kind, body, created_at, updated_at) VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?5)",
              {qm::store::new_id(), id, std::string(kinds[e % 7]),
               "Thought number " + std::to_string(e) + " of a context, long enough to be real",
               int64_t{10'000 + c * per_context + e}}));
        }
        // One checkpoint per context, later than every thought, since the last thought of the
        // largest vault is at 109,999. Its kind is 'manual' so that the head's statement, which
        // skips 'auto', finds it, and the snapshot holds the next_action that statement extracts.
        // The adjacent raw strings join into one JSON text.
        QM_TRY(tx.conn.execute(
            "INSERT INTO checkpoints(id, context_id, kind, note, snapshot, snapshot_version, "
            "created_at, updated_at) VALUES (?1, ?2, 'manual', 'where I was', ?3, 1, ?4, ?4)",
            {qm::store::new_id(), id,
             std::string(R"({"v":1,"content_hash":"","context":{"title":"T","description":"",)"
                         R"("current_state":"","next_action":"go","scratchpad":"","outcome":""},)"
                         R"("open_questions":[],"active_decisions":[],"open_actions":[],)"
                         R"("entries_since_previous":[],"refs":[]})"),
             int64_t{20'000'000 + c}}));
      }
      return {};
    });
    if (!st.ok()) {
      std::fprintf(stderr, "cannot fill the vault: %s\n", st.error().message().c_str());
      std::abort();
    }
  }
};

// One vault per size for the whole run, built when first asked for.
Vault& vault(int thoughts_per_context = kThoughtsPerContext) {
  // The library may call a benchmark function several times while it looks for an iteration count.
  // Keeping the vaults here means that filling is paid once per size. They are destroyed, and
  // their folders removed, when the program exits normally.
  static std::map<int, std::unique_ptr<Vault>> vaults;
  auto& v = vaults[thoughts_per_context];
  if (!v) v = std::make_unique<Vault>(thoughts_per_context);
  return *v;
}

// Steps every row of each statement with ?1 (and ?2) bound, reading nothing.
void run_bare(qm::store::Connection& c,
              const std::vector<std::pair<std::string, qm::store::Params>>& q) {
  // Each statement is prepared anew on every call, so the bare time includes preparing and binding
  // as well as stepping.
  for (const auto& [sql, params] : q) {
    auto st = c.prepare(sql);
    if (!st.ok() || !st->bind_all(params).ok()) std::abort();
    // A step that yields false marks the end of the rows. An error aborts instead of ending the
    // loop, because a read cut short would pass for a fast one.
    while (true) {
      auto row = st->step();
      if (!row.ok()) std::abort();
      if (!row.value()) break;
    }
  }
}

// Takes the totals in seconds over all iterations and gives means in microseconds: 0.5 s over 100
// iterations becomes 5,000. The ratio needs no division by n, as it would cancel out. It is 0 when
// no bare time was measured.
void report(benchmark::State& state, double ours_s, double bare_s) {
  auto n = static_cast<double>(state.iterations());
  state.counters["ours_us"] = ours_s / n * 1e6;
  state.counters["bare_us"] = bare_s / n * 1e6;
  state.counters["ratio"] = bare_s > 0 ? ours_s / bare_s : 0;
}

// BM_ContextHead cuts this text at " AND c.archived_at IS NULL ORDER BY" to put its own condition
// there. Keep that wording when editing: if it is not found, the whole statement stays, the
// condition lands after the ORDER BY, and run_bare aborts on it.
const std::string& summary_sql() {
  // The statement the list is built on, as the list runs it.
  static const std::string sql =
      "SELECT c.id, c.parent_id, p.title, c.title, c.finished, c.next_action, c.current_state, "
      "c.last_active_at, c.created_at, "
      "(SELECT COUNT(*) FROM entries e WHERE e.context_id = c.id AND e.deleted_at IS NULL AND "
      "e.kind = 'question' AND e.state = 'open' AND e.moved_to IS NULL), "
      "(SELECT COUNT(*) FROM entries e WHERE e.context_id = c.id AND e.deleted_at IS NULL AND "
      "e.kind = 'action' AND e.state = 'open' AND e.moved_to IS NULL), "
      "(SELECT COUNT(*) FROM contexts ch WHERE ch.parent_id = c.id AND ch.deleted_at IS NULL), "
      "(SELECT k.note FROM checkpoints k WHERE k.context_id = c.id AND k.deleted_at IS NULL ORDER "
      "BY k.created_at DESC, k.rid DESC LIMIT 1), "
      "(SELECT k.created_at FROM checkpoints k WHERE k.context_id = c.id AND k.deleted_at IS NULL "
      "ORDER BY k.created_at DESC, k.rid DESC LIMIT 1), "
      "(SELECT substr(e.body, 1, 200) FROM entries e WHERE e.context_id = c.id AND e.deleted_at "
      "IS NULL ORDER BY e.created_at DESC, e.id DESC LIMIT 1), "
      "c.folder_id, c.archived_at, c.description "
      "FROM contexts c LEFT JOIN contexts p ON p.id = c.parent_id AND p.deleted_at IS NULL AND "
      "p.archived_at IS NULL WHERE c.deleted_at IS NULL AND c.archived_at IS NULL ORDER BY "
      "c.last_active_at DESC, c.rid DESC";
  return sql;
}

void BM_ContextList(benchmark::State& state) {
  // The vault is built or fetched before the loop, so its filling stays out of the measured time.
  Vault& v = vault(static_cast<int>(state.range(0)) / kContexts);
  double ours = 0, bare = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // Our side covers both loading the list and writing it as JSON, since the bare side is meant
    // to show what mapping and writing add.
    auto t0 = Clock::now();
    auto list = qm::services::list_contexts(*v.store, {});
    if (!list.ok()) std::abort();
    qm::json::Writer w;
    qm::services::write_context_summaries(w, list.value());
    bytes = w.str().size();
    auto t1 = Clock::now();
    {
      // The block ends before t2 is read, so taking and releasing the lock count toward the bare
      // side.
      qm::store::ReadLock lock(*v.store);
      run_bare(lock.conn(), {{summary_sql(), {}}});
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
    // Only our time is reported as the iteration's time, which UseManualTime makes the library
    // use. The bare time appears in the counters alone.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  report(state, ours, bare);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ContextList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ContextHead(benchmark::State& state) {
  // The default size is 100 per context, the same key as the list's run at 100,000, so both use
  // one vault when they run in the same program.
  Vault& v = vault();
  const std::string& id = v.head_id;
  // Keeps the select, its joins and the deleted_at condition but drops the archive condition and
  // the order. The head's statement adds them again after narrowing to the children of one
  // context.
  std::string summaries_base =
      summary_sql().substr(0, summary_sql().find(" AND c.archived_at IS NULL ORDER BY"));
  // Each comparison counts as 1 or 0, so one pass over the context's entries gives all nine
  // counts, and COALESCE turns the null sum of an empty context into 0. The text ends inside its
  // WHERE clause so that more conditions can be appended.
  const std::string sums =
      "SELECT COALESCE(SUM((e.kind = 'question' AND e.state = 'open' AND e.in_progress = 0)), 0), "
      "COALESCE(SUM((e.kind = 'question' AND e.state = 'open' AND e.in_progress = 1)), 0), "
      "COALESCE(SUM((e.kind = 'question' AND e.state = 'resolved')), 0), "
      "COALESCE(SUM((e.kind = 'action' AND e.state = 'open')), 0), "
      "COALESCE(SUM((e.kind = 'action' AND e.state = 'resolved')), 0), "
      "COALESCE(SUM((e.kind = 'insight' AND e.state <> 'dropped')), 0), "
      "COALESCE(SUM((e.kind = 'fact' AND e.state <> 'dropped')), 0), "
      "COALESCE(SUM((e.kind IN ('thought', 'observation') AND e.state = 'open' AND e.considered "
      "= 0 AND NOT EXISTS (SELECT 1 FROM exploration_thought_links l CROSS JOIN explorations x ON "
      "x.id = l.exploration_id AND x.deleted_at IS NULL WHERE l.thought_id = e.id AND "
      "l.deleted_at IS NULL) AND NOT EXISTS (SELECT 1 FROM links l JOIN entries q ON q.id = "
      "l.to_id AND q.deleted_at IS NULL AND q.context_id = e.context_id WHERE l.from_type = "
      "'entry' AND l.from_id = e.id AND l.relation = 'answers' AND l.to_type = 'entry' AND "
      "l.deleted_at IS NULL))), 0), "
      "COALESCE(SUM((e.kind IN ('thought', 'observation') AND e.state = 'open' AND e.considered "
      "= 1 AND NOT EXISTS (SELECT 1 FROM exploration_thought_links l CROSS JOIN explorations x ON "
      "x.id = l.exploration_id AND x.deleted_at IS NULL WHERE l.thought_id = e.id AND "
      "l.deleted_at IS NULL) AND NOT EXISTS (SELECT 1 FROM links l JOIN entries q ON q.id = "
      "l.to_id AND q.deleted_at IS NULL AND q.context_id = e.context_id WHERE l.from_type = "
      "'entry' AND l.from_id = e.id AND l.relation = 'answers' AND l.to_type = 'entry' AND "
      "l.deleted_at IS NULL))), 0) FROM entries e WHERE e.context_id = ?1 AND e.deleted_at IS "
      "NULL AND e.moved_to IS NULL";
  // Built once before the loop, so joining the strings is not timed. The second use of sums
  // narrows the counts to entries without a live parent in the same context that answer no live
  // entry there. The time bound of 0 lets the count after it match all 100 thoughts.
  const std::vector<std::pair<std::string, qm::store::Params>> head_sql = {
      {std::string("SELECT ") + qm::store::kContextColumns +
           " FROM contexts WHERE id = ?1 AND deleted_at IS NULL",
       {id}},
      {summaries_base + " AND c.parent_id = ?1 AND c.archived_at IS NULL ORDER BY "
                        "c.last_active_at DESC, c.rid DESC",
       {id}},
      {"SELECT id, context_id, kind, note, created_at, COALESCE(json_extract(snapshot, "
       "'$.context.next_action'), '') FROM checkpoints WHERE context_id = ?1 AND deleted_at IS "
       "NULL AND kind <> 'auto' ORDER BY created_at DESC, rid DESC LIMIT 1",
       {id}},
      {"SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND "
       "created_at > ?2",
       {id, int64_t{0}}},
      {std::string("SELECT ") + qm::store::kRefColumns +
           " FROM refs WHERE context_id = ?1 AND deleted_at IS NULL ORDER BY created_at, rid",
       {id}},
      {"SELECT id, context_id, kind, note, created_at FROM checkpoints WHERE context_id = ?1 AND "
       "deleted_at IS NULL ORDER BY created_at DESC, rid DESC",
       {id}},
      {std::string("SELECT ") + qm::store::kLinkColumns +
           " FROM links WHERE deleted_at IS NULL AND from_type = 'context' AND from_id = ?1 "
           "UNION SELECT " +
           qm::store::kLinkColumns +
           " FROM links WHERE deleted_at IS NULL AND to_type = 'context' AND to_id = ?1 ORDER BY "
           "created_at, id",
       {id}},
      {"SELECT COUNT(DISTINCT l.thought_id) FROM exploration_thought_links l CROSS JOIN "
       "explorations x ON x.id = l.exploration_id AND x.deleted_at IS NULL CROSS JOIN entries e "
       "ON e.id = l.thought_id WHERE l.deleted_at IS NULL AND e.context_id = ?1 AND "
       "e.deleted_at IS NULL AND e.moved_to IS NULL",
       {id}},
      {sums, {id}},
      {sums + " AND (e.parent_id IS NULL OR NOT EXISTS (SELECT 1 FROM entries p WHERE p.id = "
              "e.parent_id AND p.deleted_at IS NULL AND p.context_id = e.context_id)) AND NOT "
              "EXISTS (SELECT 1 FROM links l JOIN entries q ON q.id = l.to_id AND q.deleted_at IS "
              "NULL AND q.context_id = e.context_id WHERE l.from_type = 'entry' AND l.from_id = "
              "e.id AND l.relation = 'answers' AND l.to_type = 'entry' AND l.deleted_at IS NULL)",
       {id}},
      {"SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND kind = ?2 "
       "AND state = 'open' AND moved_to IS NULL",
       {id, std::string("question")}},
      {"SELECT COUNT(*) FROM entries WHERE context_id = ?1 AND deleted_at IS NULL AND kind = ?2 "
       "AND state = 'open' AND moved_to IS NULL",
       {id, std::string("action")}},
  };
  double ours = 0, bare = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto head = qm::services::load_context_head(*v.store, id);
    if (!head.ok()) std::abort();
    qm::json::Writer w;
    qm::services::write_context_head(w, head.value());
    // Keeps the compiler from dropping the written JSON, which nothing else here reads.
    benchmark::DoNotOptimize(w.str().data());
    auto t1 = Clock::now();
    {
      qm::store::ReadLock lock(*v.store);
      run_bare(lock.conn(), head_sql);
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  report(state, ours, bare);
}
BENCHMARK(BM_ContextHead)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
