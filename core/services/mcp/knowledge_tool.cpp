// search_knowledge: the knowledge search by words and by meaning, limited to what the notebook
// visibility lets a client see.
#include <cmath>
#include <set>

#include "services/knowledge/knowledge_hits.h"
#include "services/knowledge/knowledge_search.h"
#include "services/mcp/notebook_visibility.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/tool_set.h"

namespace qm::services::mcp {

namespace {

// A call that omits `limit` gets 10 hits; 20 is the bound handed to limit_argument.
constexpr int64_t kKnowledgeLimit = 20;
constexpr int64_t kKnowledgeDefault = 10;
constexpr size_t kKnowledgeSubjects = 50;

// Keys go out in byte order, so a new one belongs at its sorted place. Fields written with
// field_opt may have no value.
void write_hit(json::Writer& w, const knowledge::KnowledgeHit& h) {
  w.begin_object();
  w.key("context_ids").array(h.context_ids, [](json::Writer& o, const std::string& s) {
    o.string(s);
  });
  w.field("excerpt", h.excerpt);
  w.key("matched").begin_array();
  if (h.keyword) w.string("keyword");
  if (h.semantic) w.string("semantic");
  w.end_array();
  w.field_opt("note_id", h.note_id);
  w.field("notebook_id", h.notebook_id);
  w.field_opt("notebook_title", h.notebook_title);
  w.key("score");
  // JSON has no NaN or infinity, so such a score goes out as null. A finite 0.123456 becomes
  // 1234.56, rounds to 1235 and is written as 0.1235.
  if (std::isfinite(h.score)) {
    // Four decimal places, halves away from zero.
    w.number(std::round(h.score * 10000.0) / 10000.0);
  } else {
    w.null();
  }
  w.key("thoughts").array(h.thoughts, [](json::Writer& o, const knowledge::HitThought& t) {
    o.begin_object();
    o.field_opt("context_id", t.context_id);
    o.field("id", t.thought_id);
    o.end_object();
  });
  w.field("thoughts_total", h.thoughts_total);
  // A hit without a note id is about the notebook itself, so its title stays empty and the
  // notebook's name is in `notebook_title`.
  w.field("title", h.note_id ? h.note_title : std::string());
  w.end_object();
}

}  // namespace

// Arguments are checked even when nothing is shared, so a malformed call is refused the same way
// for every client.
CoreResult<ToolAnswer> search_knowledge_tool(store::Tx& tx, const ToolCall& call) {
  const std::vector<std::string>& shared = call.client.shared_contexts;
  QM_TRY(check_tool_arguments(call.args, "search_knowledge", {"query", "limit"}));
  QM_TRY_ASSIGN(std::string query, required_text_argument(call.args, "query"));
  QM_TRY_ASSIGN(std::optional<int64_t> limit_arg, limit_argument(call.args, kKnowledgeLimit));
  const int64_t limit = limit_arg.value_or(kKnowledgeDefault);
  // Says whether the query had an embedding to search with, not whether any hit was found by
  // meaning.
  const bool semantic = call.embedding != nullptr;

  ToolAnswer out;
  json::Writer w;
  w.begin_object().key("hits").begin_array();
  // With no shared context no note can be visible, so the search is skipped and `hits` stays an
  // empty list.
  if (!shared.empty()) {
    // The filter and the title lookup both read this cache, so a notebook is judged once for both.
    // It must outlive the two lambdas, which reach it by reference.
    VisibilityCache cache(tx.conn, shared);
    // A visibility that cannot be read counts as not visible.
    auto visible = [&](const std::string& notebook_id) -> const NotebookVisibility* {
      // The result object ends with this call, but the pointer it carries leads into the cache and
      // stays valid.
      auto v = cache.get(notebook_id);
      return v.ok() ? v.value() : nullptr;
    };
    // The filter goes into the search together with the limit. Dropping hidden hits from a
    // finished list could leave fewer than `limit` although more visible ones exist.
    knowledge::VisibilityFilter filter = [&](const std::string& notebook_id,
                                             const std::optional<std::string>& note_id) {
      const NotebookVisibility* v = visible(notebook_id);
      if (v == nullptr) return false;
      // A hit on the notebook itself needs the whole context set shared, which is what a present
      // title means; one visible note is not enough.
      return note_id ? v->note_visible(*note_id) : v->title.has_value();
    };
    QM_TRY_ASSIGN(std::vector<knowledge::RankedHit> ranked,
                  knowledge::find_knowledge_hits(tx.conn, query, call.embedding,
                                                 static_cast<size_t>(limit), filter, call.vectors));
    // A note can be visible while its notebook's title is withheld, and then the hit carries no
    // notebook title.
    knowledge::TitleLookup title_of =
        [&](const std::string& notebook_id) -> std::optional<std::string> {
      const NotebookVisibility* v = visible(notebook_id);
      return v ? v->title : std::nullopt;
    };
    const std::set<std::string> allowed(shared.begin(), shared.end());
    QM_TRY_ASSIGN(std::vector<knowledge::KnowledgeHit> hits,
                  knowledge::describe_knowledge_hits(tx.conn, ranked, title_of, allowed));
    for (const knowledge::KnowledgeHit& h : hits) {
      write_hit(w, h);
      add_subject(out.subjects, h.notebook_id, kKnowledgeSubjects);
    }
  }
  w.end_array();
  w.field("semantic", semantic);
  w.end_object();
  out.result = w.take();
  return out;
}

}  // namespace qm::services::mcp
