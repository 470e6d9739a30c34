#pragma once
// Ranked hits described for a reader: titles, an excerpt, when the note or notebook last
// changed, the contexts it comes from and the thoughts a generated note was made from.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/knowledge/knowledge_search.h"
#include "store/connection.h"

namespace qm::services::knowledge {

struct HitThought {
  std::string thought_id;
  std::optional<std::string> context_id;
};

struct KnowledgeHit {
  std::string notebook_id;
  std::optional<std::string> notebook_title;
  std::optional<std::string> note_id;
  std::string note_title;
  std::string excerpt;
  double score = 0.0;
  bool keyword = false;
  bool semantic = false;
  std::vector<std::string> context_ids;
  std::vector<HitThought> thoughts;  // at most 5
  int64_t thoughts_total = 0;
  int64_t updated_at = 0;
};

using TitleLookup = std::function<std::optional<std::string>(const std::string&)>;

inline constexpr size_t kExcerptChars = 260;
inline constexpr size_t kHitThoughts = 5;

// The caller holds the vault lock.
CoreResult<std::vector<KnowledgeHit>> describe_knowledge_hits(
    store::Connection& c, const std::vector<RankedHit>& hits, const TitleLookup& title_of,
    const std::optional<std::set<std::string>>& allowed_contexts);

// The command's title lookup: the stored title, none when there is no row or the read fails.
TitleLookup notebook_title_lookup(store::Connection& c);

void write_knowledge_hit(json::Writer& w, const KnowledgeHit& h);

}  // namespace qm::services::knowledge
