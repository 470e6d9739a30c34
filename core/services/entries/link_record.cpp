/*
 * Reads link rows, finds out what stands at both ends of each link and writes the result as JSON.
 * Rows become Link values through link_row; describe_link_endpoints then looks up the ends, by way
 * of describe_end, and joins them into LinkView values for the writers. An end that is deleted or
 * of a kind without a statement is an ordinary empty answer, not an error, and its link is left
 * out of the views.
 */
#include "services/entries/link_record.h"

#include <map>
#include <utility>

#include "services/contexts/text.h"
#include "store/tx.h"

namespace qm::services {

namespace {

using store::EntityType;

constexpr size_t kLabelChars = 100;

// describe_end reads these columns by position, so the two switches must change together. A type
// without a statement counts as not linkable, and describe_end answers none for it before it
// prepares anything.
const char* end_sql(EntityType type) {
  switch (type) {
    case EntityType::Context:
      return "SELECT title, finished FROM contexts WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Entry:
      return "SELECT body, context_id, kind FROM entries WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Capture:
      return "SELECT body, triage_state FROM captures WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Ref:
      return "SELECT title, locator, context_id, kind FROM refs WHERE id = ?1 AND deleted_at IS "
             "NULL";
    case EntityType::Checkpoint:
      return "SELECT note, context_id, kind FROM checkpoints WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Exploration:
    case EntityType::ExplorationNote:
      break;
  }
  return nullptr;
}

template <class E>
CoreResult<std::optional<std::string>> code_at(const store::Statement& st, int i) {
  QM_TRY_ASSIGN(E v, store::read_enum<E>(st, i));
  return std::optional<std::string>(std::string(store::code_of(v)));
}

// The description of one end, or none when it names no live row of a linkable kind.
CoreResult<std::optional<LinkEnd>> describe_end(store::Connection& c, EntityType type,
                                                const std::string& id) {
  const char* sql = end_sql(type);
  if (!sql) return std::optional<LinkEnd>();
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({id}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<LinkEnd>();
  LinkEnd end{type, id, {}, std::nullopt, std::nullopt};
  switch (type) {
    case EntityType::Context: {
      QM_TRY_ASSIGN(end.label, st.text(0));
      // A context is its own context. Its kind stays empty as long as finished is null.
      end.context_id = id;
      QM_TRY_ASSIGN(auto finished, store::read_opt_enum<store::Finished>(st, 1));
      if (finished) end.kind = std::string(store::code_of(*finished));
      break;
    }
    case EntityType::Entry: {
      QM_TRY_ASSIGN(std::string body, st.text(0));
      QM_TRY_ASSIGN(std::optional<std::string> context_id, st.opt_text(1));
      QM_TRY_ASSIGN(store::EntryKind kind, store::read_enum<store::EntryKind>(st, 2));
      // Built through entry_link_end, so that an end read here has the same form as one a caller
      // makes from a row it already holds.
      end = entry_link_end(id, body, std::move(context_id), kind);
      break;
    }
    case EntityType::Capture: {
      QM_TRY_ASSIGN(std::string body, st.text(0));
      // An empty body gets a fixed label, so the end is not shown blank. A capture end carries no
      // context_id.
      end.label =
          body.empty() ? std::string("Voice capture") : first_line_summary(body, kLabelChars);
      QM_TRY_ASSIGN(end.kind, code_at<store::TriageState>(st, 1));
      break;
    }
    case EntityType::Ref: {
      QM_TRY_ASSIGN(std::string title, st.text(0));
      QM_TRY_ASSIGN(std::string locator, st.text(1));
      // A title is used whole; the locator that stands in for an empty one is summarised.
      end.label = title.empty() ? first_line_summary(locator, kLabelChars) : title;
      QM_TRY_ASSIGN(end.context_id, st.opt_text(2));
      QM_TRY_ASSIGN(end.kind, code_at<store::RefKind>(st, 3));
      break;
    }
    case EntityType::Checkpoint: {
      QM_TRY_ASSIGN(std::string note, st.text(0));
      end.label = note.empty() ? std::string("Checkpoint") : first_line_summary(note, kLabelChars);
      QM_TRY_ASSIGN(end.context_id, st.opt_text(1));
      QM_TRY_ASSIGN(end.kind, code_at<store::CheckpointKind>(st, 2));
      break;
    }
    case EntityType::Exploration:
    case EntityType::ExplorationNote:
      break;
  }
  return std::optional<LinkEnd>(std::move(end));
}

void write_end_json(json::Writer& w, std::string_view key, const LinkEnd& end) {
  w.key(key).begin_object();
  w.field("entity_type", store::code_of(end.entity_type));
  w.field("id", end.id);
  w.field("label", end.label);
  w.field_opt("context_id", end.context_id);
  w.field_opt("kind", end.kind);
  w.end_object();
}

}  // namespace

// Columns are read by position, with the origin starting at index 8, so a change to
// store::kLinkColumns has to be followed here.
CoreResult<Link> link_row(const store::Statement& st) {
  Link l;
  QM_TRY_ASSIGN(l.id, st.text(0));
  QM_TRY_ASSIGN(l.from_type, store::read_enum<EntityType>(st, 1));
  QM_TRY_ASSIGN(l.from_id, st.text(2));
  QM_TRY_ASSIGN(l.to_type, store::read_enum<EntityType>(st, 3));
  QM_TRY_ASSIGN(l.to_id, st.text(4));
  QM_TRY_ASSIGN(l.relation, store::read_enum<store::Relation>(st, 5));
  QM_TRY_ASSIGN(l.note, st.text(6));
  QM_TRY_ASSIGN(l.created_at, st.i64(7));
  QM_TRY_ASSIGN(l.origin, store::read_actor(st, 8));
  return l;
}

// The statement must come prepared and bound; it still belongs to the caller, who releases it
// afterwards.
CoreResult<std::vector<Link>> collect_links(store::Statement& rows) {
  return store::collect_rows(rows, link_row);
}

LinkEnd entry_link_end(const std::string& id, std::string_view body,
                       std::optional<std::string> context_id, store::EntryKind kind) {
  return LinkEnd{EntityType::Entry, id, first_line_summary(body, kLabelChars),
                 std::move(context_id), std::string(store::code_of(kind))};
}

CoreResult<std::vector<LinkView>> describe_link_endpoints(store::Connection& c,
                                                          const std::vector<Link>& links,
                                                          const std::vector<LinkEnd>& known) {
  std::map<std::pair<EntityType, std::string>, std::optional<LinkEnd>> seen;
  // Known ends are taken as live without a check. emplace keeps the first value for a key, so a
  // repeated end changes nothing.
  for (const LinkEnd& end : known) seen.emplace(std::make_pair(end.entity_type, end.id), end);
  auto end_of = [&](EntityType type,
                    const std::string& id) -> CoreResult<const std::optional<LinkEnd>*> {
    auto key = std::make_pair(type, id);
    auto it = seen.find(key);
    // A missing end is remembered too, as an empty optional, so a deleted thought named by ten
    // links costs one statement and not ten.
    if (it == seen.end()) {
      QM_TRY_ASSIGN(std::optional<LinkEnd> end, describe_end(c, type, id));
      it = seen.emplace(std::move(key), std::move(end)).first;
    }
    // The pointer outlasts later insertions because std::map does not move its nodes; without
    // that, looking up the second end could spoil the pointer to the first.
    return &it->second;
  };
  std::vector<LinkView> out;
  for (const Link& l : links) {
    QM_TRY_ASSIGN(const std::optional<LinkEnd>* from, end_of(l.from_type, l.from_id));
    QM_TRY_ASSIGN(const std::optional<LinkEnd>* to, end_of(l.to_type, l.to_id));
    // A link with a missing end is dropped without an error, so the result can be shorter than the
    // input.
    if (!*from || !*to) continue;
    out.push_back(LinkView{l, **from, **to});
  }
  return out;
}

void write_link_json(json::Writer& w, const Link& l) {
  w.begin_object();
  w.field("id", l.id);
  w.field("from_type", store::code_of(l.from_type));
  w.field("from_id", l.from_id);
  w.field("to_type", store::code_of(l.to_type));
  w.field("to_id", l.to_id);
  w.field("relation", store::code_of(l.relation));
  w.field("note", l.note);
  w.field("created_at", l.created_at);
  store::write_origin_field(w, "origin", l.origin);
  w.end_object();
}

// Writes the bare array without a key, so it can stand alone as a value or follow a key, as in
// write_links_field.
void write_link_views_json(json::Writer& w, const std::vector<LinkView>& views) {
  w.begin_array();
  for (const LinkView& v : views) {
    w.begin_object();
    w.key("link");
    write_link_json(w, v.link);
    write_end_json(w, "from", v.from);
    write_end_json(w, "to", v.to);
    w.end_object();
  }
  w.end_array();
}

void write_links_field(json::Writer& w, const std::vector<LinkView>& views) {
  w.key("links");
  write_link_views_json(w, views);
}

}  // namespace qm::services
