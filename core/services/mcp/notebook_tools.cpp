// list_notebooks and read_notebook: the notebooks a client may see, and one of them read whole,
// by subtree, as an outline or a page at a time.
#include <string>
#include <vector>

#include "services/contexts/text.h"
#include "services/mcp/notebook_visibility.h"
#include "services/mcp/sorted_object.h"
#include "services/mcp/tool_args.h"
#include "services/mcp/tool_set.h"
#include "services/notebooks/provenance.h"
#include "store/codecs.h"

namespace qm::services::mcp {

namespace {

// The listing cap counts notebooks; the budget counts characters, not bytes, over the notes of one
// reply.
constexpr int64_t kListedNotebooks = 500;
constexpr int64_t kNoteLimit = 200;
constexpr int64_t kNoteCharBudget = 120'000;

// Without a default case, a compiler that warns about unhandled enumerators can point here when
// NoteEdited grows.
const char* written_by(NoteEdited edited) {
  switch (edited) {
    case NoteEdited::Unchanged:
      return "a conversion (unchanged since)";
    case NoteEdited::Edited:
      return "a conversion, then edited by you";
    case NoteEdited::NeverGenerated:
      break;
  }
  return "you";
}

// The note's current sources that a client may follow: rows whose context is shared.
CoreResult<std::string> shared_sources_json(store::Connection& c, const std::string& note_id,
                                            const std::vector<std::string>& shared) {
  QM_TRY_ASSIGN(std::vector<NoteSourceRow> rows, load_current_source_rows(c, note_id));
  json::Writer w;
  w.begin_array();
  for (const NoteSourceRow& r : rows) {
    // Sources without a context, or from one that is not shared, are left out silently, with no
    // count of them in the reply.
    if (!r.context_id || !is_shared(*r.context_id, shared)) continue;
    w.begin_object();
    w.field("context_id", *r.context_id);
    w.field("id", r.id);
    // Clients know an entry as a "thought"; other stored types pass through unchanged.
    w.field("type", r.type == "entry" ? std::string("thought") : r.type);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace

// Reads all live ids first, then judges them one by one with notebook_visibility, which also drops
// those not filed in Knowledge.
CoreResult<ToolAnswer> list_notebooks_tool(store::Tx& tx, const ToolCall& call) {
  const std::vector<std::string>& shared = call.client.shared_contexts;
  ToolAnswer out;
  if (shared.empty()) {
    out.result = R"({"notebooks":[]})";
    return out;
  }
  // The id breaks ties between equal update times, so the order is the same on each call.
  QM_TRY_ASSIGN(store::Statement st,
                tx.conn.prepare("SELECT id FROM explorations WHERE deleted_at IS NULL ORDER BY "
                                "updated_at DESC, id"));
  QM_TRY(st.bind_all({}));
  QM_TRY_ASSIGN(std::vector<std::string> ids, store::collect_text_column(st));
  json::Writer w;
  w.begin_object().key("notebooks").begin_array();
  for (const std::string& id : ids) {
    // The cap counts notebooks already listed, not ids looked at: hidden ones use up none of the
    // 500.
    if (static_cast<int64_t>(out.subjects.size()) >= kListedNotebooks) break;
    QM_TRY_ASSIGN(std::optional<NotebookVisibility> v, notebook_visibility(tx.conn, shared, id));
    if (!v) continue;
    w.begin_object();
    w.field("id", id);
    w.field_opt("title", v->title);
    w.field("visible_notes", static_cast<int64_t>(v->visible_notes.size()));
    w.field("withheld_notes", v->withheld);
    w.end_object();
    out.subjects.push_back(id);
  }
  w.end_array().end_object();
  out.result = w.take();
  return out;
}

// Works in three steps: judge the notebook, select the visible notes of the whole or of one
// subtree, then write a page of that selection. A cursor is a position in the selection, so it
// fits only a call with the same `note_id`.
CoreResult<ToolAnswer> read_notebook_tool(store::Tx& tx, const ToolCall& call) {
  const std::vector<std::string>& shared = call.client.shared_contexts;
  QM_TRY(check_tool_arguments(call.args, "read_notebook",
                              {"id", "note_id", "outline", "limit", "cursor"}));
  QM_TRY_ASSIGN(std::string id, required_text_argument(call.args, "id"));
  QM_TRY_ASSIGN(std::optional<NotebookVisibility> visibility,
                notebook_visibility(tx.conn, shared, id));
  // A missing, deleted or hidden notebook gets the same refusal, so the client cannot tell which
  // it was.
  if (!visibility) return fail(not_shared("notebook"));
  const NotebookVisibility& v = *visibility;
  const std::vector<NotebookContextNote>& notes = v.facts.notes;

  QM_TRY_ASSIGN(std::optional<bool> outline_arg, flag_argument(call.args, "outline"));
  const bool outline = outline_arg.value_or(false);
  QM_TRY_ASSIGN(std::optional<int64_t> limit, limit_argument(call.args, kNoteLimit));
  QM_TRY_ASSIGN(std::optional<std::string> cursor, optional_text_argument(call.args, "cursor"));
  uint64_t start = 0;
  if (cursor) {
    QM_TRY_ASSIGN(start, page_position(*cursor));
  }

  // Each note's structural parent: the nearest earlier note of smaller depth.
  std::vector<std::optional<size_t>> parent(notes.size());
  // With depths 0, 1, 2, 1 the fourth note pops the third (2) and the second (1), and the first is
  // left as its parent. Withheld notes take part too, since the structure is that of the whole
  // notebook.
  std::vector<size_t> open;  // indexes of the notes on the path to the current one
  for (size_t i = 0; i < notes.size(); ++i) {
    while (!open.empty() && notes[open.back()].note.depth >= notes[i].note.depth) open.pop_back();
    if (!open.empty()) parent[i] = open.back();
    open.push_back(i);
  }

  QM_TRY_ASSIGN(std::optional<std::string> note_id, optional_text_argument(call.args, "note_id"));
  size_t first = 0;
  size_t end = notes.size();
  if (note_id) {
    size_t at = 0;
    while (at < notes.size() && notes[at].note.id != *note_id) ++at;
    // An absent note and a withheld one are refused alike.
    if (at == notes.size() || !v.note_visible(*note_id)) return fail(not_shared("note"));
    first = at;
    // The subtree is the run of deeper notes that follows. With depths 0, 1, 2, 1, 0 and the
    // second note asked for, `end` stops at index 3, so indexes 1 and 2 are read.
    end = at + 1;
    while (end < notes.size() && notes[end].note.depth > notes[at].note.depth) ++end;
  }
  // Indexes into `notes`, so that `parent` can still be looked up after the withheld notes are
  // dropped.
  std::vector<size_t> selected;
  for (size_t i = first; i < end; ++i) {
    if (v.note_visible(notes[i].note.id)) selected.push_back(i);
  }

  json::Writer list;
  list.begin_array();
  int64_t chars = 0;
  int64_t emitted = 0;
  int64_t not_shown = 0;
  std::optional<uint64_t> next;
  // A start at or past the end runs no turn and gives an empty page with a null `next_cursor`.
  for (uint64_t pos = start; pos < selected.size(); ++pos) {
    // Tested before the note is handled, so `next` is the first position not yet looked at: limit
    // 2 from 0 writes positions 0 and 1 and returns "2". Without a limit the loop runs to the end
    // and there is no next page.
    if (limit && emitted == *limit) {
      next = pos;
      break;
    }
    const NotebookContextNote& n = notes[selected[pos]];
    const int64_t text_chars = char_count(n.note.body);
    // An outline carries no bodies, so only titles use up its budget.
    const int64_t size = char_count(n.note.title) + (outline ? 0 : text_chars);
    // The first note is always given whole; later ones only within the budget.
    if (emitted > 0 && chars + size > kNoteCharBudget) {
      // The loop goes on, since a shorter note may still fit: after 100,000 characters one of
      // 30,000 is passed over, and a following one of 15,000 is written. Skipped notes do not
      // count towards `limit`.
      ++not_shown;
      continue;
    }
    chars += size;
    ++emitted;
    list.begin_object();
    list.field("depth", n.note.depth);
    list.field("id", n.note.id);
    const std::optional<size_t>& up = parent[selected[pos]];
    // A withheld parent is left out so that its id does not leak. The root of a requested subtree
    // may still name a parent outside the selection.
    if (up && v.note_visible(notes[*up].note.id)) list.field("parent", notes[*up].note.id);
    if (!outline) {
      QM_TRY_ASSIGN(std::string sources, shared_sources_json(tx.conn, n.note.id, shared));
      // `sources` is already finished JSON, so it goes in as it is; written as a string it would
      // be quoted.
      list.key("sources").raw(sources);
      list.field("text", n.note.body);
    } else {
      list.field("text_chars", text_chars);
    }
    list.field("title", n.note.title);
    list.field("written_by", written_by(n.edited));
    list.end_object();
  }
  list.end_array();

  SortedObject reply;
  reply.text("id", id);
  if (next) {
    reply.text("next_cursor", std::to_string(*next));
  } else {
    reply.null("next_cursor");
  }
  reply.raw("notes", list.take());
  reply.integer("notes_not_shown_for_size", not_shown);
  // The total covers the selection before paging, while `withheld_notes` below is for the whole
  // notebook even when a subtree was asked for.
  reply.integer("notes_total", static_cast<int64_t>(selected.size()));
  if (outline) reply.flag("outline", true);
  if (v.title) {
    reply.text("title", *v.title);
  } else {
    reply.null("title");
  }
  reply.integer("withheld_notes", v.withheld);
  ToolAnswer out;
  out.result = reply.dump();
  out.subjects.push_back(id);
  return out;
}

}  // namespace qm::services::mcp
