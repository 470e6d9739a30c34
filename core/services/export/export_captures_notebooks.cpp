// The captures page and the notebook folders of the Markdown export.
#include <algorithm>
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

CoreStatus write_note_files(const std::filesystem::path& folder, const std::vector<Note>& notes,
                            const std::optional<std::string>& parent, const std::string& prefix,
                            size_t depth, std::string& page) {
  int64_t position = 0;
  for (const Note& n : notes) {
    if (n.parent_id != parent) continue;
    const std::string number = prefix + two_digits(++position);
    const std::string title = display_title(n);
    // The slug gives way to the number in a deep tree; the name keeps within one folder entry.
    const size_t used = number.size() + kNoteNameFixedBytes;
    const size_t slug_bytes =
        used < kFileNameBytes ? std::min(kSlugBytes, kFileNameBytes - used) : 0;
    const std::string file = number + "-" + file_slug(title, slug_bytes) + ".md";
    QM_TRY(write_export_file(folder / file, n.body));
    for (size_t i = 0; i < depth; ++i) page.append("  ");
    page.append("- [" + link_label(title) + "](" + file + ")\n");
    QM_TRY(write_note_files(folder, notes, n.id, number + ".", depth + 1, page));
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
    QM_TRY(make_export_folder(folder));
    std::string page = "# " + plain_text(n.title) + "\n\n## Linked thoughts\n\n";
    for (const NotebookThought& t : n.thoughts) {
      page.append("From " + linked_thought_source(run, t) + ", written " +
                  export_date(t.created_at) +
                  (t.deleted && !t.context_deleted ? " (the thought was deleted)" : "") + ":\n\n" +
                  quote_lines(t.body) + "\n\n");
    }
    if (n.thoughts.empty()) page.append("No linked thoughts.\n\n");
    page.append("## Notes\n\n");
    QM_TRY(write_note_files(folder, n.notes, std::nullopt, "", 0, page));
    write_sources(run, page, n, sources);
    QM_TRY(write_export_file(folder / "about.md", page));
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
