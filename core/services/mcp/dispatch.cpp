/*
 * Runs one tool call of an outside AI client from lookup to log row. call_mcp_tool sets the client
 * as the actor, prepares the query embedding, and runs dispatch_mcp_tool in a write transaction.
 * That step checks the registration, loads the shared contexts, runs the tool and logs the
 * success. When it fails, a second transaction logs the refusal and the first error is answered.
 */
#include "services/mcp/dispatch.h"

#include "services/contexts/text.h"
#include "services/knowledge/chunk_vectors.h"
#include "services/mcp/access_log.h"
#include "services/mcp/shared_contexts.h"

namespace qm::services::mcp {

namespace {

constexpr size_t kActorClientChars = 120;
constexpr size_t kSubjectChars = 80;

// What a failed call was about, for its "refused" row: the argument `id` when it is a text.
std::vector<std::string> refusal_subjects(const json::Value& args) {
  if (args.is_object()) {
    auto it = args.find("id");
    if (it != args.end() && it->is_string()) {
      return {first_line_summary(it->get<std::string>(), kSubjectChars)};
    }
  }
  return {};
}

// Malformed or blank arguments give no query rather than an error; judging them is left to the
// tool.
std::optional<std::string> query_to_embed(std::string_view tool, const json::Value& args) {
  if (tool != "search_knowledge" || !args.is_object()) return std::nullopt;
  auto it = args.find("query");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const std::string query(trim_white_space(it->get_ref<const std::string&>()));
  if (query.empty()) return std::nullopt;
  return query;
}

}  // namespace

store::Actor client_actor(std::string_view client_id) {
  return store::Actor{"mcp:" + first_line_summary(client_id, kActorClientChars),
                      store::ActorKind::Integration};
}

CoreResult<ToolAnswer> dispatch_mcp_tool(store::Tx& tx, std::string_view client_id,
                                         std::string_view tool, const json::Value& args,
                                         const knowledge::QueryEmbedding* embedding,
                                         knowledge::ChunkVectors* vectors) {
  struct Row {
    std::optional<int64_t> revoked_at;
    bool may_propose;
    std::string name;
  };
  QM_TRY_ASSIGN(auto row,
                store::query_opt_row(tx.conn,
                                     "SELECT revoked_at, may_propose, name FROM ai_clients "
                                     "WHERE id = ?1",
                                     {std::string(client_id)},
                                     [](const store::Statement& st) -> CoreResult<Row> {
                                       Row r;
                                       QM_TRY_ASSIGN(r.revoked_at, st.opt_i64(0));
                                       QM_TRY_ASSIGN(r.may_propose, st.boolean(1));
                                       QM_TRY_ASSIGN(r.name, st.text(2));
                                       return r;
                                     }));
  // An unknown id and a removed client get the same answer. The row is read inside the call's own
  // transaction, so a removal already committed counts at once.
  if (!row || row->revoked_at) {
    return fail(CoreError::ai_not_allowed(
        "this client is not registered with Quillmere, or it was removed"));
  }
  ClientAccess access{std::string(client_id), row->name, row->may_propose, {}};
  QM_TRY_ASSIGN(access.shared_contexts, load_shared_contexts(tx.conn, client_id));
  QM_TRY_ASSIGN(ToolAnswer answer, run_tool(tx, ToolCall{tool, args, access, embedding, vectors}));
  // Logged in the same transaction as the tool's work: if the log row cannot be written, the call
  // fails too.
  QM_TRY(log_client_access(tx, client_id, tool, answer.subjects, AccessOutcome::Ok));
  return answer;
}

CoreResult<std::string> call_mcp_tool(store::Store& store, std::string_view client_id,
                                      std::string_view tool, const json::Value& args,
                                      const EmbedQuery& embed) {
  // A copy, so that the caller's store keeps its own actor.
  store::Store as_client = store;
  as_client.actor = client_actor(client_id);

  std::optional<knowledge::QueryEmbedding> embedding;
  // Embedding comes before the transaction, so the writer lock is not held while it runs. Without
  // a result the tool gets a null pointer.
  if (embed) {
    if (auto query = query_to_embed(tool, args)) embedding = embed(*query);
  }

  knowledge::ChunkVectors* vectors = knowledge::chunk_vectors(store);
  auto answer = store::write_tx(as_client, [&](store::Tx& tx) {
    return dispatch_mcp_tool(tx, client_id, tool, args, embedding ? &*embedding : nullptr, vectors);
  });
  if (answer.ok()) return std::move(answer).value().result;

  // Best effort: a refusal that cannot be logged is still answered as it was.
  const std::vector<std::string> subjects = refusal_subjects(args);
  (void)store::write_tx(as_client, [&](store::Tx& tx) -> CoreStatus {
    // Only the row's existence is tested, so a removed client's refused calls are still logged,
    // while an unknown id leaves no row.
    QM_TRY_ASSIGN(
        bool exists,
        store::query_exists(tx.conn, "SELECT EXISTS (SELECT 1 FROM ai_clients WHERE id = ?1)",
                            {std::string(client_id)}));
    if (!exists) return {};
    return log_client_access(tx, client_id, tool, subjects, AccessOutcome::Refused);
  });
  return fail(std::move(answer).error());
}

}  // namespace qm::services::mcp
