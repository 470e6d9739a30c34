#include "services/export/markdown_export.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "services/attachments/blob_store.h"
#include "services/attachments/ref_record.h"
#include "services/attachments/thumbnail.h"
#include "services/attachments/unique_fd.h"
#include "services/backup/backup.h"
#include "services/backup/partial_folder.h"
#include "services/contexts/checkpoint_service.h"
#include "services/contexts/context_service.h"
#include "services/contexts/context_summary.h"
#include "services/contexts/text.h"
#include "services/entries/entry_service.h"
#include "services/entries/link_service.h"
#include "services/export/export_run.h"
#include "services/export/export_text.h"
#include "services/folders/archive.h"
#include "services/folders/folder_tree.h"
#include "store/file_io.h"

namespace qm::services {

namespace fs = std::filesystem;

namespace {

// A folder chain longer than this is a loop in the stored parents, not a real path.
constexpr size_t kMaxFolderPathNames = 65;
constexpr size_t kDigestPrefixChars = 8;
constexpr size_t kNotebookSummaryChars = 80;
// The most of a title an error names.
constexpr size_t kSubjectTitleChars = 80;
// A page name is the slug, what makes it unique, and ".md", with room left for an atomic write's
// temporary suffix.
static_assert(kSlugBytes + kUniqueSuffixBytes + 3 + kTemporarySuffixBytes <= kFileNameBytes);
// Attachment copies are written under their own name, but keep the same room as every other
// name of the export, so that one rule holds for all of them.
constexpr size_t kAttachmentNameBytes = kFileNameBytes - kTemporarySuffixBytes;
// The most threads that copy attached files at once.
constexpr size_t kCopyThreads = 4;
// An extension longer than this is not kept when a long attachment name is cut.
constexpr size_t kKeptExtensionBytes = 16;

using store::EntryKind;
using store::EntryState;

// The texts of a batch of pages, copied out of SQLite's row buffers into a few large blocks:
// one allocation for many thoughts instead of one or two for each, and nothing to free one by one.
// A kept text stays where it is until the arena goes.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (blocks_.empty() || room_ < text.size()) {
      const size_t size = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
  }

 private:
  static constexpr size_t kBlockBytes = 256u << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t room_ = 0;
};

// A live thought with only what its page shows, its texts kept in the batch's arena: a full
// record costs as much again to build and free as the page costs to write.
struct PageThought {
  std::string_view id;
  EntryKind kind = EntryKind::Thought;
  std::string_view body;
  std::string_view rationale;
  EntryState state = EntryState::Open;
  int64_t created_at = 0;
  std::optional<std::string_view> parent_id;
  bool in_progress = false;
  bool considered = false;
  bool moved = false;
};

std::map<std::string, std::string, std::less<>> folder_paths(const FolderTree& tree) {
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [id, node] : tree) {
    std::vector<std::string_view> names{node.name};
    const FolderNode* at = &node;
    while (names.size() < kMaxFolderPathNames && at->parent_id) {
      at = find_folder_node(tree, *at->parent_id);
      if (at == nullptr) break;
      names.push_back(at->name);
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path.empty()) path.append(" / ");
      path.append(plain_text(*it));
    }
    out.emplace(id, std::move(path));
  }
  return out;
}

std::string thought_state_note(const PageThought& t) {
  if (t.moved) return " _(moved to another context)_";
  if (t.state != EntryState::Open) return " _(" + std::string(store::code_of(t.state)) + ")_";
  if (t.in_progress) return " _(in progress)_";
  if (t.considered) return " _(addressed)_";
  return "";
}

std::string_view action_box(const PageThought& t) {
  return t.state == EntryState::Resolved ? "[x] " : "[ ] ";
}

std::string_view child_label(const PageThought& t) {
  switch (t.kind) {
    case EntryKind::Question:
      return "**Question:** ";
    case EntryKind::Decision:
      return "**Decision:** ";
    case EntryKind::Insight:
      return "**Insight:** ";
    case EntryKind::Fact:
      return "**Fact:** ";
    case EntryKind::Action:
      return action_box(t);
    case EntryKind::Thought:
    case EntryKind::Observation:
      break;
  }
  return "";
}

