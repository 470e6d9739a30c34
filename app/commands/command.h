#pragma once
// What a command file needs: the call it serves, the argument readers and the reply helpers.
//
// A command is `Reply name(CommandCall& call)`. It reads its arguments in the order it declares
// them (QM_ARG stops at the first that cannot be read and answers the bridge's text), runs its
// work and returns the one answer; the dispatcher sends it.
//
//   Reply cmd_change_seq(CommandCall& call) {
//     QM_ARG(auto state, app_state_arg(call));
//     return reply_i64(current_change_seq(*state->store));
//   }
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "commands/invocation.h"
#include "json/decode.h"
#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/app_state.h"
#include "runtime/command_error.h"

namespace qm::app {

namespace decode = json::decode;

// The bridge's own failure (an argument that cannot be read, a state not registered): the page
// receives it as a plain text, not as a {code, message} CommandError, which is how it tells the
// two apart. Kept apart from CommandError because the wire form differs.
struct BridgeError {
  std::string text;
};
template <class T>
using ArgResult = Result<T, BridgeError>;

class CommandCall {
 public:
  CommandCall(AppHandle& app, std::string_view command, Invocation invocation);

  AppHandle& app() { return app_; }
  Shell& shell() { return app_.shell(); }
  // The command's name as the table has it.
  std::string_view command() const { return command_; }
  // The label of the calling window.
  const std::string& window() const { return invocation_.window; }
  const Invocation& invocation() const { return invocation_; }
  bool raw() const { return invocation_.raw; }
  // The raw body of a bytes call.
  const std::string& bytes() const { return invocation_.body; }

  // The value of a top-level key of the body: null pointer when the key is absent; the bridge's
  // error when the body is raw bytes or not a JSON object. The body is read on first use.
  ArgResult<const json::Value*> lookup(std::string_view key);

  // "invalid args `{key}` for command `{cmd}`: {detail}"
  BridgeError invalid_args(std::string_view key, std::string_view detail) const;

