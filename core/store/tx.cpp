/*
 * Carries a write from its body to those who listen for changes. The body calls record_change,
 * which logs a row and notes it in the Tx; write_tx_impl gathers those notes into one batch and
 * delivers it after the commit. Errors return early and leave the undoing to the Tx destructor.
 * The origin functions at the end turn an Actor into JSON, all by way of append_origin_kind.
 */
#include "store/tx.h"

#include <mutex>

namespace qm::store {

Tx::~Tx() {
  if (conn.in_transaction()) {
    // The write already failed; a failing ROLLBACK has nothing left to report.
    (void)conn.exec_batch("ROLLBACK");
  }
}

CoreStatus write_tx_impl(Store& store, const std::function<CoreStatus(Tx&)>& body) {
  StoreShared& shared = *store.shared;
  // Declared outside the locked block because it is delivered after the lock is released.
  std::optional<ChangeBatch> batch;
  {
    std::unique_lock lock(shared.writer_mutex);
    // Tested under the lock, so a write that had to wait for it still sees a flag set meanwhile.
    if (shared.closing.load()) return fail(CoreError::invalid(kClosingMessage));
    QM_TRY(shared.writer.exec_batch("BEGIN IMMEDIATE"));
    // Declared after the lock and so destroyed before it: a rollback runs while the writer is
    // still held.
    Tx tx(shared.writer, shared.device_id, store.actor, store_now(store));
    QM_TRY(body(tx));
    if (!tx.pending.empty()) {
      batch.emplace();
      // Built before the COMMIT on the same connection, so reads made through it see this write's
      // own rows.
      batch->events = build_change_events(tx.conn, tx.pending);
      batch->seq = tx.last_seq;
      batch->first_seq = tx.first_seq;
    }
    // On failure the Tx, released on the way out, rolls back what is still open and the batch
    // goes with it undelivered.
    QM_TRY(tx.conn.exec_batch("COMMIT"));
    shared.row_lengths.after_commit(shared.writer);
    for (auto& f : tx.after_commit) f();
  }
  // The writer mutex is not recursive; delivering under it would deadlock a listener that writes
  // in turn.
  if (batch) deliver_change_batch(shared, std::move(*batch));
  return {};
}

CoreResult<int64_t> append_change_log_row(Connection& c, int64_t at, const Actor* actor,
                                          std::string_view entity_type, std::string_view entity_id,
                                          std::string_view op, int64_t rev) {
  if (actor) {
    QM_TRY(
        c.execute("INSERT INTO change_log(entity_type, entity_id, op, rev, at, actor_kind, "
                  "actor_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  {std::string(entity_type), std::string(entity_id), std::string(op), rev, at,
                   std::string(actor_kind_code(actor->kind)), actor->identity}));
  } else {
    QM_TRY(c.execute(
        "INSERT INTO change_log(entity_type, entity_id, op, rev, at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {std::string(entity_type), std::string(entity_id), std::string(op), rev, at}));
  }
  // This is the latest insert on the connection, so nothing else may insert through it in between.
  return c.last_insert_rowid();
}

CoreStatus record_change(Tx& tx, std::string_view entity_type, std::string_view entity_id,
                         std::string_view op, int64_t rev) {
  QM_TRY_ASSIGN(int64_t seq,
                append_change_log_row(tx.conn, tx.at, &tx.actor, entity_type, entity_id, op, rev));
  // 0 means nothing recorded yet. Changes logged as 41, 42 and 43 leave first_seq 41 and last_seq
  // 43.
  if (tx.first_seq == 0) tx.first_seq = seq;
  tx.last_seq = seq;
  tx.pending.push_back(PendingChange{std::string(entity_type), std::string(entity_id), seq,
                                     op == "delete", op == "put" && rev == 1});
  return {};
}

// The kind's code goes in unescaped, so it must need no JSON escaping.
void append_origin_kind(std::string& out, ActorKind kind) {
  out.append("{\"kind\":\"").append(actor_kind_code(kind)).append("\",\"identity\":");
}

void append_origin(std::string& out, const Actor& a) {
  append_origin_kind(out, a.kind);
  json::append_escaped(out, a.identity);
  out.push_back('}');
}

void write_origin(json::Writer& w, const Actor& a) {
  w.raw_with([&](std::string& out) { append_origin(out, a); });
}

void write_origin_field(json::Writer& w, std::string_view key, const Actor& a) {
  w.key(key);
  write_origin(w, a);
}

}  // namespace qm::store
