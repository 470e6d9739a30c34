// The AI settings page: connections, keys, limits and the model list of a connection.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <mutex>

#include "ai/connection.h"
#include "ai/saved_key.h"
#include "base/utf8.h"
#include "commands/ai_call.h"
#include "commands/command.h"
#include "commands/dispatch.h"
#include "runtime/ai_state.h"
#include "services/contexts/text.h"
#include "store/tx.h"

namespace qm::app {

namespace {

// Turns one connection into JSON with its problems as data: an address that does not resolve or a
// key that cannot be read fills a field, and the rest of the settings page still appears.
void write_connection_view(json::Writer& w, const Connection& c, const AiState& ai) {
  w.begin_object()
      .field("id", c.id)
      .field("kind", c.kind)
      .field("name", c.name)
      .field("address", c.address)
      .field("confirmed_address", c.confirmed_address)
      .field("model", c.model)
      .field_opt("context_tokens", c.context_tokens)
      .field_opt("max_output", c.max_output);
  auto resolved = ai::resolve_connection_destination(c, ai.base_url_override);
  w.key("problem");
  if (resolved.ok()) {
    w.null();
  } else {
    w.string(resolved.error().message);
  }
  // Derived separately from the resolution above, so that the endpoint and its reach can be shown
  // even while "problem" holds a message. If this fails too, the endpoint is an empty string and
  // the reach is null.
  auto plain = ai::connection_destination(c, ai.base_url_override);
  w.field("endpoint", plain.ok() ? plain->endpoint : std::string());
  w.key("reach");
  if (plain.ok()) {
    w.string(ai::ai_reach_name(plain->endpoint_reach));
  } else {
    w.null();
  }
  // The record's key is wiped when the record goes; only its origin and flag leave this step.
  auto stored = ai::read_stored_key(ai.keys, c.id);
  w.key("key");
  // Three outcomes stay distinct: a saved key gives an object, no saved key gives null here and in
  // "key_error", and a failed read gives null here with its text in "key_error".
  if (stored.ok() && stored.value()) {
    w.begin_object()
        .field("endpoint", stored.value()->origin)
        .field("unencrypted_network", stored.value()->unencrypted_network)
        .end_object();
  } else {
    w.null();
  }
  w.key("key_error");
  if (stored.ok()) {
    w.null();
  } else {
    w.string(stored.error().text());
  }
  w.end_object();
}

Reply ai_settings_view(AppState& state, const AiState& ai) {
  // The snapshot takes settings_mutex itself, so a handler must have left its own locked block
  // before it calls this view. Working from the copy also keeps the key store reads below outside
  // that lock.
  AiDeviceSettings snap = ai_settings_snapshot(state);
  json::Writer w;
  w.begin_object().key("connections").begin_array();
  for (const Connection& c : snap.connections) write_connection_view(w, c, ai);
  w.end_array().key("providers").begin_array();
  for (const ai::ProviderInfo& p : ai::provider_infos()) {
    // The override replaces the address shown for providers whose address is fixed. A provider
    // with an editable address keeps its default even when an override is set.
    std::string address = !p.editable_address && ai.base_url_override
                              ? *ai.base_url_override
                              : std::string(p.default_address);
    w.begin_object()
        .field("kind", p.id)
        .field("name", p.display_name)
        .field("address", address)
        .field("editable_address", p.editable_address)
        .field("needs_key", p.needs_key)
        .field("assumed_context", static_cast<int64_t>(p.assumed_context))
        .end_object();
  }
  w.end_array()
      .field("input_cap", static_cast<int64_t>(snap.input_cap))
      .field("output_cap", static_cast<int64_t>(snap.output_cap))
      .end_object();
  return reply_json(w.take());
}

// Saves device.json; on failure the running settings are put back to `undo`. Called with the
// device-settings lock held.
std::optional<CommandError> save_or_undo(AppState& state, const AiDeviceSettings& undo) {
  // An empty result means the save succeeded. On failure the whole AI block is put back, not just
  // the changed field, so `undo` must have been copied under the same lock before the first
  // change.
  auto saved = save_device_settings(state.settings, state.device_path);
  if (saved.ok()) return std::nullopt;
  state.settings.ai = undo;
  return shell_error("the settings could not be saved: " + saved.error().text);
}

bool has_white_space(std::string_view s) {
  int32_t i = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    // U8_NEXT moves i past one whole character and gives a negative c for malformed bytes, which
    // are skipped. The test is Unicode's, so a no-break space counts: for "a b" the loop reads
    // "a", then finds the space at index 1 and returns true.
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// A connection as the page sends it. Without an id it asks for a new connection, with one it edits
// that connection. The sizes stay 64-bit until their range has been checked.
struct ConnectionInput {
  std::optional<std::string> id;
  std::string kind;
  std::string name;
  std::string address;
  bool confirm_unencrypted_network = false;
  std::string model;
  std::optional<uint64_t> context_tokens;
  std::optional<uint64_t> max_output;
};

decode::Decoded<ConnectionInput> decode_connection_input(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "ConnectionInput"));
  ConnectionInput in;
  QM_TRY_ASSIGN(in.id, f.opt_text("id"));
  // The pairs tie each JSON name to the member it fills. A missing text becomes "", which later
  // steps judge: an empty name is refused, while an empty kind on an edit leaves the provider as
  // it is.
  for (auto [key, member] : {std::pair{"kind", &ConnectionInput::kind},
                             {"name", &ConnectionInput::name},
                             {"address", &ConnectionInput::address},
                             {"model", &ConnectionInput::model}}) {
    QM_TRY_ASSIGN(auto t, f.opt_text(key));
    in.*member = t.value_or("");
  }
  QM_TRY_ASSIGN(auto confirm, f.opt_boolean("confirm_unencrypted_network"));
  in.confirm_unencrypted_network = confirm.value_or(false);
  QM_TRY_ASSIGN(in.context_tokens, f.opt_integer<uint64_t>("context_tokens"));
  QM_TRY_ASSIGN(in.max_output, f.opt_integer<uint64_t>("max_output"));
  return in;
}

// Both bounds are inclusive. The upper one also fits in 32 bits, which size_of relies on.
constexpr uint64_t kMinModelSize = 256;
constexpr uint64_t kMaxModelSize = 100000000;

// The checks that need no settings, in the order the user is told about them.
std::optional<ai::CodedError> check_connection_input(ConnectionInput& in) {
  // Besides checking, this writes the trimmed texts back into `in`, so it must run before
  // apply_connection_input stores them. Length is counted after trimming: 100 letters between two
  // spaces pass, 101 letters do not.
  std::string_view name = services::trim_white_space(in.name);
  size_t chars = utf8_char_count(name);
  if (chars == 0 || chars > 100 || ai::has_control_char(name)) {
    return ai::CodedError{"ai_connection_invalid",
                          "a connection's name is 1 to 100 characters, on one line"};
  }
  // The new string is built before the old one is replaced, since `name` may still view the text
  // of in.name.
  in.name = std::string(name);
  std::string_view model = services::trim_white_space(in.model);
  // An empty model id passes, so a connection can be saved before a model is chosen.
  if (utf8_char_count(model) > 200 || has_white_space(model) || ai::has_control_char(model)) {
    return ai::CodedError{"ai_connection_invalid", "a model id has no spaces"};
  }
  in.model = std::string(model);
  // A size that was not given passes and stays unset. Of those given, 255 is refused and 256
  // accepted.
  for (const auto& size : {in.context_tokens, in.max_output}) {
    if (size && (*size < kMinModelSize || *size > kMaxModelSize)) {
      return ai::CodedError{"ai_connection_invalid",
                            "a model's size is from 256 to 100000000 tokens"};
    }
  }
  in.address = std::string(services::trim_white_space(in.address));
  return std::nullopt;
}

std::optional<uint32_t> size_of(const std::optional<uint64_t>& v) {
  if (!v) return std::nullopt;
  // Narrowing loses nothing after check_connection_input, whose limit of 100000000 is below the
  // 32-bit maximum of 4294967295.
  return static_cast<uint32_t>(*v);
}

// Adds or edits the connection in the running settings; the caller undoes on an error.
std::optional<ai::CodedError> apply_connection_input(AiDeviceSettings& ai,
                                                     const ConnectionInput& in) {
  // Points into the connections vector, so it is set after push_back, which may move the elements,
  // and nothing is added to the vector afterwards.
  Connection* target = nullptr;
  if (!in.id) {
    if (!ai::find_provider_info(in.kind).ok()) {
      return ai::CodedError{"ai_connection_invalid", "this version cannot send to that provider"};
    }
    // The limit applies to adding alone, so a full list can still be edited.
    if (ai.connections.size() >= ai::kMaxConnections) {
      return ai::CodedError{"ai_connection_invalid",
                            "at most " + std::to_string(ai::kMaxConnections) + " connections"};
    }
    Connection c;
    // The id is made here, not by the page. Keys are stored under a name derived from it, so it
    // has to stay the same through later edits.
    c.id = store::new_id();
    c.kind = in.kind;
    ai.connections.push_back(std::move(c));
    target = &ai.connections.back();
  } else {
    for (Connection& c : ai.connections) {
      if (c.id == *in.id) {
        target = &c;
        break;
      }
    }
    if (!target) return unknown_connection_error();
    // An edit may repeat the current kind or leave it empty, but a different one is refused.
    if (!in.kind.empty() && in.kind != target->kind) {
      return ai::CodedError{"ai_connection_invalid",
                            "a connection's provider cannot be changed: add another connection"};
    }
  }
  // From here the running settings are already changed, and the address check comes last. If it
  // fails, a new entry or half-made edit remains in the list until the caller puts its copy back.
  target->name = in.name;
  target->model = in.model;
  target->context_tokens = size_of(in.context_tokens);
  target->max_output = size_of(in.max_output);
  auto applied = ai::apply_connection_address(*target, in.address, in.confirm_unencrypted_network);
  if (!applied.ok()) return applied.error();
  return std::nullopt;
}

Reply ai_settings_get(CommandCall& call) {
  QM_AI_GUARD(c, call);
  return ai_settings_view(*c.state, *c.ai);
}

Reply ai_connection_save(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(ConnectionInput in, extract_record_argument(call, "input", decode_connection_input));
  // Checked before the lock is taken, as these rules depend on the input alone.
  if (auto bad = check_connection_input(in)) return reply_coded(*bad);
  {
    std::lock_guard lock(c.state->settings_mutex);
    // The copy, the edit and the save share one locked block, so another thread using this lock
    // cannot see settings that are later undone, and the undo cannot overwrite another thread's
    // change.
    AiDeviceSettings undo = c.state->settings.ai;
    if (auto bad = apply_connection_input(c.state->settings.ai, in)) {
      c.state->settings.ai = std::move(undo);
      return reply_coded(*bad);
    }
    if (auto failed = save_or_undo(*c.state, undo)) return reply_error(*failed);
  }
  return ai_settings_view(*c.state, *c.ai);
}

void stop_requests_of(const AiState& ai, const std::string& connection_id, const char* reason);

Reply ai_connection_delete(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  auto found = find_connection(*c.state, id);
  if (!found.ok()) return reply_coded(found.error());
  // Requests are stopped before the key is touched. They stay stopped even if a later step fails
  // and the connection is kept.
  stop_requests_of(*c.ai, id, "connection_removed");

  // The entry is taken out of the keychain first (a keychain that refuses keeps the connection,
  // as the user was told) but kept in memory until device.json is written, so that a failed save
  // can put it back: a connection that stays must not lose its key.
  std::string account = ai::key_account(id);
  auto held = c.ai->keys.get(account);
  if (!held.ok()) return reply_coded(ai::SavedKeyError::store(held.error()).coded());
  std::optional<std::string> entry = std::move(held).value();
  // Every return below this point calls it, so the copy of the key entry held for a put-back is
  // overwritten before the handler ends. With no saved entry it does nothing.
  auto wipe_entry = [&entry] {
    if (entry) ai::wipe_text(*entry);
  };
  // If the key store refuses, the settings have not been touched yet, so the connection stays
  // listed and the handler just reports the error.
  auto removed = ai::delete_saved_key(c.ai->keys, id);
  if (!removed.ok()) {
    wipe_entry();
    return reply_coded(removed.error().coded());
  }
  {
    std::lock_guard lock(c.state->settings_mutex);
    AiDeviceSettings undo = c.state->settings.ai;
    auto& list = c.state->settings.ai.connections;
    std::erase_if(list, [&](const Connection& x) { return x.id == id; });
    // By now save_or_undo has returned the connection to the list, and its key entry has to
    // follow. If that fails as well, both failures are told in one message.
    if (auto failed = save_or_undo(*c.state, undo)) {
      if (entry) {
        auto back = c.ai->keys.set(account, *entry);
        if (!back.ok()) {
          failed->message += "; the saved key could not be put back: " + back.error();
        }
      }
      wipe_entry();
      return reply_error(*failed);
    }
  }
  wipe_entry();
  return ai_settings_view(*c.state, *c.ai);
}

Reply ai_key_set(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string connection_id, extract_text_argument(call, "connection_id"));
  QM_ARG(std::string typed, extract_text_argument(call, "key"));
  // Read without QM_ARG because a bad argument must not return at once: the typed key is already
  // in memory and has to be wiped first.
  auto confirm_arg = extract_opt_bool_argument(call, "confirm_unencrypted_network");
  if (!confirm_arg.ok()) {
    ai::wipe_text(typed);
    return reply_bridge(confirm_arg.error());
  }
  bool confirm = confirm_arg.value().value_or(false);

