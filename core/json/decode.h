#pragma once
// Decoding JSON values into argument types. Failures are the reader's own description of the
// mismatch ("invalid type: string \"x\", expected i64"); the bridge wraps them with the key
// and the command's name.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/enum_codes.h"
#include "base/result.h"
#include "json/json.h"

namespace qm::json::decode {

// A decoder's failure is the one sentence of the mismatch and nothing else: it has no kind to
// tell apart, and its caller always wraps it (the argument readers into a BridgeError naming
// the key and the command, device settings into the reason a file was refused).
template <class T>
using Decoded = Result<T, std::string>;

// How a value is named in a mismatch: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", a sequence, a map.
std::string describe(const json::Value& v);
std::string invalid_type(const json::Value& v, std::string_view expected);

template <class Int>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<Int, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<Int, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<Int, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<Int, int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<Int, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<Int, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<Int, uint32_t>)
    return "u32";
  else
    return "u64";
}

Decoded<std::string> text(const json::Value& v);
Decoded<bool> boolean(const json::Value& v);
Decoded<double> number(const json::Value& v);
Decoded<std::vector<std::string>> text_list(const json::Value& v);

// A whole JSON number within the range of Int; a fraction or a value out of range fails.
template <class Int>
Decoded<Int> integer(const json::Value& v) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
  const char* name = integer_name<Int>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      return make_err("invalid value: integer `" + std::to_string(u) + "`, expected " + name);
    }
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (i < 0) {
        return make_err("invalid value: integer `" + std::to_string(i) + "`, expected " + name);
      }
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
        return make_err("invalid value: integer `" + std::to_string(i) + "`, expected " + name);
      }
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<Int>::max())) {
        return make_err("invalid value: integer `" + std::to_string(i) + "`, expected " + name);
      }
    }
    return static_cast<Int>(i);
  }
  return make_err(invalid_type(v, name));
}

std::string unknown_variant(std::string_view got, std::span<const std::string_view> codes);

// How an enumeration's code may be given: as a JSON string only, or also as an object whose one
// key is the code and whose value is null (the form a unit variant takes written as a map).
enum class CodeForm { String, StringOrUnitMap };

// The code's text in the given form.
Decoded<std::string_view> code_text(const json::Value& v, CodeForm form);

// An enumeration given by one of its codes (QM_ENUM_CODES).
template <class E, CodeForm form = CodeForm::String>
Decoded<E> enumeration(const json::Value& v) {
  QM_TRY_ASSIGN(std::string_view code, code_text(v, form));
  if (std::optional<E> e = value_of_code<E>(code)) return *e;
  return make_err(unknown_variant(code, EnumCodes<E>::codes));
}

// The fields of a record decoded from a JSON object. Keys the record does not ask for are
// ignored; a key given twice never gets here (the body is read with the strict reader). A
// present null counts as absent for the optional readers.
class Fields {
 public:
  // Fails unless `v` is an object; `record` names the record in the mismatch text.
  static Decoded<Fields> of(const json::Value& v, std::string_view record);

  // The value of a key, or null when it is absent.
  const json::Value* find(std::string_view key) const;

  Decoded<std::string> text(std::string_view key) const;
  Decoded<std::optional<std::string>> opt_text(std::string_view key) const;
  Decoded<bool> boolean(std::string_view key) const;
  Decoded<std::optional<bool>> opt_boolean(std::string_view key) const;
  Decoded<double> number(std::string_view key) const;
  Decoded<std::vector<std::string>> text_list(std::string_view key) const;

  template <class Int>
  Decoded<Int> integer(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return make_err(missing(key));
    return decode::integer<Int>(*v);
  }
  template <class Int>
  Decoded<std::optional<Int>> opt_integer(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<Int>{};
    auto r = decode::integer<Int>(*v);
    if (!r.ok()) return make_err(std::move(r).error());
    return std::optional<Int>(r.value());
  }
  template <class E, CodeForm form = CodeForm::String>
  Decoded<E> enumeration(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return make_err(missing(key));
    return decode::enumeration<E, form>(*v);
  }
  template <class E, CodeForm form = CodeForm::String>
  Decoded<std::optional<E>> opt_enumeration(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<E>{};
    auto r = decode::enumeration<E, form>(*v);
    if (!r.ok()) return make_err(std::move(r).error());
    return std::optional<E>(r.value());
  }
  // A nested record: `decoder` is Decoded<T>(const json::Value&).
  template <class F>
  auto record(std::string_view key, F&& decoder) const -> decltype(decoder(*find(key))) {
    const json::Value* v = find(key);
    if (!v) return make_err(missing(key));
    return decoder(*v);
  }

  static std::string missing(std::string_view key);

 private:
  explicit Fields(const json::Value& v) : obj_(&v) {}
  const json::Value* obj_;
};

}  // namespace qm::json::decode
