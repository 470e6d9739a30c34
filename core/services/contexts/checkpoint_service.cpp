/*
 * Freezes a context and its thoughts into a checkpoint row, reads such rows back, and copies
 * chosen texts from one into the live context. make_checkpoint works inside a transaction its
 * caller owns, while create_checkpoint and restore_checkpoint_fields open their own. Making and
 * restoring both record the context's present fields as a revision first, so the history holds
 * what was frozen or overwritten. Reads of whole checkpoints go through query_checkpoint, and its
 * callers here skip rows marked deleted.
 */
#include "services/contexts/checkpoint_service.h"

#include <utility>

#include "services/attachments/ref_record.h"
#include "services/contexts/context_service.h"
#include "services/contexts/context_thoughts.h"
#include "store/revisions.h"

namespace qm::services {

namespace {

// A thought with moved_to set fails this test even while its state is Open, so it stays out of the
// snapshot's open questions, active decisions and open actions. The list of thoughts changed since
// the previous checkpoint does not use this test.
bool is_open_of_kind(const Entry& e, store::EntryKind kind) {
  return e.kind == kind && e.state == store::EntryState::Open && !e.moved_to;
}

SnapEntry snap_entry(const Entry& e) {
  return SnapEntry{e.id, e.kind, e.body, e.rationale, e.state, e.in_progress};
}

}  // namespace

SnapContext snap_context_of(const Context& c) {
  return SnapContext{c.title,       c.description, c.finished, c.current_state,
                     c.next_action, c.scratchpad,  c.outcome};
}

CoreResult<Checkpoint> make_checkpoint(store::Tx& tx, std::string_view context_id,
                                       CheckpointKind kind, std::string_view note) {
  QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, context_id));
  // Has to be read before the INSERT below: afterwards the newest row would be the new checkpoint
  // itself, and nothing would count as changed since.
  QM_TRY_ASSIGN(std::optional<Checkpoint> previous, latest_checkpoint(tx.conn, context_id));
  QM_TRY_ASSIGN(std::vector<Entry> entries, live_entries_of_context(tx.conn, context_id));
  QM_TRY_ASSIGN(std::vector<Reference> refs, live_references_of_context(tx.conn, context_id));

  CheckpointSnapshot snap;
  snap.context = snap_context_of(ctx);
  // Runs parallel to entries: all_entries[i] is the frozen form of entries[i], which the loop
  // further down relies on when it picks by index.
  std::vector<SnapEntry> all_entries;
  all_entries.reserve(entries.size());
  for (const Entry& e : entries) all_entries.push_back(snap_entry(e));
  for (const Reference& r : refs) snap.refs.push_back(SnapRef{r.id, r.kind, r.title, r.locator});
  // The hash takes the full list of thoughts, not the capped one, so a thought that is left out of
  // entries_since_previous still goes into it.
  snap.content_hash = snapshot_content_hash(snap.context, all_entries, snap.refs);

  // What the checkpoint freezes is always in the context's history.
  QM_TRY(store::record_revision(tx, "context", ctx.id, ctx.rev, context_fields(ctx), std::nullopt));

  // The lists overlap on purpose of their tests: an open question written since the previous
  // checkpoint lands both in entries_since_previous and in open_questions.
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Without a previous checkpoint every thought counts as changed. Otherwise the time must be
    // strictly later: with a previous checkpoint at 1000, a thought updated at 1000 is left out
    // and one updated at 1001 is taken.
    bool changed =
        !previous || e.created_at > previous->created_at || e.updated_at > previous->created_at;
    // The cap applies to this list alone. Of 250 changed thoughts the first 200 in the order of
    // entries are kept, and the other 50 can still enter the lists by kind below.
    if (changed && snap.entries_since_previous.size() < kEntriesSincePreviousLimit) {
      snap.entries_since_previous.push_back(all_entries[i]);
    }
    if (is_open_of_kind(e, store::EntryKind::Question))
      snap.open_questions.push_back(all_entries[i]);
    if (is_open_of_kind(e, store::EntryKind::Decision)) {
      snap.active_decisions.push_back(all_entries[i]);
    }
    if (is_open_of_kind(e, store::EntryKind::Action)) snap.open_actions.push_back(all_entries[i]);
  }

  Checkpoint cp;
  cp.id = store::new_id();
  cp.context_id = std::string(context_id);
  cp.kind = kind;
  cp.note = std::string(note);
  cp.created_at = tx.at;
  cp.origin = tx.actor;
  // The JSON must be written before snap is moved into cp, because the move may leave its strings
  // and lists empty.
  json::Writer w;
  write_checkpoint_snapshot(w, snap);
  cp.snapshot = std::move(snap);

  // ?6 fills both created_at and updated_at with the transaction's time, the same value that
  // cp.created_at carries back to the caller.
  QM_TRY(tx.conn.execute(
      "INSERT INTO checkpoints(id, context_id, kind, note, snapshot, snapshot_version, "
      "created_at, updated_at, origin_kind, origin_identity) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?6, ?7, ?8)",
      {cp.id, cp.context_id, store::code_param(kind), cp.note, w.take(), tx.at,
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
  QM_TRY(store::record_change(tx, "checkpoint", cp.id, "put", 1));
  return cp;
}

CoreResult<std::optional<Checkpoint>> create_checkpoint(store::Store& store,
                                                        std::string_view context_id,
                                                        CheckpointKind kind,
                                                        std::string_view note) {
  if (kind == CheckpointKind::Auto) return std::optional<Checkpoint>();
  QM_TRY_ASSIGN(Checkpoint cp, store::write_tx(store, [&](store::Tx& tx) {
                  return make_checkpoint(tx, context_id, kind, note);
                }));
  return std::optional<Checkpoint>(std::move(cp));
}

// from_where becomes part of the SQL text, so callers pass fixed clauses and hand the variable
// value over as param, which is bound to ?1.
CoreResult<std::optional<Checkpoint>> query_checkpoint(store::Connection& c,
                                                       std::string_view from_where,
                                                       const std::string& param) {
  std::string sql = std::string("SELECT ") + store::kCheckpointColumns + " ";
  sql.append(from_where);
  return store::query_opt_row(c, sql, {param}, checkpoint_row);
}

CoreResult<Checkpoint> get_checkpoint(store::Connection& c, std::string_view id) {
  // found_or turns the empty optional into the error, so a deleted checkpoint is answered just
  // like an id that does not exist.
  return store::found_or(
      query_checkpoint(c, "FROM checkpoints WHERE id = ?1 AND deleted_at IS NULL", std::string(id)),
      CoreError::not_found("checkpoint " + std::string(id)));
}

CoreResult<Checkpoint> get_checkpoint_locked(store::Store& store, std::string_view id) {
  store::ReadLock lock(store);
  return get_checkpoint(lock.conn(), id);
}

// rid settles ties: of two checkpoints with the same created_at, the one with the higher rid is
// taken.
CoreResult<std::optional<Checkpoint>> latest_checkpoint(store::Connection& c,
                                                        std::string_view context_id) {
  return query_checkpoint(c,
                          "FROM checkpoints WHERE context_id = ?1 AND deleted_at IS NULL ORDER "
                          "BY created_at DESC, rid DESC LIMIT 1",
                          std::string(context_id));
}

// Leaves the snapshot column out, so listing does not load the frozen texts of each checkpoint.
CoreResult<std::vector<CheckpointSummary>> list_checkpoints(store::Connection& c,
                                                            std::string_view context_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, context_id, kind, note, created_at FROM checkpoints WHERE "
                          "context_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC, "
                          "rid DESC"));
  QM_TRY(st.bind_all({std::string(context_id)}));
  return collect_checkpoint_summaries(st);
}

