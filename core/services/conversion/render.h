#pragma once
// The text a conversion's request carries: each line of a unit rendered alone from its source
// row as it is now, so that what is sent is current and a source that changed or vanished
// stops the request ("source_changed"). The plan measures with the same renderer.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/core_error.h"
#include "services/conversion/item_rows.h"
#include "services/conversion/scope.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

inline constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();
inline constexpr const char* kSourceChanged = "source_changed";
inline constexpr const char* kUnknownItem = "a conversion names an item it does not have";

// Renders lines on one connection, each statement prepared at its first use and kept for the
// lines after it. Each line reads its rows as the connection sees them then; a caller that
// renders many lines holds one read transaction around them, so that they come from one state
// of the vault and pay for one begin and end. With `kept`, the rows gathering read in that same
// transaction (parallel to the items the lines name), a line is made from its kept row without
// reading it again: the plan measures every line of its material that way.
class LineRenderer {
 public:
  explicit LineRenderer(store::Connection& c, const ItemRows* kept = nullptr)
      : c_(c), kept_(kept) {}

  // As the free functions of the same names below; the item text of `items[index]`.
  CoreResult<std::string> render_units(std::span<const Item> items, std::span<const Line> lines,
                                       uint64_t cap);
  CoreResult<std::string> render_line(std::span<const Item> items, const Line& line, uint64_t cap);
  CoreResult<std::string> render_item_text(std::span<const Item> items, size_t index, uint64_t cap);
  // The characters of the line as render_line makes it.
  CoreResult<uint64_t> line_chars(std::span<const Item> items, const Line& line, uint64_t cap);

 private:
  // The statement in `slot`, prepared from `sql` when the slot is empty.
  CoreResult<store::Statement*> statement(std::optional<store::Statement>& slot,
                                          std::string_view sql);
  // The kept row of `items[index]` from `rows` of the kept ones, or none.
  template <class T>
  const T* kept(std::vector<T> ItemRows::*rows, size_t index) const {
    return kept_ ? kept_->find(kept_->*rows, index) : nullptr;
  }
  CoreResult<std::string> item(std::span<const Item> items, size_t index, uint8_t depth,
                               bool answer, bool cont, uint64_t cap);
  CoreResult<ThoughtRow> thought(const Item& item);
  CoreResult<NoteRow> note(const Item& item);
  CoreResult<Reference> reference(const Item& item);
  CoreResult<std::string> notebook_line(const NotebookLine& nb);

  store::Connection& c_;
  const ItemRows* kept_;
  std::optional<store::Statement> thought_, note_, ref_, notebook_;
};

// The lines rendered one by one and joined with line feeds; empty for no lines. Conflict
// "source_changed" when a source is gone, deleted or moved; Invalid kUnknownItem for an item
// line outside `items`.
CoreResult<std::string> render_units(store::Connection& c, std::span<const Item> items,
                                     std::span<const Line> lines, uint64_t cap);
CoreResult<std::string> render_line(store::Connection& c, std::span<const Item> items,
                                    const Line& line, uint64_t cap);
// The item's own line, without depth, answer or continuation marks.
CoreResult<std::string> render_item_text(store::Connection& c, const Item& item, uint64_t cap);

// The first `cap` characters followed by "… [cut short]" when the text is longer.
std::string cut_text(std::string_view text, uint64_t cap);
// Every line after the first preceded by `indent`.
std::string indent_lines(std::string_view text, std::string_view indent);
// A line feed, the label, ": " and the value trimmed, cut and indented by two spaces; nothing
// when the value is blank.
void append_context_field(std::string& out, uint64_t cap, std::string_view label,
                          std::string_view value);

// The word that follows a thought's kind label, e.g. "answered"; empty for none.
std::string_view entry_state_word(store::EntryKind kind, store::EntryState state, bool considered,
                                  bool in_progress);

}  // namespace qm::services
