/*
 * Turns checkpoints into JSON and back, and maps database rows to them. Reading goes from a row's
 * text through parse_checkpoint_snapshot to the small typed readers, which carry the path of the
 * value along so that an error can name it. Writing goes through the write_snap functions, which
 * both the stored snapshot and snapshot_content_hash use. Their key names, key order and omitted
 * keys therefore decide the hash: a change there gives unchanged content a new one.
 */
#include "services/contexts/checkpoint.h"

#include <limits>
#include <utility>

#include "store/tx.h"

namespace qm::services {

namespace {

using json::Value;
template <class T>
using Parsed = CoreResult<T>;

Err<CoreError> bad(std::string message) {
  return fail(CoreError::json(std::move(message)));
}

// Names the type as error messages show it. Signed and unsigned numbers both read as "an integer",
// since the parser's split between them means nothing to a reader of the message.
const char* type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "an integer";
    case Value::value_t::number_float:
      return "a floating point number";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    default:
      return "another value";
  }
}

// Joins with a dot: "context" and "title" give "context.title", while an empty `where` gives just
// "title".
std::string at_path(std::string_view where, std::string_view key) {
  std::string p(where);
  if (!p.empty()) p.push_back('.');
  p.append(key);
  return p;
}

// For a null title the text is "invalid type: null, expected a string at context.title".
Err<CoreError> wrong_type(const Value& v, std::string_view expected, std::string_view path) {
  return bad("invalid type: " + std::string(type_name(v)) + ", expected " + std::string(expected) +
             " at " + std::string(path));
}

// A missing key is a null pointer, not an error, while a key holding null gives a pointer to that
// null value; callers treat the two cases separately. The pointer leads into `obj` and is valid
// only as long as `obj` lives unchanged.
Parsed<const Value*> find(const Value& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return static_cast<const Value*>(nullptr);
  return &*it;
}

Parsed<const Value*> require(const Value& obj, std::string_view key, std::string_view where) {
  // find has no failing path, so its value can be taken without a check.
  const Value* v = find(obj, key).value();
  if (!v) {
    std::string m = "missing field `" + std::string(key) + "`";
    // Keys at the top level have no parent to name, so their message ends after the field.
    if (!where.empty()) m += " at " + std::string(where);
    return bad(std::move(m));
  }
  return v;
}

Parsed<std::string> req_string(const Value& obj, std::string_view key, std::string_view where) {
  QM_TRY_ASSIGN(const Value* v, require(obj, key, where));
  if (!v->is_string()) return wrong_type(*v, "a string", at_path(where, key));
  return v->get<std::string>();
}

// The type is checked before get_ref, which needs a string. An unknown code fails with
// parse_code's own text plus the path, instead of falling back to a default.
template <class E>
Parsed<E> code_value(const Value& v, std::string_view path) {
  if (!v.is_string()) return wrong_type(v, "a string", path);
  auto r = store::parse_code<E>(v.get_ref<const std::string&>());
  if (!r.ok()) return bad(r.error().text + " at " + std::string(path));
  return r.value();
}

template <class E>
Parsed<E> req_code(const Value& obj, std::string_view key, std::string_view where) {
  QM_TRY_ASSIGN(const Value* v, require(obj, key, where));
  return code_value<E>(*v, at_path(where, key));
}

Parsed<SnapContext> parse_context(const Value& v, std::string_view path) {
  if (!v.is_object()) return wrong_type(v, "an object", path);
  SnapContext c;
  QM_TRY_ASSIGN(c.title, req_string(v, "title", path));
  QM_TRY_ASSIGN(c.description, req_string(v, "description", path));
  QM_TRY_ASSIGN(const Value* finished, find(v, "finished"));
  // Absent and null both leave `finished` unset; any other value must be a known code.
  if (finished && !finished->is_null()) {
    QM_TRY_ASSIGN(store::Finished f,
                  code_value<store::Finished>(*finished, at_path(path, "finished")));
    c.finished = f;
  }
  QM_TRY_ASSIGN(c.current_state, req_string(v, "current_state", path));
  QM_TRY_ASSIGN(c.next_action, req_string(v, "next_action", path));
  QM_TRY_ASSIGN(c.scratchpad, req_string(v, "scratchpad", path));
  QM_TRY_ASSIGN(c.outcome, req_string(v, "outcome", path));
  return c;
}

