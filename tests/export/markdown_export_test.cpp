// The Markdown export through the service and the command: the exact page texts, the tree, and
// every relative link of every page resolving to a file of the export.
#include "services/export/markdown_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "services/attachments/blob_store.h"
#include "services/contexts/checkpoint_service.h"
#include "services/export/export_text.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook.h"
#include "store/codecs.h"
#include "store/file_io.h"
#include "support/app_test.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// 2024-01-02 03:04:05 UTC
constexpr int64_t kNow = 1704164645000;

// The file is read in binary, so line endings and stray bytes reach the comparisons unchanged. A
// file that cannot be opened gives an empty string, which makes an exact-text check fail with a
// readable difference instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The reverse of the link escaping: "a%20b" gives "a b". A percent sign is decoded when two more
// characters follow it, and those must be hex digits, because std::stoi throws on anything else.
std::string percent_decoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Every "](target)" of every page that is not a web address, with the file it should reach
// when that file is missing.
std::vector<std::string> dangling_links(const fs::path& root) {
  // The entries come in directory order, which is unspecified, so callers compare the result with
  // an empty list or with a single entry.
  std::vector<std::string> out;
  // The target ends at the first closing parenthesis or blank, so a file name holding either has
  // to be percent-escaped in the page or it is cut short here and reported as dangling. Image
  // links match too, since they also contain "](".
  const std::regex link(R"(\]\(([^)\s]+)\))");
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() != ".md") continue;
    const std::string text = slurp(e.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.starts_with("https://") || target.starts_with("http://")) continue;
      // A link is resolved from the folder of the page that holds it, as a Markdown reader would:
      // "../attachments/x" in contexts/plan.md means attachments/x under the root.
      const fs::path file = e.path().parent_path() / percent_decoded(target);
      // weakly_canonical accepts a path whose last parts do not exist, so a missing file still
      // gets its ".." steps resolved and can be reported rather than throwing.
      const fs::path canonical = fs::weakly_canonical(file);
      const bool inside = canonical.string().starts_with(fs::weakly_canonical(root).string());
      // A link that leaves the export counts as dangling even when it happens to reach a real
      // file.
      if (!inside || !fs::is_regular_file(file)) {
        out.push_back(fs::relative(e.path(), root).string() + " -> " + target);
      }
    }
  }
  return out;
}

// Rows go in through plain SQL with chosen ids and times, so that whole pages can be compared as
// strings. The services are used where their own behaviour matters, as for notebooks, checkpoints
// and stored files.
class MarkdownExportTest : public AppTest {
 protected:
  // A fatal assertion in the base SetUp returns from that function alone, so the failure has to be
  // checked before store_ is used. The fixed clock gives what the services write a known time,
  // such as the checkpoint's 2024-01-02 03:04.
  void SetUp() override {
    AppTest::SetUp();
    if (HasFatalFailure()) return;
    store_->shared->clock_override = kNow;
  }

  // extra_cols and extra_vals are pasted into the statement as SQL, so each must begin with a
  // comma, they must name the same number of columns and values, and texts in them need their own
  // quotes. Creation time is 0, which pages show as 1970-01-01 00:00 UTC.
  void context(const std::string& id, const std::string& title, int64_t last_active,
               const std::string& extra_cols = "", const std::string& extra_vals = "") {
    exec("INSERT INTO contexts (id, title, last_active_at, created_at, updated_at" + extra_cols +
             ") VALUES (?1, ?2, ?3, 0, 0" + extra_vals + ")",
         {id, title, last_active});
  }
  // `at` is bound once as ?7 and fills both the creation and the update time. An absent parent is
  // stored as NULL, which makes a top-level thought.
  void entry(const std::string& id, const std::string& ctx, const std::string& kind,
             const std::string& body, int64_t at, const std::string& state = "open",
             const std::optional<std::string>& parent = {}, const std::string& rationale = "",
             bool in_progress = false) {
    exec(
        "INSERT INTO entries (id, context_id, kind, body, rationale, state, created_at, "
        "updated_at, in_progress, parent_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9)",
        {id, ctx, kind, body, rationale, state, at, store::sql_bool(in_progress),
         store::sql_opt(parent)});
  }
  // The arguments read as a sentence, from, relation, to, while the statement binds the relation
  // last. Direction matters: an answer points at its question.
  void link(const std::string& id, const std::string& from_type, const std::string& from,
            const std::string& relation, const std::string& to_type, const std::string& to) {
    exec(
        "INSERT INTO links (id, from_type, from_id, to_type, to_id, relation, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0)",
        {id, from_type, from, to_type, to, relation});
  }
  // The digest is stored as the locator without looking for the file, so a test can name a digest
  // that was never stored and get a copy that fails.
  void attachment(const std::string& id, const std::string& ctx, const std::string& title,
                  const std::string& digest, const std::string& mime, int64_t at) {
    exec(
        "INSERT INTO refs (id, context_id, kind, title, locator, mime, created_at, updated_at) "
        "VALUES (?1, ?2, 'attachment', ?3, ?4, ?5, ?6, ?6)",
        {id, ctx, title, digest, mime, at});
  }
  // Puts the bytes where the export will look for them and answers their SHA-256, the value
  // attachment() takes as digest. Equal bytes give an equal digest.
  std::string stored(const std::string& bytes) {
    auto b = services::put_blob(store().attachments_dir, bytes);
    EXPECT_TRUE(b.ok());
    return b.ok() ? b.value().sha256 : "";
  }
  // The destination is "out", but the export's own root is the folder inside it that root() names.
  // A failure is recorded without stopping the test, and the empty summary then fails the checks
  // that follow.
  services::ExportSummary run_export() {
    auto r = services::export_markdown_folder(store(), dir_.path() / "out");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? r.value() : services::ExportSummary{};
  }
  fs::path root() { return dir_.path() / "out" / "quillmere-export"; }
};

