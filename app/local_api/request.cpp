/*
 * Frames, parses and builds the lines of the socket protocol. A connection passes its bytes to
 * LineReader::feed until that returns true, then calls take once for the checked line. The parser
 * brings the object and array forms into one array of six values, so a single routine checks the
 * types and copies the fields out. Replies and refusals are built with the same JSON writer.
 */
#include "local_api/request.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "base/utf8.h"
#include "json/json.h"

namespace qm::local_api {

namespace {

// The order is the array form's layout and also the index order read_fields relies on, so the two
// must change together.
constexpr std::array<const char*, 6> kFields = {"v", "client", "nonce", "tool", "args", "proof"};

// Only whole numbers in range: 1.0 and "1" are not versions, nor is anything past 32 bits.
std::optional<uint32_t> read_version(const json::Value& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    // 4294967295 is accepted and 4294967296 falls through to none; which versions are supported is
    // not decided here.
    if (n <= UINT32_MAX) return static_cast<uint32_t>(n);
  } else if (v.is_number_integer() && v.get<int64_t>() == 0) {
    return 0;  // -0
  }
  return std::nullopt;
}

std::optional<Request> read_fields(const std::array<const json::Value*, 6>& f) {
  Request r;
  auto v = read_version(*f[0]);
  if (!v) return std::nullopt;
  r.v = *v;
  // Shifted by one because the version is not a text: f[3], the tool, goes to texts[2].
  std::string* texts[] = {&r.client, &r.nonce, &r.tool, &r.args, &r.proof};
  for (size_t i = 1; i < f.size(); ++i) {
    if (!f[i]->is_string()) return std::nullopt;
    *texts[i - 1] = f[i]->get<std::string>();
  }
  return r;
}

// Trailing white space of any kind goes; leading white space is only what JSON itself allows.
std::string_view without_trailing_white_space(std::string_view s) {
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t at = end;
    UChar32 c = 0;
    // Steps back over one whole code point, with a negative c for malformed bytes. For "{}"
    // followed by U+00A0 and a newline, end goes 5, 4, 2.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return s.substr(0, static_cast<size_t>(end));
}

}  // namespace

std::optional<Request> parse_local_api_request(std::string_view line) {
  line = without_trailing_white_space(line);
  auto parsed = json::parse_strict(line);
  if (!parsed.ok()) return std::nullopt;
  const json::Value& doc = parsed.value();
  // These point into parsed, which has to stay alive until read_fields has copied the values.
  std::array<const json::Value*, 6> fields{};
  if (doc.is_array()) {
    if (doc.size() != fields.size()) return std::nullopt;
    for (size_t i = 0; i < fields.size(); ++i) fields[i] = &doc[i];
  } else if (doc.is_object()) {
    // Keys may come in any order, and ones beyond the six are not looked at; the array form must
    // have exactly six elements.
    for (size_t i = 0; i < fields.size(); ++i) {
      auto it = doc.find(kFields[i]);
      if (it == doc.end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else {
    return std::nullopt;
  }
  return read_fields(fields);
}

bool nonce_well_formed(std::string_view nonce) {
  if (nonce.size() != 32) return false;
  for (char c : nonce) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool LineReader::feed(std::string_view chunk) {
  if (done_) return true;
  // Cutting to room() keeps read_ at or below max_line_ + 1, so the unsigned subtraction in room()
  // cannot wrap.
  chunk = chunk.substr(0, room());
  read_ += chunk.size();
  const size_t newline = chunk.find('\n');
  if (newline != std::string_view::npos) {
    line_.append(chunk.substr(0, newline + 1));
    done_ = true;
  } else {
    line_.append(chunk);
    done_ = room() == 0;
  }
  return done_;
}

std::optional<std::string> LineReader::take() {
  done_ = true;
  // The newline counts towards the length: with a limit of 10, nine bytes and a newline pass, ten
  // and a newline do not. A line ended by the end of the stream needs no newline.
  if (line_.empty() || line_.size() > max_line_ || !utf8_valid(line_)) return std::nullopt;
  return std::move(line_);
}

std::string reply_line(const Reply& r) {
  json::Writer w;
  w.begin_object()
      .field("v", 1)
      .field("ok", r.ok)
      .field("body", r.body)
      .field("proof", r.proof)
      .end_object();
  // The body is embedded as a JSON string, so its own newlines are escaped and the one added here
  // is the only raw one.
  std::string line = w.take();
  line.push_back('\n');
  return line;
}

std::string local_api_error_body(std::string_view code, std::string_view message) {
  json::Writer w;
  w.begin_object().field("code", code).field("message", message).end_object();
  return w.take();
}

Reply unsigned_refusal(std::string_view code, std::string_view message) {
  return Reply{false, local_api_error_body(code, message), ""};
}

}  // namespace qm::local_api
