#include "services/conversion/render.h"

#include <algorithm>

#include "services/contexts/context_service.h"
#include "services/contexts/reference.h"
#include "services/contexts/text.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

using store::EntryKind;
using store::EntryState;

constexpr uint64_t kContinuationChars = 200;
constexpr std::string_view kCutMark = "… [cut short]";

CoreError source_changed() {
  return CoreError::conflict(kSourceChanged);
}

bool blank(std::string_view s) {
  return trim_white_space(s).empty();
}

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
  return "Thought";
}

std::string indent_of(uint8_t depth) {
  return std::string(2 * static_cast<size_t>(depth), ' ');
}

// `text` appended to `out` with every line after the first preceded by `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (start > 0) {
      out += '\n';
      out += indent;
    }
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The same for `text` cut to `cap` characters, without a copy of the text first.
void append_cut_indented(std::string& out, std::string_view text, uint64_t cap,
                         std::string_view indent) {
  if (static_cast<uint64_t>(char_count(text)) <= cap) {
    append_indented(out, text, indent);
    return;
  }
  append_indented(out, prefix_chars(text, static_cast<size_t>(cap)), indent);
  out += kCutMark;
}

// Only what a thought's line shows, with its move and trash flags: the plan reads every thought
// of its material this way.
constexpr const char* kThoughtLine =
    "SELECT kind, state, in_progress, considered, body, rationale, moved_to IS NOT NULL, "
    "deleted_at IS NOT NULL FROM entries WHERE id = ?1";

// Never destroyed: a request task may still render while the process exits.
const std::string& reference_sql() {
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
  if (!row) return std::optional<T>();
  auto value = map(static_cast<const store::Statement&>(st));
  QM_TRY(st.reset());
  if (!value.ok()) return fail(std::move(value).error());
  return std::optional<T>(std::move(value).value());
}

}  // namespace

CoreResult<store::Statement*> LineRenderer::statement(std::optional<store::Statement>& slot,
                                                      std::string_view sql) {
  if (!slot) {
    QM_TRY_ASSIGN(store::Statement st, c_.prepare(sql));
    slot.emplace(std::move(st));
  }
  return &*slot;
}

CoreResult<std::string> LineRenderer::thought(const Item& item, uint8_t depth, bool answer,
                                              bool cont, uint64_t cap) {
  QM_TRY_ASSIGN(store::Statement * st, statement(thought_, kThoughtLine));
  QM_TRY(st->bind_all({item.id}));
  QM_TRY_ASSIGN(bool row, st->step());
  if (!row) return fail(source_changed());
  // The line is made while the row is current, from views of its texts; the statement is reset
  // before returning, so that it holds no read of its own between lines.
  auto line = [&]() -> CoreResult<std::string> {
    QM_TRY_ASSIGN(EntryKind kind, store::read_enum<EntryKind>(*st, 0));
    QM_TRY_ASSIGN(EntryState state, store::read_enum<EntryState>(*st, 1));
    QM_TRY_ASSIGN(bool in_progress, st->boolean(2));
    QM_TRY_ASSIGN(bool considered, st->boolean(3));
    QM_TRY_ASSIGN(std::string_view body, st->text_view(4));
    QM_TRY_ASSIGN(std::string_view rationale, st->text_view(5));
    QM_TRY_ASSIGN(bool moved, st->boolean(6));
    QM_TRY_ASSIGN(bool deleted, st->boolean(7));
    if (moved || deleted) return fail(source_changed());

    const std::string indent = indent_of(depth);
    const std::string inner = indent + "  ";
    std::string out;
    out.reserve(96 + static_cast<size_t>(std::min<uint64_t>(body.size(), cap)));
    out += indent;
    out += "- [";
    out += item.tag;
    out += "] ";
    if (cont) out += "(continued) ";
    if (answer) {
      out += "Answer";
    } else {
      out += kind_label(kind);
      const std::string_view word = entry_state_word(kind, state, considered, in_progress);
      if (!word.empty()) {
        out += " (";
        out += word;
        out += ")";
      }
    }
    out += ": ";
    if (cont) {
      append_cut_indented(out, body.substr(0, body.find('\n')), kContinuationChars, inner);
    } else {
      append_cut_indented(out, body, cap, inner);
      if (!blank(rationale)) {
        out += "\n";
        out += inner;
        out += "Why: ";
        append_cut_indented(out, rationale, cap, inner);
      }
    }
    return out;
  };
  auto out = line();
  QM_TRY(st->reset());
  return out;
}

CoreResult<std::string> LineRenderer::note(const Item& item, uint8_t depth, uint64_t cap) {
  struct Read {
    std::string title, body;
  };
  QM_TRY_ASSIGN(
      store::Statement * st,
      statement(note_,
                "SELECT title, body FROM exploration_notes WHERE id = ?1 AND deleted_at IS NULL"));
  QM_TRY_ASSIGN(auto found,
                row_by_id(*st, item.id, [](const store::Statement& row) -> CoreResult<Read> {
                  QM_TRY_ASSIGN(std::string title, row.text(0));
                  QM_TRY_ASSIGN(std::string body, row.text(1));
                  return Read{std::move(title), std::move(body)};
                }));
  if (!found) return fail(source_changed());
  const std::string indent = indent_of(depth);
  const std::string inner = indent + "  ";
  const std::string_view title = trim_white_space(found->title);
  const std::string label = title.empty() ? "Note" : "Note “" + std::string(title) + "”";
  return indent + "- [" + item.tag + "] " + label + ":\n" + inner +
         indent_lines(cut_text(found->body, cap), inner);
}