// The page's answers and children, by the position of their question or parent in the page's
// list of thoughts.
struct ThoughtTree {
  const PageThought* first = nullptr;
  std::vector<std::vector<const PageThought*>> answers;
  std::vector<std::vector<const PageThought*>> children;
  std::vector<char> is_answer;
  std::vector<char> is_child;

  size_t at(const PageThought& e) const { return static_cast<size_t>(&e - first); }
};

ThoughtTree thought_tree(const std::vector<PageThought>& entries,
                         const std::vector<LinkView>& links) {
  ThoughtTree tree;
  tree.first = entries.data();
  tree.answers.resize(entries.size());
  tree.children.resize(entries.size());
  tree.is_answer.assign(entries.size(), 0);
  tree.is_child.assign(entries.size(), 0);
  // Most pages place no thought beneath another: they need no index of their thoughts by id.
  const bool any_parent = std::any_of(entries.begin(), entries.end(),
                                      [](const PageThought& e) { return e.parent_id.has_value(); });
  if (links.empty() && !any_parent) return tree;
  std::unordered_map<std::string_view, size_t> by_id;
  by_id.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) by_id.emplace(entries[i].id, i);
  for (const LinkView& v : links) {
    const Link& l = v.link;
    if (l.relation != store::Relation::Answers || l.from_type != store::EntityType::Entry ||
        l.to_type != store::EntityType::Entry) {
      continue;
    }
    auto from = by_id.find(l.from_id);
    auto to = by_id.find(l.to_id);
    if (from == by_id.end() || to == by_id.end()) continue;
    tree.answers[to->second].push_back(&entries[from->second]);
    tree.is_answer[from->second] = 1;
  }
  for (auto& list : tree.answers) {
    std::stable_sort(list.begin(), list.end(), [](const PageThought* a, const PageThought* b) {
      return a->created_at < b->created_at;
    });
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const PageThought& e = entries[i];
    if (!e.parent_id) continue;
    auto parent = by_id.find(*e.parent_id);
    if (parent == by_id.end()) continue;
    tree.children[parent->second].push_back(&e);
    tree.is_child[i] = 1;
  }
  return tree;
}

void write_answers(std::string& page, const std::vector<const PageThought*>& answers,
                   const std::string& ind) {
  for (const PageThought* a : answers) {
    page.append(ind).append("  - ");
    append_thought_line(page, "**Answer** (" + export_date(a->created_at) + "): ", a->body, "",
                        ind + "    ");
    page.append("\n");
  }
}

void write_child_thoughts(std::string& page, const PageThought& t, size_t depth,
                          const ThoughtTree& tree) {
  std::string ind;
  for (size_t i = 0; i < depth; ++i) ind.append("  ");
  for (const PageThought* k : tree.children[tree.at(t)]) {
    const std::string note = thought_state_note(*k) + " _(" + export_date(k->created_at) + ")_";
    page.append(ind).append("- ");
    append_thought_line(page, child_label(*k), k->body, note, ind + "  ");
    page.append("\n");
    if (!k->rationale.empty()) {
      page.append(ind).append("  - *Why:* ");
      append_one_line(page, k->rationale);
      page.append("\n");
    }
    write_answers(page, tree.answers[tree.at(*k)], ind);
    write_child_thoughts(page, *k, depth + 1, tree);
  }
}

void write_thoughts(std::string& page, const std::vector<PageThought>& entries,
                    const std::vector<LinkView>& links) {
  const ThoughtTree tree = thought_tree(entries, links);
  static constexpr EntryKind kOrder[] = {
      EntryKind::Question, EntryKind::Decision,    EntryKind::Action, EntryKind::Insight,
      EntryKind::Fact,     EntryKind::Observation, EntryKind::Thought};
  for (EntryKind kind : kOrder) {
    bool any = false;
    for (const PageThought& t : entries) {
      if (t.kind != kind || tree.is_answer[tree.at(t)] || tree.is_child[tree.at(t)]) continue;
      if (!any) {
        std::string name(code_of(kind));
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        page.append("## " + name + "s\n\n");
        any = true;
      }
      const std::string_view box = kind == EntryKind::Action ? action_box(t) : "";
      page.append("- ");
      append_thought_line(page, box, t.body, thought_state_note(t), "  ");
      page.append("\n");
      if (!t.rationale.empty()) {
        page.append("  - *Why:* ");
        append_one_line(page, t.rationale);
        page.append("\n");
      }
      write_answers(page, tree.answers[tree.at(t)], "");
      write_child_thoughts(page, t, 1, tree);
    }
    if (any) page.append("\n");
  }
}

