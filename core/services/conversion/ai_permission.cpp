/*
 * Decides whether AI may work on a context and keeps the list of destinations its notes may be
 * sent to. The switch is a row in context_ai_policy with a history row for each change; a
 * destination is a row in context_ai_grants, and withdrawing it stamps the row instead of deleting
 * it. The public writes run inside store::write_tx and report what they changed through
 * store::record_change. The switch must be on before a destination can be allowed, and flipping it
 * either way withdraws the live ones, so destinations have to be allowed again after each change.
 */
#include "services/conversion/ai_permission.h"

#include <utility>

#include "services/contexts/context_service.h"

namespace qm::services {

namespace {

// grant_row reads these by position, so the order here and the indexes there must change together.
// Each actor takes two places, kind then identity: 9 and 10 for the one who allowed, 12 and 13 for
// the one who withdrew.
constexpr const char* kGrantColumns =
    "id, context_id, connection_id, provider, endpoint, endpoint_reach, reach, "
    "network_confirmed, created_at, origin_kind, origin_identity, revoked_at, revoked_kind, "
    "revoked_identity";

CoreResult<AiGrant> grant_row(const store::Statement& st) {
  AiGrant g;
  QM_TRY_ASSIGN(g.id, st.text(0));
  QM_TRY_ASSIGN(g.context_id, st.text(1));
  QM_TRY_ASSIGN(g.connection_id, st.text(2));
  QM_TRY_ASSIGN(g.provider, st.text(3));
  QM_TRY_ASSIGN(g.endpoint, st.text(4));
  QM_TRY_ASSIGN(g.endpoint_reach, store::read_enum<store::AiReach>(st, 5));
  QM_TRY_ASSIGN(g.reach, store::read_enum<store::AiReach>(st, 6));
  QM_TRY_ASSIGN(g.network_confirmed, st.boolean(7));
  QM_TRY_ASSIGN(g.created_at, st.i64(8));
  QM_TRY_ASSIGN(g.origin, store::read_actor(st, 9));
  QM_TRY_ASSIGN(g.revoked_at, st.opt_i64(11));
  // The withdrawing actor is read only for a withdrawn grant; on a live one, columns 12 and 13 are
  // left alone and revoked_by stays empty.
  if (g.revoked_at) {
    QM_TRY_ASSIGN(store::Origin by, store::read_actor(st, 12));
    g.revoked_by = std::move(by);
  }
  return g;
}

// Works on a list collected in full before the first update. Grants withdrawn earlier are not in
// it, so they keep their first time and actor.
CoreStatus revoke_live_grants(store::Tx& tx, std::string_view context_id) {
  QM_TRY_ASSIGN(std::vector<AiGrant> live, list_context_ai_grants(tx.conn, context_id));
  for (const AiGrant& g : live) QM_TRY(revoke_ai_grant(tx, g.id));
  return {};
}

std::string local_network_refusal(std::string_view endpoint) {
  std::string warning = endpoint.starts_with("https://")
                            ? std::string()
                            : std::string(", and your notes would travel to it unencrypted");
  return std::string(endpoint) + " is another device on your local network" + warning +
         ": confirm it to allow it";
}

}  // namespace

// Enough for switching AI off, where the context need not be writable.
CoreStatus ensure_context_exists(store::Connection& c, std::string_view context_id) {
  QM_TRY_ASSIGN(bool found, store::query_exists(c,
                                                "SELECT EXISTS (SELECT 1 FROM contexts WHERE id "
                                                "= ?1)",
                                                {std::string(context_id)}));
  if (!found) return fail(CoreError::not_found("context " + std::string(context_id)));
  return {};
}

// The test on revoked_at is what makes a grant live for the callers here: the setting shown, the
// search for an existing grant and the mass withdrawal.
CoreResult<std::vector<AiGrant>> list_context_ai_grants(store::Connection& c,
                                                        std::string_view context_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare(std::string("SELECT ") + kGrantColumns +
                          " FROM context_ai_grants WHERE context_id = ?1 AND revoked_at IS NULL "
                          "ORDER BY created_at, rowid"));
  QM_TRY(st.bind_all({std::string(context_id)}));
  return store::collect_rows(st, grant_row);
}