CoreResult<std::string> LineRenderer::context(const Item& item, uint64_t cap) {
  auto loaded = get_context(c_, item.id);
  if (!loaded.ok()) return fail(source_changed());
  const Context& ctx = loaded.value();
  std::string out = "[" + item.tag + "] Context “" + std::string(trim_white_space(ctx.title)) + "”";
  append_context_field(out, cap, "Description", ctx.description);
  append_context_field(out, cap, "Current state", ctx.current_state);
  append_context_field(out, cap, "Next action", ctx.next_action);
  append_context_field(out, cap, "Scratchpad", ctx.scratchpad);
  if (ctx.finished) append_context_field(out, cap, "Finished", code_of(*ctx.finished));
  append_context_field(out, cap, "Outcome", ctx.outcome);
  return out;
}

CoreResult<std::string> LineRenderer::reference(const Item& item, uint64_t cap) {
  QM_TRY_ASSIGN(store::Statement * st, statement(ref_, reference_sql()));
  QM_TRY_ASSIGN(auto found, row_by_id(*st, item.id, ref_row));
  if (!found) return fail(source_changed());
  const Reference& r = *found;
  const std::string title(trim_white_space(r.title));
  std::string out;
  if (r.kind == store::RefKind::Url) {
    // An address is never cut: a shortened one would point elsewhere.
    out = "- [" + item.tag + "] Link: " + title + " — " + std::string(trim_white_space(r.locator));
  } else {
    out = "- [" + item.tag + "] Reference: " + title + " " +
          cut_text(trim_white_space(r.locator), cap);
  }
  if (!blank(r.note)) out += "\n  Note: " + indent_lines(cut_text(r.note, cap), "  ");
  return out;
}

CoreResult<std::string> LineRenderer::item(const Item& item, uint8_t depth, bool answer, bool cont,
                                           uint64_t cap) {
  if (item.source_type == kSourceNote) return note(item, depth, cap);
  if (item.source_type == kSourceEntry) return thought(item, depth, answer, cont, cap);
  if (item.source_type == kSourceRef) return reference(item, cap);
  return context(item, cap);
}

CoreResult<std::string> LineRenderer::notebook_line(const NotebookLine& nb) {
  if (!nb.title) {
    return std::string(nb.target ? "### The notebook being updated (its title is not included)"
                                 : "### A notebook (its title is not included)");
  }
  QM_TRY_ASSIGN(
      store::Statement * st,
      statement(notebook_, "SELECT title FROM explorations WHERE id = ?1 AND deleted_at IS NULL"));
  QM_TRY_ASSIGN(auto title,
                row_by_id(*st, nb.id, [](const store::Statement& row) { return row.text(0); }));
  if (!title) return fail(source_changed());
  const std::string shown(trim_white_space(*title));
  return nb.target ? "### The notebook being updated: “" + shown + "”"
                   : "### Notebook “" + shown + "”";
}

std::string cut_text(std::string_view text, uint64_t cap) {
  if (static_cast<uint64_t>(char_count(text)) <= cap) return std::string(text);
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
  const std::string_view trimmed = trim_white_space(value);
  if (trimmed.empty()) return;
  out += "\n";
  out += label;
  out += ": ";
  out += indent_lines(cut_text(trimmed, cap), "  ");
}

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
  const auto& il = std::get<ItemLine>(line);
  if (il.item >= items.size()) return fail(CoreError::invalid(kUnknownItem));
  return item(items[il.item], il.depth, il.answer, il.cont, cap);
}

CoreResult<std::string> LineRenderer::render_item_text(const Item& it, uint64_t cap) {
  return item(it, 0, false, false, cap);
}

CoreResult<std::string> LineRenderer::render_units(std::span<const Item> items,
                                                   std::span<const Line> lines, uint64_t cap) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    QM_TRY_ASSIGN(std::string text, render_line(items, lines[i], cap));
    if (i > 0) out += '\n';
    out += text;
  }
  return out;
}

CoreResult<std::string> render_line(store::Connection& c, std::span<const Item> items,
                                    const Line& line, uint64_t cap) {
  return LineRenderer(c).render_line(items, line, cap);
}

CoreResult<std::string> render_item_text(store::Connection& c, const Item& item, uint64_t cap) {
  return LineRenderer(c).render_item_text(item, cap);
}

CoreResult<std::string> render_units(store::Connection& c, std::span<const Item> items,
                                     std::span<const Line> lines, uint64_t cap) {
  return LineRenderer(c).render_units(items, lines, cap);
}

}  // namespace qm::services
