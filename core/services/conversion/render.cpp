/*
 * Turns the planned lines of a conversion into prompt text, or into a count of its characters. A
 * line is dispatched by its variant: headings are formatted at once, notebook lines need a title,
 * and item lines go by source type to a row and then to a formatting function that touches no
 * database. Rows come from the kept ones when there are any, and otherwise from statements cached
 * in the renderer. A source that can no longer be read as live ends the rendering with a conflict
 * instead of leaving a gap in the text. Measuring and rendering share the thought formatter, so a
 * change to its layout reaches both.
 */
#include "services/conversion/render.h"

#include <algorithm>
#include <type_traits>

#include "services/contexts/context_service.h"
#include "services/contexts/reference.h"
#include "services/contexts/text.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

using store::EntryKind;
using store::EntryState;

// Replaces the caller's cap for a continued thought, which repeats just enough of the body to be
// recognised.
constexpr uint64_t kContinuationChars = 200;
// Added after the cap is applied, so a cut text can be up to 13 characters longer than its cap.
constexpr std::string_view kCutMark = "… [cut short]";

CoreError source_changed() {
  return CoreError::conflict(kSourceChanged);
}

bool blank(std::string_view s) {
  return trim_white_space(s).empty();
}

// The labels are prompt wording, not the stored codes: an Action is shown as "Task".
std::string_view kind_label(EntryKind kind) {
  switch (kind) {
    case EntryKind::Thought:
      return "Thought";
    case EntryKind::Observation:
      return "Observation";
    case EntryKind::Question:
      return "Question";
    case EntryKind::Decision:
      return "Decision";
    case EntryKind::Insight:
      return "Insight";
    case EntryKind::Action:
      return "Task";
    case EntryKind::Fact:
      return "Fact";
  }
  // Reached only by a value outside the enumerators above. Without a default case, the compiler
  // can still warn when a new kind has no label.
  return "Thought";
}

std::string indent_of(uint8_t depth) {
  // Two spaces for each level, so depth 3 gives six.
  return std::string(2 * static_cast<size_t>(depth), ' ');
}

// Where measuring makes a line: only its characters are kept. A character is counted by the
// byte that begins it, so the pieces' counts add up to the whole line's.
class CharTally {
 public:
  CharTally& operator+=(std::string_view s) {
    chars_ += static_cast<uint64_t>(char_count(s));
    return *this;
  }
  CharTally& operator+=(char c) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx. For "é", the bytes C3
    // A9, the mask gives C0 and then 80, so the first adds one and the second nothing.
    chars_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return *this;
  }
  uint64_t chars() const { return chars_; }

 private:
  uint64_t chars_ = 0;
};