  auto checked = ai::key_text_check(typed);  // wipes `typed`
  if (!checked.ok()) return reply_coded(ai::SavedKeyError::invalid(checked.error()).coded());
  ai::Secret key = std::move(checked).value();

  auto found = find_connection(*c.state, connection_id);
  if (!found.ok()) return reply_coded(found.error());
  auto dest = ai::resolve_connection_destination(found.value(), c.ai->base_url_override);
  if (!dest.ok()) return reply_coded(dest.error());
  bool unencrypted = dest->unencrypted_network();
  // Without the confirmation nothing is written. The error carries the endpoint that the key would
  // be sent to in the clear.
  if (unencrypted && !confirm) {
    ai::SavedKeyError e = ai::SavedKeyError::of(ai::SavedKeyErrorKind::NeedsConfirmation);
    e.endpoint = dest->endpoint;
    return reply_coded(e.coded());
  }
  // The entry ties the key to the endpoint resolved just now and records whether it was accepted
  // for an unencrypted network. The key is wiped only after its text has been copied into the
  // entry.
  std::string entry = ai::write_stored(dest->endpoint, key.text(), unencrypted);
  key.wipe();
  // The limit is on the whole entry in UTF-16 units, so the endpoint's length counts too. A
  // character outside the basic plane takes two units.
  if (ai::utf16_units(entry) > ai::kMaxStoredUnits) {
    ai::wipe_text(entry);
    return reply_coded(
        ai::SavedKeyError::invalid("this key is too long for the system's credential store")
            .coded());
  }
  auto written = c.ai->keys.set(ai::key_account(connection_id), entry);
  // Wiped before the result is looked at, so that success and failure both pass through it.
  ai::wipe_text(entry);
  if (!written.ok()) return reply_coded(ai::SavedKeyError::store(written.error()).coded());
  return ai_settings_view(*c.state, *c.ai);
}

