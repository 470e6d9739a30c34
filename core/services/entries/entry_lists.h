#pragma once
// The two lists a thought carries when the stream or the threads read it: its live highlights
// and the live notebooks linked to it, with their JSON forms.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace qm::services {

// A coloured span of a thought's stored text; offsets in UTF-16 code units, end exclusive.
struct Highlight {
  std::string id;
  std::string entry_id;
  int64_t start = 0;
  int64_t end = 0;
  std::string quoted_text;
  std::string color;
  bool resolved = true;
  int64_t created_at = 0;
};

// A live notebook linked to a thought, with the number of its live notes.
struct NotebookRef {
  std::string id;
  std::string title;
  int64_t notes = 0;
};

// [{"id","entry_id","start","end","quoted_text","color","resolved","created_at"}, ...]
void write_highlights_json(json::Writer& w, const std::vector<Highlight>& list);
// [{"id","title","notes"}, ...]
void write_notebook_refs_json(json::Writer& w, const std::vector<NotebookRef>& list);

}  // namespace qm::services