// The title cut between characters so that the whole name fits a folder entry; the extension
// stays when it is short, so the copy still opens with the right program.
std::string fitted_title(std::string_view title, size_t max_bytes) {
  if (title.size() <= max_bytes) return std::string(title);
  const size_t dot = title.rfind('.');
  std::string_view ext = dot != std::string_view::npos && title.size() - dot <= kKeptExtensionBytes
                             ? title.substr(dot)
                             : "";
  std::string out(utf8_prefix(title.substr(0, title.size() - ext.size()), max_bytes - ext.size()));
  return out.append(ext);
}

// The copy's name: control characters become spaces as in titles, so the name stays on the
// page's line and sends nothing to a terminal that lists the folder; nothing of the stored texts
// may reach outside the attachments folder.
std::string attachment_name(const Reference& r) {
  std::string name = plain_text(std::string_view(r.locator).substr(0, kDigestPrefixChars));
  name.append("-");
  name.append(fitted_title(plain_text(r.title), kAttachmentNameBytes - name.size()));
  for (char& ch : name) {
    if (ch == '/' || ch == '\\') ch = '_';
  }
  return name;
}

CoreStatus write_reference(ExportRun& run, std::string& page, const Reference& r) {
  const std::string label = plain_text(r.title.empty() ? r.locator : r.title);
  switch (r.kind) {
    case store::RefKind::Url:
      page.append("- [" + label + "](" + r.locator + ")\n");
      return {};
    case store::RefKind::File:
    case store::RefKind::Text:
      page.append("- " + label + (r.title.empty() ? "" : " — " + r.locator) + "\n");
      return {};
    case store::RefKind::Attachment:
      break;
  }
  const std::string name = attachment_name(r);
  if (!run.copied_attachments.contains(name)) {
    QM_TRY(make_export_folder(run.root / "attachments"));
    run.copied_attachments.insert(name);
    run.attachment_copies.push_back({r.locator, name});
  }
  const std::string target = link_target(name);
  // A bracket of the label would end the link before its target.
  const std::string link = link_label(r.title.empty() ? r.locator : r.title);
  if (r.mime && is_thumbnail_image(*r.mime)) {
    page.append("- ![" + link + "](../attachments/" + target + ") " + export_date(r.created_at) +
                "\n");
  } else {
    page.append("- [" + link + "](../attachments/" + target + ")\n");
  }
  return {};
}

void write_notebook_block(const ExportRun& run, std::string& page, const Context& c) {
  std::string block;
  for (const Notebook& n : run.notebooks) {
    std::string lines;
    for (const NotebookThought& t : n.thoughts) {
      if (t.context_id != c.id) continue;
      lines.append("  - linked to: " + first_line_summary(t.body, kNotebookSummaryChars) +
                   (t.deleted ? " (the thought was deleted)" : "") + "\n");
    }
    if (lines.empty()) continue;
    block.append("- [" + link_label(n.title) + "](../notebooks/" + run.notebook_folders.at(n.id) +
                 "/about.md)\n" + lines);
  }
  if (!block.empty()) page.append("## Notebooks\n\n" + block + "\n");
}

void write_connections(std::string& page, const Context& c, const std::vector<LinkView>& links) {
  std::string lines;
  for (const LinkView& v : links) {
    const bool from_here = v.from.entity_type == store::EntityType::Context && v.from.id == c.id;
    const bool to_here = v.to.entity_type == store::EntityType::Context && v.to.id == c.id;
    if (!from_here && !to_here) continue;
    std::string relation(code_of(v.link.relation));
    std::replace(relation.begin(), relation.end(), '_', ' ');
    lines.append(std::string("- ") + (from_here ? "→" : "←") + " " + relation + ": " +
                 plain_text(from_here ? v.to.label : v.from.label) + "\n");
  }
  if (!lines.empty()) page.append("## Connections\n\n" + lines + "\n");
}