// One vault holding many kinds of content, compared page by page as complete texts. A change of
// wording, order or blank lines in any of these pages shows up here first.
TEST_F(MarkdownExportTest, WritesEveryPageExactly) {
  // Two nested folders, so the page has to show the path from the outermost one inwards: "Clients
  // / Work".
  exec("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f1', 'Clients', 1, 1)");
  exec(
      "INSERT INTO folders (id, parent_id, name, created_at, updated_at) "
      "VALUES ('f2', 'f1', 'Work', 1, 1)");
  context("ctx-plan-000001", "Plan", 2000, ", folder_id, next_action", ", 'f2', 'Ship it'");
  // This title has the slug "plan" too. The context above is more recently active and takes
  // plan.md, so this one gets the last six characters of its id: plan-000002.md.
  context("ctx-plan-000002", "plan!", 1000);
  context("ctx-old-000003", "Old work", 900, ", finished, archived_at", ", 'completed', 60000");

  entry("q1", "ctx-plan-000001", "question", "Which road?", 1000);
  // The later answer is inserted first. The page has to sort by time, so the one at 60000 ms
  // (00:01) comes before the one at 120000 ms (00:02).
  entry("a1", "ctx-plan-000001", "thought", "The north one", 120000);
  entry("a2", "ctx-plan-000001", "decision", "Take the south", 60000);
  // A fact with a parent is shown beneath that parent under a bold label, and the expected page
  // therefore has no "Facts" section.
  entry("k1", "ctx-plan-000001", "fact", "Bridge is out", 4000, "open", "q1");
  entry("t1", "ctx-plan-000001", "action", "Book tickets", 5000, "resolved");
  // The body is a code fence, which must start its own line to work. The checkbox stays alone on
  // the first line, the fence is indented below it and the progress mark follows on a line of its
  // own. The line break in the rationale becomes a space.
  entry("t2", "ctx-plan-000001", "action", "```\nmake\n```", 6000, "open", std::nullopt,
        "because\nnow", true);
  link("l1", "entry", "a1", "answers", "entry", "q1");
  link("l2", "entry", "a2", "answers", "entry", "q1");
  // One link is seen from both ends: the context it starts from shows a right arrow, the one it
  // points at a left arrow. Plan is the start of l3 and the end of l4, so its page has one of
  // each.
  link("l3", "context", "ctx-plan-000001", "related", "context", "ctx-plan-000002");
  link("l4", "context", "ctx-old-000003", "derived_from", "context", "ctx-plan-000001");

  exec(
      "INSERT INTO refs (id, context_id, kind, title, locator, created_at, updated_at) "
      "VALUES ('r1', 'ctx-plan-000001', 'url', 'Docs', 'https://example.com/docs', 1, 1)");
  const std::string digest = stored("PNG bytes");
  attachment("r2", "ctx-plan-000001", "a/b c.png", digest, "image/png", 2);
  // The same file again is copied once.
  attachment("r3", "ctx-plan-000002", "a/b c.png", digest, "image/png", 3);

  // Taken after the thoughts are in place, because the checkpoint keeps the next action and the
  // open questions of that moment. The question counts as open here although it has two answers.
  ASSERT_TRUE(services::create_checkpoint(store(), "ctx-plan-000001", store::CheckpointKind::Manual,
                                          "Line one\nLine two")
                  .ok());

  // The first capture is the older one and untouched; the second is reworded and dismissed.
  // Between them they cover the newest-first order, the page with both wordings, and a dismissed
  // capture being headed "archived".
  exec(
      "INSERT INTO captures (id, raw_text, created_at, updated_at) "
      "VALUES ('cap1', 'Buy milk', 7000, 7000)");
  exec(
      "INSERT INTO captures (id, raw_text, edited_text, triage_state, triaged_at, created_at, "
      "updated_at) VALUES ('cap2', 'Call Bob', 'Call Robert', 'dismissed', 9000, 8000, 8000)");

  // Made from a thought, the notebook takes its title from the question, is linked to it, and
  // begins with one untitled note.
  auto nb = services::create_notebook(store(), std::string("q1"));
  ASSERT_TRUE(nb.ok()) << nb.error().message();
  std::string first_note;
  {
    // The block ends the read lock before the notes below are written.
    store::ReadLock lock(store());
    auto notes = services::list_notebook_notes(lock.conn(), nb.value());
    ASSERT_TRUE(notes.ok() && notes.value().size() == 1);
    first_note = notes.value()[0].id;
  }
  auto second = services::add_note(store(), nb.value(), std::nullopt, "Second");
  ASSERT_TRUE(second.ok());
  // The missing title in the patch leaves "Second" in place. The note's file is expected to be the
  // stored body alone, without a heading, down to its asterisks and final line break.
  ASSERT_TRUE(services::save_note(store(), second.value().id,
                                  services::NotePatch{std::nullopt, "Body *as stored*\n", {}}, true)
                  .ok());
  // Beneath the first note the number becomes 01.01. Square brackets would end a link label early,
  // so about.md shows each as a space: "Child  x ".
  ASSERT_TRUE(services::add_note(store(), nb.value(), first_note, "Child [x]").ok());

  const services::ExportSummary summary = run_export();
  EXPECT_EQ(summary.path, root().string());
  // The archived context is counted, as the dismissed capture is in the next line.
  EXPECT_EQ(summary.contexts, 3);
  EXPECT_EQ(summary.captures, 2);
  EXPECT_TRUE(summary.skipped.empty());

  // Read back from the store instead of written out, because the service calls above may have
  // moved the 2000 given at the start.
  const std::string last_active = services::export_date(
      scalar("SELECT last_active_at FROM contexts WHERE id = 'ctx-plan-000001'"));
  // The name in the link: eight digits of the digest, the slash of the title turned into an
  // underscore, and the space escaped. On disk the same name holds a real space, as checked
  // further down.
  const std::string att = digest.substr(0, 8) + "-a_b%20c.png";
  // Times are cut to the minute, so the fact at 4000 ms reads 00:00. Notebook and attachment links
  // climb one folder, since the page lies in contexts/.
  EXPECT_EQ(slurp(root() / "contexts" / "plan.md"),
            "# Plan\n\n"
            "- **Folder:** Clients / Work\n"
            "- **Created:** 1970-01-01 00:00 UTC\n"
            "- **Last worked on:** " +
                last_active +
                "\n"
                "- **Id:** `ctx-plan-000001`\n\n"
                "## Next\n\nShip it\n\n"
                "## Questions\n\n"
                "- Which road?\n"
                "  - **Answer** (1970-01-01 00:01 UTC): Take the south\n"
                "  - **Answer** (1970-01-01 00:02 UTC): The north one\n"
                "  - **Fact:** Bridge is out _(1970-01-01 00:00 UTC)_\n\n"
                "## Actions\n\n"
                "- [x] Book tickets _(resolved)_\n"
                "- [ ]\n  ```\n  make\n  ```\n  _(in progress)_\n"
                "  - *Why:* because now\n\n"
                "## Notebooks\n\n"
                "- [Which road?](../notebooks/01-which-road/about.md)\n"
                "  - linked to: Which road?\n\n"
                "## References\n\n"
                "- [Docs](https://example.com/docs)\n"
                "- ![a/b c.png](../attachments/" +
                att +
                ") 1970-01-01 00:00 UTC\n\n"
                "## Connections\n\n"
                "- → related: plan!\n"
                "- ← derived from: Old work\n\n"
                "## Checkpoints\n\n"
                "### manual · 2024-01-02 03:04 UTC\n\n"
                "> Line one\n> Line two\n\n"
                "- Next then: Ship it\n"
                "- Open questions then: Which road?\n\n");
  EXPECT_EQ(slurp(root() / "contexts" / "old-work.md"),
            "# Old work\n\n"
            "- **Completed**\n"
            "- **Archived:** 1970-01-01 00:01 UTC\n"
            "- **Created:** 1970-01-01 00:00 UTC\n"
            "- **Last worked on:** 1970-01-01 00:00 UTC\n"
            "- **Id:** `ctx-old-000003`\n\n"
            "## Connections\n\n"
            "- → derived from: Plan\n\n");
  // Contexts follow their last activity, newest first. The labels are the titles as written, while
  // the targets show the slugs and the suffix that keeps the two plans apart.
  EXPECT_EQ(slurp(root() / "README.md"),
            "# Quillmere export\n\n"
            "- [Plan](contexts/plan.md)\n"
            "- [plan!](contexts/plan-000002.md)\n"
            "- [Old work](contexts/old-work.md) (completed, archived)\n"
            "\n[All captures](captures.md) (2 total)\n"
            "\n## Notebooks\n\n"
            "- [Which road?](notebooks/01-which-road/about.md)\n");
  // Both captures fall in the same minute, so the headings cannot show the order; it comes from
  // the stored 8000 and 7000 ms.
  EXPECT_EQ(slurp(root() / "captures.md"),
            "# Captures\n\nEverything captured, newest first. Originals are exactly as written; "
            "a reworded task shows both wordings.\n\n"
            "## 1970-01-01 00:00 UTC · archived\n\n"
            "**Original wording**\n\n> Call Bob\n\n"
            "**Edited wording** (shown now)\n\n> Call Robert\n\n"
            "## 1970-01-01 00:00 UTC · inbox\n\n> Buy milk\n\n");
  // Links from a notebook's pages climb two folders to reach a context, while links between its
  // notes are plain file names.
  const fs::path book = root() / "notebooks" / "01-which-road";
  EXPECT_EQ(slurp(book / "about.md"),
            "# Which road?\n\n## Linked thoughts\n\n"
            "From [Plan](../../contexts/plan.md), written 1970-01-01 00:00 UTC:\n\n"
            "> Which road?\n\n"
            "## Notes\n\n"
            "- [Untitled](01-untitled.md)\n"
            "  - [Child  x ](01.01-child-x.md)\n"
            "- [Second](02-second.md)\n");
  EXPECT_EQ(slurp(book / "02-second.md"), "Body *as stored*\n");
  EXPECT_EQ(slurp(root() / "attachments" / (digest.substr(0, 8) + "-a_b c.png")), "PNG bytes");
  // Two references with the same digest and title share one copy. The empty braces stand for the
  // end iterator, so this counts the folder's entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "attachments"), {}), 1);
  // No capture here has a recording, and the folder for them is not created empty.
  EXPECT_FALSE(fs::exists(root() / "audio"));
  EXPECT_EQ(dangling_links(root()), std::vector<std::string>{});
}