// `text` appended to `out` with every line after the first preceded by `indent`.
template <class Out>
void append_indented(Out& out, std::string_view text, std::string_view indent) {
  // Needs nothing of Out but += for a character and for a string view, which is why a string and a
  // tally both fit. "a\nb" with an indent of two spaces becomes "a\n  b".
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    // start is at least 1 once a line feed has been passed, so this holds for each line but the
    // first, even when the text begins with a line feed.
    if (start > 0) {
      out += '\n';
      out += indent;
    }
    // After a final line feed start equals the text's size. substr accepts that and gives an empty
    // piece, so the last, empty line is kept with its indent.
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The same for `text` cut to `cap` characters, without a copy of the text first.
template <class Out>
void append_cut_indented(Out& out, std::string_view text, uint64_t cap, std::string_view indent) {
  // No more bytes than the cap means no more characters either, without counting them.
  if (text.size() <= cap || static_cast<uint64_t>(char_count(text)) <= cap) {
    append_indented(out, text, indent);
    return;
  }
  // The cut comes before the indenting, so the indents do not use up the cap. The cast loses
  // nothing: on this path cap is smaller than a count of characters held in memory.
  append_indented(out, prefix_chars(text, static_cast<size_t>(cap)), indent);
  out += kCutMark;
}

// The lines of each kind of item, made from their rows however these were read.

// Appended to `out`: a string, or the tally in which measuring counts the line without making
// its text.
template <class Out>
void append_thought_line(Out& out, const Item& item, const ThoughtRow& row, uint8_t depth,
                         bool answer, bool cont, uint64_t cap) {
  const std::string indent = indent_of(depth);
  // Two spaces deeper than the dash, so that further lines of the body and the "Why:" line stand
  // under the item's text.
  const std::string inner = indent + "  ";
  // A tally has no reserve, and if constexpr drops the call when Out is one. Taking the smaller of
  // size and cap keeps kNoCap from asking for an impossible amount; the 96 is an allowance for the
  // indent, tag and labels, and the string still grows if that falls short.
  if constexpr (std::is_same_v<Out, std::string>)
    out.reserve(out.size() + 96 + static_cast<size_t>(std::min<uint64_t>(row.body.size(), cap)));
  out += indent;
  out += "- [";
  out += item.tag;
  out += "] ";
  if (cont) out += "(continued) ";
  // "Answer" stands in place of both the kind and the state word. Otherwise an open Action at
  // depth 1 that is not in progress starts as two spaces, "- [", its tag, and "] Task (not done):
  // ".
  if (answer) {
    out += "Answer";
  } else {
    out += kind_label(row.kind);
    const std::string_view word =
        entry_state_word(row.kind, row.state, row.considered, row.in_progress);
    // Some states have no word, such as an open Decision, and then the parentheses are left out
    // too.
    if (!word.empty()) {
      out += " (";
      out += word;
      out += ")";
    }
  }
  out += ": ";
  const std::string_view body = row.body;
  if (cont) {
    // Just the first line of the body is used, and the caller's cap and the rationale are ignored.
    // Without a line feed find gives npos, and substr then takes the whole body.
    append_cut_indented(out, body.substr(0, body.find('\n')), kContinuationChars, inner);
  } else {
    append_cut_indented(out, body, cap, inner);
    // The rationale is cut by its own use of the cap, so one thought can carry up to twice the cap
    // plus its marks.
    if (!blank(row.rationale)) {
      out += "\n";
      out += inner;
      out += "Why: ";
      append_cut_indented(out, row.rationale, cap, inner);
    }
  }
}

// The string form of the shared formatter; line_chars calls the same template with a tally, so
// wording added here instead of there would make the measured size wrong.
std::string thought_line(const Item& item, const ThoughtRow& row, uint8_t depth, bool answer,
                         bool cont, uint64_t cap) {
  std::string out;
  append_thought_line(out, item, row, depth, answer, cont, cap);
  return out;
}

std::string note_line(const Item& item, const NoteRow& row, uint8_t depth, uint64_t cap) {
  const std::string indent = indent_of(depth);
  const std::string inner = indent + "  ";
  // The title is trimmed but not cut, so the cap does not bound the length of the whole line. A
  // blank title leaves the bare label "Note".
  const std::string_view title = trim_white_space(row.title);
  const std::string label = title.empty() ? "Note" : "Note “" + std::string(title) + "”";
  // The body starts on a line of its own. indent_lines leaves the first line alone, so inner is
  // written before it by hand.
  return indent + "- [" + item.tag + "] " + label + ":\n" + inner +
         indent_lines(cut_text(row.body, cap), inner);
}

std::string context_line(const Item& item, const Context& ctx, uint64_t cap) {
  // A context stands at the left margin without a dash, and its title is not subject to the cap.
  // The fields below add nothing when blank, so a context with no filled field is this one line.
  std::string out = "[" + item.tag + "] Context “" + std::string(trim_white_space(ctx.title)) + "”";
  append_context_field(out, cap, "Description", ctx.description);
  append_context_field(out, cap, "Current state", ctx.current_state);
  append_context_field(out, cap, "Next action", ctx.next_action);
  append_context_field(out, cap, "Scratchpad", ctx.scratchpad);
  // finished is tested before it is dereferenced; a context that has none gets no such field.
  if (ctx.finished) append_context_field(out, cap, "Finished", code_of(*ctx.finished));
  append_context_field(out, cap, "Outcome", ctx.outcome);
  return out;
}

// Takes no depth, so a reference starts at the left margin wherever its line stands in the plan.
std::string reference_line(const Item& item, const Reference& r, uint64_t cap) {
  const std::string title(trim_white_space(r.title));
  std::string out;
  if (r.kind == store::RefKind::Url) {
    // An address is never cut: a shortened one would point elsewhere.
    out = "- [" + item.tag + "] Link: " + title + " — " + std::string(trim_white_space(r.locator));
  } else {
    out = "- [" + item.tag + "] Reference: " + title + " " +
          cut_text(trim_white_space(r.locator), cap);
  }
  // Blankness decides only whether the note is shown. The note itself is cut untrimmed, so white
  // space around it counts towards the cap.
  if (!blank(r.note)) out += "\n  Note: " + indent_lines(cut_text(r.note, cap), "  ");
  return out;
}

std::string notebook_title_line(std::string_view title, bool target) {
  const std::string shown(trim_white_space(title));
  return target ? "### The notebook being updated: “" + shown + "”"
                : "### Notebook “" + shown + "”";
}

// Only what a thought's line shows, with its move and trash flags.
constexpr const char* kThoughtLine =
    "SELECT kind, state, in_progress, considered, body, rationale, moved_to IS NOT NULL, "
    "deleted_at IS NOT NULL FROM entries WHERE id = ?1";

// Never destroyed: a request task may still render while the process exits.
const std::string& reference_sql() {
  // Built at the first call; C++ makes other threads that arrive during that call wait for it.
  static const std::string* const s =
      new std::string(std::string("SELECT ") + store::kRefColumns +
                      " FROM refs WHERE id = ?1 AND deleted_at IS NULL");
  return *s;
}

// One row of `st` for `id` mapped by `map`, or none; the statement is reset after the read, so
// that it holds no read of its own between lines.
template <class F>
auto row_by_id(store::Statement& st, const std::string& id, F&& map)
    -> CoreResult<std::optional<std::decay_t<decltype(map(st).value())>>> {
  using T = std::decay_t<decltype(map(st).value())>;
  QM_TRY(st.bind_all({id}));
  QM_TRY_ASSIGN(bool row, st.step());
  // No row is a normal result here. The callers decide what it means, and all of them in this
  // renderer turn it into the source_changed conflict.
  if (!row) return std::optional<T>();
  // The mapped value is checked only after the reset, so a row that fails to map still leaves the
  // statement ready for the next line. What map returns must therefore hold its own data and not
  // point into the row.
  auto value = map(static_cast<const store::Statement&>(st));
  QM_TRY(st.reset());
  if (!value.ok()) return fail(std::move(value).error());
  return std::optional<T>(std::move(value).value());
}

}  // namespace