 private:
  AppHandle& app_;
  std::string_view command_;
  Invocation invocation_;
  bool parsed_ = false;
  std::optional<json::Value> body_;
  std::string body_error_;
};

using CommandFn = Reply (*)(CommandCall&);

// --- Implicit arguments -----------------------------------------------------------------------

// The registered AppState, or "state not managed for field `state` on command `{cmd}`. ..."
ArgResult<std::shared_ptr<AppState>> app_state_arg(CommandCall& call);

// --- Named arguments --------------------------------------------------------------------------
// Required readers fail on a missing key ("command {cmd} missing required key {key}"); the
// optional ones give none for a missing key and for null.

ArgResult<std::string> extract_text_argument(CommandCall& call, std::string_view key);
ArgResult<std::optional<std::string>> extract_opt_text_argument(CommandCall& call,
                                                                std::string_view key);
ArgResult<std::vector<std::string>> extract_text_list_argument(CommandCall& call,
                                                               std::string_view key);
ArgResult<bool> extract_bool_argument(CommandCall& call, std::string_view key);
ArgResult<std::optional<bool>> extract_opt_bool_argument(CommandCall& call, std::string_view key);
// A JSON number of any kind, as a double.
ArgResult<double> extract_number_argument(CommandCall& call, std::string_view key);
ArgResult<std::optional<double>> extract_opt_number_argument(CommandCall& call,
                                                             std::string_view key);

namespace detail {
// Looks the key up; a missing key is an error when `required`.
ArgResult<const json::Value*> lookup_for(CommandCall& call, std::string_view key, bool required);

// Runs `decoder` (const json::Value&) -> decode::Decoded<T> on a required key.
template <class T, class D>
ArgResult<T> required_argument(CommandCall& call, std::string_view key, D&& decoder) {
  auto v = lookup_for(call, key, true);
  if (!v.ok()) return make_err(std::move(v).error());
  auto r = decoder(**v);
  if (!r.ok()) return make_err(call.invalid_args(key, r.error()));
  return T(std::move(r).value());
}
// The same for an optional key: an absent key and null both give none.
template <class T, class D>
ArgResult<std::optional<T>> optional_argument(CommandCall& call, std::string_view key,
                                              D&& decoder) {
  auto v = lookup_for(call, key, false);
  if (!v.ok()) return make_err(std::move(v).error());
  if (!*v || (*v)->is_null()) return std::optional<T>{};
  auto r = decoder(**v);
  if (!r.ok()) return make_err(call.invalid_args(key, r.error()));
  return std::optional<T>(std::move(r).value());
}
// What a record decoder decodes.
template <class F>
using decoded_t =
    std::decay_t<decltype(std::declval<F&>()(std::declval<const json::Value&>()).value())>;
}  // namespace detail

// An integer of the given width and sign, range-checked.
template <class Int>
ArgResult<Int> extract_integer_argument(CommandCall& call, std::string_view key) {
  return detail::required_argument<Int>(call, key, decode::integer<Int>);
}
template <class Int>
ArgResult<std::optional<Int>> extract_opt_integer_argument(CommandCall& call,
                                                           std::string_view key) {
  return detail::optional_argument<Int>(call, key, decode::integer<Int>);
}

// An enumeration by its code (QM_ENUM_CODES), given in `form`.
template <class E, decode::CodeForm form = decode::CodeForm::String>
ArgResult<E> extract_enum_argument(CommandCall& call, std::string_view key) {
  return detail::required_argument<E>(call, key, decode::enumeration<E, form>);
}
template <class E, decode::CodeForm form = decode::CodeForm::String>
ArgResult<std::optional<E>> extract_opt_enum_argument(CommandCall& call, std::string_view key) {
  return detail::optional_argument<E>(call, key, decode::enumeration<E, form>);
}

// A record decoded from an object: `decoder` is decode::Decoded<T>(const json::Value&),
// usually built on decode::Fields.
template <class F>
auto extract_record_argument(CommandCall& call, std::string_view key, F&& decoder)
    -> ArgResult<detail::decoded_t<F>> {
  return detail::required_argument<detail::decoded_t<F>>(call, key, std::forward<F>(decoder));
}
template <class F>
auto extract_opt_record_argument(CommandCall& call, std::string_view key, F&& decoder)
    -> ArgResult<std::optional<detail::decoded_t<F>>> {
  return detail::optional_argument<detail::decoded_t<F>>(call, key, std::forward<F>(decoder));
}

// --- Replies ----------------------------------------------------------------------------------

// Success with a JSON text already in the exact form.
Reply reply_json(std::string json_text);
Reply reply_null();
Reply reply_bytes(std::string bytes);
Reply reply_error(const CommandError& e);
Reply reply_core_error(const CoreError& e);
Reply reply_bridge(const BridgeError& e);
// Success carries no value (null), or the error.
Reply reply_unit(const CoreStatus& r);
Reply reply_unit(const CommandStatus& r);
Reply reply_i64(const CoreResult<int64_t>& r);

// Success written by `write(json::Writer&, const T&)`, or the error.
template <class T, class W>
Reply reply_command_result(const CoreResult<T>& r, W&& write) {
  if (!r.ok()) return reply_core_error(r.error());
  json::Writer w;
  write(w, r.value());
  return reply_json(w.take());
}
template <class T, class W>
Reply reply_command_result(const CommandResult<T>& r, W&& write) {
  if (!r.ok()) return reply_error(r.error());
  json::Writer w;
  write(w, r.value());
  return reply_json(w.take());
}

// Hands the answer to the reply path (which takes exactly one).
void send_command_reply(const ReplyPath& path, Reply reply);

}  // namespace qm::app

// Declares `decl` from an ArgResult, or returns the bridge's text as the command's answer.
#define QM_ARG(decl, expr) QM_ARG_IMPL(QM_CONCAT(qm_arg_v_, __LINE__), decl, expr)
#define QM_ARG_IMPL(tmp, decl, expr)                          \
  auto tmp = (expr);                                          \
  if (!tmp.ok()) return ::qm::app::reply_bridge(tmp.error()); \
  decl = std::move(tmp).value()
