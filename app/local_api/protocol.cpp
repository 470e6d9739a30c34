/*
 * Answers one request line from the companion program. Form, version and nonce are checked first,
 * then that the client is live, and then the signature against its stored token; refusals up to
 * that point carry no signature. Only a request with a valid proof uses up its nonce, and only
 * then are its arguments parsed and the tool called, with every answer signed.
 */
#include "local_api/protocol.h"

#include "local_api/mcp_service.h"
#include "local_api/signing.h"
#include "store/connection.h"

namespace qm::local_api {

namespace {

constexpr const char* kNotRegistered =
    "this client is not registered with Quillmere, or it was removed";

// Wipes the token whatever way the handling leaves.
struct TokenGuard {
  // Only this string is wiped, so the token should not be copied out of it.
  std::string token;
  ~TokenGuard() { keystore::wipe(token); }
};

// A failed query counts as not live. The read lock ends with this function, before the key store
// or a tool is used.
bool client_is_live(store::Store& store, const std::string& client) {
  store::ReadLock lock(store);
  auto live = store::query_exists(
      lock.conn(), "SELECT EXISTS (SELECT 1 FROM ai_clients WHERE id = ?1 AND revoked_at IS NULL)",
      {client});
  return live.ok() && live.value();
}

}  // namespace

// The body is moved in first, so the proof covers exactly what is sent, together with the nonce
// and the outcome. A null token leaves the proof empty.
Reply sign_local_api_reply(const std::string* token, std::string_view nonce, bool ok,
                           std::string body) {
  Reply r{ok, std::move(body), ""};
  if (token) r.proof = sign(*token, reply_signed_text(nonce, ok, r.body));
  return r;
}

Reply handle_local_api_request(LocalApiState& state, std::string_view line) {
  auto parsed = parse_local_api_request(line);
  if (!parsed) return unsigned_refusal("bad_request", "not a request");
  const Request& req = *parsed;
  if (req.v != 1) return unsigned_refusal("bad_request", "another version of qm-mcp asked");
  if (!nonce_well_formed(req.nonce)) {
    return unsigned_refusal("bad_request", "a request needs a fresh nonce");
  }
  // Asked anew for each request, so a revoked client is refused from its next one.
  if (!client_is_live(*state.store, req.client)) {
    return unsigned_refusal("not_registered", kNotRegistered);
  }
  TokenGuard token;
  {
    auto stored = state.key_store->get(token_account(req.client));
    // A keychain that cannot be read is not a token that is missing: registering again would
    // not help, unlocking it does.
    if (!stored.ok()) {
      return unsigned_refusal("key_store",
                              "this client's token could not be read: " + stored.error());
    }
    if (!stored.value()) {
      return unsigned_refusal("not_registered",
                              "this client's token is not on this computer: register it again");
    }
    token.token = std::move(*stored.value());
  }
  // The arguments are signed as raw text: a proof made over {"a":1} does not fit {"a": 1}.
  const std::string expected =
      sign(token.token, request_signed_text(req.client, req.nonce, req.tool, req.args));
  if (!proofs_equal(req.proof, expected)) {
    return unsigned_refusal("bad_token", "the request was not signed with this client's token");
  }
  // From here every answer is signed, and the nonce is used up before the arguments are read.
  if (!state.replay->admit(req.client, req.nonce)) {
    return sign_local_api_reply(
        &token.token, req.nonce, false,
        local_api_error_body("replayed", "this request was already answered"));
  }
  // The nonce is already spent, so after bad arguments or a failed tool the client needs a new one
  // to try again.
  auto args = json::parse_strict(req.args);
  if (!args.ok() || !args->is_object()) {
    return sign_local_api_reply(
        &token.token, req.nonce, false,
        local_api_error_body("invalid", "the arguments must be a JSON object"));
  }
  auto result = state.call_tool(req.client, req.tool, args.value());
  if (!result.ok()) {
    return sign_local_api_reply(
        &token.token, req.nonce, false,
        local_api_error_body(result.error().code(), result.error().message()));
  }
  return sign_local_api_reply(&token.token, req.nonce, true, std::move(result).value());
}

}  // namespace qm::local_api
