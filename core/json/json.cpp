#include "json/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/check.h"
#include "base/utf8.h"

namespace qm::json {

namespace {

// nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 5: what went
// wrong"; the program's form is the reader's own text followed by " at line 1 column 5".
std::string reader_message(std::string_view what) {
  if (auto tag = what.find("] "); tag != std::string_view::npos && what.substr(0, 1) == "[") {
    what.remove_prefix(tag + 2);
  }
  constexpr std::string_view kAt = "parse error at line ";
  constexpr std::string_view kColumn = ", column ";
  constexpr std::string_view kBare = "parse error: ";
  if (what.substr(0, kBare.size()) == kBare) return std::string(what.substr(kBare.size()));
  if (what.substr(0, kAt.size()) != kAt) return std::string(what);
  std::string_view rest = what.substr(kAt.size());
  // The parser's text quotes the bytes it last read, which need not be UTF-8.
  size_t column = rest.find(kColumn);
  size_t colon = rest.find(": ");
  if (column == std::string_view::npos || colon == std::string_view::npos || colon < column) {
    return std::string(what);
  }
  std::string_view line_no = rest.substr(0, column);
  std::string_view column_no =
      rest.substr(column + kColumn.size(), colon - column - kColumn.size());
  std::string out(rest.substr(colon + 2));
  out.append(" at line ").append(line_no).append(" column ").append(column_no);
  return out;
}

// Builds a Value from SAX events, refusing duplicate keys on the way.
class StrictBuilder : public nlohmann::json_sax<Value> {
 public:
  Value root;
  std::string error;

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    if (!put(Value::object())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool key(string_t& k) override {
    Value* obj = stack_.back();
    if (obj->contains(k)) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    if (!put(Value::array())) return false;
    stack_.push_back(last_);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = valid_utf8(reader_message(ex.what()));
    return false;
  }

 private:
  bool deeper() {
    if (stack_.size() < static_cast<size_t>(kMaxDepth)) return true;
    error = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  bool put(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      last_ = &root;
      return true;
    }
    Value* top = stack_.back();
    if (top->is_object()) {
      auto [it, inserted] = top->emplace(key_, std::move(v));
      (void)inserted;
      last_ = &it.value();
    } else {
      top->push_back(std::move(v));
      last_ = &top->back();
    }
    return true;
  }
  std::vector<Value*> stack_;
  Value* last_ = nullptr;
  std::string key_;
};

}  // namespace

CoreResult<Value> parse_strict(std::string_view text) {
  // The underlying parser skips a leading byte order mark and stops at a NUL byte as if the
  // text ended there; neither belongs in a JSON text, so both are refused here.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fail(CoreError::json("unexpected byte order mark at line 1 column 1"));
  }
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < nul; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fail(CoreError::json("unexpected NUL byte at line " + std::to_string(line) + " column " +
                                std::to_string(column)));
  }
  StrictBuilder b;
  bool ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    std::string msg = b.error.empty() ? std::string("invalid JSON") : b.error;
    return fail(CoreError::json(msg));
  }
  return std::move(b.root);
}

namespace {
// Whether each byte goes out as it is: printable ASCII other than the quote and the reverse
// solidus.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The end of the run of plain bytes that starts at `i`: eight bytes at a time while none of the
// eight is a control, a quote, a reverse solidus or past ASCII, then byte by byte.
size_t plain_run_end(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (i + 8 <= s.size()) {
    uint64_t v;
    std::memcpy(&v, s.data() + i, sizeof v);
    const uint64_t special = (v & kHigh) | ((v - kOnes * 0x20) & ~v & kHigh) |
                             has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\'));
    if (special) break;
    i += 8;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size() && kPlain[p[i]]) ++i;
  return i;
}
}  // namespace

namespace {
// Appends the escaped text of `s` between its quotes. With `kStrict` it answers false at the
// first invalid UTF-8 sequence; otherwise each invalid part becomes U+FFFD.
template <bool kStrict>
bool escape_into(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  for (size_t i = 0; i < s.size(); ++i) {
    // Runs of bytes that need no escaping, most of every text, are copied whole.
    const size_t run = plain_run_end(s, i);
    if (run > i) {
      out.append(s.data() + i, run - i);
      if (run == s.size()) break;
      i = run;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      Utf8Step step = utf8_step(s, i);
      if constexpr (kStrict) {
        if (!step.valid) return false;
        out.append(s.data() + i, step.length);
      } else {
        out.append(step.valid ? s.substr(i, step.length) : kReplacementCharacter);
      }
      i += step.length - 1;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return true;
}
}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  escape_into<false>(out, s);
  out.push_back('"');
}

bool append_escaped_utf8(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  if (!escape_into<true>(out, s)) return false;
  out.push_back('"');
  return true;
}

namespace {
template <class Int>
void append_integer(std::string& out, Int n) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}
}  // namespace

void append_int64(std::string& out, int64_t n) {
  append_integer(out, n);
}

