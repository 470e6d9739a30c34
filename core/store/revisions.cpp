/*
 * Keeps an entity's history as rows that each hold a full snapshot of its fields, stored as a JSON
 * object of strings. The two field functions turn an input into a FieldMap; record_revision
 * compares that with the newest stored snapshot and inserts a row, linked to the previous one,
 * only when there is a change to keep. list_revisions reads the rows back and revision_list_json
 * writes them out. Snapshots are compared as whole maps, so a key that appears or disappears
 * counts as a change just as a new value does.
 */
#include "store/revisions.h"

#include "store/tx.h"

namespace qm::store {

void write_field_map(json::Writer& w, const FieldMap& fields) {
  w.begin_object();
  for (const auto& [k, v] : fields) w.field(k, v);
  w.end_object();
}

std::string write_field_map(const FieldMap& fields) {
  json::Writer w;
  write_field_map(w, fields);
  return w.take();
}

// Reads back what write_field_map wrote. A single value that is not a string fails the whole
// parse: {"title":"a","n":1} is an error naming n, while {} gives an empty map.
CoreResult<FieldMap> parse_field_map(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed.ok()) return make_err(std::move(parsed).error());
  const json::Value& v = parsed.value();
  if (!v.is_object()) {
    return fail(CoreError::json("invalid type: expected an object of strings"));
  }
  FieldMap out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) {
      return fail(
          CoreError::json("invalid type: expected a string for the key \"" + it.key() + "\""));
    }
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

FieldMap context_revision_fields(const ContextRevisionInput& c) {
  FieldMap m;
  // No parent is stored as an empty string, so the key is present in each snapshot and moving to
  // or from the top shows up as a changed value.
  m["parent_id"] = c.parent_id.value_or("");
  m["title"] = c.title;
  m["description"] = c.description;
  m["current_state"] = c.current_state;
  m["next_action"] = c.next_action;
  m["scratchpad"] = c.scratchpad;
  m["outcome"] = c.outcome;
  // Left out when unset, which keeps "not given" distinct from any value it could hold.
  if (c.finished) m["finished"] = *c.finished;
  return m;
}

FieldMap entry_revision_fields(const EntryRevisionInput& e) {
  FieldMap m;
  m["kind"] = e.kind;
  m["body"] = e.body;
  m["rationale"] = e.rationale;
  m["state"] = e.state;
  m["parent_id"] = e.parent_id.value_or("");
  // A flag that is off adds no key, so an entry without flags still equals a snapshot stored
  // without these keys.
  if (e.in_progress) m["in_progress"] = "1";
  if (e.considered) m["considered"] = "1";
  if (e.moved_to) m["moved_to"] = *e.moved_to;
  return m;
}

// Returns true when a row was inserted, and false when the fields equal the latest snapshot or the
// window absorbed the change. The lookup and the insert are separate statements and no transaction
// is begun here, so a caller that needs the latest row to stay the latest in between must already
// hold one.
CoreResult<bool> record_revision(Connection& c, int64_t at, const std::string& device_id,
                                 const Actor* actor, std::string_view entity_type,
                                 std::string_view entity_id, int64_t rev, const FieldMap& fields,
                                 std::optional<int64_t> window) {
  std::optional<std::string> parent;
  {
    // Without an actor the query names no actor columns and puts constants in their places, so the
    // column indexes below fit both forms. rowid settles the order of rows with the same
    // created_at.
    QM_TRY_ASSIGN(Statement st,
                  c.prepare(actor ? "SELECT id, data, created_at, actor_kind, actor_identity FROM "
                                    "revisions WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY "
                                    "created_at DESC, rowid DESC LIMIT 1"
                                  : "SELECT id, data, created_at, 'user', '' FROM revisions WHERE "
                                    "entity_type = ?1 AND entity_id = ?2 ORDER BY created_at "
                                    "DESC, rowid DESC LIMIT 1"));
    QM_TRY(st.bind_all({std::string(entity_type), std::string(entity_id)}));
    QM_TRY_ASSIGN(bool found, st.step());
    if (found) {
      QM_TRY_ASSIGN(std::string latest_id, st.text(0));
      QM_TRY_ASSIGN(std::string data, st.text(1));
      QM_TRY_ASSIGN(int64_t created_at, st.i64(2));
      QM_TRY_ASSIGN(std::string kind, st.text(3));
      QM_TRY_ASSIGN(std::string identity, st.text(4));
      auto latest = parse_field_map(data);
      // A latest snapshot that cannot be parsed stops the recording with an error; it is not
      // treated as a difference.
      if (!latest.ok()) return fail(std::move(latest).error());
      // Only the newest row is compared, so with no window the states A, B, A make three rows.
      if (latest.value() == fields) return false;
      if (window) {
        // With no actor there are no writers to tell apart, and the time alone decides.
        bool same_writer =
            !actor || (kind == actor_kind_code(actor->kind) && identity == actor->identity);
        // With a window of 60 and a latest row at 1000, the same writer is skipped at 1059 and
        // recorded at 1060. The gap runs from the last row kept, not the last attempt, so steady
        // edits still get a row once the window has passed. A time earlier than the latest row
        // gives a negative gap and is skipped too.
        if (same_writer && at - created_at < *window) return false;
      }
      parent = std::move(latest_id);
    }
  }

  std::string data = write_field_map(fields);
  // This is the id of the previous revision, null for an entity's first one. The parent_id inside
  // the data is a different thing, the entity's own parent.
  SqlValue parent_value = parent ? SqlValue(*parent) : sql_null();
  if (actor) {
    QM_TRY(c.execute(
        "INSERT INTO revisions(id, entity_type, entity_id, parent_id, rev, data, device_id, "
        "created_at, actor_kind, actor_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {new_id(), std::string(entity_type), std::string(entity_id), parent_value, rev,
         std::move(data), device_id, at, std::string(actor_kind_code(actor->kind)),
         actor->identity}));
  } else {
    QM_TRY(c.execute(
        "INSERT INTO revisions(id, entity_type, entity_id, parent_id, rev, data, device_id, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {new_id(), std::string(entity_type), std::string(entity_id), parent_value, rev,
         std::move(data), device_id, at}));
  }
  return true;
}

