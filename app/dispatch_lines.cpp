#include "dispatch_lines.h"

#include <cstdint>
#include <cstring>

#include "json/json.h"

namespace qm::app {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string error_line(const std::string& id_json, const std::string& text) {
  return reply_line(id_json, Reply{ReplyKind::Text, text});
}

ParsedLine refused(std::string id_json, const std::string& why) {
  ParsedLine p;
  p.error_line = error_line(id_json, "invalid input line: " + why);
  p.id_json = std::move(id_json);
  return p;
}

// The id of a line that the strict reader refused but that is JSON after all (a key given twice,
// say); "null" when there is none. Values nested deeper than the strict reader's limit are
// dropped while reading (`depth` counts the containers around a value), so that a deep line
// cannot exhaust the stack here and the reply stays within what a reader accepts.
std::string loose_id(std::string_view line) {
  auto keep = [](int depth, json::Value::parse_event_t, json::Value&) {
    return depth < json::kMaxDepth;
  };
  json::Value loose = json::Value::parse(line.begin(), line.end(), keep,
                                         /*allow_exceptions=*/false);
  if (loose.is_object() && loose.contains("id")) return json::dump(loose["id"]);
  return "null";
}

// The line shape that callers send, read without building a value for the whole line:
// {"id": an integer or a plain string, "cmd": a plain string, "window": a plain string or null,
// "args": an object or null}, each key at most once, in any order. A plain string is printable
// ASCII without escapes, which the JSON writer writes back as it stands, so the id's text is the
// line's own. Anything else (another key, a key given twice, escapes, a bytes body, a line that
// is not JSON) makes `read` give up and the line is read whole by the strict reader, which
// gives the same invocation or says what is wrong with the line.
class QuickLine {
 public:
  explicit QuickLine(std::string_view text) : s_(text) {}

  bool read(ParsedLine& out) {
    if (!eat('{')) return false;
    std::string_view id = "null", cmd, args;
    std::optional<std::string_view> window;
    bool has_id = false, has_cmd = false, has_window = false, has_args = false;
    do {
      std::string_view key;
      if (!plain_string(key) || !eat(':')) return false;
      skip_space();
      if (key == "id") {
        if (has_id) return false;
        has_id = true;
        const size_t from = at_;
        std::string_view unused;
        if (!(at('"') ? plain_string(unused) : integer())) return false;
        id = s_.substr(from, at_ - from);
      } else if (key == "cmd") {
        if (has_cmd || !plain_string(cmd)) return false;
        has_cmd = true;
      } else if (key == "window") {
        if (has_window) return false;
        has_window = true;
        std::string_view given;
        if (plain_string(given)) {
          window = given;
        } else if (!null()) {
          return false;
        }
      } else if (key == "args") {
        if (has_args || !(null() || object(args))) return false;
        has_args = true;
      } else {
        return false;
      }
    } while (eat(','));
    if (!eat('}') || !has_cmd) return false;
    skip_space();
    if (at_ != s_.size()) return false;

    Invocation inv;
    if (!args.empty() && !empty_object(args)) {
      auto parsed = json::parse_strict(args);
      if (!parsed.ok()) return false;
      inv.args = std::move(parsed).value();
    } else {
      inv.args = json::Value::object();
    }
    inv.name = cmd;
    if (window) inv.window = *window;
    out.id_json = id;
    out.invocation = std::move(inv);
    return true;
  }