Parsed<SnapEntry> parse_entry(const Value& v, const std::string& path) {
  if (!v.is_object()) return wrong_type(v, "an object", path);
  SnapEntry e;
  QM_TRY_ASSIGN(e.id, req_string(v, "id", path));
  QM_TRY_ASSIGN(e.kind, req_code<store::EntryKind>(v, "kind", path));
  QM_TRY_ASSIGN(e.body, req_string(v, "body", path));
  QM_TRY_ASSIGN(e.rationale, req_string(v, "rationale", path));
  QM_TRY_ASSIGN(e.state, req_code<store::EntryState>(v, "state", path));
  QM_TRY_ASSIGN(const Value* in_progress, find(v, "in_progress"));
  // Absent means false, matching the writer, which leaves the key out then. Unlike `finished`, an
  // explicit null is refused as a wrong type.
  if (in_progress) {
    if (!in_progress->is_boolean()) {
      return wrong_type(*in_progress, "a boolean", at_path(path, "in_progress"));
    }
    e.in_progress = in_progress->get<bool>();
  }
  return e;
}

Parsed<SnapRef> parse_ref(const Value& v, const std::string& path) {
  if (!v.is_object()) return wrong_type(v, "an object", path);
  SnapRef r;
  QM_TRY_ASSIGN(r.id, req_string(v, "id", path));
  QM_TRY_ASSIGN(r.kind, req_code<store::RefKind>(v, "kind", path));
  QM_TRY_ASSIGN(r.title, req_string(v, "title", path));
  QM_TRY_ASSIGN(r.locator, req_string(v, "locator", path));
  return r;
}

// The key must be present even when there is nothing to list: an empty array passes, a missing one
// fails. The first bad item ends the whole list with its error.
template <class T, class F>
Parsed<std::vector<T>> parse_list(const Value& obj, std::string_view key, F&& item) {
  QM_TRY_ASSIGN(const Value* v, require(obj, key, ""));
  if (!v->is_array()) return wrong_type(*v, "an array", key);
  std::vector<T> out;
  out.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    // The index counts from 0, so a bad title in the third reference is reported at
    // "refs[2].title".
    QM_TRY_ASSIGN(T one, item((*v)[i], std::string(key) + "[" + std::to_string(i) + "]"));
    out.push_back(std::move(one));
  }
  return out;
}

void write_snap_entries(json::Writer& w, const std::vector<SnapEntry>& list) {
  w.array(list, write_snap_entry);
}

void write_snap_refs(json::Writer& w, const std::vector<SnapRef>& list) {
  w.array(list, write_snap_ref);
}

}  // namespace

void write_snap_context(json::Writer& w, const SnapContext& c) {
  w.begin_object();
  w.field("title", c.title);
  w.field("description", c.description);
  w.field_opt("finished", c.finished);
  w.field("current_state", c.current_state);
  w.field("next_action", c.next_action);
  w.field("scratchpad", c.scratchpad);
  w.field("outcome", c.outcome);
  w.end_object();
}

// Codes are written as store::code_of gives them, the form that parse_code has to read back.
void write_snap_entry(json::Writer& w, const SnapEntry& e) {
  w.begin_object();
  w.field("id", e.id);
  w.field("kind", store::code_of(e.kind));
  w.field("body", e.body);
  w.field("rationale", e.rationale);
  w.field("state", store::code_of(e.state));
  // Leaving out false keeps the bytes, and with them the hash, of an entry that is not in progress
  // the same as if the field did not exist.
  if (e.in_progress) w.field("in_progress", true);
  w.end_object();
}

void write_snap_ref(json::Writer& w, const SnapRef& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("kind", store::code_of(r.kind));
  w.field("title", r.title);
  w.field("locator", r.locator);
  w.end_object();
}

void write_checkpoint_snapshot(json::Writer& w, const CheckpointSnapshot& s) {
  w.begin_object();
  w.field("v", s.v);
  w.field("content_hash", s.content_hash);
  w.key("context");
  write_snap_context(w, s.context);
  w.key("open_questions");
  write_snap_entries(w, s.open_questions);
  w.key("active_decisions");
  write_snap_entries(w, s.active_decisions);
  w.key("open_actions");
  write_snap_entries(w, s.open_actions);
  w.key("entries_since_previous");
  write_snap_entries(w, s.entries_since_previous);
  w.key("refs");
  write_snap_refs(w, s.refs);
  w.end_object();
}

