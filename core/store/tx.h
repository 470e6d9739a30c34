#pragma once
// The one shape of every write: lock the writer, refuse when closing, BEGIN IMMEDIATE, run the
// body, build the change batch, COMMIT, unlock, deliver the batch (hook first, then listeners).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/changes.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::store {

// One write transaction on the writer connection; lives only inside write_tx. Released without
// a commit it rolls back (when the connection is still inside a transaction).
struct Tx {
  Tx(Connection& c, std::string device, Actor who, int64_t time)
      : device_id(std::move(device)), actor(std::move(who)), conn(c), at(time) {}
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  std::string device_id;
  Actor actor;
  std::vector<PendingChange> pending;
  Connection& conn;
  int64_t at = 0;  // the time of the write, used for every time column it sets
  int64_t first_seq = 0;
  int64_t last_seq = 0;
  // Run in order once the COMMIT has succeeded, still under the writer lock, so that what they
  // keep in step with the tables sees the commits in their order; dropped on a rollback.
  std::vector<std::function<void()>> after_commit;
};

// Runs `body` (Tx&) -> CoreResult<T> or CoreStatus as one write; returns the body's value.
// Implemented over a type-erased core so that the template stays small.
CoreStatus write_tx_impl(Store& store, const std::function<CoreStatus(Tx&)>& body);

template <class F>
auto write_tx(Store& store, F&& body) {
  using R = std::invoke_result_t<F&, Tx&>;
  if constexpr (std::is_same_v<R, CoreStatus>) {
    return write_tx_impl(store, std::ref(body));
  } else {
    using T = std::decay_t<decltype(std::declval<R&>().value())>;
    std::optional<T> out;
    CoreStatus st = write_tx_impl(store, [&](Tx& tx) -> CoreStatus {
      R r = body(tx);
      if (!r.ok()) return make_err(std::move(r).error());
      out.emplace(std::move(r).value());
      return {};
    });
    if (!st.ok()) return CoreResult<T>(make_err(std::move(st).error()));
    return CoreResult<T>(std::move(*out));
  }
}

// Appends a change_log row stamped with the Tx actor and time, then queues a PendingChange.
CoreStatus record_change(Tx& tx, std::string_view entity_type, std::string_view entity_id,
                         std::string_view op, int64_t rev);
// The statement itself; without an actor the row takes the column defaults (older schemas).
// Returns the new row's seq.
CoreResult<int64_t> append_change_log_row(Connection& c, int64_t at, const Actor* actor,
                                          std::string_view entity_type, std::string_view entity_id,
                                          std::string_view op, int64_t rev);

// Ids, clock, digests.
std::string new_id();                    // version-7 UUID, lower-case hyphenated
int64_t now_ms();                        // wall clock, 0 before 1970
int64_t store_now(const Store& store);   // clock override when not 0, else now_ms
std::string file_timestamp(int64_t ms);  // YYYYMMDD-HHMMSS, UTC
std::string sha256_hex(std::string_view bytes);
std::string title_body_hash(std::string_view title, std::string_view body);

// {"kind": code, "identity": text}
void write_origin(json::Writer& w, const Actor& a);
// The same object appended to JSON text being written.
void append_origin(std::string& out, const Actor& a);
// Its text up to the identity's value, for writers that append the identity and the closing
// brace themselves.
void append_origin_kind(std::string& out, ActorKind kind);
void write_origin_field(json::Writer& w, std::string_view key, const Actor& a);

}  // namespace qm::store
