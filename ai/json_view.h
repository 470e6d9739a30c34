#pragma once
// Reading the JSON of stream events: each event is parsed with simdjson into a view that lives
// until the next parse, so a reply of thousands of small events costs little more than its
// bytes. Texts are copied out; absent members and members of another type read as none.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::ai::sj {

using Element = simdjson::dom::element;

inline std::optional<Element> member(Element e, std::string_view key) {
  simdjson::dom::object obj;
  if (e.get(obj)) return std::nullopt;
  Element out;
  if (obj[key].get(out)) return std::nullopt;
  return out;
}

inline std::optional<std::string> as_text(Element e) {
  std::string_view s;
  if (e.get(s)) return std::nullopt;
  return std::string(s);
}

inline std::optional<std::string> text(Element e, std::string_view key) {
  auto m = member(e, key);
  return m ? as_text(*m) : std::nullopt;
}

// An integer in the signed 64-bit range.
inline std::optional<int64_t> i64(Element e, std::string_view key) {
  auto m = member(e, key);
  if (!m) return std::nullopt;
  int64_t v = 0;
  if (m->is_int64() && !m->get(v)) return v;
  return std::nullopt;
}

inline bool is_null(const std::optional<Element>& e) {
  return !e || e->is_null();
}

}  // namespace qm::ai::sj
