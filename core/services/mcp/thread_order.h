#pragma once
// A context's thoughts as threads for a reader: each thought beneath the question it answers,
// else beneath its parent, roots and children in creation order, depth first.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "services/entries/entry.h"

namespace qm::services::mcp {

struct ThreadItem {
  const Entry* entry = nullptr;
  int64_t depth = 0;                   // 0 to kMaxThreadDepth
  std::optional<std::string> answers;  // the question it answers
};

inline constexpr int64_t kMaxThreadDepth = 255;

// (answer id, question id) in link order: the earliest link of an answer decides.
using AnswerLink = std::pair<std::string, std::string>;

// `thoughts` in creation order; the items point into it. A thought whose chain of parents never
// reaches a root (a cycle) is left out.
std::vector<ThreadItem> build_thread_order(const std::vector<Entry>& thoughts,
                                           const std::vector<AnswerLink>& answers);

// The characters of a thought that count against a reply's budget: its body and rationale.
int64_t thought_chars(const Entry& e);

// One thought as a client reads it; `match` marks it as matching the window's filter.
void write_thread_item(json::Writer& w, const ThreadItem& item, bool match);

// The answer links among a context's live thoughts, in link order.
CoreResult<std::vector<AnswerLink>> load_context_answer_links(store::Connection& c,
                                                              const std::string& context_id);

}  // namespace qm::services::mcp