CoreStatus write_checkpoints(ExportRun& run, std::string& page,
                             const std::vector<CheckpointSummary>& list) {
  if (list.empty()) return {};
  page.append("## Checkpoints\n\n");
  for (const CheckpointSummary& s : list) {
    QM_TRY_ASSIGN(Checkpoint cp, get_checkpoint_locked(*run.store, s.id));
    page.append("### " + std::string(store::code_of(cp.kind)) + " · " + export_date(cp.created_at) +
                "\n\n");
    if (!cp.note.empty()) page.append(quote_lines(cp.note) + "\n\n");
    if (!cp.snapshot.context.next_action.empty()) {
      page.append("- Next then: " + cp.snapshot.context.next_action + "\n");
    }
    if (!cp.snapshot.open_questions.empty()) {
      std::string joined;
      for (const SnapEntry& q : cp.snapshot.open_questions) {
        if (!joined.empty()) joined.append(" | ");
        joined.append(one_line(q.body));
      }
      page.append("- Open questions then: " + joined + "\n");
    }
    page.append("\n");
  }
  return {};
}

// What a page shows of the context itself, with its thoughts and references, read with the
// other pages of its batch: each thought is read once for the whole page.
struct PageRows {
  Context context;
  std::optional<std::string> parent_title;  // none when the parent is deleted or archived
  std::vector<PageThought> entries;         // live, oldest first
  std::vector<Reference> references;
  std::vector<CheckpointSummary> checkpoints;  // newest first
};

// One read transaction for the statements of a batch of pages: they share one snapshot and take
// the database's read lock once, instead of once each.
class PageRead {
 public:
  explicit PageRead(store::Connection& c) : c_(c) {}
  ~PageRead() {
    if (open_ && !c_.exec_batch("COMMIT").ok()) (void)c_.exec_batch("ROLLBACK");
  }
  PageRead(const PageRead&) = delete;
  PageRead& operator=(const PageRead&) = delete;

  CoreStatus begin() {
    if (c_.in_transaction()) return {};
    QM_TRY(c_.exec_batch("BEGIN"));
    open_ = true;
    return {};
  }

 private:
  store::Connection& c_;
  bool open_ = false;
};

// A context's live thoughts, oldest first, with only the columns a page shows.
constexpr const char* kPageThoughtsSql =
    "SELECT id, kind, body, rationale, state, created_at, parent_id, in_progress, considered, "
    "moved_to FROM entries WHERE context_id = ?1 AND deleted_at IS NULL ORDER BY created_at, rid";

// A page reads ten columns of every thought straight from the row: the store's typed reads, with
// their index checks and calls through the statement, cost more than the rest of the row. A
// column of another storage class than the one expected goes through the store's own read, for
// its failure.

// The bytes of a TEXT column, checked as UTF-8 as the store checks them, valid until the
// statement steps.
CoreResult<std::string_view> page_text(const store::Statement& st, int i) {
  if (sqlite3_column_type(st.raw(), i) != SQLITE_TEXT) return st.text_view(i);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), i));
  const std::string_view text(bytes != nullptr ? bytes : "",
                              static_cast<size_t>(sqlite3_column_bytes(st.raw(), i)));
  if (auto bad = store::utf8_error(text)) return fail(CoreError::db(*bad));
  return text;
}

CoreResult<std::optional<std::string_view>> page_opt_text(const store::Statement& st, int i) {
  if (sqlite3_column_type(st.raw(), i) == SQLITE_NULL) return std::optional<std::string_view>();
  QM_TRY_ASSIGN(std::string_view text, page_text(st, i));
  return std::optional<std::string_view>(text);
}

CoreResult<int64_t> page_i64(const store::Statement& st, int i) {
  if (sqlite3_column_type(st.raw(), i) != SQLITE_INTEGER) return st.i64(i);
  return static_cast<int64_t>(sqlite3_column_int64(st.raw(), i));
}