// Time, device and writer come from the transaction. The actor pointer is never null here, so this
// form always stores the actor columns.
CoreResult<bool> record_revision(Tx& tx, std::string_view entity_type, std::string_view entity_id,
                                 int64_t rev, const FieldMap& fields,
                                 std::optional<int64_t> window) {
  return record_revision(tx.conn, tx.at, tx.device_id, &tx.actor, entity_type, entity_id, rev,
                         fields, window);
}

// Returns the newest revisions first and at most 300 of them, so older ones drop off the end. An
// entity with none gives an empty list, not an error.
CoreResult<std::vector<Revision>> list_revisions(Connection& c, std::string_view entity_type,
                                                 std::string_view entity_id) {
  QM_TRY_ASSIGN(Statement st,
                c.prepare("SELECT id, entity_type, entity_id, parent_id, rev, data, device_id, "
                          "created_at, actor_kind, actor_identity FROM revisions WHERE "
                          "entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC, rowid "
                          "DESC LIMIT 300"));
  QM_TRY(st.bind_all({std::string(entity_type), std::string(entity_id)}));
  std::vector<Revision> out;
  for (;;) {
    QM_TRY_ASSIGN(bool more, st.step());
    if (!more) break;
    Revision r;
    QM_TRY_ASSIGN(r.id, st.text(0));
    QM_TRY_ASSIGN(r.entity_type, st.text(1));
    QM_TRY_ASSIGN(r.entity_id, st.text(2));
    QM_TRY_ASSIGN(r.rev, st.i64(4));
    QM_TRY_ASSIGN(std::string data, st.text(5));
    auto parsed = parse_field_map(data);
    // One unreadable snapshot fails the whole list rather than being left out of it.
    if (!parsed.ok()) {
      return fail(
          CoreError::db("Conversion error from type Text at index: 5, " + parsed.error().text));
    }
    r.data = std::move(parsed).value();
    QM_TRY_ASSIGN(r.device_id, st.text(6));
    QM_TRY_ASSIGN(r.created_at, st.i64(7));
    QM_TRY_ASSIGN(std::string kind, st.text(8));
    r.actor.kind = parse_actor_kind(kind);
    QM_TRY_ASSIGN(r.actor.identity, st.text(9));
    out.push_back(std::move(r));
  }
  return out;
}

void write_revision(json::Writer& w, const Revision& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("entity_type", r.entity_type);
  w.field("entity_id", r.entity_id);
  w.field("rev", r.rev);
  w.key("data");
  write_field_map(w, r.data);
  w.field("device_id", r.device_id);
  w.field("created_at", r.created_at);
  write_origin_field(w, "actor", r.actor);
  w.end_object();
}

CoreResult<std::string> revision_list_json(Store& store, std::string_view entity_type,
                                           std::string_view entity_id) {
  // Declared outside the block so that the rows outlive the lock. The JSON is then built from them
  // after the lock's scope has ended, which keeps the locked part down to the query.
  std::optional<CoreResult<std::vector<Revision>>> r;
  {
    ReadLock lock(store);
    r.emplace(list_revisions(lock.conn(), entity_type, entity_id));
  }
  if (!r->ok()) return fail(std::move(*r).error());
  json::Writer w;
  w.array(r->value(), write_revision);
  return w.take();
}

}  // namespace qm::store