// Writes a double the way a shortest-round-trip float writer does: the fewest significant
// digits that read back to the same value; plain notation while the decimal point falls
// within 5 places left of the first digit and 16 places right of it ("1.0", "0.00015",
// "123.45"), else scientific with a bare exponent ("1.5e-6", "1e16").
void append_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // A whole number below 2^53 (every such number is exact): its digits fall left of the point,
  // at most 16 of them, so the plain form below is the integer and ".0".
  if (std::fabs(d) < 9007199254740992.0 && std::trunc(d) == d) {
    append_int64(out, static_cast<int64_t>(d));
    out += ".0";
    return;
  }
  // The fewest digits whose correctly rounded form reads back as `d`. No form shorter than the
  // shortest round trip can read back, so the search starts at its length and nearly always
  // ends there.
  char buf[48];
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  int prec = -1;  // one digit before the point, any others after it
  for (const char* c = buf; c < end && *c != 'e'; ++c) prec += (*c >= '0' && *c <= '9');
  for (prec = std::max(prec, 0); prec <= 16; ++prec) {
    end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, prec).ptr;
    double back = 0;
    std::from_chars(buf, end, back);
    if (back == d) break;
  }
  // buf is "[-]D.DDDe[+-]XX": split into digits and the exponent of the first digit.
  const bool negative = buf[0] == '-';
  const char* e = std::find(buf, end, 'e');
  int exp10 = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exp10);
  char digit_buf[24];
  size_t count = 0;
  for (const char* c = buf + negative; c < e; ++c) {
    if (*c != '.') digit_buf[count++] = *c;
  }
  while (count > 1 && digit_buf[count - 1] == '0') --count;
  const std::string_view digits(digit_buf, count);
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  if (negative) out.push_back('-');
  if (point > 0 && point <= 16) {
    if (length <= point) {
      out += digits;
      out.append(static_cast<size_t>(point - length), '0');
      out += ".0";
    } else {
      out.append(digits.substr(0, static_cast<size_t>(point)));
      out.push_back('.');
      out.append(digits.substr(static_cast<size_t>(point)));
    }
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    append_int64(out, exp10);
  }
}

namespace {
void dump_into(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case Value::value_t::number_float:
      append_number(out, v.get<double>());
      break;
    case Value::value_t::string:
      append_escaped(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        dump_into(out, e);
      }
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        append_escaped(out, it.key());
        out.push_back(':');
        dump_into(out, it.value());
      }
      out.push_back('}');
      break;
    }
    default:
      out += "null";
      break;
  }
}
}  // namespace

std::string dump(const Value& v) {
  std::string out;
  dump_into(out, v);
  return out;
}

void Writer::before_value() {
  if (stack_.empty()) {
    QM_CHECK(out_.empty(), "json::Writer: a second value after the whole text");
    return;
  }
  Frame& f = stack_.back();
  if (f.object) {
    QM_CHECK(f.after_key, "json::Writer: a value in an object where a key is due");
    f.after_key = false;
    return;
  }
  if (f.has_element) out_.push_back(',');
  f.has_element = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, false, false});
  return *this;
}
Writer& Writer::end_object() {
  QM_CHECK(!stack_.empty() && stack_.back().object, "json::Writer: end_object outside an object");
  QM_CHECK(!stack_.back().after_key, "json::Writer: an object ends after a key with no value");
  out_.push_back('}');
  stack_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, false, false});
  return *this;
}
Writer& Writer::end_array() {
  QM_CHECK(!stack_.empty() && !stack_.back().object, "json::Writer: end_array outside an array");
  out_.push_back(']');
  stack_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view k) {
  QM_CHECK(!stack_.empty() && stack_.back().object, "json::Writer: a key outside an object");
  QM_CHECK(!stack_.back().after_key, "json::Writer: a key where a value is due");
  Frame& f = stack_.back();
  const bool comma = f.has_element;
  f.has_element = true;
  f.after_key = true;
  constexpr size_t kShortKey = 60;
  if (k.size() <= kShortKey && plain_run_end(k, 0) == k.size()) {
    // The program's own keys: nothing to escape, and one append for the whole member head.
    char head[kShortKey + 4];
    size_t n = 0;
    if (comma) head[n++] = ',';
    head[n++] = '"';
    std::memcpy(head + n, k.data(), k.size());
    n += k.size();
    head[n++] = '"';
    head[n++] = ':';
    out_.append(head, n);
  } else {
    if (comma) out_.push_back(',');
    append_escaped(out_, k);
    out_.push_back(':');
  }
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::int64(int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}
Writer& Writer::uint64(uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}
Writer& Writer::number(double d) {
  before_value();
  append_number(out_, d);
  return *this;
}
Writer& Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
  return *this;
}
Writer& Writer::value(const Value& v) {
  before_value();
  dump_into(out_, v);
  return *this;
}
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

}  // namespace qm::json
