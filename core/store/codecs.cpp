/*
 * Supports the row mappers and queries: puts an alias before a column list, reads an actor from
 * two neighbouring columns, words the error for a stored value that does not decode, and packs
 * texts as JSON or gathers them from rows.
 */
#include "store/codecs.h"

#include "json/json.h"

namespace qm::store {

CoreError conversion_error(const Statement& st, int index, const CoreError& cause) {
  return CoreError::db(std::string("Conversion error from type ") +
                       storage_class_name(st.column_type(index)) +
                       " at index: " + std::to_string(index) + ", " + cause.message());
}

CoreResult<Actor> read_actor(const Statement& st, int i) {
  QM_TRY_ASSIGN(std::string kind, st.text(i));
  QM_TRY_ASSIGN(std::string identity, st.text(i + 1));
  return Actor{std::move(identity), parse_actor_kind(kind)};
}

namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

// Cuts at every comma, so the list must hold plain names: a call such as max(a, b) would be split
// in two. The list "id, rev" under e gives "e.id, e.rev", and an empty list gives "e." alone.
std::string qualify_columns(std::string_view alias, std::string_view columns) {
  std::string out;
  bool first = true;
  while (true) {
    size_t comma = columns.find(',');
    // With no comma left, npos makes this the whole rest, the last piece.
    std::string_view piece = columns.substr(0, comma);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!first) out += ", ";
    first = false;
    out.append(alias).append(".").append(piece);
    if (comma == std::string_view::npos) break;
    columns.remove_prefix(comma + 1);
  }
  return out;
}

void json_string_array(const std::vector<std::string>& items, std::string& out) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    json::append_escaped(out, items[i]);
  }
  out += ']';
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out;
  json_string_array(items, out);
  return out;
}

CoreResult<std::vector<std::string>> collect_text_column(Statement& rows) {
  return collect_rows(rows, [](const Statement& st) { return st.text(0); });
}

}  // namespace qm::store