// A page slug made unique with the id's last characters can meet a title that already has that
// very slug; neither page may overwrite the other.
TEST_F(MarkdownExportTest, EveryContextKeepsAPageOfItsOwn) {
  // Contexts claim names in order of last activity, which is why the times fall from row to row;
  // swapping them would change who gets the plain slug.
  context("id-000001", "Plan", 5000);
  context("id-aaaaaa", "Plan aaaaaa", 4000);
  context("id2aaaaaa", "plan", 3000);  // plan-aaaaaa once suffixed: taken by the page above
  // The slug "plan" is taken, so are plan-aaaaaa and plan-aaaaaa-2, and the counter goes on to 3.
  context("id3aaaaaa", "PLAN", 2000);
  // Neither title has a letter or digit, so both fall back to "untitled". The second is told apart
  // by its id, used whole because it is shorter than six characters.
  context("c5", "🎉", 1000);
  context("c6", "!!", 900);
  run_export();
  EXPECT_EQ(slurp(root() / "README.md"),
            "# Quillmere export\n\n"
            "- [Plan](contexts/plan.md)\n"
            "- [Plan aaaaaa](contexts/plan-aaaaaa.md)\n"
            "- [plan](contexts/plan-aaaaaa-2.md)\n"
            "- [PLAN](contexts/plan-aaaaaa-3.md)\n"
            "- [🎉](contexts/untitled.md)\n"
            "- [!!](contexts/untitled-c6.md)\n"
            "\n[All captures](captures.md) (0 total)\n");
  for (const char* f : {"plan.md", "plan-aaaaaa.md", "plan-aaaaaa-2.md", "plan-aaaaaa-3.md"}) {
    EXPECT_TRUE(fs::is_regular_file(root() / "contexts" / f)) << f;
  }
  // A separate name is not enough: the last page of the chain must also hold its own title and not
  // a neighbour's.
  EXPECT_EQ(slurp(root() / "contexts" / "plan-aaaaaa-3.md").substr(0, 8), "# PLAN\n\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "contexts"), {}), 6);
  // captures.md is written even without captures, so the README's link to it holds.
  EXPECT_EQ(slurp(root() / "captures.md"),
            "# Captures\n\nEverything captured, newest first. Originals are exactly as written; "
            "a reworded task shows both wordings.\n\n");
  EXPECT_EQ(dangling_links(root()), std::vector<std::string>{});
}

// Pages are read many at a time: every context of a vault larger than one read, in order, gets
// its own page with its own thoughts and nothing of its neighbours'.
TEST_F(MarkdownExportTest, EveryPageHoldsItsOwnThoughtsAcrossReads) {
  constexpr int kContexts = 130;
  std::string readme = "# Quillmere export\n\n";
  for (int i = 0; i < kContexts; ++i) {
    const std::string n = std::to_string(i);
    // The falling activity times make the README's order the order of this loop, which lets the
    // expected text grow along with the rows.
    context("c" + n, "Context " + n, 10000 - i);
    entry("e" + n, "c" + n, "fact", "Fact of context " + n, i);
    readme.append("- [Context " + n + "](contexts/context-" + n + ".md)\n");
  }
  run_export();
  EXPECT_EQ(slurp(root() / "README.md"), readme + "\n[All captures](captures.md) (0 total)\n");
  for (int i = 0; i < kContexts; ++i) {
    const std::string n = std::to_string(i);
    const std::string page = slurp(root() / "contexts" / ("context-" + n + ".md"));
    EXPECT_EQ(page.substr(0, page.find('\n')), "# Context " + n);
    // The line break after the number keeps "context 1" from matching "context 10", and the blank
    // line shows that the section ends there.
    EXPECT_NE(page.find("## Facts\n\n- Fact of context " + n + "\n\n"), std::string::npos) << n;
    // Looks for a second fact, starting one character past the first. Finding none means that no
    // other context's thought slipped into this page.
    EXPECT_EQ(page.find("- Fact of context", page.find("- Fact of context") + 1), std::string::npos)
        << n;
  }
}

// A thought whose stored text is not UTF-8 fails the export with the store's own message,
// whichever text of the page's row holds it; nothing is put in place.
TEST_F(MarkdownExportTest, AThoughtTheStoreCannotReadFailsTheExport) {
  // Each round damages another column, since the thought's id, body and rationale are read as
  // separate texts and any one of them must stop the export.
  for (const std::string column : {"id", "body", "rationale"}) {
    SCOPED_TRACE(column);
    // The rounds reuse the same ids, so the damaged row has to go first. Thoughts are deleted
    // before the contexts they name.
    exec("DELETE FROM entries");
    exec("DELETE FROM contexts");
    context("c1", "One", 1000);
    entry("e1", "c1", "thought", "Fine", 1);
    entry("e2", "c1", "thought", "Also fine", 2, "open", {}, "why");
    // The cast stores the bytes as text without checking them. 0x61 is the letter a and 0xFF never
    // occurs in UTF-8, so the first bad byte is at index 1, the position the message gives.
    exec("UPDATE entries SET " + column + " = CAST(x'61ff' AS TEXT) WHERE id = 'e2'");
    auto r = services::export_markdown_folder(store(), dir_.path() / "out");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "database error: invalid utf-8 sequence of 1 bytes from index 1");
    // The destination itself must be absent, which also gives the next round a clean start.
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  }
}

