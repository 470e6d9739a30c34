#include "store/field_map.h"

#include <sqlite3.h>

#include "base/utf8.h"

namespace qm::store {

namespace {

bool put_text(std::string& out, const Statement& st, int i, int type) {
  if (type != SQLITE_TEXT) return false;
  return json::append_escaped_utf8(out, st.raw_text(i));
}

bool put_i64(std::string& out, const Statement& st, int i, int type) {
  if (type != SQLITE_INTEGER) return false;
  json::append_int64(out, st.raw_i64(i));
  return true;
}

// NULL as null; any other value as `put` writes it.
template <class Put>
bool put_opt(std::string& out, const Statement& st, int i, Put put) {
  const int type = st.column_type(i);
  if (type != SQLITE_NULL) return put(out, st, i, type);
  out.append("null");
  return true;
}

}  // namespace

bool text_json(std::string& out, const Statement& st, int i) {
  return put_text(out, st, i, st.column_type(i));
}

bool opt_text_json(std::string& out, const Statement& st, int i) {
  return put_opt(out, st, i, put_text);
}

bool i64_json(std::string& out, const Statement& st, int i) {
  return put_i64(out, st, i, st.column_type(i));
}

bool opt_i64_json(std::string& out, const Statement& st, int i) {
  return put_opt(out, st, i, put_i64);
}

bool boolean_json(std::string& out, const Statement& st, int i) {
  if (st.column_type(i) != SQLITE_INTEGER) return false;
  out.append(st.raw_i64(i) != 0 ? "true" : "false");
  return true;
}

bool f64_json(std::string& out, const Statement& st, int i) {
  const int t = st.column_type(i);
  // An integer is read as the double it converts to, as the typed read does.
  if (t == SQLITE_INTEGER) {
    json::append_number(out, static_cast<double>(st.raw_i64(i)));
  } else if (t == SQLITE_FLOAT) {
    json::append_number(out, st.raw_f64(i));
  } else {
    return false;
  }
  return true;
}

bool code_json(std::string& out, const Statement& st, int i, const std::string_view* codes,
               size_t count) {
  if (st.column_type(i) != SQLITE_TEXT) return false;
  const std::string_view text = st.raw_text(i);
  for (size_t k = 0; k < count; ++k) {
    if (codes[k] == text) {
      json::append_escaped(out, codes[k]);
      return true;
    }
  }
  return false;
}

bool actor_json(std::string& out, const Statement& st, int i) {
  if (st.column_type(i) != SQLITE_TEXT || st.column_type(i + 1) != SQLITE_TEXT) return false;
  // A kind of no known code reads as integration, but only from text that is UTF-8.
  const std::string_view kind = st.raw_text(i);
  if (!utf8_valid(kind)) return false;
  append_origin_kind(out, parse_actor_kind(kind));
  if (!json::append_escaped_utf8(out, st.raw_text(i + 1))) return false;
  out.push_back('}');
  return true;
}

}  // namespace qm::store
