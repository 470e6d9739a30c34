#pragma once
// The strict reading of the records a conversion keeps as JSON in text columns (the scope, a
// section's sources and findings). A record is an object whose keys are matched exactly: a key
// the record does not know is skipped with its value, a key given twice was already refused by
// the strict parser, and a required key that never came fails with "missing field `{key}`",
// checked in the record's field order once the object has been read. The same record given as
// an array holds its values in field order. Numbers must fit the field's type.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/core_error.h"
#include "json/decode.h"
#include "json/json.h"

namespace qm::services::record_json {

using json::decode::Decoded;

// One member of a record: its key, whether it must be given, and how its value is read into
// the record being filled (a member not given keeps the value it had: its default).
struct Member {
  std::string_view key;
  bool required = true;
  std::function<Decoded<void>(const json::Value&)> read;
};

// Reads `v` (an object, or an array in member order) through `members`; `record` names the
// record in a mismatch ("invalid type: ..., expected struct {record}").
Decoded<void> read_record(const json::Value& v, std::string_view record,
                          std::span<const Member> members);

Decoded<void> read_value(const json::Value& v, std::string& out);
Decoded<void> read_value(const json::Value& v, bool& out);

template <class Int>
requires(std::is_integral_v<Int> &&
         !std::is_same_v<Int, bool>) Decoded<void> read_value(const json::Value& v, Int& out) {
  QM_TRY_ASSIGN(out, json::decode::integer<Int>(v));
  return {};
}

// null reads as none.
template <class T>
Decoded<void> read_value(const json::Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  QM_TRY(read_value(v, value));
  out = std::move(value);
  return {};
}

template <class T>
Decoded<void> read_value(const json::Value& v, std::vector<T>& out) {
  if (!v.is_array()) return make_err(json::decode::invalid_type(v, "a sequence"));
  std::vector<T> list;
  list.reserve(v.size());
  for (const json::Value& item : v) {
    T value{};
    QM_TRY(read_value(item, value));
    list.push_back(std::move(value));
  }
  out = std::move(list);
  return {};
}

// A member read with read_value into `out`.
template <class T>
Member field(std::string_view key, T& out, bool required = true) {
  return Member{key, required,
                [&out](const json::Value& v) -> Decoded<void> { return read_value(v, out); }};
}
template <class T>
Member optional_field(std::string_view key, T& out) {
  return field(key, out, false);
}

// A whole column text read as a list of records: one JSON array and nothing after it but white
// space. Fails with the Json error; nothing partial is given back.
template <class T>
CoreResult<std::vector<T>> parse_list(std::string_view text) {
  QM_TRY_ASSIGN(json::Value v, json::parse_strict(text));
  std::vector<T> out;
  auto r = read_value(v, out);
  if (!r.ok()) return fail(CoreError::json(std::move(r).error()));
  return out;
}

// One record from a column text.
template <class T>
CoreResult<T> parse_one(std::string_view text) {
  QM_TRY_ASSIGN(json::Value v, json::parse_strict(text));
  T out{};
  auto r = read_value(v, out);
  if (!r.ok()) return fail(CoreError::json(std::move(r).error()));
  return out;
}

}  // namespace qm::services::record_json
