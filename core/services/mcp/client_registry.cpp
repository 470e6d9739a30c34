/*
 * Keeps the registered AI clients, their context exclusions and their call log in SQL tables, and
 * writes them out as JSON. A change checks the actor, opens one write transaction, tests the
 * client inside it and answers what load_ai_client reads back, so the answer comes from the stored
 * rows and not from the arguments. Removing a client or lifting an exclusion stamps revoked_at and
 * keeps the row, so a query for what is in force has to test revoked_at IS NULL. load_ai_client
 * takes a connection, not a store, so that it serves both a write transaction and the listing
 * under a read lock.
 */
#include "services/mcp/client_registry.h"

#include <algorithm>

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "store/tx.h"

namespace qm::services::mcp {

namespace {

// kNameRule spells out this 80, so the two have to change together.
constexpr size_t kMaxNameChars = 80;
constexpr const char* kNameRule = "a client's name is 1 to 80 characters, on one line";

// `action` completes the message: "remove a client" gives "only you can remove a client". The
// callers run this before write_tx, so a refused actor never opens a write transaction.
CoreStatus require_user(const store::Store& store, std::string_view action) {
  if (store.actor.is_user()) return {};
  return fail(CoreError::invalid("only you can " + std::string(action)));
}

// Controls are C0 (below 32), DEL and C1 (U+0080..U+009F, written C2 80..C2 9F).
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Plain char may be signed: the byte C3 would then be negative and pass for a control below
    // 32.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 32 || b == 127) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

CoreResult<std::vector<ClientContext>> load_client_contexts(store::Connection& c,
                                                            std::string_view id) {
  // The left join keeps a context without a policy row, and COALESCE reads its switch as off.
  // EXISTS yields one flag however many exclusion rows there are, so a context excluded and
  // included several times is still listed once. Switch and exclusion are read apart: a context
  // can be enabled and excluded at the same time. The id settles the order of equal titles.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT x.id, x.title, COALESCE(p.enabled, 0), EXISTS (SELECT 1 FROM "
                          "ai_client_context_exclusions e WHERE e.client_id = ?1 AND "
                          "e.context_id = x.id AND e.revoked_at IS NULL) FROM contexts x "
                          "LEFT JOIN context_ai_policy p ON p.context_id = x.id "
                          "WHERE x.deleted_at IS NULL AND x.archived_at IS NULL "
                          "ORDER BY lower(x.title), x.id"));
  QM_TRY(st.bind_all({std::string(id)}));
  std::vector<ClientContext> out;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    ClientContext cc;
    QM_TRY_ASSIGN(cc.context_id, st.text(0));
    QM_TRY_ASSIGN(cc.context_title, st.text(1));
    QM_TRY_ASSIGN(cc.ai_enabled, st.boolean(2));
    QM_TRY_ASSIGN(cc.excluded, st.boolean(3));
    out.push_back(std::move(cc));
  }
  return out;
}

// The client that a change names: NotFound when there is none, Invalid when it was removed.
CoreResult<AiClient> load_live_client(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(AiClient client, load_ai_client(c, id));
  // remove_ai_client does not go through here, because it answers a second removal instead of
  // refusing it.
  if (client.revoked_at) return fail(CoreError::invalid("this client was removed"));
  return client;
}

// The shared steps of exclude and include: the client live, the context there (archived is
// allowed), then `change`, then the client as it now stands.
template <class F>
CoreResult<AiClient> change_client_context(store::Store& store, std::string_view client_id,
                                           std::string_view context_id, F&& change) {
  QM_TRY(require_user(store, "choose what a client may read"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<AiClient> {
    // Tested inside the transaction, so that the client cannot be removed between this test and
    // the change.
    QM_TRY(load_live_client(tx.conn, client_id));
    // Only a failure matters here; the loaded context is dropped.
    QM_TRY(get_context(tx.conn, context_id));
    QM_TRY(change(tx));
    return load_ai_client(tx.conn, client_id);
  });
}

}  // namespace

CoreResult<AiClient> load_ai_client(store::Connection& c, std::string_view id) {
  struct Row {
    std::string name;
    int64_t created_at;
    std::optional<int64_t> revoked_at;
    bool may_propose;
  };
  // The row is read as stored; found_or turns an empty result into the NotFound error.
  QM_TRY_ASSIGN(
      Row row,
      store::found_or(
          store::query_opt_row(
              c, "SELECT name, created_at, revoked_at, may_propose FROM ai_clients WHERE id = ?1",
              {std::string(id)},
              [](const store::Statement& st) -> CoreResult<Row> {
                Row r;
                QM_TRY_ASSIGN(r.name, st.text(0));
                QM_TRY_ASSIGN(r.created_at, st.i64(1));
                QM_TRY_ASSIGN(r.revoked_at, st.opt_i64(2));
                QM_TRY_ASSIGN(r.may_propose, st.boolean(3));
                return r;
              }),
          CoreError::not_found("client " + std::string(id))));
  // The values are matched by position, so their order must follow the fields of AiClient. Removal
  // leaves the stored may_propose as it was: a removed client with a stored 1 is turned to false
  // here.
  AiClient client{std::string(id),
                  std::move(row.name),
                  row.created_at,
                  row.revoked_at,
                  row.may_propose && !row.revoked_at,
                  {}};
  // A removed client keeps the empty list and costs no second query.
  if (!client.revoked_at) {
    QM_TRY_ASSIGN(client.contexts, load_client_contexts(c, id));
  }
  return client;
}

