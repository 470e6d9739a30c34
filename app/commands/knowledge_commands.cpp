// Knowledge: the model's state and download, the index rebuild, and the search.
#include <algorithm>
#include <string>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "commands/main_window.h"
#include "knowledge/index_worker.h"
#include "knowledge/knowledge_state.h"
#include "knowledge/model_download.h"
#include "knowledge/query_embedding.h"
#include "services/knowledge/chunk_vectors.h"
#include "services/knowledge/chunks.h"
#include "services/knowledge/index_tables.h"
#include "services/knowledge/knowledge_hits.h"
#include "services/knowledge/knowledge_search.h"
#include "store/tx.h"

namespace qm::app {

namespace {

namespace sk = services::knowledge;
using knowledge::KnowledgeState;
using knowledge::ModelStatus;

// Reports on the search model and index, starts the model's download, clears the index for
// rebuilding, and answers searches. Two shared objects carry the state: the store, which holds the
// indexed sections, and the KnowledgeState, whose status, error and byte count describe the
// download. The embedder is looked up through the store, and where there is none a search still
// runs, without a query vector. Download and rebuild only start work and answer with null at once,
// so a caller follows progress by asking for the state.
ArgResult<std::shared_ptr<KnowledgeState>> knowledge_state_arg(CommandCall& call) {
  auto state = call.app().get<KnowledgeState>();
  if (!state) {
    std::string t = "state not managed for field `model` on command `";
    t.append(call.command())
        .append(
            "`. Register the knowledge state with the application handle during start-up "
            "before this command is used.");
    return make_err(BridgeError{std::move(t)});
  }
  return state;
}

// These strings are part of the reply that knowledge_state sends, so changing one changes what
// callers see. A value that no case names falls through to "missing".
const char* status_code(ModelStatus s) {
  switch (s) {
    case ModelStatus::Missing:
      return "missing";
    case ModelStatus::Downloading:
      return "downloading";
    case ModelStatus::Ready:
      return "ready";
    case ModelStatus::Failed:
      return "failed";
  }
  return "missing";
}

Reply knowledge_state(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(auto model, knowledge_state_arg(call));
  // With no embedder the model id is an empty string, and the counts below are taken against that
  // id.
  auto embedder = knowledge::current_embedder(*state->store);
  const std::string model_id = embedder ? embedder->model_id() : "";
  sk::IndexCounts counts;
  {
    // The block ends the read lock before status_mutex is taken, so this handler does not hold the
    // two together.
    store::ReadLock read(*state->store);
    auto c = sk::count_indexed_notes(read.conn(), model_id);
    if (!c.ok()) return reply_core_error(c.error());
    counts = *c;
  }
  ModelStatus status;
  std::optional<std::string> error;
  uint64_t downloaded = 0;
  {
    // Status, error and byte count are copied under one lock, so the JSON can be written
    // afterwards without holding it.
    std::lock_guard lock(model->status_mutex);
    status = model->status;
    error = model->error;
    // The byte count is reported only during a download; in the other states the reply says 0.
    if (status == ModelStatus::Downloading) downloaded = model->downloaded.load();
    // Ready only while the slot holds the model (status mutex first, then the slot's lock).
    if (status == ModelStatus::Ready && !knowledge::current_embedder(*state->store))
      status = ModelStatus::Missing;
  }
  json::Writer w;
  w.begin_object().key("index").begin_object();
  // Pending is derived rather than stored: 40 sections with 31 indexed give 9.
  w.field("model", model_id)
      .field("ready", embedder != nullptr)
      .field("sections", counts.total)
      .field("indexed", counts.indexed)
      .field("pending", counts.total - counts.indexed);
  w.end_object().key("model").begin_object();
  w.field("state", status_code(status))
      .key("downloaded")
      .uint64(downloaded)
      .key("total")
      .uint64(embed::model_total_bytes())
      .field_opt("error", error);
  w.end_object().end_object();
  return reply_json(w.take());
}

Reply knowledge_model_download(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(auto model, knowledge_state_arg(call));
  {
    // Testing the status and setting it to Downloading happen under the same lock, so of two calls
    // at once only one goes on to start a download. The other finds Downloading and gets null,
    // which is a success and not an error.
    std::lock_guard lock(model->status_mutex);
    if (model->status == ModelStatus::Downloading) return reply_null();
    if (knowledge::current_embedder(*state->store))
      return reply_error(CommandError{"invalid", "the search model is already installed"});
    model->status = ModelStatus::Downloading;
    // Drops the message of an earlier failed attempt, so that it is not reported beside the new
    // download.
    model->error.reset();
  }
  model->downloaded = 0;
  knowledge::spawn_model_download(model);
  return reply_null();
}

Reply knowledge_index_rebuild(CommandCall& call) {
  QM_MAIN_WINDOW(auto state, call);
  QM_ARG(auto model, knowledge_state_arg(call));
  // A second condition beside the window guard: the store's actor must be the user, or the index
  // is left as it is.
  if (!state->store->actor.is_user())
    return reply_core_error(
        CoreError::invalid("only the person using the app rebuilds the search index"));
  // The vectors are fetched before the transaction and handed to clear_index with it, so the
  // clearing covers both the tables and these vectors.
  sk::ChunkVectors* vectors = sk::chunk_vectors(*state->store);
  auto cleared = store::write_tx(*state->store,
                                 [vectors](store::Tx& tx) { return sk::clear_index(tx, vectors); });
  if (!cleared.ok()) return reply_core_error(cleared.error());
  // The indexer is woken only after the clearing has succeeded; a failed transaction returns above
  // and wakes nothing.
  knowledge::wake_knowledge_indexer(*model);
  return reply_null();
}

constexpr uint64_t kDefaultHits = 12;
constexpr uint64_t kMostHits = 50;

Reply knowledge_search(CommandCall& call) {
  QM_ARG(auto state, app_state_arg(call));
  QM_ARG(std::string query, extract_text_argument(call, "query"));
  QM_ARG(std::optional<uint64_t> limit_arg, extract_opt_integer_argument<uint64_t>(call, "limit"));
  // An omitted limit gives 12 hits, 0 is raised to 1, and 500 is cut to 50, so the search is never
  // asked for none or for an unbounded number.
  const size_t limit = std::clamp<uint64_t>(limit_arg.value_or(kDefaultHits), 1, kMostHits);
  // A query of nothing but white space is answered before any encoding or store access. Its fixed
  // JSON must keep the same three keys as the reply built at the end.
  if (sk::trim_white_space(query).empty())
    return reply_json(R"({"hits":[],"semantic":false,"pending":0})");

  // A slow encoding never holds the vault.
  const auto embedding = knowledge::embed_search_query(*state->store, query);
  // Held to the end of the handler, so ranking, describing and counting share one read lock.
  store::ReadLock read(*state->store);
  // A null embedding leaves the ranking to the query text. The filter accepts whatever it is
  // given, so this command excludes no notebook or note.
  auto ranked = sk::find_knowledge_hits(
      read.conn(), query, embedding ? &*embedding : nullptr, limit,
      [](const std::string&, const std::optional<std::string>&) { return true; },
      sk::chunk_vectors(*state->store));
  if (!ranked.ok()) return reply_core_error(ranked.error());
  auto hits = sk::describe_knowledge_hits(read.conn(), *ranked,
                                          sk::notebook_title_lookup(read.conn()), std::nullopt);
  if (!hits.ok()) return reply_core_error(hits.error());
  auto counts = sk::count_indexed_notes(read.conn(), embedding ? embedding->model_id : "");
  if (!counts.ok()) return reply_core_error(counts.error());

  json::Writer w;
  w.begin_object().key("hits").begin_array();
  for (const sk::KnowledgeHit& h : *hits) sk::write_knowledge_hit(w, h);
  // "semantic" tells the caller whether a query vector took part, and "pending" how many sections
  // are not yet indexed for that vector's model.
  w.end_array()
      .field("semantic", embedding.has_value())
      .field("pending", counts->total - counts->indexed)
      .end_object();
  return reply_json(w.take());
}

}  // namespace

void register_knowledge_commands(CommandTable& table) {
  table.add("knowledge_state", knowledge_state);
  table.add("knowledge_model_download", knowledge_model_download);
  table.add("knowledge_index_rebuild", knowledge_index_rebuild);
  table.add("knowledge_search", knowledge_search);
}

}  // namespace qm::app
