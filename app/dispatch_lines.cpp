#include "dispatch_lines.h"

#include <cstdint>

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

ReplyParts reply_parts(const std::string& id_json, const Reply& r) {
  ReplyParts p;
  p.head.append("{\"id\":").append(id_json);
  switch (r.kind) {
    case ReplyKind::Value:
      p.head.append(",\"ok\":true,\"value\":");
      p.body = r.body;
      break;
    case ReplyKind::Bytes:
      p.head.append(",\"ok\":true,\"value_base64\":\"").append(base64_encode(r.body)).append("\"");
      break;
    case ReplyKind::Error:
      p.head.append(",\"ok\":false,\"error\":");
      p.body = r.body;
      break;
    case ReplyKind::Text:
      p.head.append(",\"ok\":false,\"error\":");
      json::append_escaped(p.head, r.body);
      break;
  }
  p.tail = "}";
  return p;
}

std::string reply_line(const std::string& id_json, const Reply& r) {
  const ReplyParts p = reply_parts(id_json, r);
  std::string out;
  out.reserve(p.head.size() + p.body.size() + p.tail.size());
  out.append(p.head).append(p.body).append(p.tail);
  return out;
}

ParsedLine parse_line(std::string_view line) {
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