CoreResult<store::Statement*> LineRenderer::statement(std::optional<store::Statement>& slot,
                                                      std::string_view sql) {
  // sql is looked at only while the slot is empty, so a slot must be given the same text at each
  // call. A failed prepare leaves the slot empty and the next call tries again.
  if (!slot) {
    QM_TRY_ASSIGN(store::Statement st, c_.prepare(sql));
    slot.emplace(std::move(st));
  }
  // Points into the renderer's own member, so it is good only as long as the renderer is.
  return &*slot;
}

CoreResult<ThoughtRow> LineRenderer::thought(const Item& item) {
  QM_TRY_ASSIGN(store::Statement * st, statement(thought_, kThoughtLine));
  QM_TRY_ASSIGN(auto found,
                row_by_id(*st, item.id, [](const store::Statement& row) -> CoreResult<ThoughtRow> {
                  // The flags are read before the other columns, so a moved or trashed thought is
                  // reported as a changed source without decoding the rest. The column numbers
                  // here and below follow the order of the SELECT in kThoughtLine.
                  QM_TRY_ASSIGN(bool moved, row.boolean(6));
                  QM_TRY_ASSIGN(bool deleted, row.boolean(7));
                  if (moved || deleted) return fail(source_changed());
                  ThoughtRow t;
                  QM_TRY_ASSIGN(t.kind, store::read_enum<EntryKind>(row, 0));
                  QM_TRY_ASSIGN(t.state, store::read_enum<EntryState>(row, 1));
                  QM_TRY_ASSIGN(t.in_progress, row.boolean(2));
                  QM_TRY_ASSIGN(t.considered, row.boolean(3));
                  QM_TRY_ASSIGN(t.body, row.text(4));
                  QM_TRY_ASSIGN(t.rationale, row.text(5));
                  return t;
                }));
  // An entry that was removed outright ends in the same conflict as one that was moved or trashed.
  if (!found) return fail(source_changed());
  return std::move(*found);
}

