#pragma once
// Full-text search over everything the vault holds, one ranked list per kind of thing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/codecs.h"
#include "store/store.h"

namespace qm::services {

struct SearchHit {
  store::EntityType entity_type = store::EntityType::Context;
  std::string id;
  std::optional<std::string> context_id;
  std::optional<std::string> context_title;
  std::string title;
  std::string snippet;  // matches between « and », … where text was left out
  std::optional<std::string> kind;
  int64_t updated_at = 0;
  std::optional<std::string> notebook_id;
};

struct SearchResults {
  std::vector<SearchHit> contexts;
  std::vector<SearchHit> entries;
  std::vector<SearchHit> captures;
  std::vector<SearchHit> references;
  std::vector<SearchHit> checkpoints;
  std::vector<SearchHit> notes;  // notebooks first, then notes
};

// The refusal of a text of more than kMaxSearchWords words (fts_query.h).
inline constexpr const char* kTooManySearchWords = "a search can use at most 64 words";

// Hits per list when no limit is given.
inline constexpr uint64_t kDefaultSearchLimit = 8;

// Searches the live workspace, or with `archive_scope` what is in the Archive (archived
// contexts with their contents and dismissed Inbox tasks; never notebooks). A text without
// words answers empty lists without reading the vault; one of more than kMaxSearchWords words is
// refused as invalid input. The user's text reaches SQL only as a bound parameter.
CoreResult<SearchResults> search_everything(store::Store& store, std::string_view query,
                                            std::optional<uint64_t> limit, bool archive_scope);

void write_search_hit(json::Writer& w, const SearchHit& hit);
void write_search_results(json::Writer& w, const SearchResults& results);

}  // namespace qm::services