// A stored code read from the row's bytes, without a text copy.
template <class E>
CoreResult<E> page_code(const store::Statement& st, int i) {
  if (sqlite3_column_type(st.raw(), i) == SQLITE_TEXT) {
    const unsigned char* bytes = sqlite3_column_text(st.raw(), i);
    const int size = sqlite3_column_bytes(st.raw(), i);
    if (bytes != nullptr && size >= 0) {
      const std::string_view code(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
      if (std::optional<E> v = value_of_code<E>(code)) return *v;
    }
  }
  return store::read_enum<E>(st, i);
}

// Reads the row into `e`, made in place in the page's list.
CoreStatus page_thought_row(const store::Statement& st, TextArena& texts, PageThought& e) {
  QM_TRY_ASSIGN(std::string_view id, page_text(st, 0));
  e.id = texts.keep(id);
  QM_TRY_ASSIGN(e.kind, page_code<EntryKind>(st, 1));
  QM_TRY_ASSIGN(std::string_view body, page_text(st, 2));
  e.body = texts.keep(body);
  QM_TRY_ASSIGN(std::string_view rationale, page_text(st, 3));
  e.rationale = texts.keep(rationale);
  QM_TRY_ASSIGN(e.state, page_code<EntryState>(st, 4));
  QM_TRY_ASSIGN(e.created_at, page_i64(st, 5));
  QM_TRY_ASSIGN(std::optional<std::string_view> parent_id, page_opt_text(st, 6));
  if (parent_id) e.parent_id = texts.keep(*parent_id);
  QM_TRY_ASSIGN(int64_t in_progress, page_i64(st, 7));
  e.in_progress = in_progress != 0;
  QM_TRY_ASSIGN(int64_t considered, page_i64(st, 8));
  e.considered = considered != 0;
  e.moved = sqlite3_column_type(st.raw(), 9) != SQLITE_NULL;
  if (e.moved) QM_TRY(page_text(st, 9));
  return {};
}

CoreResult<PageRows> read_page_rows(store::Connection& c, std::string_view id, TextArena& texts) {
  PageRows out;
  QM_TRY_ASSIGN(out.context, get_context(c, id));
  if (out.context.parent_id) {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT title FROM contexts WHERE id = ?1 AND deleted_at IS NULL AND "
                            "archived_at IS NULL"));
    QM_TRY(st.bind_all({*out.context.parent_id}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (row) {
      QM_TRY_ASSIGN(out.parent_title, st.text(0));
    }
  }
  {
    QM_TRY_ASSIGN(store::Statement st, c.prepare(kPageThoughtsSql));
    QM_TRY(st.bind_all({out.context.id}));
    while (true) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY(page_thought_row(st, texts, out.entries.emplace_back()));
    }
  }
  QM_TRY_ASSIGN(out.references, live_references_of_context(c, out.context.id));
  QM_TRY_ASSIGN(out.checkpoints, list_checkpoints(c, out.context.id));
  return out;
}

// Pages are read this many at a time: the read lock and its transaction are taken once for
// them all, while the rows held between two reads stay a small part of the vault.
constexpr size_t kPagesPerRead = 64;

// The pages of a batch with the texts their thoughts point into.
struct PageBatch {
  TextArena texts;
  std::vector<PageRows> pages;
};

// The rows of the pages of `ids`, in their order, under one read lock and in one snapshot.
CoreStatus read_page_batch(store::Store& store, std::span<const std::string> ids, PageBatch& out) {
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  PageRead read(c);
  QM_TRY(read.begin());
  out.pages.reserve(ids.size());
  for (const std::string& id : ids) {
    QM_TRY_ASSIGN(PageRows rows, read_page_rows(c, id, out.texts));
    out.pages.push_back(std::move(rows));
  }
  return {};
}

bool has_links(const ExportRun& run, const PageRows& rows) {
  if (run.linked.contains(rows.context.id)) return true;
  return std::any_of(rows.entries.begin(), rows.entries.end(),
                     [&](const PageThought& e) { return run.linked.contains(e.id); });
}

