#pragma once
// The vault a benchmark runs on: opened as the program opens it, in a temporary folder of its own
// that is removed with it. Benchmarks derive their own vault from it and fill it in their
// constructor.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "bench_support.h"
#include "services/conversion/destination.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::bench {

struct BenchVault {
  std::filesystem::path dir;
  qm::store::Store store;

  explicit BenchVault(const std::string& prefix) : dir(temp_folder(prefix)) {
    auto opened = qm::store::open_store(dir / "vault", "bench");
    if (!opened.ok()) std::abort();
    store = std::move(opened).value();
  }
  ~BenchVault() {
    qm::store::close_store(store);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  BenchVault(const BenchVault&) = delete;
  BenchVault& operator=(const BenchVault&) = delete;

  // One write transaction; a benchmark has nothing to measure without its data, so a failure
  // ends the program.
  template <class F>
  void fill(F&& body) {
    if (!qm::store::write_tx(store, std::forward<F>(body)).ok()) std::abort();
  }
};

// A context with AI on and `dest` granted to it: what a conversion of it checks first.
inline qm::CoreStatus add_ai_context(qm::store::Tx& tx, const std::string& id,
                                     const std::string& title,
                                     const qm::services::AiDestination& dest) {
  QM_TRY(tx.conn.execute(
      "INSERT INTO contexts (id, title, last_active_at, created_at, updated_at) VALUES (?1, ?2, "
      "1, 1, 1)",
      {id, title}));
  QM_TRY(tx.conn.execute(
      "INSERT INTO context_ai_policy (context_id, enabled, created_at, updated_at) VALUES (?1, 1, "
      "1, 1)",
      {id}));
  QM_TRY(tx.conn.execute(
      "INSERT INTO context_ai_grants (id, context_id, connection_id, provider, endpoint, "
      "endpoint_reach, reach, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'remote', "
      "'remote', 1, 1)",
      {qm::store::new_id(), id, dest.connection_id, dest.provider, dest.endpoint}));
  return {};
}

}  // namespace qm::bench