Reply ai_key_remove(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string connection_id, extract_text_argument(call, "connection_id"));
  auto found = find_connection(*c.state, connection_id);
  if (!found.ok()) return reply_coded(found.error());
  // Stopped first, so that requests of this connection do not run on with a key that is being
  // removed. The connection itself stays in the settings.
  stop_requests_of(*c.ai, connection_id, "key_removed");
  auto removed = ai::delete_saved_key(c.ai->keys, connection_id);
  if (!removed.ok()) return reply_coded(removed.error().coded());
  return ai_settings_view(*c.state, *c.ai);
}

Reply ai_limits_set(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(uint32_t input_cap, extract_integer_argument<uint32_t>(call, "input_cap"));
  QM_ARG(uint32_t output_cap, extract_integer_argument<uint32_t>(call, "output_cap"));
  // Both ranges include their ends: 999 is refused, 1000 and 1000000 are accepted. Both caps are
  // checked before either is stored, so a bad output cap leaves the input cap unchanged.
  if (input_cap < 1000 || input_cap > 1000000) {
    return reply_error(
        {"ai_connection_invalid", "the most sent in a request is from 1000 to 1000000 tokens"});
  }
  if (output_cap < 256 || output_cap > 200000) {
    return reply_error({"ai_connection_invalid", "the longest reply is from 256 to 200000 tokens"});
  }
  {
    std::lock_guard lock(c.state->settings_mutex);
    AiDeviceSettings undo = c.state->settings.ai;
    c.state->settings.ai.input_cap = input_cap;
    c.state->settings.ai.output_cap = output_cap;
    if (auto failed = save_or_undo(*c.state, undo)) return reply_error(*failed);
  }
  return ai_settings_view(*c.state, *c.ai);
}