CoreResult<NoteRow> LineRenderer::note(const Item& item) {
  // Unlike for thoughts, the query itself filters out deleted notes, so a trashed note and a
  // missing one both arrive as no row.
  QM_TRY_ASSIGN(
      store::Statement * st,
      statement(note_,
                "SELECT title, body FROM exploration_notes WHERE id = ?1 AND deleted_at IS NULL"));
  QM_TRY_ASSIGN(auto found,
                row_by_id(*st, item.id, [](const store::Statement& row) -> CoreResult<NoteRow> {
                  NoteRow n;
                  QM_TRY_ASSIGN(n.title, row.text(0));
                  QM_TRY_ASSIGN(n.body, row.text(1));
                  return n;
                }));
  if (!found) return fail(source_changed());
  return std::move(*found);
}

CoreResult<Reference> LineRenderer::reference(const Item& item) {
  QM_TRY_ASSIGN(store::Statement * st, statement(ref_, reference_sql()));
  QM_TRY_ASSIGN(auto found, row_by_id(*st, item.id, ref_row));
  if (!found) return fail(source_changed());
  return std::move(*found);
}

CoreResult<std::string> LineRenderer::item(std::span<const Item> items, size_t index, uint8_t depth,
                                           bool answer, bool cont, uint64_t cap) {
  // Not checked here: render_line and render_item_text compare the index with the size first, and
  // a new caller must do the same.
  const Item& it = items[index];
  if (it.source_type == kSourceNote) {
    // A kept row that is not found is no error; the row is then read from the database. Notes use
    // depth but neither answer nor cont, while references and contexts use none of the three.
    if (const NoteRow* row = kept(&ItemRows::notes, index)) return note_line(it, *row, depth, cap);
    QM_TRY_ASSIGN(NoteRow row, note(it));
    return note_line(it, row, depth, cap);
  }
  if (it.source_type == kSourceEntry) {
    if (const ThoughtRow* row = kept(&ItemRows::thoughts, index))
      return thought_line(it, *row, depth, answer, cont, cap);
    QM_TRY_ASSIGN(ThoughtRow row, thought(it));
    return thought_line(it, row, depth, answer, cont, cap);
  }
  if (it.source_type == kSourceRef) {
    if (const Reference* row = kept(&ItemRows::references, index))
      return reference_line(it, *row, cap);
    QM_TRY_ASSIGN(Reference row, reference(it));
    return reference_line(it, row, cap);
  }
  // Reached by each source type not matched above, so a new type needs its own branch before this
  // one or it is looked up as a context.
  if (const Context* row = kept(&ItemRows::contexts, index)) return context_line(it, *row, cap);
  auto loaded = get_context(c_, it.id);
  // get_context reports an absent context as a failure, not as an empty result, so the failure is
  // replaced by the conflict that the other sources give.
  if (!loaded.ok()) return fail(source_changed());
  return context_line(it, loaded.value(), cap);
}

CoreResult<std::string> LineRenderer::notebook_line(const NotebookLine& nb) {
  // Nothing is read in this case, so a notebook whose title is withheld is not checked for having
  // been deleted.
  if (!nb.title) {
    return std::string(nb.target ? "### The notebook being updated (its title is not included)"
                                 : "### A notebook (its title is not included)");
  }
  // A notebook missing from the kept titles falls through to the query.
  if (kept_) {
    if (auto it = kept_->notebook_titles.find(nb.id); it != kept_->notebook_titles.end())
      return notebook_title_line(it->second, nb.target);
  }
  QM_TRY_ASSIGN(
      store::Statement * st,
      statement(notebook_, "SELECT title FROM explorations WHERE id = ?1 AND deleted_at IS NULL"));
  QM_TRY_ASSIGN(auto title,
                row_by_id(*st, nb.id, [](const store::Statement& row) { return row.text(0); }));
  if (!title) return fail(source_changed());
  return notebook_title_line(*title, nb.target);
}

std::string cut_text(std::string_view text, uint64_t cap) {
  // The cap counts characters, not bytes. With a cap of 3, "éé" has four bytes but two characters
  // and stays whole, while "abcd" becomes "abc" and the mark.
  if (text.size() <= cap || static_cast<uint64_t>(char_count(text)) <= cap) {
    return std::string(text);
  }
  return std::string(prefix_chars(text, static_cast<size_t>(cap))) + std::string(kCutMark);
}

std::string indent_lines(std::string_view text, std::string_view indent) {
  std::string out;
  out.reserve(text.size());
  append_indented(out, text, indent);
  return out;
}

void append_context_field(std::string& out, uint64_t cap, std::string_view label,
                          std::string_view value) {
  // Trimmed before the cut, so that white space at the ends does not use up the cap.
  const std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return;
  out += "\n";
  out += label;
  out += ": ";
  out += indent_lines(cut_text(trimmed, cap), "  ");
}