// Copies that fail are no longer silent: the export still answers its path, and the README and
// the summary say which files are missing and why.
TEST_F(MarkdownExportTest, ListsTheStoredFilesItCouldNotCopy) {
  context("c1", "Files", 1000);
  const std::string good = stored("kept");
  // A digest of the right length for which nothing was stored.
  const std::string missing(64, 'f');
  attachment("r1", "c1", "kept.txt", good, "text/plain", 1);
  attachment("r2", "c1", "gone.pdf", missing, "application/pdf", 2);
  // A voice capture with neither text nor a stored recording. Its entry is then a bare heading,
  // without an audio link.
  exec(
      "INSERT INTO captures (id, raw_text, input_mode, audio_sha256, audio_mime, created_at, "
      "updated_at) VALUES ('v1', '', 'voice', ?1, 'audio/ogg', 5, 5)",
      {std::string(64, 'e')});
  // The MIME type carries a codec parameter, which must not reach the file's extension: the copy
  // ends in .webm.
  exec(
      "INSERT INTO captures (id, raw_text, input_mode, audio_sha256, audio_mime, created_at, "
      "updated_at) VALUES ('v2', 'spoken', 'voice', ?1, 'audio/webm;codecs=opus', 4, 4)",
      {stored("webm bytes")});
  // The parent has no text to quote, so the heading calls it "Voice capture" instead.
  exec(
      "INSERT INTO captures (id, raw_text, parent_id, created_at, updated_at) "
      "VALUES ('s1', 'beneath', 'v1', 3, 3)");
  const services::ExportSummary summary = run_export();
  // Fatal, because the lines below index both entries. Attachments are listed before recordings.
  ASSERT_EQ(summary.skipped.size(), 2u);
  EXPECT_EQ(summary.skipped[0].file, "attachments/ffffffff-gone.pdf");
  EXPECT_EQ(summary.skipped[1].file, "audio/eeeeeeeeeeee.ogg");
  EXPECT_FALSE(summary.skipped[0].reason.empty());

  const std::string page = slurp(root() / "contexts" / "files.md");
  // The page still links to the file that failed, unlike captures.md, which leaves out the link of
  // a failed recording. That is why one dangling link is expected at the end and not two.
  EXPECT_NE(page.find("- [gone.pdf](../attachments/ffffffff-gone.pdf)\n"), std::string::npos);
  EXPECT_NE(page.find("- [kept.txt](../attachments/" + good.substr(0, 8) + "-kept.txt)\n"),
            std::string::npos);
  const std::string readme = slurp(root() / "README.md");
  const std::string tail =
      "\n## Files that could not be copied\n\n- attachments/ffffffff-gone.pdf: " +
      summary.skipped[0].reason + "\n- audio/eeeeeeeeeeee.ogg: " + summary.skipped[1].reason + "\n";
  // Without this guard a short README would make the subtraction wrap around, and substr would
  // throw instead of reporting a failure.
  ASSERT_GE(readme.size(), tail.size());
  EXPECT_EQ(readme.substr(readme.size() - tail.size()), tail);

  // The name of the one copied recording is taken from the folder. That works because the other
  // copy failed and the folder has a single entry.
  EXPECT_EQ(slurp(root() / "captures.md"),
            "# Captures\n\nEverything captured, newest first. Originals are exactly as written; "
            "a reworded task shows both wordings.\n\n"
            "## 1970-01-01 00:00 UTC · inbox · voice note\n\n"
            "## 1970-01-01 00:00 UTC · inbox · voice note\n\n> spoken\n\n"
            "[audio](audio/" +
                fs::directory_iterator(root() / "audio")->path().filename().string() +
                ")\n\n"
                "## 1970-01-01 00:00 UTC · inbox · subtask of “Voice capture”\n\n> beneath\n\n");
  EXPECT_EQ(fs::directory_iterator(root() / "audio")->path().extension(), ".webm");
  // Only the copy that failed is missing.
  std::vector<std::string> dangling = dangling_links(root());
  EXPECT_EQ(dangling,
            std::vector<std::string>{"contexts/files.md -> ../attachments/ffffffff-gone.pdf"});
}