 private:
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (at_ < s_.size() && space(s_[at_])) ++at_;
  }
  bool at(char c) const { return at_ < s_.size() && s_[at_] == c; }
  bool eat(char c) {
    skip_space();
    if (!at(c)) return false;
    ++at_;
    return true;
  }
  bool null() {
    if (s_.substr(at_, 4) != "null") return false;
    at_ += 4;
    return true;
  }
  bool plain_string(std::string_view& out) {
    skip_space();
    if (!at('"')) return false;
    const size_t from = ++at_;
    for (; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      if (c == '"') {
        out = s_.substr(from, at_ - from);
        ++at_;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    return false;
  }
  // An integer as the JSON writer writes it back: no sign on zero, no leading zero, and few
  // enough digits to be read as one exactly.
  bool integer() {
    const size_t from = at_;
    if (at('-')) ++at_;
    const size_t digits = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    const size_t n = at_ - digits;
    if (n == 0 || n > 18 || (s_[digits] == '0' && (n > 1 || digits > from))) return false;
    return !(at('.') || at('e') || at('E'));
  }
  // The text of an object value, found by its brackets outside strings; the strict reader
  // checks it. One nested almost as deep as the reader allows goes the long way, where the
  // depth is counted from the line's own object.
  bool object(std::string_view& out) {
    if (!at('{')) return false;
    const size_t from = at_;
    int depth = 0;
    for (; at_ < s_.size(); ++at_) {
      const char c = s_[at_];
      if (c == '"') {
        if (!skip_string()) return false;
      } else if (c == '{' || c == '[') {
        if (++depth >= json::kMaxDepth - 1) return false;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++at_;
          out = s_.substr(from, at_ - from);
          return true;
        }
      }
    }
    return false;
  }
  // From the opening quote of a string to its closing one. A long text is most of a long line,
  // so its quotes are looked for a run at a time; one is the end unless an odd number of
  // reverse solidi comes before it.
  bool skip_string() {
    const size_t first = ++at_;
    for (;;) {
      const void* quote = std::memchr(s_.data() + at_, '"', s_.size() - at_);
      if (!quote) return false;
      at_ = static_cast<size_t>(static_cast<const char*>(quote) - s_.data());
      size_t escapes = 0;
      while (at_ - escapes > first && s_[at_ - escapes - 1] == '\\') ++escapes;
      if (escapes % 2 == 0) return true;
      ++at_;
    }
  }
  // The brackets found the end without matching its kind: `{]` is no object.
  static bool empty_object(std::string_view text) {
    if (text.back() != '}') return false;
    for (char c : text.substr(1, text.size() - 2)) {
      if (!space(c)) return false;
    }
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
  }
  if (size_t rest = in.size() - i) {
    uint32_t n = uint8_t(in[i]) << 16;
    if (rest == 2) n |= uint8_t(in[i + 1]) << 8;
    out += kB64[n >> 18];
    out += kB64[(n >> 12) & 63];
    out += rest == 2 ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int pad = 0;
    if (last && in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      int v = 0;
      if (k < 4 - pad) {
        v = val(in[i + k]);
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<uint32_t>(v);
    }
    out += char(n >> 16);
    if (pad < 2) out += char((n >> 8) & 0xFF);
    if (pad < 1) out += char(n & 0xFF);
  }
  return out;
}

ReplyPieces reply_pieces(std::string_view id_json, const Reply& r, std::string& scratch) {
  static constexpr std::string_view kValue = ",\"ok\":true,\"value\":";
  static constexpr std::string_view kError = ",\"ok\":false,\"error\":";
  ReplyPieces p{"{\"id\":", id_json, {}, {}, "}"};
  switch (r.kind) {
    case ReplyKind::Value:
      p[2] = kValue;
      p[3] = r.body;
      break;
    case ReplyKind::Bytes:
      p[2] = ",\"ok\":true,\"value_base64\":\"";
      scratch = base64_encode(r.body);
      p[3] = scratch;
      p[4] = "\"}";
      break;
    case ReplyKind::Error:
      p[2] = kError;
      p[3] = r.body;
      break;
    case ReplyKind::Text:
      p[2] = kError;
      scratch.clear();
      json::append_escaped(scratch, r.body);
      p[3] = scratch;
      break;
  }
  return p;
}

std::string reply_line(std::string_view id_json, const Reply& r) {
  std::string scratch;
  const ReplyPieces pieces = reply_pieces(id_json, r, scratch);
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

ParsedLine parse_line(std::string_view line) {
  if (ParsedLine quick; QuickLine(line).read(quick)) return quick;
  return parse_line_whole(line);
}

ParsedLine parse_line_whole(std::string_view line) {
  auto parsed = json::parse_strict(line);
  if (!parsed.ok()) return refused(loose_id(line), parsed.error().text);
  json::Value& msg = parsed.value();
  if (!msg.is_object()) return refused("null", "expected a JSON object");
  ParsedLine p;
  if (auto id = msg.find("id"); id != msg.end()) p.id_json = json::dump(*id);
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return refused(p.id_json, "\"cmd\" must be a string");
  Invocation inv;
  inv.name = cmd->get<std::string>();
  if (auto w = msg.find("window"); w != msg.end() && !w->is_null()) {
    if (!w->is_string()) return refused(p.id_json, "\"window\" must be a string");
    inv.window = w->get<std::string>();
  }
  if (auto raw = msg.find("body_base64"); raw != msg.end()) {
    auto bytes = raw->is_string() ? base64_decode(raw->get<std::string>()) : std::nullopt;
    if (!bytes) return refused(p.id_json, "\"body_base64\" must be base64 text");
    inv.raw = true;
    inv.body = std::move(*bytes);
  } else if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    // Read once here, in the strict reader's form; the command takes the value as it is.
    inv.args = std::move(*args);
  } else {
    inv.args = json::Value::object();
  }
  p.invocation = std::move(inv);
  return p;
}

}  // namespace qm::app