// The text of a context's page; it may read the context's links and checkpoints.
CoreResult<std::string> context_page(ExportRun& run, const PageRows& rows) {
  std::vector<LinkView> links;
  if (has_links(run, rows)) {
    QM_TRY_ASSIGN(links, list_links_for_context(*run.store, rows.context.id));
  }
  const Context& ctx = rows.context;
  const std::vector<PageThought>& entries = rows.entries;
  const std::string title = plain_text(ctx.title);

  // Room for the whole page from the start, so that it is built without moving.
  size_t room = 1024 + ctx.title.size() + ctx.next_action.size() + ctx.current_state.size() +
                ctx.description.size() + ctx.outcome.size() + ctx.scratchpad.size();
  for (const PageThought& e : entries) room += 64 + 2 * e.body.size() + e.rationale.size();
  std::string page;
  page.reserve(room);
  page.append("# ").append(title).append("\n\n");
  if (ctx.finished) {
    page.append(ctx.finished == store::Finished::Completed ? "- **Completed**\n"
                                                           : "- **Abandoned**\n");
  }
  if (rows.parent_title) page.append("- **Inside:** " + plain_text(*rows.parent_title) + "\n");
  if (ctx.folder_id) {
    auto path = run.folder_paths.find(*ctx.folder_id);
    if (path != run.folder_paths.end()) page.append("- **Folder:** " + path->second + "\n");
  }
  if (ctx.archived_at) page.append("- **Archived:** " + export_date(*ctx.archived_at) + "\n");
  page.append("- **Created:** " + export_date(ctx.created_at) + "\n");
  page.append("- **Last worked on:** " + export_date(ctx.last_active_at) + "\n");
  page.append("- **Id:** `" + ctx.id + "`\n\n");

  const std::pair<const char*, const std::string*> texts[] = {
      {"Next", &ctx.next_action},
      {"Where things stand", &ctx.current_state},
      {"Description", &ctx.description},
      {"Outcome", &ctx.outcome},
      {"Scratchpad", &ctx.scratchpad}};
  for (const auto& [heading, text] : texts) {
    if (!text->empty()) page.append("## " + std::string(heading) + "\n\n" + *text + "\n\n");
  }

  write_thoughts(page, entries, links);
  write_notebook_block(run, page, ctx);
  if (!rows.references.empty()) {
    page.append("## References\n\n");
    for (const Reference& r : rows.references) QM_TRY(write_reference(run, page, r));
    page.append("\n");
  }
  write_connections(page, ctx, links);
  QM_TRY(write_checkpoints(run, page, rows.checkpoints));
  return page;
}

CoreStatus write_context_page(ExportRun& run, const PageRows& rows) {
  const Context& ctx = rows.context;
  const std::string file = unique_name(run.used_slugs, file_slug(ctx.title), ctx.id) + ".md";
  auto written = [&]() -> CoreStatus {
    QM_TRY_ASSIGN(std::string page, context_page(run, rows));
    return write_export_file(run.root / "contexts" / file, page);
  }();
  if (!written.ok()) {
    return fail(
        while_writing(written.error(), "contexts/" + file, subject_of("the context", ctx.title)));
  }
  run.context_pages[ctx.id] = file;

  std::vector<std::string> notes;
  if (ctx.finished) {
    notes.emplace_back(ctx.finished == store::Finished::Completed ? "completed" : "abandoned");
  }
  if (ctx.archived_at) notes.emplace_back("archived");
  std::string note;
  for (const std::string& n : notes) note.append(note.empty() ? "" : ", ").append(n);
  run.readme.append("- [" + plain_text(ctx.title) + "](contexts/" + file + ")" +
                    (note.empty() ? "" : " (" + note + ")") + "\n");
  return {};
}

CoreStatus load_notebooks(ExportRun& run) {
  std::vector<std::string> ids;
  {
    store::ReadLock lock(*run.store);
    QM_TRY_ASSIGN(ids, live_notebook_ids(lock.conn()));
  }
  for (const std::string& id : ids) {
    store::ReadLock lock(*run.store);
    QM_TRY_ASSIGN(bool live, store::query_exists(lock.conn(),
                                                 "SELECT EXISTS (SELECT 1 FROM explorations WHERE "
                                                 "id = ?1 AND deleted_at IS NULL)",
                                                 {id}));
    // A notebook deleted between the two reads is left out.
    if (!live) continue;
    QM_TRY(walk_notebooks_for_export(lock.conn(), {id}, [&](const Notebook& n) -> CoreStatus {
      run.notebooks.push_back(n);
      return {};
    }));
  }
  return {};
}