// Fields are checked in the order below, not in the order of the text, so with several faults the
// first one here is reported. The result owns copies of its strings and keeps nothing of `root`.
CoreResult<CheckpointSnapshot> parse_checkpoint_snapshot(std::string_view text) {
  QM_TRY_ASSIGN(Value root, json::parse_strict(text));
  if (!root.is_object()) return wrong_type(root, "an object", "the snapshot");
  CheckpointSnapshot s;
  QM_TRY_ASSIGN(const Value* v, require(root, "v", ""));
  if (v->is_number_unsigned()) {
    // Positive numbers arrive as unsigned and may not fit the signed field: 9223372036854775807
    // passes, 9223372036854775808 is refused rather than wrapping to a negative number.
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return bad("invalid value: integer `" + std::to_string(v->get<uint64_t>()) +
                 "`, expected i64 at v");
    }
    s.v = static_cast<int64_t>(v->get<uint64_t>());
  } else if (v->is_number_integer()) {
    s.v = v->get<int64_t>();
  } else {
    return wrong_type(*v, "an integer", "v");
  }
  QM_TRY_ASSIGN(const Value* hash, find(root, "content_hash"));
  // An absent hash stays empty. A present one is taken as stored, without being computed again or
  // compared.
  if (hash) {
    if (!hash->is_string()) return wrong_type(*hash, "a string", "content_hash");
    s.content_hash = hash->get<std::string>();
  }
  QM_TRY_ASSIGN(const Value* context, require(root, "context", ""));
  QM_TRY_ASSIGN(s.context, parse_context(*context, "context"));
  QM_TRY_ASSIGN(s.open_questions, parse_list<SnapEntry>(root, "open_questions", parse_entry));
  QM_TRY_ASSIGN(s.active_decisions, parse_list<SnapEntry>(root, "active_decisions", parse_entry));
  QM_TRY_ASSIGN(s.open_actions, parse_list<SnapEntry>(root, "open_actions", parse_entry));
  QM_TRY_ASSIGN(s.entries_since_previous,
                parse_list<SnapEntry>(root, "entries_since_previous", parse_entry));
  QM_TRY_ASSIGN(s.refs, parse_list<SnapRef>(root, "refs", parse_ref));
  return s;
}

// The order of `entries` and `refs` counts: the same items in another order give another hash. The
// snapshot's version and its own content_hash are not part of the input, so the result can be
// stored inside the snapshot it describes.
std::string snapshot_content_hash(const SnapContext& context, const std::vector<SnapEntry>& entries,
                                  const std::vector<SnapRef>& refs) {
  json::Writer w;
  w.begin_array();
  write_snap_context(w, context);
  write_snap_entries(w, entries);
  write_snap_refs(w, refs);
  w.end_array();
  return store::sha256_hex(w.str());
}

CoreResult<Checkpoint> checkpoint_row(const store::Statement& st) {
  Checkpoint c;
  // The snapshot is read and parsed before the other columns, so its error comes first when
  // several are bad. A parse failure is reported as a conversion error of column 4.
  QM_TRY_ASSIGN(std::string snapshot, st.text(4));
  auto parsed = parse_checkpoint_snapshot(snapshot);
  if (!parsed.ok()) {
    return fail(store::conversion_error(st, 4, parsed.error()));
  }
  c.snapshot = std::move(parsed).value();
  QM_TRY_ASSIGN(c.id, st.text(0));
  QM_TRY_ASSIGN(c.context_id, st.text(1));
  QM_TRY_ASSIGN(c.kind, store::read_enum<CheckpointKind>(st, 2));
  QM_TRY_ASSIGN(c.note, st.text(3));
  QM_TRY_ASSIGN(c.created_at, st.i64(6));
  QM_TRY_ASSIGN(c.origin, store::read_actor(st, 7));
  return c;
}

// The column numbers differ from checkpoint_row: created_at is column 4 here, where the full row
// has the snapshot. No snapshot is parsed for a list line.
CoreResult<CheckpointSummary> checkpoint_summary_row(const store::Statement& st) {
  CheckpointSummary s;
  QM_TRY_ASSIGN(s.id, st.text(0));
  QM_TRY_ASSIGN(s.context_id, st.text(1));
  QM_TRY_ASSIGN(s.kind, store::read_enum<CheckpointKind>(st, 2));
  QM_TRY_ASSIGN(s.note, st.text(3));
  QM_TRY_ASSIGN(s.created_at, st.i64(4));
  return s;
}

CoreResult<std::vector<CheckpointSummary>> collect_checkpoint_summaries(store::Statement& rows) {
  return store::collect_rows(rows, checkpoint_summary_row);
}

void write_checkpoint_json(json::Writer& w, const Checkpoint& c) {
  w.begin_object();
  w.field("id", c.id);
  w.field("context_id", c.context_id);
  w.field("kind", store::code_of(c.kind));
  w.field("note", c.note);
  w.key("snapshot");
  // Written anew from the parsed record, so unknown keys in the stored text do not appear here.
  write_checkpoint_snapshot(w, c.snapshot);
  w.field("created_at", c.created_at);
  store::write_origin_field(w, "origin", c.origin);
  w.end_object();
}

// The same keys as the full checkpoint, without `snapshot` and `origin`.
void write_checkpoint_summary(json::Writer& w, const CheckpointSummary& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("context_id", s.context_id);
  w.field("kind", store::code_of(s.kind));
  w.field("note", s.note);
  w.field("created_at", s.created_at);
  w.end_object();
}

void write_checkpoint_summaries(json::Writer& w, const std::vector<CheckpointSummary>& list) {
  w.array(list, write_checkpoint_summary);
}

}  // namespace qm::services