// Attached files are copied several at a time once the pages are written; each copy holds its own
// file, and those that fail are listed in the order the pages name them.
TEST_F(MarkdownExportTest, AttachedFilesCopiedTogetherEachHoldTheirOwnBytes) {
  std::vector<std::pair<std::string, std::string>> kept;  // the copy's name, its bytes
  std::vector<std::string> missing;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    context("c" + n, "Files " + n, 1000 - i);
    const std::string bytes = "bytes of file " + n;
    // Files 1, 5 and 9 are the missing ones, so failures lie between successful copies.
    const bool gone = i % 4 == 1;
    // The last digit makes the missing digests differ. Their first eight characters are still
    // equal, and the copies' names are told apart by the title: eeeeeeee-file1.bin,
    // eeeeeeee-file5.bin.
    const std::string digest = gone ? std::string(63, 'e') + n.back() : stored(bytes);
    attachment("r" + n, "c" + n, "file" + n + ".bin", digest, "application/octet-stream", i);
    const std::string name = digest.substr(0, 8) + "-file" + n + ".bin";
    if (gone) {
      missing.push_back("attachments/" + name);
    } else {
      kept.emplace_back(name, bytes);
    }
  }
  const services::ExportSummary summary = run_export();
  std::vector<std::string> skipped;
  for (const auto& s : summary.skipped) skipped.push_back(s.file);
  // Compared unsorted on purpose: the order has to be that of the pages, whichever copy finishes
  // first.
  EXPECT_EQ(skipped, missing);
  for (const auto& [name, bytes] : kept) EXPECT_EQ(slurp(root() / "attachments" / name), bytes);
}

// Whatever a title holds, every file of the export lies inside it.
TEST_F(MarkdownExportTest, TitlesNeverNameFilesOutsideTheExport) {
  // The length is passed because the title holds a zero byte, where a plain literal would end. As
  // a slug, the runs of dots, slashes and the zero byte fold to single dashes and the leading one
  // is dropped: escape-x.
  context("c1", std::string("../../escape\0/x", 15), 1000);
  const std::string digest = stored("data");
  // Attachment names keep more of the title than slugs do: slashes and backslashes become
  // underscores and the zero byte a space, while dots stay.
  attachment("r1", "c1", std::string("../../../up\0\\evil", 17), digest, "text/plain", 1);
  attachment("r2", "c1", "/etc/passwd", digest, "text/plain", 2);
  auto nb = services::create_notebook(store(), std::nullopt);
  ASSERT_TRUE(nb.ok());
  ASSERT_TRUE(services::rename_notebook(store(), nb.value(), "../../nb", std::nullopt).ok());
  const services::ExportSummary summary = run_export();
  EXPECT_TRUE(summary.skipped.empty()) << summary.skipped[0].reason;
  std::vector<std::string> files;
  // The walk starts one level above the export's root, so a file that landed beside it would
  // appear in the list with a leading "../".
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "out")) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root()).string());
  }
  std::sort(files.begin(), files.end());
  const std::string d = digest.substr(0, 8);
  EXPECT_EQ(files, (std::vector<std::string>{
                       "README.md", "attachments/" + d + "-.._.._.._up _evil",
                       "attachments/" + d + "-_etc_passwd", "captures.md", "contexts/escape-x.md",
                       "notebooks/01-nb/01-untitled.md", "notebooks/01-nb/about.md"}));
  EXPECT_EQ(dangling_links(root()), std::vector<std::string>{});
}

// The count is in copies of the text, not bytes: 60 copies of a four-byte letter make 240 bytes.
std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Long titles in four-byte letters once made names longer than a folder entry may be and failed
// the whole export. Every name must now leave room for the atomic write's temporary suffix, and
// no two pages may share one.
TEST_F(MarkdownExportTest, EveryNameFitsAFolderEntryWithItsTemporarySuffix) {
  // 240 and 280 bytes. file_slug stops at 45 of these letters, 180 bytes, well before its limit of
  // sixty characters.
  const std::string bold = times(60, "\xF0\x9D\x90\x80");   // 60 x U+1D400
  const std::string ext_b = times(70, "\xF0\xA0\x80\x80");  // 70 x U+20000
  const struct {
    std::string id, title;
  } contexts[] = {
      {"ctx-000001", bold},       {"ctx-000002", bold},  // the same slug: suffixed with the id
      {"ctx-000003", bold + "x"},                        // differs only past the cut
      {"ctx-000004", ext_b},      {"ctx-000005", times(60, "日") + "!"},
  };
  int64_t at = 5000;
  // Falling times again settle who takes the plain slug: ctx-000001 does, and the two titles with
  // an equal cut slug get suffixes.
  for (const auto& c : contexts) context(c.id, c.title, at--);
  const std::string digest = stored("bytes");
  // 180 bytes of two-byte letters, 160 of four-byte ones and the extension, 344 in all, so the
  // name has to be cut in front of ".png".
  attachment("r1", "ctx-000001", times(90, "é") + times(40, "\xF0\x9D\x90\x80") + ".png", digest,
             "image/png", 1);
  auto nb = services::create_notebook(store(), std::nullopt);
  ASSERT_TRUE(nb.ok());
  ASSERT_TRUE(services::rename_notebook(store(), nb.value(), bold, std::nullopt).ok());
  // A deep note: its number grows with the depth and the slug gives way.
  std::optional<std::string> parent;
  {
    store::ReadLock lock(store());
    auto notes = services::list_notebook_notes(lock.conn(), nb.value());
    ASSERT_TRUE(notes.ok() && notes.value().size() == 1);
    parent = notes.value()[0].id;
  }
  // Each new note becomes the parent of the next, which gives 41 levels with the first note. At
  // the bottom the number alone, "01" repeated with dots, takes 122 bytes.
  for (int depth = 0; depth < 40; ++depth) {
    auto added = services::add_note(store(), nb.value(), parent, bold);
    ASSERT_TRUE(added.ok()) << added.error().message();
    parent = added.value().id;
  }

  const services::ExportSummary summary = run_export();
  EXPECT_TRUE(summary.skipped.empty()) << summary.skipped[0].reason;
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "contexts"), {}), 5);
  size_t notes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "out")) {
    const std::string name = e.path().filename().string();
    EXPECT_LE(name.size() + services::kTemporarySuffixBytes, services::kFileNameBytes) << name;
    // A note's file lies two folders below "notebooks", so its grandparent's name identifies it.
    // about.md sits beside the notes and is not one.
    if (e.path().parent_path().parent_path().filename() == "notebooks" && name != "about.md") {
      ++notes;
    }
  }
  // The note the notebook began with and the 40 added; a smaller count would mean that one file
  // replaced another.
  EXPECT_EQ(notes, 41u);
  EXPECT_TRUE(fs::is_regular_file(root() / "contexts" / (services::file_slug(bold) + ".md")));
  EXPECT_TRUE(
      fs::is_regular_file(root() / "contexts" / (services::file_slug(bold) + "-000002.md")));
  EXPECT_TRUE(
      fs::is_regular_file(root() / "contexts" / (services::file_slug(bold) + "-000003.md")));
  const std::string readme = slurp(root() / "README.md");
  // Shortening touches file names alone: the label in the README is still the full title of 60
  // letters.
  EXPECT_NE(readme.find("- [" + bold + "](contexts/" + services::file_slug(bold) + "-000002.md)\n"),
            std::string::npos);
  // The attachment keeps its extension when its name is cut.
  const fs::path copy = fs::directory_iterator(root() / "attachments")->path();
  EXPECT_EQ(copy.extension(), ".png");
  EXPECT_EQ(slurp(copy), "bytes");
  EXPECT_EQ(dangling_links(root()), std::vector<std::string>{});
}

