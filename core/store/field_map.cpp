#include "store/field_map.h"

#include <sqlite3.h>

#include "base/utf8.h"

namespace qm::store {

namespace {

// One column of the current row, read once. The connections are opened without SQLite's own
// mutexes (each is used by one thread at a time), so a column's value may be read through its
// sqlite3_value as through the typed column calls, which each look the column up again.
struct Column {
  sqlite3_value* value;
  int type;
};

Column column_of(const Statement& st, int i) {
  sqlite3_value* v = sqlite3_column_value(st.raw(), i);
  return {v, sqlite3_value_type(v)};
}

std::string_view text_of(const Column& c) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(c.value));
  return {p ? p : "", static_cast<size_t>(sqlite3_value_bytes(c.value))};
}

bool put_text(std::string& out, const Column& c) {
  if (c.type != SQLITE_TEXT) return false;
  return json::append_escaped_utf8(out, text_of(c));
}

bool put_i64(std::string& out, const Column& c) {
  if (c.type != SQLITE_INTEGER) return false;
  json::append_int64(out, sqlite3_value_int64(c.value));
  return true;
}

// NULL as null; any other value as `put` writes it.
template <class Put>
bool put_opt(std::string& out, const Column& c, Put put) {
  if (c.type != SQLITE_NULL) return put(out, c);
  out.append("null");
  return true;
}

}  // namespace

bool text_json(std::string& out, const Statement& st, int i) {
  return put_text(out, column_of(st, i));
}

bool opt_text_json(std::string& out, const Statement& st, int i) {
  return put_opt(out, column_of(st, i), put_text);
}

bool i64_json(std::string& out, const Statement& st, int i) {
  return put_i64(out, column_of(st, i));
}

bool opt_i64_json(std::string& out, const Statement& st, int i) {
  return put_opt(out, column_of(st, i), put_i64);
}

bool boolean_json(std::string& out, const Statement& st, int i) {
  const Column c = column_of(st, i);
  if (c.type != SQLITE_INTEGER) return false;
  out.append(sqlite3_value_int64(c.value) != 0 ? "true" : "false");
  return true;
}

bool f64_json(std::string& out, const Statement& st, int i) {
  const Column c = column_of(st, i);
  // An integer is read as the double it converts to, as the typed read does.
  if (c.type == SQLITE_INTEGER) {
    json::append_number(out, static_cast<double>(sqlite3_value_int64(c.value)));
  } else if (c.type == SQLITE_FLOAT) {
    json::append_number(out, sqlite3_value_double(c.value));
  } else {
    return false;
  }
  return true;
}

bool code_json(std::string& out, const Statement& st, int i, const std::string_view* codes,
               size_t count) {
  const Column c = column_of(st, i);
  if (c.type != SQLITE_TEXT) return false;
  const std::string_view text = text_of(c);
  for (size_t k = 0; k < count; ++k) {
    if (codes[k] == text) {
      json::append_escaped(out, codes[k]);
      return true;
    }
  }
  return false;
}

bool actor_json(std::string& out, const Statement& st, int i) {
  const Column kind = column_of(st, i);
  const Column identity = column_of(st, i + 1);
  if (kind.type != SQLITE_TEXT || identity.type != SQLITE_TEXT) return false;
  // A kind of no known code reads as integration, but only from text that is UTF-8.
  const std::string_view kind_text = text_of(kind);
  if (!utf8_valid(kind_text)) return false;
  append_origin_kind(out, parse_actor_kind(kind_text));
  if (!json::append_escaped_utf8(out, text_of(identity))) return false;
  out.push_back('}');
  return true;
}

}  // namespace qm::store
