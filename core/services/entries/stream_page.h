#pragma once
// A context's stream read a page at a time: keyset paging of the top-level items on
// (created_at, id), with a filter, a date window and an anchor, the threads beneath the items
// with their highlights and notebooks, the links that touch them, and whether more exists on
// either side. Pure reads on the caller's connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"
#include "json/json.h"
#include "services/entries/entry.h"
#include "services/entries/link_record.h"
#include "store/connection.h"

namespace qm::services {

enum class QuestionsFilter : uint8_t { Open = 0, InProgress, Answered };
enum class ActionsFilter : uint8_t { Open = 0, Completed };
enum class StrayFilter : uint8_t { Open = 0, Considered };
enum class LevelsFilter : uint8_t { All = 0, Top };
QM_ENUM_CODES(QuestionsFilter, "open", "in_progress", "answered")
QM_ENUM_CODES(ActionsFilter, "open", "completed")
QM_ENUM_CODES(StrayFilter, "open", "considered")
QM_ENUM_CODES(LevelsFilter, "all", "top")

struct StreamFilter {
  std::optional<QuestionsFilter> questions{};
  std::optional<ActionsFilter> actions{};
  std::optional<bool> insights{};
  std::optional<bool> facts{};
  std::optional<StrayFilter> stray{};
  std::optional<bool> notebooks{};
  std::optional<LevelsFilter> levels{};
};

struct StreamQuery {
  std::string context_id{};
  std::optional<StreamFilter> filter{};
  std::optional<std::string> before{};
  std::optional<std::string> after{};
  std::optional<std::string> around{};
  std::optional<bool> oldest{};
  std::optional<int64_t> limit{};
  std::optional<int64_t> created_from{};
  std::optional<int64_t> created_before{};
};

struct StreamPage {
  std::vector<Entry> entries;
  std::vector<LinkView> links;
  bool older = false;
  bool newer = false;
};

inline constexpr int64_t kStreamDefaultLimit = 100;
inline constexpr int64_t kStreamMaxLimit = 500;

// (created_at, id) of an item.
using StreamKey = std::pair<int64_t, std::string>;

// "{created_at}:{id}"; Invalid "not a position in a stream: {text}" otherwise.
CoreResult<StreamKey> parse_stream_position(std::string_view text);

// The SQL condition on `e` that the filter chooses, or none when it chooses nothing.
std::optional<std::string> stream_filter_predicate(const StreamFilter& filter);

struct DateWindow {
  int64_t from;
  int64_t before;
};

struct StreamSelection {
  std::string_view context_id;
  const StreamFilter* filter = nullptr;  // none: every top-level item
  std::optional<StreamKey> position;
  std::string_view comparison;  // "<", ">", "<=" or ">=" with a position
  std::optional<DateWindow> window;
};

// The top-level items chosen, in the order asked.
CoreResult<std::vector<StreamKey>> query_stream_ids(store::Connection& c, const StreamSelection& s,
                                                    bool descending, int64_t limit);
// Whether a top-level item lies beyond the position in the comparison's direction.
CoreResult<bool> stream_has_more(store::Connection& c, const StreamSelection& s);

// The items with everything beneath them and answering them, with highlights and notebooks,
// ascending by (created_at, id).
CoreResult<std::vector<Entry>> load_stream_threads(store::Connection& c,
                                                   std::string_view context_id,
                                                   const std::vector<std::string>& top_ids);
CoreStatus load_entry_notebooks(store::Connection& c, std::vector<Entry>& entries);
// The live links with an end among the ids and both ends live, described.
CoreResult<std::vector<LinkView>> load_links_between(store::Connection& c,
                                                     const std::vector<std::string>& ids);
// The same for thoughts just read, which describe their own ends.
CoreResult<std::vector<LinkView>> load_links_between(store::Connection& c,
                                                     const std::vector<Entry>& entries);

CoreResult<StreamPage> load_stream_page(store::Connection& c, const StreamQuery& query);

// {"entries":[...],"links":[...],"older","newer"}
void write_stream_page_json(json::Writer& w, const StreamPage& page);

}  // namespace qm::services