// Control characters of titles (an escape sequence, a line break) reach no page: each becomes a
// space, and the rest of the title stays as it is.
TEST_F(MarkdownExportTest, ControlCharactersOfTitlesBecomeSpaces) {
  // The title has an escape, a line break and U+009B, which is two bytes in UTF-8 but one
  // character and so becomes one space. The printable rest of the sequence, "[31m", stays.
  const std::string hostile = "Red\x1b[31m alert\nnext\xC2\x9Bline";
  const std::string shown = "Red [31m alert next line";
  exec("INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f1', ?1, 1, 1)",
       {std::string("Fold\ter")});
  context("p1", "Parent\x07", 3000);
  context("c1", hostile, 2000, ", folder_id, parent_id", ", 'f1', 'p1'");
  link("l1", "context", "c1", "related", "context", "p1");
  exec(
      "INSERT INTO captures (id, raw_text, triage_state, triaged_at, created_at, updated_at) "
      "VALUES ('cap1', 'filed', 'filed', 1, 1, 1)");
  entry("e1", "c1", "thought", "filed", 1);
  // This link from the thought to the capture is what lets captures.md say in which context the
  // capture was filed, and so brings the title onto that page as well.
  link("l2", "entry", "e1", "derived_from", "capture", "cap1");
  auto nb = services::create_notebook(store(), std::nullopt);
  ASSERT_TRUE(nb.ok());
  ASSERT_TRUE(
      services::rename_notebook(store(), nb.value(), "Book\x1b]0;x\x07", std::nullopt).ok());
  run_export();

  const std::string page = slurp(root() / "contexts" / "red-31m-alert-next-line.md");
  EXPECT_EQ(page.substr(0, page.find("- **Created:**")),
            "# " + shown + "\n\n- **Inside:** Parent \n- **Folder:** Fold er\n");
  EXPECT_NE(page.find("- → related: Parent \n"), std::string::npos);
  const std::string readme = slurp(root() / "README.md");
  EXPECT_NE(readme.find("- [" + shown + "](contexts/red-31m-alert-next-line.md)\n"),
            std::string::npos);
  // A label has two spaces after "Book", one for the escape and one for the bracket. The heading
  // below is no link, so it keeps the bracket and has a single space.
  EXPECT_NE(readme.find("- [Book  0;x ](notebooks/01-book-0-x/about.md)\n"), std::string::npos);
  const std::string about = "# Book ]0;x \n\n";
  EXPECT_EQ(slurp(root() / "notebooks" / "01-book-0-x" / "about.md").substr(0, about.size()),
            about);
  EXPECT_NE(slurp(root() / "captures.md").find("filed in “" + shown + "”"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    if (!e.is_regular_file()) continue;
    const std::string text = slurp(e.path());
    // The length is given so that the zero byte is part of the searched set. The line feed is left
    // out because the pages themselves need it.
    EXPECT_EQ(text.find_first_of(std::string("\x1b\x07\t\r\0", 5)), std::string::npos) << e.path();
  }
}

// A notebook titled `title` whose first note becomes "Level 1" with a chain of notes beneath it,
// `levels` in all; answers the notebook's id and the notes' ids, the top one first. Each note's
// body names it, so a file shows which note it was written for.
struct NoteChain {
  std::string notebook;
  // add_levels works from the last id, so the list must not be empty. For a chain built by
  // note_chain, notes[k] is the note of level k + 1.
  std::vector<std::string> notes;
};

// Adds the levels from `from` to `to`, both included, each beneath the note last added. Titles
// depend on the level alone and `tag` appears just in the bodies, so two branches can share
// titles. A failed assertion ends this function but not its caller, which can tell by the length
// of chain.notes.
void add_levels(store::Store& store, NoteChain& chain, int from, int to, const std::string& tag) {
  for (int level = from; level <= to; ++level) {
    auto added = services::add_note(store, chain.notebook, chain.notes.back(),
                                    "Level " + std::to_string(level));
    ASSERT_TRUE(added.ok()) << added.error().message();
    ASSERT_TRUE(services::save_note(
                    store, added.value().id,
                    services::NotePatch{std::nullopt, tag + " level " + std::to_string(level), {}},
                    true)
                    .ok());
    chain.notes.push_back(added.value().id);
  }
}

// The fatal assertions need a function without a result, so this one records failures and returns
// the chain as far as it got. Callers check the number of notes before relying on it.
NoteChain note_chain(store::Store& store, const std::string& title, int levels) {
  NoteChain chain;
  auto nb = services::create_notebook(store, std::nullopt);
  EXPECT_TRUE(nb.ok());
  if (!nb.ok()) return chain;
  chain.notebook = nb.value();
  EXPECT_TRUE(services::rename_notebook(store, chain.notebook, title, std::nullopt).ok());
  {
    store::ReadLock lock(store);
    auto notes = services::list_notebook_notes(lock.conn(), chain.notebook);
    EXPECT_TRUE(notes.ok() && notes.value().size() == 1);
    if (!notes.ok() || notes.value().empty()) return chain;
    chain.notes.push_back(notes.value()[0].id);
  }
  // The notebook's first note starts untitled, so it gets its title here; the deeper ones receive
  // theirs when they are added.
  EXPECT_TRUE(services::save_note(store, chain.notes[0],
                                  services::NotePatch{"Level 1", title + " level 1", {}}, true)
                  .ok());
  add_levels(store, chain, 2, levels, title);
  return chain;
}

// The separator goes between parts and not after the last: repeated(3, "01", ".") is "01.01.01".
std::string repeated(int n, const std::string& part, const std::string& sep) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? sep : "") + part;
  return out;
}

