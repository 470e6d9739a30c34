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

// The row an item was made from; none when it was not kept, and the item is read by id when
// rendered.
using ItemRow = std::variant<std::monostate, Context, ThoughtRow, Reference, NoteRow>;

inline constexpr size_t kNoRow = static_cast<size_t>(-1);

// The rows by kind, each item finding its own through `row_of` (by its source type): a material
// holds tens of thousands of thoughts and only a few contexts, whose records are far larger.
struct ItemRows {
  std::vector<size_t> row_of;  // parallel to the material's items; kNoRow for none
  std::vector<Context> contexts;
  std::vector<ThoughtRow> thoughts;
  std::vector<Reference> references;
  std::vector<NoteRow> notes;
  // The titles of the notebooks whose title a notebook line shows, as stored.
  std::map<std::string, std::string, std::less<>> notebook_titles;

  // The kept row of item `index` in `rows` (one of the vectors above), or none.
  template <class T>
  const T* find(const std::vector<T>& rows, size_t index) const {
    if (index >= row_of.size() || row_of[index] >= rows.size()) return nullptr;
    return &rows[row_of[index]];
  }
};

}  // namespace qm::services
