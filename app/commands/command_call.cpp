/*
 * Turns a call from the page into typed arguments and a command's outcome into its one Reply. A
 * reader passes its decoder to required_argument or optional_argument, which find the value
 * through lookup_for and CommandCall::lookup; the body is parsed on the first lookup and kept for
 * the later ones. Whatever fails on that path becomes a BridgeError and leaves as a Text reply,
 * while errors from a command's own work leave as Error replies.
 */
#include <utility>

#include "commands/command.h"

namespace qm::app {

// The call keeps a reference to the handle and a view of the name, so both must outlive it. The
// invocation is moved in and owned.
CommandCall::CommandCall(AppHandle& app, std::string_view command, Invocation invocation)
    : app_(app), command_(command), invocation_(std::move(invocation)) {}

BridgeError CommandCall::invalid_args(std::string_view key, std::string_view detail) const {
  static constexpr std::string_view kHead = "invalid args `", kFor = "` for command `",
                                    kColon = "`: ";
  std::string t;
  t.reserve(kHead.size() + key.size() + kFor.size() + command_.size() + kColon.size() +
            detail.size());
  t.append(kHead).append(key).append(kFor).append(command_).append(kColon).append(detail);
  return {std::move(t)};
}

ArgResult<const json::Value*> CommandCall::lookup(std::string_view key) {
  // Tested before any parsing, since the body of such a call is not JSON. The text names the key
  // asked for, so it is built anew each time.
  if (invocation_.raw) {
    std::string detail = "command ";
    detail.append(command_)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return make_err(invalid_args(key, detail));
  }
  if (!parsed_) {
    // Set before the parse, not after it, so a body that failed is not parsed again: later lookups
    // find body_ empty and report the kept body_error_.
    parsed_ = true;
    // Arguments that arrive already decoded win over the body text. They are moved from or
    // described first and reset afterwards, since both branches still read them.
    if (invocation_.args) {
      if (invocation_.args->is_object()) {
        body_ = std::move(*invocation_.args);
      } else {
        body_error_ = decode::invalid_type(*invocation_.args, "a map");
      }
      invocation_.args.reset();
    } else {
      std::string_view text = invocation_.body;
      // A blank body counts as an object without keys. Optional arguments then read as none, and a
      // required one is reported as missing instead of as a parse error.
      if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "{}";
      auto r = json::parse_strict(text);
      if (!r.ok()) {
        body_error_ = r.error().text;
      } else if (!r.value().is_object()) {
        body_error_ = decode::invalid_type(r.value(), "a map");
      } else {
        body_ = std::move(r).value();
      }
    }
  }
  if (!body_) return make_err(invalid_args(key, body_error_));
  // Objects are few keys long: a scan without a key made for the lookup.
  for (auto it = body_->begin(); it != body_->end(); ++it) {
    // The pointer leads into body_, which is not changed after the first lookup, so it stays valid
    // as long as the call does. A key holding null gives a pointer to that null, unlike an absent
    // key.
    if (it.key() == key) return &*it;
  }
  return static_cast<const json::Value*>(nullptr);
}

// The caller shares ownership, so the state stays alive while the command runs.
ArgResult<std::shared_ptr<AppState>> app_state_arg(CommandCall& call) {
  auto state = call.app().app_state();
  if (!state) {
    std::string t = "state not managed for field `state` on command `";
    t.append(call.command())
        .append(
            "`. Register the application state with the application handle during start-up "
            "before this command is used.");
    return make_err(BridgeError{std::move(t)});
  }
  return state;
}

namespace detail {

ArgResult<const json::Value*> lookup_for(CommandCall& call, std::string_view key, bool required) {
  auto v = call.lookup(key);
  if (!v.ok()) return v;
  // A required key holding null passes here and is left to the decoder. For a missing "id" the
  // page reads "invalid args `id` for command `folder_archive`: command folder_archive missing
  // required key id".
  if (!*v && required) {
    static constexpr std::string_view kHead = "command ", kMissing = " missing required key ";
    std::string detail;
    detail.reserve(kHead.size() + call.command().size() + kMissing.size() + key.size());
    detail.append(kHead).append(call.command()).append(kMissing).append(key);
    return make_err(call.invalid_args(key, detail));
  }
  return v;
}

}  // namespace detail

using detail::optional_argument;
using detail::required_argument;

ArgResult<std::string> extract_text_argument(CommandCall& call, std::string_view key) {
  return required_argument<std::string>(call, key, decode::text);
}
ArgResult<std::optional<std::string>> extract_opt_text_argument(CommandCall& call,
                                                                std::string_view key) {
  return optional_argument<std::string>(call, key, decode::text);
}
ArgResult<std::vector<std::string>> extract_text_list_argument(CommandCall& call,
                                                               std::string_view key) {
  return required_argument<std::vector<std::string>>(call, key, decode::text_list);
}
ArgResult<bool> extract_bool_argument(CommandCall& call, std::string_view key) {
  return required_argument<bool>(call, key, decode::boolean);
}
ArgResult<std::optional<bool>> extract_opt_bool_argument(CommandCall& call, std::string_view key) {
  return optional_argument<bool>(call, key, decode::boolean);
}
ArgResult<double> extract_number_argument(CommandCall& call, std::string_view key) {
  return required_argument<double>(call, key, decode::number);
}
ArgResult<std::optional<double>> extract_opt_number_argument(CommandCall& call,
                                                             std::string_view key) {
  return optional_argument<double>(call, key, decode::number);
}

// --- Replies ----------------------------------------------------------------------------------

Reply reply_json(std::string json_text) {
  return Reply{ReplyKind::Value, std::move(json_text)};
}

Reply reply_null() {
  return reply_json("null");
}

Reply reply_bytes(std::string bytes) {
  return Reply{ReplyKind::Bytes, std::move(bytes)};
}

Reply reply_error(const CommandError& e) {
  return Reply{ReplyKind::Error, serialize_command_error(e)};
}

Reply reply_core_error(const CoreError& e) {
  return reply_error(to_command_error(e));
}

Reply reply_bridge(const BridgeError& e) {
  // Text, not Error: the kind is what lets the page tell this from a CommandError.
  return Reply{ReplyKind::Text, e.text};
}

Reply reply_unit(const CoreStatus& r) {
  if (!r.ok()) return reply_core_error(r.error());
  return reply_null();
}

Reply reply_unit(const CommandStatus& r) {
  if (!r.ok()) return reply_error(r.error());
  return reply_null();
}

Reply reply_i64(const CoreResult<int64_t>& r) {
  if (!r.ok()) return reply_core_error(r.error());
  return reply_json(std::to_string(r.value()));
}

void send_command_reply(const ReplyPath& path, Reply reply) {
  // An empty path drops the reply quietly, as calling it would fail.
  if (path) path(std::move(reply));
}

}  // namespace qm::app
