#pragma once
// A record's one mapping of columns to fields and JSON keys, and the three things done with it:
// reading a row into the record, writing the record as JSON, and writing a row as that same JSON
// straight from its columns, for lists of many rows that need no records.
//
// A mapping is a type with `template <class V> static void each(V&& v)` that calls
// `v(column, "key", &Record::member)` for every field in the order of the record's JSON object.
// The column counts from the row's first column; an Actor takes two columns (kind, identity); a
// member that is a record with a mapping of its own (found by `fields_of(Record*)`) takes that
// record's columns from its column on; kLookedUp marks a member that is not a column but looked
// up by the caller once the row is read.
//
// The member's type decides the conversion: text, optional text, integer, optional integer,
// flag, float (an integer or a real), an enumeration with text codes, an Actor written as
// `origin`. The direct JSON and the record's JSON are the same bytes by construction; where a
// column holds what the record's read refuses (another storage class, text that is not UTF-8, an
// unknown code), the direct writer answers false so that the caller lets the record's read say
// why.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/tx.h"

namespace qm::store {

inline constexpr int kLookedUp = -1;

// The column `i` as JSON, checked as its typed read checks it; false where that read fails.
bool text_json(std::string& out, const Statement& st, int i);
bool opt_text_json(std::string& out, const Statement& st, int i);
bool i64_json(std::string& out, const Statement& st, int i);
bool opt_i64_json(std::string& out, const Statement& st, int i);
bool boolean_json(std::string& out, const Statement& st, int i);
bool f64_json(std::string& out, const Statement& st, int i);
// A text that must be one of `codes` exactly.
bool code_json(std::string& out, const Statement& st, int i, const std::string_view* codes,
               size_t count);
// The origin of columns `i` (kind) and `i + 1` (identity).
bool actor_json(std::string& out, const Statement& st, int i);

namespace detail {

template <class T>
struct OptionalOf {
  using type = void;
};
template <class T>
struct OptionalOf<std::optional<T>> {
  using type = T;
};

template <class R>
concept Mapped = requires(R* r) {
  fields_of(r);
};

template <class R>
using FieldsOf = decltype(fields_of(static_cast<R*>(nullptr)));

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using type = T;
};

// The columns a field of type T takes.
template <class T>
constexpr int width_of();

template <class Fields>
constexpr int columns_of() {
  int n = 0;
  Fields::each([&](int column, std::string_view, auto member) {
    using T = typename MemberOf<decltype(member)>::type;
    if (column >= 0 && column + width_of<T>() > n) n = column + width_of<T>();
  });
  return n;
}

template <class T>
constexpr int width_of() {
  if constexpr (std::is_same_v<T, Actor>) {
    return 2;
  } else if constexpr (Mapped<T>) {
    return columns_of<FieldsOf<T>>();
  } else {
    return 1;
  }
}

// `{"key":` before the first value of the object, `,"key":` before every other.
template <class Fields>
const std::vector<std::string>& member_heads() {
  static const std::vector<std::string> heads = [] {
    std::vector<std::string> out;
    Fields::each([&](int, std::string_view key, auto) {
      std::string head;
      head.push_back(out.empty() ? '{' : ',');
      json::append_escaped(head, key);
      head.push_back(':');
      out.push_back(std::move(head));
    });
    return out;
  }();
  return heads;
}

}  // namespace detail

template <class R>
CoreResult<R> read_record(const Statement& st, int first = 0);

// Column `i` read as a field of type T.
template <class T>
CoreResult<T> read_field(const Statement& st, int i) {
  if constexpr (std::is_same_v<T, std::string>) {
    return st.text(i);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return st.opt_text(i);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return st.i64(i);
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    return st.opt_i64(i);
  } else if constexpr (std::is_same_v<T, bool>) {
    return st.boolean(i);
  } else if constexpr (std::is_same_v<T, double>) {
    return st.f64(i);
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum<T>(st, i);
  } else if constexpr (std::is_same_v<T, Actor>) {
    return read_actor(st, i);
  } else {
    static_assert(detail::Mapped<T>, "a field type without a conversion");
    return read_record<T>(st, i);
  }
}