// The live contexts outside the Archive in the context list's order (most recently active
// first), then the archived ones in the Archive's order.
CoreResult<std::vector<std::string>> contexts_to_export(store::Store& store) {
  std::vector<std::string> ids;
  {
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(
        store::Statement st,
        lock.conn().prepare("SELECT id FROM contexts WHERE deleted_at IS NULL AND "
                            "archived_at IS NULL ORDER BY last_active_at DESC, rid DESC"));
    QM_TRY_ASSIGN(ids,
                  store::collect_rows(st, [](const store::Statement& row) { return row.text(0); }));
  }
  QM_TRY_ASSIGN(ArchiveListing archive, load_archive(store));
  for (ContextSummary& c : archive.contexts) ids.push_back(std::move(c.id));
  return ids;
}

CoreResult<std::set<std::string, std::less<>>> linked_ids(store::Store& store) {
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st,
                lock.conn().prepare("SELECT from_id FROM links WHERE deleted_at IS NULL AND "
                                    "from_type IN ('context', 'entry') UNION SELECT to_id FROM "
                                    "links WHERE deleted_at IS NULL AND to_type IN ('context', "
                                    "'entry')"));
  std::set<std::string, std::less<>> out;
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(std::string id, st.text(0));
    out.insert(std::move(id));
  }
  return out;
}

// Puts the run's folder in place as `target`, or, when a run of the same second is already
// there, as `target` with "-2", "-3" and so on; the folder's final path.
CoreResult<fs::path> put_export_in_place(PartialFolder& partial, const fs::path& target) {
  constexpr int kMaxSameSecondRuns = 1000;
  fs::path to = target;
  for (int n = 2;; ++n) {
    QM_TRY_ASSIGN(bool moved, partial.put_in_place(to));
    if (moved) return to;
    if (n > kMaxSameSecondRuns) return fail(CoreError::io_errno(EEXIST));
    to = target.native() + "-" + std::to_string(n);
  }
}

void skip_copy(ExportRun& run, std::string_view sub, const std::string& name, const CoreError& e) {
  SkippedCopy s{std::string(sub) + "/" + name, e.message()};
  std::cerr << "export: could not copy " << s.file << ": " << s.reason << "\n";
  run.skipped.push_back(std::move(s));
}

// The attached files the context pages named, copied several at a time: checking a file's
// digest costs more than copying it, and the files do not depend on one another. Failures are
// kept in the order the pages named the files.
void copy_attachments(ExportRun& run) {
  const std::vector<PendingCopy>& copies = run.attachment_copies;
  if (copies.empty()) return;
  std::vector<std::optional<CoreError>> failures(copies.size());
  const fs::path dir = run.root / "attachments";
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    failures.assign(copies.size(), CoreError::io_errno(errno));
  } else {
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i = next++; i < copies.size(); i = next++) {
        auto copied = copy_verified_blob(run.store->attachments_dir, copies[i].digest, fd.get(),
                                         copies[i].name);
        if (!copied.ok()) failures[i] = copied.error();
      }
    };
    std::vector<std::jthread> helpers;
    const size_t wanted = std::min(copies.size(), kCopyThreads) - 1;
    try {
      while (helpers.size() < wanted) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to spare: the copies run on fewer threads, this one among them.
    }
    work();
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    if (failures[i]) skip_copy(run, "attachments", copies[i].name, *failures[i]);
  }
}

std::string readme_skipped(const std::vector<SkippedCopy>& skipped) {
  std::string out = "\n## Files that could not be copied\n\n";
  for (const SkippedCopy& s : skipped) out.append("- " + s.file + ": " + s.reason + "\n");
  return out;
}

}  // namespace