// considered matters only for an open Thought or Observation, and in_progress only for an open
// Question or Action. Once the state is something other than Open, both flags are ignored.
std::string_view entry_state_word(EntryKind kind, EntryState state, bool considered,
                                  bool in_progress) {
  switch (state) {
    case EntryState::Dropped:
      return "dropped";
    case EntryState::Superseded:
      return "superseded";
    case EntryState::Resolved:
      if (kind == EntryKind::Question) return "answered";
      if (kind == EntryKind::Action) return "done";
      return "resolved";
    case EntryState::Open:
      switch (kind) {
        case EntryKind::Thought:
        case EntryKind::Observation:
          return considered ? "addressed" : "";
        case EntryKind::Question:
          return in_progress ? "in progress" : "open";
        case EntryKind::Action:
          return in_progress ? "in progress" : "not done";
        // An open Decision, Insight or Fact has no word, so its label stands alone.
        default:
          return "";
      }
  }
  return "";
}

CoreResult<std::string> LineRenderer::render_line(std::span<const Item> items, const Line& line,
                                                  uint64_t cap) {
  if (const auto* h = std::get_if<HeadingLine>(&line)) return "### " + h->text;
  if (const auto* nb = std::get_if<NotebookLine>(&line)) return notebook_line(*nb);
  // std::get throws if the variant holds something else, so a fourth kind of line must be handled
  // before this point.
  const auto& il = std::get<ItemLine>(line);
  // Indexing a span is not checked, so a plan that names an item beyond the list has to be stopped
  // here.
  if (il.item >= items.size()) return fail(CoreError::invalid(kUnknownItem));
  return item(items, il.item, il.depth, il.answer, il.cont, cap);
}

CoreResult<uint64_t> LineRenderer::line_chars(std::span<const Item> items, const Line& line,
                                              uint64_t cap) {
  // The plan's bulk: thoughts whose rows are kept, counted as they are made.
  if (const auto* il = std::get_if<ItemLine>(&line); il && il->item < items.size()) {
    const Item& it = items[il->item];
    // Other source types get a null row and are measured by rendering them in full below. An index
    // out of range skips this block as well, so that render_line reports it.
    const ThoughtRow* row =
        it.source_type == kSourceEntry ? kept(&ItemRows::thoughts, il->item) : nullptr;
    if (row) {
      CharTally tally;
      append_thought_line(tally, it, *row, il->depth, il->answer, il->cont, cap);
      return tally.chars();
    }
  }
  // Builds the text only to count it. The result must agree with the tally above, or the plan
  // would measure differently depending on which rows were kept.
  QM_TRY_ASSIGN(std::string text, render_line(items, line, cap));
  return static_cast<uint64_t>(char_count(text));
}

CoreResult<std::string> LineRenderer::render_item_text(std::span<const Item> items, size_t index,
                                                       uint64_t cap) {
  if (index >= items.size()) return fail(CoreError::invalid(kUnknownItem));
  return item(items, index, 0, false, false, cap);
}

CoreResult<std::string> LineRenderer::render_units(std::span<const Item> items,
                                                   std::span<const Line> lines, uint64_t cap) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first line that fails ends the loop, and the text gathered so far is dropped: a caller
    // gets the whole text or an error.
    QM_TRY_ASSIGN(std::string text, render_line(items, lines[i], cap));
    if (i > 0) out += '\n';
    out += text;
  }
  return out;
}

CoreResult<std::string> render_line(store::Connection& c, std::span<const Item> items,
                                    const Line& line, uint64_t cap) {
  // The renderer lives for this one call and has no kept rows, so the statement is prepared anew
  // each time. For many lines render_units or a LineRenderer of one's own prepares each just once.
  return LineRenderer(c).render_line(items, line, cap);
}

CoreResult<std::string> render_item_text(store::Connection& c, const Item& item, uint64_t cap) {
  // The single item is passed as a span of one, which is why its index is 0.
  return LineRenderer(c).render_item_text(std::span<const Item>(&item, 1), 0, cap);
}

CoreResult<std::string> render_units(store::Connection& c, std::span<const Item> items,
                                     std::span<const Line> lines, uint64_t cap) {
  return LineRenderer(c).render_units(items, lines, cap);
}

}  // namespace qm::services