// The record of the row's columns from `first` on; the first failing column's error. Looked-up
// members are left empty.
template <class R>
CoreResult<R> read_record(const Statement& st, int first) {
  R record;
  std::optional<CoreError> error;
  detail::FieldsOf<R>::each([&](int column, std::string_view, auto member) {
    if (error || column < 0) return;
    using T = typename detail::MemberOf<decltype(member)>::type;
    auto v = read_field<T>(st, first + column);
    if (v.ok()) {
      record.*member = std::move(v).value();
    } else {
      error = std::move(v).error();
    }
  });
  if (error) return fail(std::move(*error));
  return record;
}

template <class R>
void write_record(json::Writer& w, const R& record);

template <class T>
void write_field(json::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    w.int64(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.number(v);
  } else if constexpr (std::is_enum_v<T>) {
    w.string(code_of(v));
  } else if constexpr (std::is_same_v<T, Actor>) {
    write_origin(w, v);
  } else if constexpr (!std::is_void_v<typename detail::OptionalOf<T>::type>) {
    w.opt_value(v, [](json::Writer& inner, const auto& x) { write_field(inner, x); });
  } else {
    write_record(w, v);
  }
}

// The record as one JSON object, every key present, absent values as null.
template <class R>
void write_record(json::Writer& w, const R& record) {
  w.begin_object();
  detail::FieldsOf<R>::each([&](int, std::string_view key, auto member) {
    w.key(key);
    write_field(w, record.*member);
  });
  w.end_object();
}

template <class R, class LookUp>
bool row_json(std::string& out, const Statement& st, int first, LookUp&& look_up);

// Column `i` written as a field of type T is, without the field; false where reading it fails.
template <class T>
bool field_json(std::string& out, const Statement& st, int i) {
  if constexpr (std::is_same_v<T, std::string>) {
    return text_json(out, st, i);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return opt_text_json(out, st, i);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return i64_json(out, st, i);
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    return opt_i64_json(out, st, i);
  } else if constexpr (std::is_same_v<T, bool>) {
    return boolean_json(out, st, i);
  } else if constexpr (std::is_same_v<T, double>) {
    return f64_json(out, st, i);
  } else if constexpr (std::is_enum_v<T>) {
    constexpr auto& codes = EnumCodes<T>::codes;
    return code_json(out, st, i, codes, std::size(codes));
  } else if constexpr (std::is_same_v<T, Actor>) {
    return actor_json(out, st, i);
  } else {
    static_assert(detail::Mapped<T>, "a field type without a conversion");
    return row_json<T>(out, st, i, [](std::string&, auto) { return false; });
  }
}

// Appends the JSON write_record writes for the record read_record would read from the row's
// columns from `first` on, straight from the columns. A looked-up member is written by
// `look_up(out, member)`, which answers false to give up. False, with `out` partly written,
// where reading the record would fail.
template <class R, class LookUp>
bool row_json(std::string& out, const Statement& st, int first, LookUp&& look_up) {
  using Fields = detail::FieldsOf<R>;
  static constexpr int kColumns = detail::columns_of<Fields>();
  if (st.column_count() < first + kColumns) return false;
  const std::vector<std::string>& heads = detail::member_heads<Fields>();
  size_t k = 0;
  bool ok = true;
  Fields::each([&](int column, std::string_view, auto member) {
    if (!ok) return;
    using T = typename detail::MemberOf<decltype(member)>::type;
    out.append(heads[k++]);
    ok = column < 0 ? look_up(out, member) : field_json<T>(out, st, first + column);
  });
  if (ok) out.push_back('}');
  return ok;
}

}  // namespace qm::store
