#pragma once
// The program's one JSON form: compact, keys in the order written, null never left out, and a
// fixed escaping (quote and reverse solidus escaped; \b \t \n \f \r; other controls as \u00xx;
// everything else as its UTF-8 bytes). Hashes of stored snapshots depend on it byte for byte.
// Bytes that are not valid UTF-8 never reach the output: each invalid sequence is written as
// U+FFFD, so that every text written is one that a JSON reader accepts.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "base/enum_codes.h"

namespace qm::json {

// The dynamic value: objects keep their keys in insertion order.
using Value = nlohmann::ordered_json;

// The deepest nesting of arrays and objects the reader accepts: far beyond any document the
// program writes, shallow enough that copying, writing and destroying a value never run out of
// stack.
inline constexpr int kMaxDepth = 512;

// Reads one JSON text. Refuses a key given twice in one object, nesting deeper than kMaxDepth
// and anything but white space after the value. A failure is CoreError::json with the reader's
// text (" at line L column C" where it has one); texts that quote the input carry U+FFFD where it
// held invalid UTF-8.
CoreResult<Value> parse_strict(std::string_view text);

// Appends `s` as a JSON string literal (quotes included) in the exact form above.
void append_escaped(std::string& out, std::string_view s);
// The same literal when `s` is valid UTF-8, found in the one pass that escapes it. At the first
// invalid sequence it answers false instead, with `out` holding part of the literal: for callers
// whose input must be UTF-8 and who report it otherwise.
bool append_escaped_utf8(std::string& out, std::string_view s);

// A number as Writer::int64 and Writer::number write it.
void append_int64(std::string& out, int64_t n);
void append_number(std::string& out, double d);

// The exact compact text of a value.
std::string dump(const Value& v);

// A streaming writer for answers and stored JSON. Commas are placed by the writer; the caller
// says what comes next. Misuse (a value where a key is due, a key outside an object, an end
// that does not match its begin) is a programming error and stops the program (QM_CHECK).
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& null();
  Writer& boolean(bool b);
  Writer& int64(int64_t n);
  Writer& uint64(uint64_t n);
  Writer& number(double d);
  Writer& string(std::string_view s);
  Writer& value(const Value& v);
  // A value that is already JSON text in the exact form (a stored snapshot, say).
  Writer& raw(std::string_view json_text);
  // A value whose exact JSON text `append(std::string& out)` appends to the text written so far,
  // for rows written straight from their columns. It must append exactly one whole value.
  template <class F>
  Writer& raw_with(F&& append) {
    before_value();
    append(out_);
    return *this;
  }

  // Shorthands for one member of an object.
  Writer& field_null(std::string_view k) { return key(k).null(); }
  Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }
  Writer& field(std::string_view k, const char* s) { return key(k).string(s); }
  Writer& field(std::string_view k, const std::string& s) { return key(k).string(s); }
  Writer& field(std::string_view k, bool b) { return key(k).boolean(b); }
  Writer& field(std::string_view k, int64_t n) { return key(k).int64(n); }
  Writer& field(std::string_view k, int n) { return key(k).int64(n); }
  Writer& field(std::string_view k, const Value& v) { return key(k).value(v); }
  // A member that is null when the optional is empty: a text, a flag, an integer, or an
  // enumeration written as its code (QM_ENUM_CODES).
  template <class T>
  Writer& field_opt(std::string_view k, const T& opt) {
    key(k);
    using V = std::decay_t<decltype(*opt)>;
    if (!opt) return null();
    if constexpr (std::is_same_v<V, std::string>) {
      return string(*opt);
    } else if constexpr (std::is_same_v<V, bool>) {
      return boolean(*opt);
    } else if constexpr (std::is_enum_v<V>) {
      return string(code_of(*opt));
    } else {
      return int64(static_cast<int64_t>(*opt));
    }
  }

  // The value `write(Writer&, const T&)` writes, or null when there is none.
  template <class T, class F>
  Writer& opt_value(const std::optional<T>& opt, F&& write) {
    if (opt) {
      write(*this, *opt);
    } else {
      null();
    }
    return *this;
  }
  // An array of every item in order, each written by `write(Writer&, const Item&)`.
  template <class Range, class F>
  Writer& array(const Range& items, F&& write) {
    begin_array();
    for (const auto& item : items) write(*this, item);
    return end_array();
  }

  // Room for `bytes` of text in all, so that a long answer is not copied as it grows.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One frame per open container: whether it already holds an element, and for objects
  // whether a key has just been written.
  struct Frame {
    bool object;
    bool has_element;
    bool after_key;
  };
  std::vector<Frame> stack_;
};

}  // namespace qm::json