Reply ai_models(CommandCall& call) {
  QM_AI_GUARD(c, call);
  QM_ARG(std::string connection_id, extract_text_argument(call, "connection_id"));
  auto found = find_connection(*c.state, connection_id);
  if (!found.ok()) return reply_coded(found.error());
  auto dest = ai::resolve_connection_destination(found.value(), c.ai->base_url_override);
  if (!dest.ok()) return reply_coded(dest.error());
  auto provider = ai::find_provider(c.ai->providers, dest->provider);
  if (!provider.ok()) return reply_coded(provider.error());
  // A returned value is the problem found. This comes before the key is loaded, so an address the
  // provider refuses never leads to a key store read.
  if (auto bad = provider.value()->check_address(*dest)) {
    return reply_error({ai::ai_error_kind_name(bad->kind), bad->message});
  }
  auto key = ai::saved_key_loader(c.ai->keys, provider.value()->needs_key(), *dest);
  if (!key.ok()) return reply_coded(key.error().coded());
  // Null tells the provider that there is no key. Otherwise it points into `key`, which must
  // outlive both the request and the error cleaning below.
  const std::string* key_text = key.value() ? &key.value()->text() : nullptr;
  // Prepared ahead and passed along with the deadline for the provider to use. With a models_wait
  // of 20 its text reads "nothing arrived for 20 seconds".
  ai::AiError late = ai::new_ai_error(
      ai::AiErrorKind::Network,
      "nothing arrived for " + std::to_string(c.ai->models_wait.count()) + " seconds");
  auto models =
      provider.value()->list_models(*dest, key_text, ai::Clock::now() + c.ai->models_wait, late);
  if (!models.ok()) {
    ai::AiError e = std::move(models).error();
    // Runs before the message is copied into the reply, and is given the key text, so the key must
    // still be held here.
    ai::clean_ai_error(e, key_text);
    return reply_error({ai::ai_error_kind_name(e.kind), e.message});
  }
  json::Writer w;
  w.begin_array();
  for (const ai::ModelInfo& m : models.value()) {
    w.begin_object()
        .field("id", m.id)
        .field("name", m.name)
        .field_opt("context_tokens", m.context_tokens)
        .field_opt("max_output", m.max_output)
        .end_object();
  }
  w.end_array();
  return reply_json(w.take());
}

void stop_requests_of(const AiState& ai, const std::string& connection_id, const char* reason) {
  // The gateway can be absent, and then there is nothing to stop.
  if (ai.gateway) ai.gateway->stop_connection_requests(connection_id, reason);
}

}  // namespace

void register_ai_settings_commands(CommandTable& table) {
  table.add("ai_settings_get", ai_settings_get);
  table.add("ai_connection_save", ai_connection_save);
  table.add("ai_connection_delete", ai_connection_delete);
  table.add("ai_key_set", ai_key_set);
  table.add("ai_key_remove", ai_key_remove);
  table.add("ai_limits_set", ai_limits_set);
  table.add("ai_models", ai_models);
}

}  // namespace qm::app