CoreResult<AiSetting> read_context_ai_setting(store::Connection& c, std::string_view context_id) {
  AiSetting s;
  s.context_id = std::string(context_id);
  struct Row {
    bool enabled;
    int64_t updated_at;
  };
  QM_TRY_ASSIGN(auto row,
                store::query_opt_row(
                    c, "SELECT enabled, updated_at FROM context_ai_policy WHERE context_id = ?1",
                    {std::string(context_id)}, [](const store::Statement& st) -> CoreResult<Row> {
                      QM_TRY_ASSIGN(bool on, st.boolean(0));
                      QM_TRY_ASSIGN(int64_t at, st.i64(1));
                      return Row{on, at};
                    }));
  // Without a policy row the defaults of AiSetting stand: off, and no time. The grants are read in
  // both cases, whatever the switch says.
  if (row) {
    s.enabled = row->enabled;
    s.updated_at = row->updated_at;
  }
  QM_TRY_ASSIGN(s.grants, list_context_ai_grants(c, context_id));
  return s;
}

// The caller must know that the grant exists and is live. The update does not test revoked_at, so
// a second call would replace the first withdrawal's time and actor. The row and the change record
// carry the same new rev, for example 2 for a grant still at 1.
CoreStatus revoke_ai_grant(store::Tx& tx, std::string_view grant_id) {
  QM_TRY_ASSIGN(int64_t rev,
                store::query_i64(tx.conn, "SELECT rev FROM context_ai_grants WHERE id = ?1",
                                 {std::string(grant_id)}));
  QM_TRY(tx.conn.execute(
      "UPDATE context_ai_grants SET revoked_at = ?2, updated_at = ?2, revoked_kind = ?3, "
      "revoked_identity = ?4, rev = ?5 WHERE id = ?1",
      {std::string(grant_id), tx.at, std::string(store::actor_kind_code(tx.actor.kind)),
       tx.actor.identity, rev + 1}));
  return store::record_change(tx, "ai_grant", grant_id, "delete", rev + 1);
}

