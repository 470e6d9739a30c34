/*
 * Lets tests write vault rows with direct SQL and then run the tools over them as one client. The
 * row helpers return the new id, so a test usually creates contexts first, then notebooks, then
 * the notes and sources that name them. Tool runs go through call(), which reads the client's
 * rights from the database each time; ok() and refused() wrap it and assert success or failure.
 * The default client, the counter behind ids and times, and the subjects of the last successful
 * ok() are shared between these helpers, so the order of calls in a test shows in its results.
 */
#pragma once
// A vault with contexts whose AI switch is on, one registered client, and calls of the tools as
// the dispatcher makes them: one write transaction under the client's actor, the shared
// contexts read inside it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "entries/vault.h"
#include "json/json.h"
#include "services/mcp/shared_contexts.h"
#include "services/mcp/tools.h"
#include "store/tx.h"

namespace qm::services::testing {

class McpTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (HasFatalFailure()) return;
    client_ = register_client("Helper", true);
  }

  // Leaves client_ alone: a test that wants to act as a second client passes the returned id to
  // call(), ok(), refused() or exclude().
  std::string register_client(const std::string& name, bool may_propose) {
    std::string id = store::new_id();
    exec("INSERT INTO ai_clients(id, name, may_propose, created_at) VALUES (?1, ?2, ?3, 1)",
         {id, name, store::sql_bool(may_propose)});
    return id;
  }
  // A context with its AI switch on (or off).
  std::string shared_context(const std::string& title, bool ai_on = true) {
    std::string id = make_context(title);
    exec(
        "INSERT INTO context_ai_policy(context_id, enabled, created_at, updated_at) VALUES (?1, "
        "?2, 1, 1)",
        {id, store::sql_bool(ai_on)});
    return id;
  }
  // Hides the context from one client, the default one when none is named. ai_switch() below
  // changes a row that belongs to the context alone and names no client.
  void exclude(const std::string& context_id, const std::string& client = "") {
    exec(
        "INSERT INTO ai_client_context_exclusions(id, client_id, context_id, created_at) VALUES "
        "(?1, ?2, ?3, 1)",
        {store::new_id(), client.empty() ? client_ : client, context_id});
  }
  // Updates the row shared_context() wrote; for a context without such a row this changes nothing.
  void ai_switch(const std::string& context_id, bool on) {
    exec("UPDATE context_ai_policy SET enabled = ?2 WHERE context_id = ?1",
         {context_id, store::sql_bool(on)});
  }

  // Plain notebook rows: filed in Knowledge unless asked otherwise.
  std::string notebook(const std::string& title, bool in_knowledge = true) {
    // The counter gives both the id and updated_at, so a notebook created later in a test also has
    // the newer work time. The first notebook of a test is nb-1, updated at 1.
    std::string id = "nb-" + std::to_string(++ids_);
    exec(
        "INSERT INTO explorations(id, title, destination, created_at, updated_at) VALUES (?1, ?2, "
        "?3, 1, ?4)",
        {id, title, in_knowledge ? store::SqlValue(std::string("knowledge")) : store::sql_null(),
         static_cast<int64_t>(ids_)});
    return id;
  }
  // A note the user wrote (no generated hash): its contexts are its notebook's.
  std::string note(const std::string& notebook_id, const std::string& title,
                   const std::string& body,
                   const std::optional<std::string>& parent = std::nullopt) {
    // The sum is taken before it becomes text: after one notebook the counter goes to 2, giving
    // note-102 at position 2. Siblings therefore keep the order they were created in, with gaps in
    // the positions where other rows used the counter.
    std::string id = "note-" + std::to_string(100 + ++ids_);
    exec(
        "INSERT INTO exploration_notes(id, exploration_id, parent_id, title, body, position, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1)",
        {id, notebook_id, store::sql_opt(parent), title, body, static_cast<int64_t>(ids_)});
    return id;
  }
  // A note a conversion wrote and nobody changed since: its contexts are its sources'.
  std::string generated_note(const std::string& notebook_id, const std::string& title,
                             const std::string& body,
                             const std::vector<std::string>& source_thoughts,
                             const std::optional<std::string>& parent = std::nullopt) {
    std::string id = note(notebook_id, title, body, parent);
    // The hash covers the same title and body that were just stored, which is what marks the note
    // as unchanged. A later UPDATE of the body alone leaves the old hash behind and so makes an
    // edited note.
    exec("UPDATE exploration_notes SET generated_hash = ?2 WHERE id = ?1",
         {id, store::title_body_hash(title, body)});
    for (const std::string& t : source_thoughts) cite(id, t);
    return id;
  }
  // A source row of the note naming the thought and the thought's context.
  void cite(const std::string& note_id, const std::string& thought_id) {
    // Copies the thought's revision and context as they are now, so citing must come after the
    // thought exists: an unknown id selects no row and inserts nothing, without an error. The
    // counter as created_at keeps sources in the order they were cited.
    exec(
        "INSERT INTO exploration_note_sources(id, note_id, source_type, source_id, source_rev, "
        "context_id, created_at) SELECT ?1, ?2, 'entry', id, rev, context_id, ?3 FROM entries "
        "WHERE id = ?4",
        {store::new_id(), note_id, static_cast<int64_t>(++ids_), thought_id});
  }
  // Feeds the notebook from the context (its context set).
  void feed(const std::string& notebook_id, const std::string& context_id) {
    exec(
        "INSERT INTO exploration_contexts(id, exploration_id, context_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 1, 1)",
        {store::new_id(), notebook_id, context_id});
  }

  CoreResult<mcp::ToolAnswer> call(const std::string& tool, const std::string& args = "null",
                                   const std::string& client = "",
                                   const knowledge::QueryEmbedding* embedding = nullptr) {
    auto parsed = json::parse_strict(args);
    EXPECT_TRUE(parsed.ok()) << args;
    json::Value a = parsed.ok() ? parsed.value() : json::Value();
    std::string who = client.empty() ? client_ : client;
    // A copy, so that only this call runs under the client's actor while store_ keeps its own.
    store::Store as = *store_;
    as.actor = store::Actor{"mcp:" + who, store::ActorKind::Integration};
    // Rights and shared contexts are loaded inside the transaction on each call, so an exclude()
    // or a changed may_propose counts from the next call on.
    return store::write_tx(as, [&](store::Tx& tx) -> CoreResult<mcp::ToolAnswer> {
      mcp::ClientAccess access;
      access.client_id = who;
      QM_TRY_ASSIGN(
          std::optional<std::string> name,
          store::query_opt_row(tx.conn, "SELECT name FROM ai_clients WHERE id = ?1", {who},
                               [](const store::Statement& s) { return s.text(0); }));
      access.name = name.value_or("");
      QM_TRY_ASSIGN(access.may_propose,
                    store::query_exists(tx.conn,
                                        "SELECT EXISTS (SELECT 1 FROM ai_clients WHERE id = ?1 "
                                        "AND may_propose = 1)",
                                        {who}));
      QM_TRY_ASSIGN(access.shared_contexts, mcp::load_shared_contexts(tx.conn, who));
      return mcp::run_tool(tx, mcp::ToolCall{tool, a, access, embedding});
    });
  }
  // The parsed result of a call that must succeed.
  json::Value ok(const std::string& tool, const std::string& args = "null",
                 const std::string& client = "") {
    auto r = call(tool, args, client);
    EXPECT_TRUE(r.ok()) << tool << " " << args << ": " << r.error().message();
    if (!r.ok()) return json::Value();
    // Set only here, after a success: call() and refused() leave the subjects of an earlier ok()
    // in place, so check them right after the call they belong to.
    last_subjects_ = r->subjects;
    auto v = json::parse_strict(r->result);
    EXPECT_TRUE(v.ok()) << r->result;
    return v.ok() ? v.value() : json::Value();
  }
  // The display text of a call that must fail.
  std::string refused(const std::string& tool, const std::string& args,
                      const std::string& client = "") {
    auto r = call(tool, args, client);
    EXPECT_FALSE(r.ok()) << tool << " " << args << " answered " << r->result;
    // An unexpected answer gives "ok", so the caller's comparison with the expected message fails
    // as well.
    return r.ok() ? std::string("ok") : r.error().message();
  }

  static std::vector<std::string> strings(const json::Value& list, const std::string& key) {
    std::vector<std::string> out;
    for (const json::Value& v : list) out.push_back(v.at(key).get<std::string>());
    return out;
  }

  std::string client_;
  std::vector<std::string> last_subjects_;
  // Shared by notebooks, notes and sources; adding a row in the middle of a test shifts the ids
  // and positions of those after it.
  int ids_ = 0;
};

}  // namespace qm::services::testing
