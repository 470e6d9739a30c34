#pragma once
// The eight tools as qm-mcp lists them to the AI client: name, description and input schema.
#include <string_view>
#include <vector>

#include "json/json.h"

namespace qm::mcp {

struct ToolInfo {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::string_view input_schema;  // JSON text
  bool read_only = true;          // false only for the tool that writes (a proposal)
};

const std::vector<ToolInfo>& tool_list();
bool is_listed_tool(std::string_view name);

}  // namespace qm::mcp