// A tree 82 levels deep once made every note's name longer than a folder entry and failed the
// whole export. At any depth each note now has a file of its own, named within a folder entry,
// and about.md lists them in the tree's order.
TEST_F(MarkdownExportTest, NoteTreesOfAnyDepthAreExportedWhole) {
  // The folder numbers follow the order in which the notebooks are made, so the rows must stay in
  // this order.
  const struct {
    int levels;
    std::string title, folder;
  } books[] = {{82, "Eighty two", "01-eighty-two"},
               {120, "One twenty", "02-one-twenty"},
               {300, "Three hundred", "03-three-hundred"}};
  std::map<std::string, std::vector<std::string>> want;  // folder -> the bodies of its notes
  for (const auto& b : books) {
    NoteChain chain = note_chain(store(), b.title, b.levels);
    ASSERT_EQ(chain.notes.size(), static_cast<size_t>(b.levels));
    for (int level = 1; level <= b.levels; ++level) {
      want[b.folder].push_back(b.title + " level " + std::to_string(level));
    }
    if (b.levels == 120) {
      // A second branch from the third level on: deep down, the numbers of the two branches
      // differ only in levels a shortened number leaves out.
      NoteChain fork{chain.notebook, {chain.notes[2]}};
      add_levels(store(), fork, 4, 120, "Fork");
      for (int level = 4; level <= 120; ++level) {
        want[b.folder].push_back("Fork level " + std::to_string(level));
      }
    }
  }
  run_export();

  std::map<std::string, std::vector<std::string>> got;
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    const std::string name = e.path().filename().string();
    EXPECT_LE(name.size() + services::kTemporarySuffixBytes, services::kFileNameBytes) << name;
    if (e.is_regular_file() && e.path().parent_path().parent_path().filename() == "notebooks" &&
        name != "about.md") {
      // The body stands for the note, so a file overwritten by another would leave one text
      // missing here and another unmatched.
      got[e.path().parent_path().filename().string()].push_back(slurp(e.path()));
    }
  }
  // Every note in a file of its own: no name was given twice.
  for (auto* m : {&want, &got}) {
    for (auto& [folder, list] : *m) std::sort(list.begin(), list.end());
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(dangling_links(root()), std::vector<std::string>{});

  // A number keeps all its levels while it fits; deeper, the first three and the deepest ones
  // stay, so the name still shows its branch and its place. The list follows the tree.
  const fs::path deep = root() / "notebooks" / "03-three-hundred";
  // 43 levels make a number of 128 bytes, kept whole. At level 300 the number is the first three
  // levels, an ellipsis and the last 39, which comes to 127 bytes.
  EXPECT_EQ(slurp(deep / (repeated(43, "01", ".") + "-level-43.md")), "Three hundred level 43");
  EXPECT_EQ(slurp(deep / ("01.01.01…" + repeated(39, "01", ".") + "-level-300.md")),
            "Three hundred level 300");
  const std::string about = slurp(deep / "about.md");
  size_t at = 0;
  // Each search begins where the last match ended, so a line out of tree order is not found. The
  // closing bracket in the pattern keeps "Level 1" from matching "Level 10", and the two spaces
  // per level check the nesting.
  for (int level = 1; level <= 300; ++level) {
    const std::string line =
        std::string(2 * (level - 1), ' ') + "- [Level " + std::to_string(level) + "](";
    const size_t found = about.find(line, at);
    ASSERT_NE(found, std::string::npos) << level;
    at = found + line.size();
  }
}

// Names of attached files keep no control character, and every link opens the copy that exists.
TEST_F(MarkdownExportTest, AttachmentNamesAreCleanAndTheirLinksOpenThem) {
  context("c1", "Files", 1000);
  // The title as stored, the copy's name on disk and the same name inside a link. The last two
  // differ wherever a character has a meaning in a link: "a#b.txt" is written as "a%23b.txt".
  const struct {
    std::string title, file, target;
  } cases[] = {
      {"bell\a.txt", "bell .txt", "bell%20.txt"},
      {"esc\x1b[31mred.txt", "esc [31mred.txt", "esc%20%5B31mred.txt"},
      {"two\nlines.txt", "two lines.txt", "two%20lines.txt"},
      {"a b.txt", "a b.txt", "a%20b.txt"},
      {"a#b.txt", "a#b.txt", "a%23b.txt"},
      {"100%.txt", "100%.txt", "100%25.txt"},
      {"résumé ü.txt", "résumé ü.txt", "r%C3%A9sum%C3%A9%20%C3%BC.txt"},
      {"a]b&amp;c.txt", "a]b&amp;c.txt", "a%5Db%26amp;c.txt"},
  };
  std::vector<std::string> files;
  int64_t n = 0;
  for (const auto& c : cases) {
    // The title is part of the bytes, so each file has its own digest and is copied separately.
    const std::string digest = stored("file " + c.title);
    ++n;
    attachment("r" + std::to_string(n), "c1", c.title, digest, "text/plain", n);
    files.push_back(digest.substr(0, 8) + "-" + c.file);
    SCOPED_TRACE(c.title);
    // The digits of the digest need no escaping, so the expected target is the same prefix with
    // the escaped title.
    EXPECT_EQ(services::link_target(files.back()), digest.substr(0, 8) + "-" + c.target);
  }
  const services::ExportSummary summary = run_export();
  EXPECT_TRUE(summary.skipped.empty());
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(root() / "attachments")) {
    copies.push_back(e.path().filename().string());
  }
  std::sort(copies.begin(), copies.end());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(copies, files);
  const std::string page = slurp(root() / "contexts" / "files.md");
  // In the label the bracket becomes a space, although the file's name keeps it and the target
  // escapes it. Three renderings of one title have to agree on the same file.
  EXPECT_NE(page.find("- [a b&amp;c.txt](../attachments/"), std::string::npos) << page;
  EXPECT_EQ(page.find_first_of(std::string("\a\x1b", 2)), std::string::npos);
  // Decodes the targets and looks for the files, which ties the escaped links to the names on
  // disk.
  EXPECT_EQ(dangling_links(root()), std::vector<std::string>{});
}

