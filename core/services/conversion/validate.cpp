/*
 * Splits one model reply into titled sections, stores each as a pending row in
 * exploration_note_proposals, and moves the generation row to 'review'. parse_reply works on text
 * alone; validate_reply loads the chunks, resolves the cited tags against the items in scope, asks
 * place_section where a section belongs when an existing notebook is the target, and attaches
 * findings for the reviewer. Findings about one section go on its row, those about the whole draft
 * on the generation row. The order of sections matters, because notes replaced by earlier ones are
 * passed along when later ones are placed.
 */
#include "services/conversion/validate.h"

#include <algorithm>
#include <map>
#include <set>

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/conversion/citation_tags.h"
#include "services/conversion/draft.h"
#include "services/conversion/members.h"
#include "services/conversion/proposal_source.h"
#include "services/conversion/render.h"
#include "services/conversion/section_place.h"
#include "services/conversion/section_text.h"
#include "services/notebooks/notebook.h"

namespace qm::services {

namespace {

constexpr uint64_t kFigureSourceCap = 100000;
constexpr size_t kSummaryChars = 60;
// Shared by the loop that loads summaries and the message that quotes them. The two must agree,
// since the "more" count is worked out from this number and not from how many summaries arrived.
constexpr size_t kSummariesShown = 4;

// The views point into `text`, which must outlive them. There is always at least one line: empty
// text gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    // On the last line `nl` is npos, which substr takes as "up to the end".
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// "```" or "~~~" when the line opens or closes a fenced block.
std::string_view fence_of(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // `i` is at most line.size(), so substr cannot throw; a blank line just gives a short mark that
  // matches neither fence. Only three characters are compared, so a longer run such as "````" also
  // counts as "```".
  const std::string_view mark = line.substr(i, 3);
  if (mark == "```" || mark == "~~~") return mark;
  return {};
}

// Needs an 'n' and at least one digit: "n12" passes, "n" and "N1" do not. Callers lower the case
// first.
bool is_note_tag(std::string_view s) {
  if (s.size() < 2 || s[0] != 'n') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// "Costs {N3}" becomes the title "Costs" with note_ref "n3". Braces holding anything else, as in
// "Costs {draft}", stay part of the title. A heading that is only "{n3}" keeps its reference and
// gets the numbered title.
ParsedSection section_from_heading(const std::string& heading, size_t number) {
  ParsedSection s;
  s.title = heading;
  const size_t open = heading.rfind('{');
  if (open != std::string::npos && !heading.empty() && heading.back() == '}') {
    // The closing brace is the last character and `open` lies before it, so the length cannot
    // wrap. For "Costs {N3}" the size is 10 and `open` is 6, which takes 2 characters from index
    // 7.
    const std::string inner = ascii_lower(
        trim_white_space(std::string_view(heading).substr(open + 1, heading.size() - open - 2)));
    if (is_note_tag(inner)) {
      s.note_ref = inner;
      s.title = std::string(trim_white_space(std::string_view(heading).substr(0, open)));
    }
  }
  if (s.title.empty()) s.title = "Section " + std::to_string(number);
  return s;
}

}  // namespace

ParsedReply parse_reply(std::string_view text) {
  ParsedReply out;
  std::vector<std::string_view> preamble;
  struct Open {
    std::string heading;
    std::vector<std::string_view> body;
  };
  std::vector<Open> sections;
  std::string_view fence;
  for (std::string_view line : split_lines(text)) {
    // Taken afresh for each line, because adding a section can reallocate the vector and leave an
    // older reference dangling.
    std::vector<std::string_view>& into = sections.empty() ? preamble : sections.back().body;
    if (const std::string_view mark = fence_of(line); !mark.empty()) {
      // Only the mark that opened a block closes it, so "~~~" inside a "```" block is plain
      // content. A block that is never closed keeps the rest of the reply in the current section,
      // headings included.
      if (fence.empty()) {
        fence = mark;
      } else if (mark == fence) {
        fence = {};
      }
      into.push_back(line);
      continue;
    }
    if (!fence.empty()) {
      into.push_back(line);
      continue;
    }
    if (std::optional<std::string> h = heading_text(line, 2)) {
      sections.push_back(Open{std::move(*h), {}});
      continue;
    }
    // Only the first such heading ahead of all sections becomes the title; a later one stays in
    // the text as an ordinary line.
    if (sections.empty() && !out.title) {
      if (std::optional<std::string> t = heading_text(line, 1)) {
        out.title = std::move(*t);
        continue;
      }
    }
    into.push_back(line);
  }
  // A preamble of nothing but blank lines adds no section. The missing note_ref matters later:
  // validate_reply uses it to pick out this section in an update.
  if (std::string body = trim_blank_lines(preamble); !body.empty())
    out.sections.push_back(ParsedSection{"Overview", std::move(body), std::nullopt});
  for (size_t i = 0; i < sections.size(); ++i) {
    // Numbers count headings only, so the first "## " heading is 1 even when an Overview section
    // precedes it.
    ParsedSection s = section_from_heading(sections[i].heading, i + 1);
    s.body = trim_blank_lines(sections[i].body);
    out.sections.push_back(std::move(s));
  }
  return out;
}

std::string not_reflected_message(size_t count, const std::vector<std::string>& summaries) {
  std::string quoted;
  for (size_t i = 0; i < summaries.size() && i < kSummariesShown; ++i) {
    if (i > 0) quoted += ", ";
    quoted += "“" + summaries[i] + "”";
  }
  std::string more;
  // The guard keeps the unsigned subtraction from wrapping. With a count of 6, four summaries are
  // quoted and " and 2 more" follows; with 4 or fewer nothing is added.
  if (count > kSummariesShown) more = " and " + std::to_string(count - kSummariesShown) + " more";
  return std::to_string(count) +
         " decision(s), fact(s) or open question(s) are not cited anywhere: " + quoted + more + ".";
}

}  // namespace qm::services

namespace qm::services {

namespace {

Finding finding(std::string kind, std::string message) {
  return Finding{std::move(kind), std::move(message)};
}

// The figures of the body that none of the cited items' texts holds.
CoreResult<std::vector<std::string>> unsupported_figures(store::Connection& c,
                                                         const std::vector<const Item*>& cited,
                                                         std::string_view body) {
  std::string sources;
  for (const Item* item : cited) {
    QM_TRY_ASSIGN(std::string text, render_item_text(c, *item, kFigureSourceCap));
    sources += text;
    // The newline keeps the end of one item and the start of the next from joining into a figure
    // neither holds, such as "12" and "5" reading as "125".
    sources += '\n';
  }
  std::vector<std::string> out;
  for (std::string& figure : figures_in(body))
    if (sources.find(figure) == std::string::npos) out.push_back(std::move(figure));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// An update keeps the title of the notebook it targets and ignores the reply's heading. A new
// notebook takes the heading without its citations, then the context's title. A failed context
// lookup is not passed on; the title simply stays empty before it is normalised.
CoreResult<std::string> draft_title(store::Connection& c, const Conversion& g,
                                    const std::optional<std::string>& heading) {
  if (g.scope.target) {
    QM_TRY_ASSIGN(
        auto title,
        store::query_opt_row(c, "SELECT title FROM explorations WHERE id = ?1", {*g.scope.target},
                             [](const store::Statement& st) { return st.text(0); }));
    return normalize_notebook_title(title.value_or(std::string()));
  }
  std::string title = heading ? std::string(trim_white_space(strip_tags(*heading).text)) : "";
  if (title.empty()) {
    auto ctx = get_context(c, g.context_id);
    if (ctx.ok()) title = ctx.value().title;
  }
  return normalize_notebook_title(title);
}

CoreResult<std::string> uncited_summary(store::Connection& c, const std::string& entry_id) {
  QM_TRY_ASSIGN(auto body,
                store::query_opt_row(c, "SELECT body FROM entries WHERE id = ?1", {entry_id},
                                     [](const store::Statement& st) { return st.text(0); }));
  return first_line_summary(body.value_or(std::string()), kSummaryChars);
}

}  // namespace

CoreResult<ValidateOutcome> validate_reply(store::Tx& tx, const Conversion& g,
                                           std::string_view chunk_id) {
  store::Connection& c = tx.conn;
  const Scope& scope = g.scope;
  QM_TRY_ASSIGN(std::vector<ChunkRow> chunks, load_conversion_chunks(c, g.id));
  const MembersRead read = read_members(scope, chunks);
  const auto found = read.outputs.find(chunk_id);
  // A request without output is treated as an empty reply: a new notebook then ends as
  // ValidateNoNotebook, an update as a draft with the no_changes finding.
  const std::string reply = found == read.outputs.end() ? std::string() : found->second;

  ParsedReply parsed = parse_reply(reply);
  // The preamble and a real "## Overview" heading both yield a section with this title, so the raw
  // reply is searched to learn whether the heading was written.
  if (scope.target && reply.find("## Overview") == std::string::npos) {
    // An update writes only the sections that change; an overview it was not asked for would
    // become a note of its own.
    std::erase_if(parsed.sections,
                  [](const ParsedSection& s) { return s.title == "Overview" && !s.note_ref; });
  }
  // This return comes before the first insert, which is what lets the outcome promise that nothing
  // was written. An update without sections goes on, since having nothing to change is a valid
  // result.
  if (parsed.sections.empty() && !scope.target)
    return ValidateOutcome{ValidateNoNotebook{kNoNotebookText}};

  // Holds pointers into scope.items, so the scope must stay untouched while they are in use. If a
  // tag occurs twice, the first item wins.
  std::map<std::string, const Item*, std::less<>> by_tag;
  for (const Item& item : scope.items) by_tag.emplace(item.tag, &item);
  std::set<std::string, std::less<>> cited_anywhere;
  std::set<std::string, std::less<>> replaced;
  // Counts rows written, not sections read, so skipped sections leave no gaps and zero at the end
  // means that nothing was proposed.
  int64_t position = 0;

  for (size_t n = 0; n < parsed.sections.size(); ++n) {
    const ParsedSection& section = parsed.sections[n];
    StrippedText body = strip_tags(section.body);
    StrippedText heading = strip_tags(section.title);
    // Tags from the body come first, then those found only in the heading, so a source cited in
    // both is listed once.
    std::vector<std::string> cited = body.tags;
    for (std::string& tag : heading.tags)
      if (std::find(cited.begin(), cited.end(), tag) == cited.end())
        cited.push_back(std::move(tag));
    cited_anywhere.insert(cited.begin(), cited.end());

    std::vector<ProposalSource> sources;
    std::vector<const Item*> cited_items;
    for (const std::string& tag : cited) {
      auto it = by_tag.find(tag);
      // A tag matching no item in scope adds no source. If this happens to every tag of a section,
      // the section is reported as untraced.
      if (it == by_tag.end()) continue;
      const Item& item = *it->second;
      sources.push_back(
          ProposalSource{item.tag, item.source_type, item.id, item.rev, item.contexts.list()});
      cited_items.push_back(&item);
    }
    std::string title(trim_white_space(heading.text));
    // Reached when the title was nothing but citations. Here the number is the place among all
    // parsed sections, so an Overview counts too.
    if (title.empty()) title = "Section " + std::to_string(n + 1);
    const std::string text(trim_white_space(body.text));

    std::vector<Finding> findings;
    std::optional<std::string> note_id;
    if (section.note_ref) {
      auto it = by_tag.find(*section.note_ref);
      // The tag must belong to an item marked as target; a tag of ordinary source material is not
      // accepted as a note to replace. Otherwise the section goes on without a note id and the
      // reviewer is told.
      if (it != by_tag.end() && it->second->target) {
        note_id = it->second->id;
      } else {
        findings.push_back(finding("unknown_note",
                                   "It named a note that is not in the notebook being updated, so "
                                   "it is proposed as a new note."));
      }
    }

    SectionPlacement place;
    if (scope.target) {
      QM_TRY_ASSIGN(place, place_section(c, *scope.target, title, text, note_id, replaced));
      // Skips the insert, so findings gathered so far for this section are dropped with it.
      if (place.op == SectionPlacement::Op::Unchanged) continue;
      // Recorded before the next section is placed, so that place_section sees which notes this
      // draft already replaces.
      if (place.op == SectionPlacement::Op::Replace && place.target_note_id)
        replaced.insert(*place.target_note_id);
      if (place.finding) findings.push_back(*place.finding);
    }

    // Figures are compared only when there are sources; without any, every figure would be
    // flagged, and the untraced finding already covers that.
    if (!sources.empty()) {
      QM_TRY_ASSIGN(std::vector<std::string> figures, unsupported_figures(c, cited_items, text));
      if (!figures.empty()) {
        findings.push_back(finding(
            "unsupported_figures",
            "Check these figures; they are not in the cited notes: " + join(figures, ", ")));
      }
    } else {
      findings.push_back(
          finding("untraced", "Not traced to your notes: no source was cited for this section."));
    }

    const bool replace = place.op == SectionPlacement::Op::Replace;
    // The values are bound by position and must stay in step with the placeholders. ?15 fills both
    // created_at and updated_at, so a new proposal starts with equal times.
    QM_TRY(c.execute(
        "INSERT INTO exploration_note_proposals(id, generation_id, exploration_id, op, "
        "target_note_id, parent_note_id, position, base_rev, base_hash, title, body, included, "
        "sources, findings, status, created_at, updated_at, origin_kind, origin_identity) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 'pending', ?15, ?15, ?16, "
        "?17)",
        {store::new_id(), g.id, store::sql_opt(scope.target),
         std::string(replace ? "replace" : "create"), store::sql_opt(place.target_note_id),
         store::sql_opt(place.parent_note_id), position, store::sql_opt(place.base_rev),
         store::sql_opt(place.base_hash), title, text, store::sql_bool(place.included),
         sources_json(sources), findings_json(findings), tx.at, std::string(code_of(tx.actor.kind)),
         tx.actor.identity}));
    ++position;
  }

  std::vector<Finding> overall;
  if (read.dropped > 0) {
    overall.push_back(finding("dropped_tags", std::to_string(read.dropped) +
                                                  " citation(s) named notes that were not sent and "
                                                  "were removed."));
  }
  if (scope.target && position == 0) {
    overall.push_back(finding(
        "no_changes", "The model proposed no change to the notebook. Discard this to close it."));
  }
  // Uncited material is reported only for a new notebook. An update writes just the sections that
  // change, so material missing from it says nothing about the notebook as a whole.
  if (!scope.target) {
    std::vector<const Item*> uncited;
    for (const Item& item : scope.items)
      if (item.coverage && !cited_anywhere.count(item.tag)) uncited.push_back(&item);
    if (!uncited.empty()) {
      std::vector<std::string> summaries;
      // Reads the bodies of at most four entries, while the message still receives the full count.
      for (size_t i = 0; i < uncited.size() && i < kSummariesShown; ++i) {
        QM_TRY_ASSIGN(std::string s, uncited_summary(c, uncited[i]->id));
        summaries.push_back(std::move(s));
      }
      overall.push_back(finding("not_reflected", not_reflected_message(uncited.size(), summaries)));
    }
  }

  QM_TRY_ASSIGN(std::string title, draft_title(c, g, parsed.title));
  // The rev recorded is the one the row now has: an earlier write of this transaction may
  // already have raised it past the loaded one.
  QM_TRY_ASSIGN(int64_t rev,
                store::query_row(c,
                                 "UPDATE exploration_generations SET status = 'review', title = "
                                 "?2, findings = ?3, updated_at = ?4, rev = rev + 1 WHERE id = ?1 "
                                 "RETURNING rev",
                                 {g.id, title, findings_json(overall), tx.at},
                                 [](const store::Statement& st) { return st.i64(0); }));
  // Uses the rev returned by the update, so the recorded change and the stored row carry the same
  // number.
  QM_TRY(store::record_change(tx, "generation", g.id, "put", rev));
  return ValidateOutcome{ValidateDone{}};
}

}  // namespace qm::services