CoreResult<std::vector<AiClient>> list_ai_clients(store::Store& store) {
  store::ReadLock lock(store);
  // `revoked_at IS NOT NULL` is 0 for a live client and 1 for a removed one, so sorting on it puts
  // the live ones first.
  QM_TRY_ASSIGN(store::Statement st,
                lock.conn().prepare("SELECT id FROM ai_clients ORDER BY revoked_at IS NOT NULL, "
                                    "created_at DESC, id"));
  std::vector<std::string> ids;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string id, st.text(0));
    ids.push_back(std::move(id));
  }
  // Lets go of the finished statement before the loads below prepare their own on the same
  // connection.
  st = store::Statement();
  std::vector<AiClient> out;
  out.reserve(ids.size());
  // A live client takes two queries and a removed one takes one: 3 live and 1 removed make 7 after
  // the id query. One failed load fails the whole list.
  for (const std::string& id : ids) {
    QM_TRY_ASSIGN(AiClient client, load_ai_client(lock.conn(), id));
    out.push_back(std::move(client));
  }
  return out;
}

CoreResult<std::vector<AccessLogEntry>> read_access_log(store::Store& store,
                                                        const std::optional<std::string>& client,
                                                        int64_t limit) {
  store::ReadLock lock(store);
  // A null ?1 makes the WHERE true for every row, so one statement serves both one client and all.
  // The left join keeps calls logged under an id that no client has. Rows with the same `at` come
  // with the higher rowid first.
  QM_TRY_ASSIGN(
      store::Statement st,
      lock.conn().prepare("SELECT l.id, l.client_id, COALESCE(k.name, ''), l.tool, l.subjects, "
                          "l.outcome, l.at FROM ai_client_access_log l LEFT JOIN ai_clients k ON "
                          "k.id = l.client_id WHERE ?1 IS NULL OR l.client_id = ?1 "
                          "ORDER BY l.at DESC, l.rowid DESC LIMIT ?2"));
  QM_TRY(st.bind_all({store::sql_opt(client), limit}));
  std::vector<AccessLogEntry> out;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    AccessLogEntry e;
    QM_TRY_ASSIGN(e.id, st.text(0));
    QM_TRY_ASSIGN(e.client_id, st.text(1));
    QM_TRY_ASSIGN(e.client_name, st.text(2));
    QM_TRY_ASSIGN(e.tool, st.text(3));
    QM_TRY_ASSIGN(std::string subjects, st.text(4));
    // A value that is not an array of texts reads as no subjects; the row is still shown.
    auto parsed = json::parse_strict(subjects);
    // The subjects are taken whole or not at all: ["a",1] gives none, not just "a". An empty array
    // passes and adds nothing.
    if (parsed.ok() && parsed->is_array() &&
        std::all_of(parsed->begin(), parsed->end(),
                    [](const json::Value& v) { return v.is_string(); })) {
      for (const json::Value& v : *parsed) e.subjects.push_back(v.get<std::string>());
    }
    QM_TRY_ASSIGN(e.outcome, st.text(5));
    QM_TRY_ASSIGN(e.at, st.i64(6));
    out.push_back(std::move(e));
  }
  return out;
}

CoreResult<AiClient> register_ai_client(store::Store& store, std::string_view name) {
  QM_TRY(require_user(store, "register a client"));
  // Trimming comes before the checks, and the trimmed text is what is stored, so spaces around a
  // name of 80 characters do not make it too long. The limit counts characters, not bytes: 80 pass
  // and 81 fail. A line feed inside the name is byte 10, which the control test refuses.
  const std::string trimmed(trim_white_space(name));
  if (trimmed.empty() || char_count(trimmed) > static_cast<int64_t>(kMaxNameChars) ||
      has_control_character(trimmed)) {
    return fail(CoreError::invalid(kNameRule));
  }
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<AiClient> {
    const std::string id = store::new_id();
    // The insert names neither may_propose nor revoked_at, so the load below is what tells the
    // caller the values the table gave them.
    QM_TRY(tx.conn.execute(
        "INSERT INTO ai_clients(id, name, created_at, origin_kind, origin_identity) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, trimmed, tx.at, std::string(store::actor_kind_code(tx.actor.kind)),
         tx.actor.identity}));
    return load_ai_client(tx.conn, id);
  });
}

