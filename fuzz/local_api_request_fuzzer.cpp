// The local socket's framing and request reading: whatever bytes arrive, in whatever chunks,
// the line handed on is at most the longest line, ends at its first newline, and is valid
// UTF-8; a request read from it reads the same again from its own object and array forms; the
// reply lines made from its texts, refusals included, are one valid JSON text each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "json/json.h"
#include "local_api/request.h"

namespace {

std::string object_form(const qm::local_api::Request& r) {
  qm::json::Writer w;
  w.begin_object()
      .field("proof", r.proof)
      .field("args", r.args)
      .field("tool", r.tool)
      .field("nonce", r.nonce)
      .field("client", r.client)
      .key("v")
      .uint64(r.v)
      .end_object();
  return w.take();
}

std::string array_form(const qm::local_api::Request& r) {
  qm::json::Writer w;
  w.begin_array().uint64(r.v).string(r.client).string(r.nonce).string(r.tool).string(r.args);
  w.string(r.proof).end_array();
  return w.take();
}

bool same(const qm::local_api::Request& a, const qm::local_api::Request& b) {
  return a.v == b.v && a.client == b.client && a.nonce == b.nonce && a.tool == b.tool &&
         a.args == b.args && a.proof == b.proof;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm;
  using namespace qm::local_api;
  if (size == 0) return 0;
  // The first byte sets the chunk size and the longest line, so that short inputs reach the
  // limits too.
  const size_t chunk = 1 + (data[0] & 15);
  const size_t max_line = 16 + (data[0] >> 4) * 256;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  LineReader reader(max_line);
  size_t fed = 0;
  while (fed < bytes.size() && !reader.feed(bytes.substr(fed, chunk))) fed += chunk;
  auto line = reader.take();
  if (line) {
    fuzz::require(line->size() <= max_line && bytes.substr(0, line->size()) == *line,
                  "the line is not the start of what was read", *line);
    const size_t newline = line->find('\n');
    fuzz::require(newline == std::string::npos || newline + 1 == line->size(),
                  "the line runs past its first newline", *line);
    fuzz::require_utf8(*line, "the line handed on is not UTF-8");
    // A keychain refusal carries the keychain's own text, whatever it holds: still one line of
    // one JSON text.
    std::string refused = reply_line(
        unsigned_refusal("key_store", "this client's token could not be read: " + *line));
    fuzz::require(refused.find('\n') + 1 == refused.size(), "a refusal spans lines", refused);
    refused.pop_back();
    fuzz::require_json(refused, "a refusal line is not one JSON text");
  }

  const std::string_view text = line ? std::string_view(*line) : bytes;
  auto request = parse_local_api_request(text);
  if (request) {
    for (const std::string& form : {object_form(*request), array_form(*request)}) {
      auto again = parse_local_api_request(form);
      fuzz::require(again && same(*again, *request), "a request does not read back", form);
    }
    fuzz::require(
        nonce_well_formed(request->nonce) ==
            (request->nonce.size() == 32 &&
             request->nonce.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos),
        "the nonce rule", request->nonce);
    const std::string body = local_api_error_body(request->tool, request->args);
    fuzz::require_json(body, "an error body is not JSON");
    std::string reply = reply_line(Reply{false, body, request->proof});
    fuzz::require(!reply.empty() && reply.back() == '\n', "a reply line has no newline", reply);
    reply.pop_back();
    fuzz::require_json(reply, "a reply line is not one JSON text");
  }
  return 0;
}
