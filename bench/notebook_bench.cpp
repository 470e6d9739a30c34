// links: qm_services qm_store qm_json qm_base
// Notebooks on a vault of 2,000 notebooks with five notes each, a third of them linked to a
// thought: the searched notebook list (one statement with its correlated counts) beside the
// same answer worked out in memory from one plain pass over the notebooks, the notes and the
// links (the rows the answer depends on, each read once), checked equal on every iteration; and
// a typing save of a note (with its revision check) beside a bare UPDATE of the same row. Each
// pair runs in the same iteration; the counters give both times and their ratio
// (ours / reference).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "bench_vault.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook_lists.h"

namespace {

namespace bench = qm::bench;
using bench::Clock;
using bench::ms_since;
using bench::report;
using qm::services::NotebookListItem;

struct Vault : bench::BenchVault {
  std::string note;
  std::string thought;  // the thought the list is asked about

  Vault() : BenchVault("qm-notebook-bench") {
    fill([&](qm::store::Tx& tx) -> qm::CoreStatus {
      const std::string context = qm::store::new_id();
      QM_TRY(tx.conn.execute(
          "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) VALUES (?1, "
          "'Garden', 1, 1, 1)",
          {context}));
      for (int i = 0; i < 2000; ++i) {
        const std::string nb = qm::store::new_id();
        QM_TRY(tx.conn.execute(
            "INSERT INTO explorations (id, title, created_at, updated_at, destination) VALUES "
            "(?1, ?2, ?3, ?3, 'knowledge')",
            {nb, "notebook on topic " + std::to_string(i), int64_t{i}}));
        for (int k = 0; k < 5; ++k) {
          note = qm::store::new_id();
          // Every seventh notebook's last note is deleted late: its last work still counts.
          const bool gone = k == 4 && i % 7 == 0;
          QM_TRY(tx.conn.execute(
              "INSERT INTO exploration_notes (id, exploration_id, title, body, position, "
              "created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, 'some text', ?4, ?5, ?6, "
              "?7)",
              {note, nb, "note " + std::to_string(k), int64_t{k}, int64_t{i},
               int64_t{gone ? 5000 + i : i},
               gone ? qm::store::SqlValue(int64_t{5000 + i}) : qm::store::sql_null()}));
        }
        if (i % 3 != 0) continue;
        // Linked thoughts that name other topics, so that some notebooks are found only by
        // their thought; one in eleven of them is deleted.
        const std::string id = qm::store::new_id();
        QM_TRY(tx.conn.execute(
            "INSERT INTO entries (id, context_id, kind, body, created_at, updated_at, deleted_at) "
            "VALUES (?1, ?2, 'thought', ?3, 1, 1, ?4)",
            {id, context, "a thought on Topic " + std::to_string(i * 7 % 2000),
             i % 11 == 0 ? qm::store::SqlValue(int64_t{1}) : qm::store::sql_null()}));
        QM_TRY(tx.conn.execute(
            "INSERT INTO exploration_thought_links (id, exploration_id, thought_id, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, 1, 1)",
            {qm::store::new_id(), nb, id}));
        if (i == 1002) thought = id;
      }
      return {};
    });
  }
};

// Whether `pattern` occurs in `text` with ASCII letters folded, as LIKE '%pattern%' compares.
bool contains_folded(std::string_view text, std::string_view pattern) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

// The notebook list for a query that is not blank, from the bare rows.
std::vector<NotebookListItem> list_from_rows(qm::store::Connection& c, std::string_view query,
                                             const std::string& thought) {
  struct Row {
    NotebookListItem item;
    bool found = false;
  };
  std::vector<Row> rows;
  std::unordered_map<std::string, size_t> at;
  auto must = [](auto r) {
    if (!r.ok()) std::abort();
    return std::move(r).value();
  };
  {
    auto st = must(c.prepare(
        "SELECT id, title, updated_at, destination IS 'knowledge' FROM explorations WHERE "
        "deleted_at IS NULL"));
    while (must(st.step())) {
      Row r;
      r.item.id = must(st.text(0));
      r.item.title = must(st.text(1));
      r.item.updated_at = must(st.i64(2));
      r.item.in_knowledge = must(st.boolean(3));
      r.found = contains_folded(r.item.title, query);
      at.emplace(r.item.id, rows.size());
      rows.push_back(std::move(r));
    }
  }
  {
    auto st = must(c.prepare(
        "SELECT exploration_id, updated_at, deleted_at IS NULL, title FROM exploration_notes"));
    while (must(st.step())) {
      auto it = at.find(must(st.text(0)));
      if (it == at.end()) continue;
      Row& r = rows[it->second];
      r.item.updated_at = std::max(r.item.updated_at, must(st.i64(1)));
      if (!must(st.boolean(2))) continue;
      ++r.item.notes;
      if (!r.found) r.found = contains_folded(must(st.text(3)), query);
    }
  }
  {
    auto st = must(c.prepare(
        "SELECT l.exploration_id, l.thought_id, e.deleted_at IS NULL, e.body FROM "
        "exploration_thought_links l JOIN entries e ON e.id = l.thought_id WHERE l.deleted_at IS "
        "NULL"));
    while (must(st.step())) {
      auto it = at.find(must(st.text(0)));
      if (it == at.end()) continue;
      Row& r = rows[it->second];
      ++r.item.thoughts;
      if (must(st.text(1)) == thought) r.item.linked = true;
      if (!r.found && must(st.boolean(2))) r.found = contains_folded(must(st.text(3)), query);
    }
  }
  std::vector<NotebookListItem> out;
  for (Row& r : rows)
    if (r.found) out.push_back(std::move(r.item));
  auto newest = [](const NotebookListItem& a, const NotebookListItem& b) {
    return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.id > b.id;
  };
  const size_t keep = std::min(out.size(), static_cast<size_t>(qm::services::kNotebookListLimit));
  std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(),
                    newest);
  out.resize(keep);
  return out;
}