CoreResult<AiClient> set_client_may_propose(store::Store& store, std::string_view id,
                                            bool allowed) {
  QM_TRY(require_user(store, "change what a client may do"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<AiClient> {
    QM_TRY(load_live_client(tx.conn, id));
    // Runs even when the value is already the one asked for; the answer is the same.
    QM_TRY(tx.conn.execute("UPDATE ai_clients SET may_propose = ?2 WHERE id = ?1",
                           {std::string(id), store::sql_bool(allowed)}));
    return load_ai_client(tx.conn, id);
  });
}

CoreResult<AiClient> remove_ai_client(store::Store& store, std::string_view id) {
  QM_TRY(require_user(store, "remove a client"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<AiClient> {
    QM_TRY_ASSIGN(AiClient client, load_ai_client(tx.conn, id));
    // Keeps the time of the first removal: removed at 100 and again at 200, the client still reads
    // 100.
    if (client.revoked_at) return client;
    // The exclusion rows stay untouched; the answer has no contexts because the load skips them
    // once revoked_at is set.
    QM_TRY(tx.conn.execute("UPDATE ai_clients SET revoked_at = ?2 WHERE id = ?1",
                           {std::string(id), tx.at}));
    return load_ai_client(tx.conn, id);
  });
}

CoreResult<AiClient> exclude_client_context(store::Store& store, std::string_view client_id,
                                            std::string_view context_id) {
  return change_client_context(store, client_id, context_id, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(bool live,
                  store::query_exists(tx.conn,
                                      "SELECT EXISTS (SELECT 1 FROM ai_client_context_exclusions "
                                      "WHERE client_id = ?1 AND context_id = ?2 AND "
                                      "revoked_at IS NULL)",
                                      {std::string(client_id), std::string(context_id)}));
    // Excluding twice leaves one live row. Exclusions that were lifted do not count here, so
    // exclude, include, exclude leaves two rows: one revoked and one live.
    if (live) return {};
    QM_TRY(tx.conn.execute(
        "INSERT INTO ai_client_context_exclusions(id, client_id, context_id, created_at, "
        "origin_kind, origin_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        {store::new_id(), std::string(client_id), std::string(context_id), tx.at,
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    return {};
  });
}

CoreResult<AiClient> include_client_context(store::Store& store, std::string_view client_id,
                                            std::string_view context_id) {
  return change_client_context(store, client_id, context_id, [&](store::Tx& tx) -> CoreStatus {
    // With no live exclusion this matches no row and the call still succeeds. The test on
    // revoked_at also keeps the stamps of exclusions lifted earlier from being overwritten.
    QM_TRY(tx.conn.execute(
        "UPDATE ai_client_context_exclusions SET revoked_at = ?3, revoked_kind = ?4, "
        "revoked_identity = ?5 WHERE client_id = ?1 AND context_id = ?2 AND revoked_at IS NULL",
        {std::string(client_id), std::string(context_id), tx.at,
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    return {};
  });
}

void write_ai_client(json::Writer& w, const AiClient& c) {
  w.begin_object()
      .field("id", c.id)
      .field("name", c.name)
      .field("created_at", c.created_at)
      .field_opt("revoked_at", c.revoked_at)
      .field("may_propose", c.may_propose)
      .key("contexts")
      .array(c.contexts,
             [](json::Writer& w, const ClientContext& x) {
               w.begin_object()
                   .field("context_id", x.context_id)
                   .field("context_title", x.context_title)
                   .field("ai_enabled", x.ai_enabled)
                   .field("excluded", x.excluded)
                   .end_object();
             })
      .end_object();
}

void write_ai_clients(json::Writer& w, const std::vector<AiClient>& clients) {
  // Uses the writer of a single client for the elements, so both answers keep the same shape.
  w.array(clients, write_ai_client);
}

void write_access_log(json::Writer& w, const std::vector<AccessLogEntry>& entries) {
  // The subjects go out as the parsed texts, not as the stored column, so a malformed value cannot
  // break the JSON around it.
  w.array(entries, [](json::Writer& w, const AccessLogEntry& e) {
    w.begin_object()
        .field("id", e.id)
        .field("client_id", e.client_id)
        .field("client_name", e.client_name)
        .field("tool", e.tool)
        .key("subjects")
        .array(e.subjects, [](json::Writer& w, const std::string& s) { w.string(s); })
        .field("outcome", e.outcome)
        .field("at", e.at)
        .end_object();
  });
}

}  // namespace qm::services::mcp
