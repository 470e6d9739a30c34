/*
 * Checks the type of a JSON value before reading it, and answers a mismatch with a sentence built
 * by describe and invalid_type. The free functions decode one value; the methods of Fields look up
 * a key first, then hand the value to the free function of the same kind. Required fields fail
 * when the key is absent, while optional ones succeed with an empty optional.
 */
#include "json/decode.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qm::json::decode {

namespace {

std::string float_text(double d) {
  char buf[64];
  // The shortest form that reads back the same value.
  for (int prec = 1; prec <= 17; ++prec) {
    // Tries one significant digit, then more, until the text reads back equal: 1.25 goes through
    // "1" and "1.2" to "1.25". Seventeen digits are enough for a finite double. NaN equals
    // nothing, so it runs the loop to its end and keeps its text.
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  // Marks a whole number as floating point: 2.0 prints as "2" and becomes "2.0", while 100.0
  // prints as "1e+02" and needs no mark.
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    // Read as uint64_t, since values above the int64_t maximum would not fit the signed branch.
    case json::Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::Value::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case json::Value::value_t::string: {
      std::string out = "string ";
      json::append_escaped(out, v.get_ref<const std::string&>());
      return out;
    }
    case json::Value::value_t::array:
      return "a sequence";
    case json::Value::value_t::object:
      return "a map";
    default:
      return "a value";
  }
}

std::string invalid_type(const json::Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Decoded<std::string> text(const json::Value& v) {
  if (!v.is_string()) return make_err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Decoded<bool> boolean(const json::Value& v) {
  if (!v.is_boolean()) return make_err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Integers are accepted as well, so 3 decodes to 3.0; a very large integer may be rounded to the
// nearest double.
Decoded<double> number(const json::Value& v) {
  if (!v.is_number()) return make_err(invalid_type(v, "f64"));
  return v.get<double>();
}

Decoded<std::vector<std::string>> text_list(const json::Value& v) {
  if (!v.is_array()) return make_err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // One wrong item fails the whole list, and the message describes that item without its
    // position.
    if (!item.is_string()) return make_err(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// One code reads "expected `a`", several read "expected one of `a`, `b`", in the order of the
// list.
std::string unknown_variant(std::string_view got, std::span<const std::string_view> codes) {
  std::string out = "unknown variant `" + std::string(got) + "`, expected ";
  if (codes.size() == 1) {
    out += "`" + std::string(codes[0]) + "`";
    return out;
  }
  out += "one of ";
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(codes[i]) + "`";
  }
  return out;
}

// The view points into the string or key held by `v`, so it must not outlive `v` or a change to
// it. With StringOrUnitMap, both "done" and {"done": null} give done; an object with a second key
// or a non-null value is a mismatch.
Decoded<std::string_view> code_text(const json::Value& v, CodeForm form) {
  if (v.is_string()) return std::string_view(v.get_ref<const std::string&>());
  if (form == CodeForm::StringOrUnitMap && v.is_object() && v.size() == 1 &&
      v.begin().value().is_null()) {
    return std::string_view(v.begin().key());
  }
  return make_err(invalid_type(v, "a string"));
}

Decoded<Fields> Fields::of(const json::Value& v, std::string_view record) {
  if (!v.is_object()) return make_err(invalid_type(v, "struct " + std::string(record)));
  // Fields keeps a pointer to `v`, not a copy, so the JSON value must outlive it.
  return Fields(v);
}

// The pointer leads into the decoded object and is owned by it. A key whose value is null is still
// found, which is why the optional readers test for null themselves.
const json::Value* Fields::find(std::string_view key) const {
  auto it = obj_->find(std::string(key));
  if (it == obj_->end()) return nullptr;
  return &*it;
}

std::string Fields::missing(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

Decoded<std::string> Fields::text(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return make_err(missing(key));
  // The qualifier is needed: inside the class a bare `text` names this method, which takes a key.
  // A present null reaches the reader and fails as "invalid type: null, expected a string".
  return decode::text(*v);
}

Decoded<std::optional<std::string>> Fields::opt_text(std::string_view key) const {
  const json::Value* v = find(key);
  // Only absence and null give the empty optional; a value of another type, such as 5, still
  // fails.
  if (!v || v->is_null()) return std::optional<std::string>{};
  QM_TRY_ASSIGN(std::string s, decode::text(*v));
  return std::optional<std::string>(std::move(s));
}

Decoded<bool> Fields::boolean(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return make_err(missing(key));
  return decode::boolean(*v);
}

Decoded<std::optional<bool>> Fields::opt_boolean(std::string_view key) const {
  const json::Value* v = find(key);
  // An explicit false stays distinct from an absent key: it gives an optional holding false.
  if (!v || v->is_null()) return std::optional<bool>{};
  QM_TRY_ASSIGN(bool b, decode::boolean(*v));
  return std::optional<bool>(b);
}

Decoded<double> Fields::number(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return make_err(missing(key));
  return decode::number(*v);
}

Decoded<std::vector<std::string>> Fields::text_list(std::string_view key) const {
  const json::Value* v = find(key);
  if (!v) return make_err(missing(key));
  // An empty array succeeds with an empty list, whereas an absent key is an error.
  return decode::text_list(*v);
}

}  // namespace qm::json::decode