bool same_list(const std::vector<NotebookListItem>& a, const std::vector<NotebookListItem>& b) {
  auto same = [](const NotebookListItem& x, const NotebookListItem& y) {
    return x.id == y.id && x.title == y.title && x.notes == y.notes && x.thoughts == y.thoughts &&
           x.updated_at == y.updated_at && x.linked == y.linked && x.in_knowledge == y.in_knowledge;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

void BM_NotebookListSearch(benchmark::State& state) {
  Vault v;
  const std::string query = "topic 1";
  double ours = 0, reference = 0;
  size_t found = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto list = qm::services::search_notebook_list(v.store, query, v.thought);
    benchmark::DoNotOptimize(list);
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    std::vector<NotebookListItem> expected;
    {
      qm::store::ReadLock lock(v.store);
      expected = list_from_rows(lock.conn(), query, v.thought);
    }
    benchmark::DoNotOptimize(expected);
    reference += ms_since(t1);
    if (!list.ok() || !same_list(list.value(), expected)) {
      std::fprintf(stderr, "notebook_bench: the list differs from the reference's\n");
      std::abort();
    }
    found = expected.size();
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
  state.counters["notebooks"] = static_cast<double>(found);
}
BENCHMARK(BM_NotebookListSearch)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NoteTypingSave(benchmark::State& state) {
  Vault v;
  double ours = 0, reference = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string body = "typed " + std::to_string(i++);
    auto t0 = Clock::now();
    auto saved =
        qm::services::save_note(v.store, v.note, {std::nullopt, body, std::nullopt}, false);
    benchmark::DoNotOptimize(saved);
    const double o = ms_since(t0);
    ours += o;
    auto t1 = Clock::now();
    auto st = qm::store::write_tx(v.store, [&](qm::store::Tx& tx) -> qm::CoreStatus {
      QM_TRY(
          tx.conn.execute("UPDATE exploration_notes SET body = ?2, updated_at = ?3 WHERE id = ?1",
                          {v.note, body + ".", tx.at}));
      return {};
    });
    benchmark::DoNotOptimize(st);
    reference += ms_since(t1);
    state.SetIterationTime(o / 1000.0);
  }
  report(state, ours, reference);
}
BENCHMARK(BM_NoteTypingSave)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