std::string unique_name(std::set<std::string, std::less<>>& used, std::string base,
                        std::string_view id) {
  std::string s = std::move(base);
  if (used.contains(s)) {
    const std::string_view suffix =
        id.size() > kIdSuffixChars ? id.substr(id.size() - kIdSuffixChars) : id;
    const std::string with_id = s + "-" + std::string(suffix);
    s = with_id;
    for (int64_t n = 2; used.contains(s); ++n) s = with_id + "-" + std::to_string(n);
  }
  used.insert(s);
  return s;
}

CoreError while_writing(CoreError e, std::string_view file, std::string_view subject) {
  e.text.append(", writing ").append(file);
  if (!subject.empty()) e.text.append(" for ").append(subject);
  return e;
}

std::string subject_of(std::string_view kind, std::string_view title) {
  return std::string(kind) + " “" + plain_text(first_line_summary(title, kSubjectTitleChars)) + "”";
}

CoreStatus write_export_file(const fs::path& path, std::string_view text) {
  // The run's folder is new and stays hidden under its temporary name until it is whole, so a
  // page is written in place: no one can find it half-written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(CoreError::io_errno(errno));
  while (!text.empty()) {
    const ssize_t n = store::file_io::write(fd.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(CoreError::io_errno(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (fd.reset() != 0) return fail(CoreError::io_errno(errno));
  return {};
}

CoreStatus make_export_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(CoreError::io_errno(ec.value()));
  return {};
}

bool copy_stored_file(ExportRun& run, std::string_view digest, std::string_view sub,
                      const std::string& name) {
  const fs::path dir = run.root / sub;
  auto copied = [&]() -> CoreStatus {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(CoreError::io_errno(errno));
    return copy_verified_blob(run.store->attachments_dir, digest, fd.get(), name);
  }();
  if (copied.ok()) return true;
  skip_copy(run, sub, name, copied.error());
  return false;
}

fs::path exports_folder(const store::Store& store) {
  return beside_vault(store, "exports");
}

CoreResult<ExportSummary> export_markdown_folder(store::Store& store, const fs::path& target) {
  if (target.has_parent_path()) {
    if (auto made = make_export_folder(target.parent_path()); !made.ok()) {
      return fail(while_writing(made.error(), target.parent_path().string()));
    }
    remove_stale_partial_folders(target.parent_path());
  }
  PartialFolder partial(target);
  ExportRun run;
  run.store = &store;
  run.root = partial.path() / kExportFolderName;
  if (auto made = make_export_folder(run.root / "contexts"); !made.ok()) {
    return fail(while_writing(made.error(), "contexts"));
  }

  QM_TRY_ASSIGN(std::vector<std::string> contexts, contexts_to_export(store));
  QM_TRY_ASSIGN(run.linked, linked_ids(store));
  {
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(FolderTree tree, load_folder_tree(lock.conn()));
    run.folder_paths = folder_paths(tree);
  }
  QM_TRY(load_notebooks(run));
  notebook_folder_names(run);

  run.readme = "# Quillmere export\n\n";
  for (size_t at = 0; at < contexts.size(); at += kPagesPerRead) {
    const std::span<const std::string> ids(contexts.data() + at,
                                           std::min(kPagesPerRead, contexts.size() - at));
    PageBatch batch;
    QM_TRY(read_page_batch(store, ids, batch));
    for (const PageRows& rows : batch.pages) QM_TRY(write_context_page(run, rows));
  }
  copy_attachments(run);
  auto captures = write_captures_page(run);
  if (!captures.ok()) return fail(while_writing(captures.error(), "captures.md"));
  QM_TRY(write_notebook_export(run));
  if (!run.skipped.empty()) run.readme.append(readme_skipped(run.skipped));
  if (auto written = write_export_file(run.root / "README.md", run.readme); !written.ok()) {
    return fail(while_writing(written.error(), "README.md"));
  }
  QM_TRY_ASSIGN(fs::path done, put_export_in_place(partial, target));

  ExportSummary out;
  out.path = (done / kExportFolderName).string();
  out.contexts = static_cast<int64_t>(contexts.size());
  out.captures = captures.value();
  out.skipped = std::move(run.skipped);
  return out;
}

}  // namespace qm::services
