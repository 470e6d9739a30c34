#pragma once
// The argument records of the thought, link, highlight and stream commands, and the reading of
// stored enumeration codes from JSON: the code as a string, or an object whose one key is the
// code and whose value is null.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "json/decode.h"
#include "services/entries/entry_edit.h"
#include "services/entries/entry_service.h"
#include "services/entries/link_service.h"
#include "services/entries/stream_page.h"
#include "store/codecs.h"

namespace qm::app {

namespace detail {
decode::Decoded<std::string_view> code_text(const json::Value& v);
}  // namespace detail

template <class E>
decode::Decoded<E> stored_code(const json::Value& v) {
  auto text = detail::code_text(v);
  if (!text.ok()) return make_err(std::move(text).error());
  auto parsed = store::parse_code<E>(text.value());
  if (!parsed.ok()) {
    return make_err(decode::unknown_variant(text.value(), store::EnumCodes<E>::codes));
  }
  return parsed.value();
}

template <class E>
decode::Decoded<std::optional<E>> opt_stored_code(const decode::Fields& f, std::string_view key) {
  const json::Value* v = f.find(key);
  if (!v || v->is_null()) return std::optional<E>();
  auto r = stored_code<E>(*v);
  if (!r.ok()) return make_err(std::move(r).error());
  return std::optional<E>(r.value());
}

template <class E>
decode::Decoded<E> required_stored_code(const decode::Fields& f, std::string_view key) {
  const json::Value* v = f.find(key);
  if (!v) return make_err(decode::Fields::missing(key));
  return stored_code<E>(*v);
}

template <class E>
ArgResult<E> extract_code_argument(CommandCall& call, std::string_view key) {
  auto v = detail::lookup_for(call, key, true);
  if (!v.ok()) return make_err(std::move(v).error());
  auto r = stored_code<E>(**v);
  if (!r.ok()) return make_err(call.invalid_args(key, r.error()));
  return r.value();
}

template <class E>
ArgResult<std::optional<E>> extract_opt_code_argument(CommandCall& call, std::string_view key) {
  auto v = detail::lookup_for(call, key, false);
  if (!v.ok()) return make_err(std::move(v).error());
  if (!*v || (*v)->is_null()) return std::optional<E>();
  auto r = stored_code<E>(**v);
  if (!r.ok()) return make_err(call.invalid_args(key, r.error()));
  return std::optional<E>(r.value());
}

decode::Decoded<services::NewEntry> decode_new_entry(const json::Value& v);
decode::Decoded<services::EntryPatch> decode_entry_patch(const json::Value& v);
decode::Decoded<services::Answer> decode_answer(const json::Value& v);
decode::Decoded<services::NewLink> decode_new_link(const json::Value& v);
decode::Decoded<services::StreamFilter> decode_stream_filter(const json::Value& v);
decode::Decoded<services::StreamQuery> decode_stream_query(const json::Value& v);

}  // namespace qm::app
