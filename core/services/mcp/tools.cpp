/*
 * Maps a tool's name to the function that runs it. One constant table feeds the listing, the name
 * test and the dispatch, so the three cannot disagree about which tools exist. The two helpers at
 * the end build what tools answer with: the list of subject ids and the refusal for an id that is
 * not shared.
 */
#include "services/mcp/tools.h"

#include <algorithm>

#include "services/contexts/text.h"
#include "services/mcp/tool_set.h"

namespace qm::services::mcp {

namespace {

using ToolFn = CoreResult<ToolAnswer> (*)(store::Tx&, const ToolCall&);

struct ToolEntry {
  std::string_view name;
  ToolFn run;
};

// The order here is the order in which tool_names lists the tools.
constexpr ToolEntry kTools[] = {
    {"list_contexts", list_contexts_tool}, {"search", search_tool},
    {"read_context", read_context_tool},   {"list_notebooks", list_notebooks_tool},
    {"read_notebook", read_notebook_tool}, {"search_knowledge", search_knowledge_tool},
    {"propose_notes", propose_notes_tool}, {"proposal_status", proposal_status_tool},
};

}  // namespace

const std::vector<std::string_view>& tool_names() {
  // Built once, on the first call; the views point at string literals, so they stay valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const ToolEntry& t : kTools) out.push_back(t.name);
    return out;
  }();
  return names;
}

bool is_tool_name(std::string_view tool) {
  return std::any_of(std::begin(kTools), std::end(kTools),
                     [&](const ToolEntry& t) { return t.name == tool; });
}

CoreResult<ToolAnswer> run_tool(store::Tx& tx, const ToolCall& call) {
  for (const ToolEntry& t : kTools) {
    // Names match byte for byte, so "Search" is an unknown tool.
    if (t.name == call.tool) return t.run(tx, call);
  }
  return fail(CoreError::invalid("unknown tool: " + first_line_summary(call.tool, 60)));
}

void add_subject(std::vector<std::string>& subjects, const std::string& id, size_t cap) {
  // Ids keep the order in which they were first added; once the cap is reached, later ones are
  // dropped silently.
  if (subjects.size() >= cap) return;
  if (std::find(subjects.begin(), subjects.end(), id) != subjects.end()) return;
  subjects.push_back(id);
}

CoreError not_shared(std::string_view what) {
  return CoreError::not_found("no " + std::string(what) +
                              " with this id is shared with this client");
}

}  // namespace qm::services::mcp
