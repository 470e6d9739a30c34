/*
 * Writes a thought's highlights and its linked notebooks as JSON arrays, one object per element
 * and in the order of the vector given. The keys are fixed here, and an empty vector still gives
 * an empty array rather than nothing.
 */
#include "services/entries/entry_lists.h"

namespace qm::services {

void write_highlights_json(json::Writer& w, const std::vector<Highlight>& list) {
  w.begin_array();
  for (const Highlight& h : list) {
    w.begin_object();
    w.field("id", h.id);
    w.field("entry_id", h.entry_id);
    w.field("start", h.start);
    w.field("end", h.end);
    w.field("quoted_text", h.quoted_text);
    w.field("color", h.color);
    w.field("resolved", h.resolved);
    w.field("created_at", h.created_at);
    w.end_object();
  }
  w.end_array();
}

void write_notebook_refs_json(json::Writer& w, const std::vector<NotebookRef>& list) {
  w.begin_array();
  for (const NotebookRef& n : list) {
    w.begin_object();
    w.field("id", n.id);
    w.field("title", n.title);
    w.field("notes", n.notes);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qm::services
