/*
 * Checks a tool call's JSON arguments and converts them to plain values. check_tool_arguments
 * looks at the keys of the whole object, while the typed readers each look up one member through
 * find_argument and do not notice stray keys. Where an argument is optional, absent and null both
 * give an empty optional, so the caller can tell a left-out value from a wrong one, which is an
 * error. No state is kept between calls.
 */
#include "services/mcp/tool_args.h"

#include <limits>

#include "services/contexts/text.h"

namespace qm::services::mcp {

std::string quoted_name(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// The pointer leads into `args`, so it holds only while that value lives unchanged.
const json::Value* find_argument(const json::Value& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(name));
  return it == args.end() ? nullptr : &*it;
}

bool has_argument(const json::Value& args, std::string_view name) {
  const json::Value* v = find_argument(args, name);
  return v != nullptr && !v->is_null();
}

// Only keys are checked, not their values or whether a required one is there; a stray key is
// refused even when its value is null.
CoreStatus check_tool_arguments(const json::Value& args, std::string_view tool,
                                std::initializer_list<std::string_view> names) {
  if (args.is_null()) return {};
  if (!args.is_object()) return fail(CoreError::invalid("the arguments must be an object"));
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool known = false;
    for (std::string_view n : names) known = known || it.key() == n;
    if (known) continue;
    std::string list;
    for (std::string_view n : names) {
      if (!list.empty()) list += ", ";
      list += n;
    }
    return fail(CoreError::invalid(std::string(tool) + " has no argument `" +
                                   first_line_summary(it.key(), 40) + "` (it takes: " + list +
                                   ")"));
  }
  return {};
}

// A missing member, a null, a number and a blank string all end in the same message; "  a b "
// gives "a b".
CoreResult<std::string> required_text_argument(const json::Value& args, std::string_view name) {
  const json::Value* v = find_argument(args, name);
  if (v != nullptr && v->is_string()) {
    std::string_view t = trim_white_space(v->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return fail(CoreError::invalid(quoted_name(name) + " is required"));
}

CoreResult<std::optional<std::string>> optional_text_argument(const json::Value& args,
                                                              std::string_view name) {
  const json::Value* v = find_argument(args, name);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (v->is_string()) {
    std::string_view t = trim_white_space(v->get_ref<const std::string&>());
    // Blank text is refused instead of being read as left out.
    if (!t.empty()) return std::optional<std::string>(std::string(t));
  }
  return fail(CoreError::invalid(quoted_name(name) + " must be non-empty text"));
}

CoreResult<std::optional<int64_t>> limit_argument(const json::Value& args, int64_t maximum) {
  const json::Value* v = find_argument(args, "limit");
  if (v == nullptr || v->is_null()) return std::optional<int64_t>();
  if (v->is_number_integer()) {
    // Unsigned values above the signed range are out of range as well.
    bool fits = !v->is_number_unsigned() ||
                v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (fits) {
      int64_t n = v->get<int64_t>();
      // Values out of range are refused, not clamped: with a maximum of 50, 50 passes while 0 and
      // 51 fail.
      if (n >= 1 && n <= maximum) return std::optional<int64_t>(n);
    }
  }
  return fail(
      CoreError::invalid("`limit` must be a whole number from 1 to " + std::to_string(maximum)));
}

CoreResult<std::optional<bool>> flag_argument(const json::Value& args, std::string_view name) {
  const json::Value* v = find_argument(args, name);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  // There is no conversion: 1 and "true" are refused.
  if (v->is_boolean()) return std::optional<bool>(v->get<bool>());
  return fail(CoreError::invalid(quoted_name(name) + " must be true or false"));
}

CoreResult<uint64_t> page_position(std::string_view cursor) {
  std::string_view digits = cursor;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(CoreError::invalid(kForeignCursor));
  uint64_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return fail(CoreError::invalid(kForeignCursor));
    uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tests whether n * 10 + d still fits before computing it. At n = 1844674407370955161 a last
    // digit 5 gives exactly 18446744073709551615 and passes; a 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) {
      return fail(CoreError::invalid(kForeignCursor));
    }
    n = n * 10 + d;
  }
  return n;
}

}  // namespace qm::services::mcp
