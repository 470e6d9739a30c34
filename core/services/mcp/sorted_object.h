#pragma once
// A reply object whose members are set in any order and written with their keys in byte order,
// the order every object of a tool's answer keeps.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "json/json.h"

namespace qm::services::mcp {

class SortedObject {
 public:
  // The member's value as compact JSON text.
  void raw(std::string_view key, std::string json_text) {
    members_[std::string(key)] = std::move(json_text);
  }
  void text(std::string_view key, std::string_view value) {
    std::string out;
    json::append_escaped(out, value);
    raw(key, std::move(out));
  }
  void integer(std::string_view key, int64_t n) { raw(key, std::to_string(n)); }
  void flag(std::string_view key, bool b) { raw(key, b ? "true" : "false"); }
  void null(std::string_view key) { raw(key, "null"); }

  std::string dump() const {
    json::Writer w;
    w.begin_object();
    for (const auto& [k, v] : members_) w.key(k).raw(v);
    w.end_object();
    return w.take();
  }

 private:
  std::map<std::string, std::string> members_;  // std::string orders its bytes as unsigned
};

}  // namespace qm::services::mcp