CoreResult<AiSetting> set_context_ai_enabled(store::Store& store, std::string_view context_id,
                                             bool enabled) {
  // Only turning on is reserved for the user; another actor may turn AI off. The test needs no
  // data, so it comes before the transaction.
  if (enabled && !store.actor.is_user()) {
    return fail(CoreError::invalid("only you can turn AI on for a context"));
  }
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<AiSetting> {
    if (enabled) {
      QM_TRY(ensure_context_writable(tx.conn, context_id));
    } else {
      QM_TRY(ensure_context_exists(tx.conn, context_id));
    }
    struct Row {
      bool enabled;
      int64_t rev;
    };
    std::string id(context_id);
    QM_TRY_ASSIGN(auto row,
                  store::query_opt_row(
                      tx.conn, "SELECT enabled, rev FROM context_ai_policy WHERE context_id = ?1",
                      {id}, [](const store::Statement& st) -> CoreResult<Row> {
                        QM_TRY_ASSIGN(bool on, st.boolean(0));
                        QM_TRY_ASSIGN(int64_t rev, st.i64(1));
                        return Row{on, rev};
                      }));
    // Asking for the state already in force returns early: no new rev, no history row, and the
    // live grants survive. Turning off a context that never had a row also ends here, without
    // creating one.
    if ((row && row->enabled == enabled) || (!row && !enabled)) {
      return read_context_ai_setting(tx.conn, context_id);
    }
    int64_t rev = 1;
    // With no row, only turning on gets past the test above, hence the literal 1 for enabled. The
    // origin columns name whoever first turned AI on; later updates leave them alone.
    if (!row) {
      QM_TRY(tx.conn.execute(
          "INSERT INTO context_ai_policy(context_id, enabled, created_at, updated_at, rev, "
          "origin_kind, origin_identity) VALUES (?1, 1, ?2, ?2, 1, ?3, ?4)",
          {id, tx.at, std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    } else {
      rev = row->rev + 1;
      QM_TRY(tx.conn.execute(
          "UPDATE context_ai_policy SET enabled = ?2, updated_at = ?3, rev = ?4 WHERE "
          "context_id = ?1",
          {id, store::sql_bool(enabled), tx.at, rev}));
    }
    QM_TRY(tx.conn.execute(
        "INSERT INTO context_ai_policy_history(id, context_id, enabled, device_id, actor_kind, "
        "actor_identity, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {store::new_id(), id, store::sql_bool(enabled), tx.device_id,
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity, tx.at}));
    QM_TRY(store::record_change(tx, "ai_policy", id, "put", rev));
    // Either way a context never keeps a destination across a change: on starts with none.
    QM_TRY(revoke_live_grants(tx, id));
    // Read inside the same transaction, after the withdrawals, so the list of destinations comes
    // back empty.
    return read_context_ai_setting(tx.conn, context_id);
  });
}

CoreResult<AiGrant> allow_ai_destination(store::Store& store, const AiDestination& d,
                                         std::string_view context_id, bool confirm_local_network) {
  if (!store.actor.is_user()) {
    return fail(CoreError::invalid("only you can allow where a context's notes are sent"));
  }
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<AiGrant> {
    std::string id(context_id);
    QM_TRY(ensure_context_writable(tx.conn, id));
    QM_TRY_ASSIGN(
        auto on,
        store::query_opt_row(tx.conn, "SELECT enabled FROM context_ai_policy WHERE context_id = ?1",
                             {id}, [](const store::Statement& st) { return st.boolean(0); }));
    // A missing row and a row that is off get the same refusal.
    if (!on || !*on) return fail(CoreError::ai_unavailable("turn AI on for this context first"));
    bool local = d.endpoint_reach == store::AiReach::LocalNetwork;
    // Tested before the search for an existing grant, so the confirmation is needed even when the
    // destination is already allowed.
    if (local && !confirm_local_network) {
      return fail(CoreError::invalid(local_network_refusal(d.endpoint)));
    }
    store::AiReach reach = d.reach();
    QM_TRY_ASSIGN(std::vector<AiGrant> live, list_context_ai_grants(tx.conn, id));
    for (AiGrant& g : live) {
      // All four must match for a grant to be reused; the same endpoint under another provider
      // gets a grant of its own. Reuse writes nothing, so allowing twice leaves one row.
      if (g.connection_id == d.connection_id && g.provider == d.provider &&
          g.endpoint == d.endpoint && g.reach == reach) {
        return std::move(g);
      }
    }
    std::string grant_id = store::new_id();
    // A local destination only gets this far once confirmed, so `local` itself serves as
    // network_confirmed. For other destinations it is false, even if the caller passed a
    // confirmation.
    QM_TRY(tx.conn.execute(
        "INSERT INTO context_ai_grants(id, context_id, connection_id, provider, endpoint, "
        "endpoint_reach, reach, network_confirmed, created_at, updated_at, rev, origin_kind, "
        "origin_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, 1, ?10, ?11)",
        {grant_id, id, d.connection_id, d.provider, d.endpoint, store::code_param(d.endpoint_reach),
         store::code_param(reach), store::sql_bool(local), tx.at,
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    QM_TRY(store::record_change(tx, "ai_grant", grant_id, "put", 1));
    return store::query_row(
        tx.conn, std::string("SELECT ") + kGrantColumns + " FROM context_ai_grants WHERE id = ?1",
        {grant_id}, grant_row);
  });
}

CoreStatus revoke_ai_destination(store::Store& store, std::string_view grant_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    // One query separates three cases: no row is an unknown id, false is a grant already withdrawn
    // and left untouched, true is a live one to withdraw.
    QM_TRY_ASSIGN(
        auto live,
        store::query_opt_row(
            tx.conn, "SELECT revoked_at IS NULL FROM context_ai_grants WHERE id = ?1",
            {std::string(grant_id)}, [](const store::Statement& st) { return st.boolean(0); }));
    if (!live) return fail(CoreError::not_found("AI destination " + std::string(grant_id)));
    if (*live) QM_TRY(revoke_ai_grant(tx, grant_id));
    return {};
  });
}

void write_ai_grant(json::Writer& w, const AiGrant& g) {
  w.begin_object()
      .field("id", g.id)
      .field("context_id", g.context_id)
      .field("connection_id", g.connection_id)
      .field("provider", g.provider)
      .field("endpoint", g.endpoint)
      .field("endpoint_reach", store::code_of(g.endpoint_reach))
      .field("reach", store::code_of(g.reach))
      .field("network_confirmed", g.network_confirmed)
      .field("allowed_at", g.created_at);
  store::write_origin_field(w, "allowed_by", g.origin);
  w.field_opt("revoked_at", g.revoked_at);
  // The key is written for live grants too, with null, so a reader finds it on every grant.
  w.key("revoked_by");
  if (g.revoked_by) {
    store::write_origin(w, *g.revoked_by);
  } else {
    w.null();
  }
  w.end_object();
}

void write_ai_setting(json::Writer& w, const AiSetting& s) {
  w.begin_object()
      .field("context_id", s.context_id)
      .field("enabled", s.enabled)
      .field_opt("updated_at", s.updated_at)
      .key("destinations")
      .begin_array();
  for (const AiGrant& g : s.grants) write_ai_grant(w, g);
  w.end_array().end_object();
}

}  // namespace qm::services