// A write that stops the export says which file it was and whose.
TEST_F(MarkdownExportTest, AFailedWriteNamesWhatItWasWriting) {
  context("c1", "One", 1000);
  ASSERT_EQ(note_chain(store(), "Book", 2).notes.size(), 2u);
  // The positions follow the order of the export: context pages, then captures.md, then the
  // notebooks. A new write earlier in that order would shift these numbers.
  const struct {
    int64_t nth;  // the write that fails: the context page, captures.md, the notes
    std::string error;
  } cases[] = {
      {1, ", writing contexts/one.md for the context “One”"},
      {2, ", writing captures.md"},
      {4,
       ", writing notebooks/01-book/01.01-level-2.md for the note “Level 2” of the notebook "
       "“Book”"},
  };
  store::file_io::install_vault_layer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nth);
    // Armed anew in each round, so nth counts the writes of that export alone.
    store::file_io::arm(
        store::file_io::FaultPlan{store::file_io::Fault::DiskFull, c.nth, true, false, true});
    auto r = services::export_markdown_folder(store(), dir_.path() / "out");
    // Disarmed before the assertions, since a fatal one leaves the test at once and the fault
    // would still be armed.
    store::file_io::disarm();
    ASSERT_FALSE(r.ok());
    // The system's own message comes first and the place is added behind it, so the cause stays
    // readable.
    EXPECT_EQ(r.error().message(), "io error: No space left on device (os error 28)" + c.error);
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  }
}

// The export is built under a hidden temporary name and put in place when it is whole: a run
// that fails leaves nothing behind, and a second run into the same place does not mix its
// pages with the first one's.
TEST_F(MarkdownExportTest, OnlyAWholeExportIsPutInPlace) {
  context("c1", "One", 1000);
  const services::ExportSummary first = run_export();
  EXPECT_EQ(first.path, root().string());
  // Lists hidden entries as well, because the directory iterator leaves out just "." and "..". A
  // temporary folder left by a failed run would therefore show up in the comparison.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = names();
  EXPECT_EQ(std::count(before.begin(), before.end(), "out"), 1);

  auto again = services::export_markdown_folder(store(), dir_.path() / "out");
  ASSERT_TRUE(again.ok());
  // The taken name is left alone and the new export goes beside it with a number, so both READMEs
  // exist afterwards.
  EXPECT_EQ(again.value().path, (dir_.path() / "out-2" / "quillmere-export").string());
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out-2" / "quillmere-export" / "README.md"));
  EXPECT_TRUE(fs::is_regular_file(root() / "README.md"));

  // A checkpoint that cannot be read fails the export after pages were written.
  exec(
      "INSERT INTO checkpoints (id, context_id, kind, snapshot, snapshot_version, created_at, "
      "updated_at) VALUES ('k1', 'c1', 'manual', 'not json', 1, 1, 1)");
  auto failed = services::export_markdown_folder(store(), dir_.path() / "broken");
  EXPECT_FALSE(failed.ok());
  // The second export is the one new name expected: neither "broken" nor a temporary folder may
  // have been added.
  std::vector<std::string> want = before;
  want.push_back("out-2");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names(), want);

  // What a run cut short left an hour ago goes with the next run; a newer one may still be
  // being written.
  const fs::path stale = dir_.path() / ".out.1-1.tmp";
  const fs::path fresh = dir_.path() / ".out.1-2.tmp";
  // The contents are created before the time is set, because adding an entry to a folder renews
  // its modification time.
  fs::create_directories(stale / "quillmere-export" / "contexts");
  fs::create_directories(fresh / "quillmere-export");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Marking the checkpoint deleted takes it out of the export, which would otherwise fail again
  // and prove nothing about the cleanup.
  exec("UPDATE checkpoints SET deleted_at = 2 WHERE id = 'k1'");
  ASSERT_TRUE(services::export_markdown_folder(store(), dir_.path() / "later").ok());
  // The run was called "later" and still removed a leftover of "out", so the cleanup goes by age
  // and not by the name of the current destination.
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
}

// Goes through the command instead of the service, which brings in what the command adds: choosing
// a place in the exports folder and asking the shell to show the result.
TEST_F(MarkdownExportTest, CommandAnswersTheRootInTheExportsFolderAndShowsIt) {
  context("c1", "One", 1000);
  // A data folder given by the environment is shown all the same: the export ends with it.
  ::setenv("QM_DATA_DIR", dir_.path().c_str(), 1);
  json::Value v = value_of("export_markdown");
  ::unsetenv("QM_DATA_DIR");
  const fs::path path = v.get<std::string>();
  EXPECT_EQ(path.filename(), "quillmere-export");
  // Two steps up, because each export has a folder of its own between the exports folder and the
  // root.
  EXPECT_EQ(path.parent_path().parent_path(), services::exports_folder(store()));
  EXPECT_TRUE(fs::is_regular_file(path / "contexts" / "one.md"));
  auto calls = shell_.calls();
  // Fatal, since the next lines read the first call. It also shows that the result is revealed
  // once.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "reveal_path");
  // The README is what gets revealed, while the command's answer is the folder around it.
  EXPECT_EQ(calls[0].arg, (path / "README.md").string());
}

}  // namespace
}  // namespace qm::test