CoreResult<std::vector<CheckpointSummary>> list_checkpoints(store::Store& store,
                                                            std::string_view context_id) {
  store::ReadLock lock(store);
  return list_checkpoints(lock.conn(), context_id);
}

// The context to change is found through the checkpoint's own context_id, so a snapshot cannot be
// restored into a different context.
CoreResult<Context> restore_checkpoint_fields(store::Store& store, std::string_view checkpoint_id,
                                              const std::vector<RestorableField>& fields) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Context> {
    QM_TRY_ASSIGN(Checkpoint cp, get_checkpoint(tx.conn, checkpoint_id));
    QM_TRY_ASSIGN(Context ctx, get_context(tx.conn, cp.context_id));
    // What the restore overwrites stays in the history.
    QM_TRY(
        store::record_revision(tx, "context", ctx.id, ctx.rev, context_fields(ctx), std::nullopt));
    // Starting from a full copy keeps the fields that are not named. Naming a field twice just
    // assigns the same text again.
    Context next = ctx;
    const SnapContext& snap = cp.snapshot.context;
    for (RestorableField f : fields) {
      switch (f) {
        case RestorableField::Scratchpad:
          next.scratchpad = snap.scratchpad;
          break;
        case RestorableField::CurrentState:
          next.current_state = snap.current_state;
          break;
        case RestorableField::NextAction:
          next.next_action = snap.next_action;
          break;
        case RestorableField::Description:
          next.description = snap.description;
          break;
      }
    }
    return write_context(tx, ctx, std::move(next), std::nullopt);
  });
}

}  // namespace qm::services
