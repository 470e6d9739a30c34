// The captures page and the notebook folders of the Markdown export.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/attachments/blob_store.h"
#include "services/contexts/text.h"
#include "services/export/export_run.h"
#include "services/export/export_text.h"
#include "services/inbox/capture_list.h"

namespace qm::services {

namespace {

constexpr int64_t kExportCaptureLimit = 100000;
constexpr size_t kParentLabelChars = 60;
constexpr size_t kAudioDigestChars = 12;
// A note file is "{number}-{slug}.md", with room left for an atomic write's temporary suffix.
constexpr size_t kNoteNameFixedBytes = 1 + 3 + kTemporarySuffixBytes;
// The most a note's number takes of its file name: 43 levels of up to 99 notes each.
constexpr size_t kNoteNumberBytes = 128;
// The top levels a shortened number keeps, and what stands for the levels it leaves out: an
// ellipsis, which sorts after the digits and dots of the names of its branch's shallower notes.
constexpr size_t kNoteHeadLevels = 3;
constexpr const char* kElidedLevels = "…";

std::string capture_state(const CaptureListItem& item) {
  const Capture& c = item.capture;
  std::string s;
  if (item.filed_context_title) {
    s = "filed in “" + plain_text(*item.filed_context_title) + "”";
  } else if (c.triage_state == TriageState::Inbox) {
    s = "inbox";
  } else if (c.triage_state == TriageState::Filed) {
    s = "filed";
  } else {
    s = "archived";
  }
  if (c.done_at) {
    s.append(" · done");
  } else if (c.in_progress) {
    s.append(" · in progress");
  }
  if (item.parent_text) {
    std::string_view first = *item.parent_text;
    first = first.substr(0, first.find('\n'));
    s.append(" · subtask of “" +
             (first.empty() ? std::string("Voice capture")
                            : plain_text(first_line_summary(first, kParentLabelChars))) +
             "”");
  }
  return s;
}

void write_wording(std::string& page, const Capture& c) {
  if (!c.edited_text) {
    if (!c.raw_text.empty()) page.append(quote_lines(c.raw_text) + "\n\n");
  } else {
    page.append(std::string("**Original wording**") + (c.use_original ? " (shown now)" : "") +
                "\n\n" + quote_lines(c.raw_text) + "\n\n");
    page.append(std::string("**Edited wording**") + (c.use_original ? "" : " (shown now)") +
                "\n\n" + quote_lines(*c.edited_text) + "\n\n");
  }
}

CoreStatus write_recording(ExportRun& run, std::string& page, const Capture& c) {
  if (!c.audio_sha256) return {};
  QM_TRY(make_export_folder(run.root / "audio"));
  const std::string ext =
      c.audio_mime && c.audio_mime->find("ogg") != std::string::npos ? "ogg" : "webm";
  const std::string name = c.audio_sha256->substr(0, kAudioDigestChars) + "." + ext;
  // No link to a recording that is not in the export; the README lists why.
  if (copy_stored_file(run, *c.audio_sha256, "audio", name)) {
    page.append("[audio](audio/" + name + ")\n\n");
  }
  return {};
}

std::string display_title(const Note& n) {
  std::string t(trim_white_space(n.title));
  return t.empty() ? "Untitled" : t;
}

// A note's number: its position among its siblings behind those of its parents, "02.01.03".
// In a tree deeper than kNoteNumberBytes allows, the levels after the first kNoteHeadLevels
// give way to the deepest ones, "01.02.03…07.01.02", so the name still shows the branch it is
// in and the note's place among its siblings.
std::string note_number(const std::vector<std::string>& positions) {
  auto joined = [&](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out.append(i > from ? "." : "").append(positions[i]);
    return out;
  };
  std::string whole = joined(0, positions.size());
  if (whole.size() <= kNoteNumberBytes) return whole;
  const size_t head_levels = std::min(kNoteHeadLevels, positions.size() - 1);
  const std::string head = joined(0, head_levels) + kElidedLevels;
  size_t from = positions.size();
  size_t tail_bytes = 0;
  while (from > head_levels &&
         head.size() + tail_bytes + positions[from - 1].size() + 1 <= kNoteNumberBytes) {
    tail_bytes += positions[--from].size() + 1;
  }
  return head + joined(from, positions.size());
}

// One level of the walk through a notebook's tree: the notes beneath one parent and the next one
// to write.
struct NoteLevel {
  const std::vector<const Note*>* notes = nullptr;
  size_t next = 0;
};

// Writes each note of the tree as "{number}-{slug}.md" in the notebook's folder, in the walk's
// order depth first, and lists it in `page` indented by its depth. The walk keeps its own stack,
// so a tree of any depth is written. Every name fits one folder entry with room for an atomic
// write's suffix and is unique in the folder.
CoreStatus write_note_files(const std::string& folder_name, const std::filesystem::path& folder,
                            const Notebook& book, std::string& page) {
  std::map<std::string_view, std::vector<const Note*>> children;  // "" holds the top level
  for (const Note& n : book.notes) {
    children[n.parent_id ? std::string_view(*n.parent_id) : std::string_view()].push_back(&n);
  }
  std::set<std::string, std::less<>> used;
  std::vector<NoteLevel> stack{{&children[""], 0}};
  std::vector<std::string> positions;
  while (!stack.empty()) {
    NoteLevel& level = stack.back();
    if (level.next == level.notes->size()) {
      stack.pop_back();
      if (!positions.empty()) positions.pop_back();
      continue;
    }
    const Note& n = *(*level.notes)[level.next++];
    positions.push_back(two_digits(static_cast<int64_t>(level.next)));
    const std::string number = note_number(positions);
    const std::string title = display_title(n);
    // The slug gives way to the number in a deep tree; a shortened number leaves room for what
    // makes the name unique, since another branch may shorten to the same number.
    const size_t used_bytes =
        number.size() + kNoteNameFixedBytes +
        (number.find(kElidedLevels) != std::string::npos ? kUniqueSuffixBytes : 0);
    const size_t slug_bytes =
        used_bytes < kFileNameBytes ? std::min(kSlugBytes, kFileNameBytes - used_bytes) : 0;
    const std::string file =
        unique_name(used, number + "-" + file_slug(title, slug_bytes), n.id) + ".md";
    if (auto written = write_export_file(folder / file, n.body); !written.ok()) {
      return fail(while_writing(
          written.error(), "notebooks/" + folder_name + "/" + file,
          subject_of("the note", title) + " of " + subject_of("the notebook", book.title)));
    }
    for (size_t i = 1; i < positions.size(); ++i) page.append("  ");
    page.append("- [" + link_label(title) + "](" + file + ")\n");
    auto below = children.find(n.id);
    if (below != children.end()) {
      stack.push_back({&below->second, 0});
    } else {
      positions.pop_back();
    }
  }
  return {};
}

std::string_view source_kind(std::string_view type) {
  if (type == "ref") return "Reference";
  if (type == "exploration_note") return "Note";
  if (type == "entry") return "Thought";
  return "Context";
}

std::string flat(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

std::string linked_thought_source(const ExportRun& run, const NotebookThought& t) {
  auto page = run.context_pages.find(t.context_id);
  if (page != run.context_pages.end()) {
    return "[" + link_label(t.context_title) + "](../../contexts/" + page->second + ")";
  }
  return link_label(t.context_title) + " (the context was deleted)";
}

void write_sources(const ExportRun& run, std::string& page, const Notebook& n,
                   const std::map<std::string, NoteSources, std::less<>>& sources) {
  bool any = false;
  for (const Note& note : n.notes) {
    auto found = sources.find(note.id);
    if (found == sources.end()) continue;
    if (!any) page.append("\n## Sources\n");
    any = true;
    page.append("\n### " + link_label(display_title(note)) + "\n\n");
    for (const SourceView& s : found->second.sources) {
      std::string where;
      if (s.context_id && s.context_title) {
        auto p = run.context_pages.find(*s.context_id);
        where = p != run.context_pages.end()
                    ? " in [" + link_label(*s.context_title) + "](../../contexts/" + p->second + ")"
                    : " in " + plain_text(*s.context_title);
      }
      page.append("- " + std::string(source_kind(s.source_type)) + where + ": " + flat(s.label) +
                  (s.available ? "" : " (no longer there)") + "\n");
    }
  }
}

}  // namespace

CoreResult<int64_t> write_captures_page(ExportRun& run) {
  QM_TRY_ASSIGN(std::vector<CaptureListItem> list,
                list_captures(*run.store, std::nullopt, kExportCaptureLimit));
  std::string page =
      "# Captures\n\nEverything captured, newest first. Originals are exactly as written; a "
      "reworded task shows both wordings.\n\n";
  for (const CaptureListItem& item : list) {
    const Capture& c = item.capture;
    page.append("## " + export_date(c.created_at) + " · " + capture_state(item) +
                (c.input_mode == InputMode::Voice ? " · voice note" : "") + "\n\n");
    write_wording(page, c);
    QM_TRY(write_recording(run, page, c));
  }
  QM_TRY(write_export_file(run.root / "captures.md", page));
  run.readme.append("\n[All captures](captures.md) (" + std::to_string(list.size()) + " total)\n");
  return static_cast<int64_t>(list.size());
}

void notebook_folder_names(ExportRun& run) {
  int64_t position = 0;
  for (const Notebook& n : run.notebooks) {
    run.notebook_folders[n.id] = two_digits(++position) + "-" + file_slug(n.title);
  }
}

CoreStatus write_notebook_export(ExportRun& run) {
  std::map<std::string, NoteSources, std::less<>> sources;
  for (const Notebook& n : run.notebooks) {
    for (const Note& note : n.notes) {
      QM_TRY_ASSIGN(NoteSources s, load_note_sources(*run.store, note.id));
      if (!s.sources.empty()) sources.emplace(note.id, std::move(s));
    }
  }
  for (const Notebook& n : run.notebooks) {
    const std::string& folder_name = run.notebook_folders.at(n.id);
    const std::filesystem::path folder = run.root / "notebooks" / folder_name;
    if (auto made = make_export_folder(folder); !made.ok()) {
      return fail(while_writing(made.error(), "notebooks/" + folder_name,
                                subject_of("the notebook", n.title)));
    }
    std::string page = "# " + plain_text(n.title) + "\n\n## Linked thoughts\n\n";
    for (const NotebookThought& t : n.thoughts) {
      page.append("From " + linked_thought_source(run, t) + ", written " +
                  export_date(t.created_at) +
                  (t.deleted && !t.context_deleted ? " (the thought was deleted)" : "") + ":\n\n" +
                  quote_lines(t.body) + "\n\n");
    }
    if (n.thoughts.empty()) page.append("No linked thoughts.\n\n");
    page.append("## Notes\n\n");
    QM_TRY(write_note_files(folder_name, folder, n, page));
    write_sources(run, page, n, sources);
    if (auto written = write_export_file(folder / "about.md", page); !written.ok()) {
      return fail(while_writing(written.error(), "notebooks/" + folder_name + "/about.md",
                                subject_of("the notebook", n.title)));
    }
  }
  if (!run.notebooks.empty()) {
    run.readme.append("\n## Notebooks\n\n");
    for (const Notebook& n : run.notebooks) {
      run.readme.append("- [" + link_label(n.title) + "](notebooks/" +
                        run.notebook_folders.at(n.id) + "/about.md)\n");
    }
  }
  return {};
}

}  // namespace qm::services
