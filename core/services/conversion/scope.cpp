/*
 * Converts a conversion's scope to JSON and back. Reading starts at read_scope and descends
 * through the read_value overloads, where each record lists its members in a table that ties a
 * JSON name to a field. Writing starts at scope_json and goes through matching write functions.
 * The two sides share no list of names, so a member that is added or renamed must be changed in
 * both.
 */
#include "services/conversion/scope.h"

#include <array>

namespace qm::services {

namespace {

using record_json::Decoded;
using record_json::field;
using record_json::Member;
using record_json::optional_field;
using record_json::read_record;

// The codes accepted for "k". write_line spells the same three out by itself, so a new kind of
// line has to be added there, here and in read_line_fields.
constexpr std::string_view kLineKinds[] = {"h", "nb", "i"};

void write_text_list(json::Writer& w, const std::vector<std::string>& list) {
  w.array(list, [](json::Writer& out, const std::string& s) { out.string(s); });
}

// Each form starts with "k", the code from which the reader picks the variant to fill.
void write_line(json::Writer& w, const Line& line) {
  w.begin_object();
  if (const auto* h = std::get_if<HeadingLine>(&line)) {
    w.field("k", "h");
    w.field("text", h->text);
  } else if (const auto* nb = std::get_if<NotebookLine>(&line)) {
    w.field("k", "nb");
    w.field("id", nb->id);
    w.field("title", nb->title);
    w.field("target", nb->target);
  } else {
    // The last alternative is taken without a test; std::get would throw for a kind of line not
    // handled above.
    const auto& i = std::get<ItemLine>(line);
    w.field("k", "i");
    w.key("item").uint64(i.item);
    // Widened because depth is an 8-bit type and has to come out as a number.
    w.field("depth", static_cast<int64_t>(i.depth));
    w.field("answer", i.answer);
    w.field("cont", i.cont);
  }
  w.end_object();
}

// The members kind, coverage and target are written in each case, although the reader accepts an
// item without them.
void write_item(json::Writer& w, const Item& i) {
  w.begin_object();
  w.field("tag", i.tag);
  w.field("source_type", i.source_type);
  w.field("id", i.id);
  w.field("rev", i.rev);
  w.key("contexts");
  write_text_list(w, i.contexts.list());
  w.field("kind", i.kind);
  w.field("coverage", i.coverage);
  w.field("target", i.target);
  w.end_object();
}

// The variant's own members, read from the object (or from the array after its "k").
Decoded<void> read_line_fields(const json::Value& v, std::string_view kind, Line& out) {
  // kind must come from line_kind, since whatever is not "h" or "nb" is read as an item line.
  if (kind == "h") {
    HeadingLine h;
    // The table refers to the local h, which read_record fills. out is replaced only after that
    // succeeds, so a failed read leaves the line as it was; the other two branches work the same
    // way.
    const std::array<Member, 1> m{field("text", h.text)};
    QM_TRY(read_record(v, "Heading", m));
    out = std::move(h);
  } else if (kind == "nb") {
    NotebookLine nb;
    const std::array<Member, 3> m{field("id", nb.id), field("title", nb.title),
                                  optional_field("target", nb.target)};
    QM_TRY(read_record(v, "Notebook", m));
    out = std::move(nb);
  } else {
    ItemLine i;
    // The order of the members matters as well as their names, because the array form has no names
    // and matches values by position.
    const std::array<Member, 4> m{field("item", i.item), field("depth", i.depth),
                                  optional_field("answer", i.answer),
                                  optional_field("cont", i.cont)};
    QM_TRY(read_record(v, "Item", m));
    out = i;
  }
  return {};
}

Decoded<std::string_view> line_kind(const json::Value& k) {
  QM_TRY_ASSIGN(std::string_view code, json::decode::code_text(k, json::decode::CodeForm::String));
  for (std::string_view known : kLineKinds) {
    // Returns the entry of kLineKinds and not the decoded code, so the result does not depend on
    // how long the JSON value lives.
    if (known == code) return known;
  }
  return make_err(json::decode::unknown_variant(code, kLineKinds));
}

}  // namespace

Decoded<void> read_value(const json::Value& v, Standing& out) {
  QM_TRY_ASSIGN(out, json::decode::enumeration<Standing>(v));
  return {};
}

Decoded<void> read_value(const json::Value& v, ContextIds& out) {
  // Read as a plain list first and handed over whole, so out keeps its value when the list is
  // malformed.
  std::vector<std::string> ids;
  QM_TRY(record_json::read_value(v, ids));
  out = std::move(ids);
  return {};
}

Decoded<void> read_value(const json::Value& v, Item& out) {
  // These members refer straight to out, so after a failure it may be partly filled and should not
  // be used.
  const std::array<Member, 8> m{field("tag", out.tag),
                                field("source_type", out.source_type),
                                field("id", out.id),
                                field("rev", out.rev),
                                field("contexts", out.contexts),
                                optional_field("kind", out.kind),
                                optional_field("coverage", out.coverage),
                                optional_field("target", out.target)};
  return read_record(v, "Item", m);
}

Decoded<void> read_value(const json::Value& v, Line& out) {
  // The kind is found first wherever it stands; the array form gives it first.
  if (v.is_array()) {
    // Checked before v[0] is read, since an empty array has no element to take the kind from.
    if (v.empty()) return make_err(std::string("invalid length 0, expected tuple variant Line"));
    QM_TRY_ASSIGN(std::string_view kind, line_kind(v[0]));
    // The values after the kind are moved down by one, so that they line up with the member table.
    // ["i",4,1,true,false] leaves [4,1,true,false]: item 4, depth 1, an answer, not a
    // continuation.
    json::Value rest = json::Value::array();
    for (size_t i = 1; i < v.size(); ++i) rest.push_back(v[i]);
    return read_line_fields(rest, kind, out);
  }
  if (!v.is_object()) return make_err(json::decode::invalid_type(v, "internally tagged enum Line"));
  auto k = v.find("k");
  // Without "k" there is no way to choose the variant, so nothing else in the object is looked at.
  if (k == v.end()) return make_err(json::decode::Fields::missing("k"));
  QM_TRY_ASSIGN(std::string_view kind, line_kind(*k));
  // The object is passed on with its "k" still in it, which none of the member tables name.
  return read_line_fields(v, kind, out);
}

Decoded<void> read_value(const json::Value& v, Unit& out) {
  const std::array<Member, 3> m{field("lines", out.lines), optional_field("day", out.day),
                                optional_field("target", out.target)};
  return read_record(v, "Unit", m);
}

Decoded<void> read_value(const json::Value& v, LeftOut& out) {
  const std::array<Member, 3> m{field("what", out.what), field("reason", out.reason),
                                field("count", out.count)};
  return read_record(v, "LeftOut", m);
}

Decoded<void> read_value(const json::Value& v, ConversionNotebook& out) {
  const std::array<Member, 7> m{field("id", out.id),
                                field("title", out.title),
                                field("notes", out.notes),
                                field("notes_included", out.notes_included),
                                field("title_included", out.title_included),
                                field("excluded_by_you", out.excluded_by_you),
                                field("contexts", out.contexts)};
  return read_record(v, "ConversionNotebook", m);
}

Decoded<void> read_value(const json::Value& v, ScopeContext& out) {
  const std::array<Member, 2> m{field("id", out.id), field("standing", out.standing)};
  return read_record(v, "ScopeContext", m);
}

Decoded<void> read_value(const json::Value& v, Scope& out) {
  // target and sources may be absent, and a text without them still reads; the other eighteen are
  // required. The array's size is fixed, so it has to be raised along with each member added.
  const std::array<Member, 20> m{field("v", out.v),
                                 field("context_id", out.context_id),
                                 field("budget_chars", out.budget_chars),
                                 field("output_tokens", out.output_tokens),
                                 field("item_cap", out.item_cap),
                                 field("hierarchical", out.hierarchical),
                                 field("items", out.items),
                                 field("context_unit", out.context_unit),
                                 field("units", out.units),
                                 field("maps", out.maps),
                                 field("contexts", out.contexts),
                                 field("excluded_notebooks", out.excluded_notebooks),
                                 field("notebooks", out.notebooks),
                                 field("left_out", out.left_out),
                                 field("thoughts", out.thoughts),
                                 field("answers", out.answers),
                                 field("notes", out.notes),
                                 field("references", out.references),
                                 optional_field("target", out.target),
                                 optional_field("sources", out.sources)};
  return read_record(v, "Scope", m);
}

CoreResult<Scope> read_scope(std::string_view text) {
  return record_json::parse_one<Scope>(text);
}

void write_standing(json::Writer& w, Standing s) {
  // Writes the value alone, so the caller gives the key first. The code has to be one that the
  // enumeration decoder in read_value accepts.
  w.string(code_of(s));
}

// Also writes a bare object: it serves as the value of "context_unit" after its key and as an
// element of the "units" array.
void write_unit(json::Writer& w, const Unit& u) {
  w.begin_object();
  w.key("lines").array(u.lines, write_line);
  w.field_opt("day", u.day);
  w.field("target", u.target);
  w.end_object();
}

// Writes one inner list; "maps" is an array of such lists.
void write_index_list(json::Writer& w, const std::vector<uint64_t>& list) {
  w.array(list, [](json::Writer& out, uint64_t n) { out.uint64(n); });
}

void write_conversion_notebooks(json::Writer& w, const std::vector<ConversionNotebook>& list) {
  // Unlike write_unit, this writes its own key and so can be called only inside an open object.
  // The same goes for write_left_out_list.
  w.key("notebooks").array(list, [](json::Writer& out, const ConversionNotebook& n) {
    out.begin_object();
    out.field("id", n.id);
    out.field("title", n.title);
    out.field("notes", n.notes);
    out.field("notes_included", n.notes_included);
    out.field("title_included", n.title_included);
    out.field("excluded_by_you", n.excluded_by_you);
    out.key("contexts");
    write_text_list(out, n.contexts);
    out.end_object();
  });
}

void write_left_out_list(json::Writer& w, const std::vector<LeftOut>& list) {
  w.key("left_out").array(list, [](json::Writer& out, const LeftOut& l) {
    out.begin_object();
    out.field("what", l.what);
    out.field("reason", l.reason);
    out.field("count", l.count);
    out.end_object();
  });
}

// The members are written in the order of the table in read_value for Scope; keep the two in step
// so that they can be compared side by side.
void write_scope(json::Writer& w, const Scope& s) {
  w.begin_object();
  w.field("v", s.v);
  w.field("context_id", s.context_id);
  w.key("budget_chars").uint64(s.budget_chars);
  w.key("output_tokens").uint64(s.output_tokens);
  w.key("item_cap").uint64(s.item_cap);
  w.field("hierarchical", s.hierarchical);
  w.key("items").array(s.items, write_item);
  w.key("context_unit");
  write_unit(w, s.context_unit);
  w.key("units").array(s.units, write_unit);
  w.key("maps").array(s.maps, write_index_list);
  w.key("contexts").array(s.contexts, [](json::Writer& out, const ScopeContext& c) {
    out.begin_object();
    out.field("id", c.id);
    out.key("standing");
    write_standing(out, c.standing);
    out.end_object();
  });
  w.key("excluded_notebooks");
  write_text_list(w, s.excluded_notebooks);
  write_conversion_notebooks(w, s.notebooks);
  write_left_out_list(w, s.left_out);
  w.field("thoughts", s.thoughts);
  w.field("answers", s.answers);
  w.field("notes", s.notes);
  w.field("references", s.references);
  w.field_opt("target", s.target);
  // Written even when the list is empty, so the output has the member although the reader does not
  // require it.
  w.key("sources");
  write_text_list(w, s.sources);
  w.end_object();
}

// The text returned is the form that read_scope takes back.
std::string scope_json(const Scope& s) {
  json::Writer w;
  write_scope(w, s);
  return w.take();
}

}  // namespace qm::services
