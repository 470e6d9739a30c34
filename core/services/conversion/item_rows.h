#pragma once
// The rows a conversion's material shows, kept as gathering read them. The plan measures every
// line of its material from these instead of reading each row a second time by id; gathering
// and measuring share one read transaction, so they are the rows a fresh read would find.
// Requests never use them: a request renders from the rows as they are when it is built.
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "services/attachments/ref_record.h"
#include "services/contexts/context.h"
#include "store/codecs.h"

namespace qm::services {

// What a thought's line shows of its row.
struct ThoughtRow {
  store::EntryKind kind = store::EntryKind::Thought;
  store::EntryState state = store::EntryState::Open;
  bool in_progress = false;
  bool considered = false;
  std::string body;
  std::string rationale;
};

// What a notebook note's line shows of its row.
struct NoteRow {
  std::string title;
  std::string body;
};

// None for an item whose row was not kept; it is read by id when rendered.
using ItemRow = std::variant<std::monostate, Context, ThoughtRow, Reference, NoteRow>;

struct ItemRows {
  std::vector<ItemRow> items;  // parallel to the material's items
  // The titles of the notebooks whose title a notebook line shows, as stored.
  std::map<std::string, std::string, std::less<>> notebook_titles;
};

}  // namespace qm::services
