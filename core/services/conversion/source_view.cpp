/*
 * Looks a cited source up again and writes such views as JSON. The source type selects the table,
 * and a shared helper runs the query and hands its first row to a callback that fills in the
 * label, kind, revision and availability. After that the context to show is settled and its title
 * and archived state are read, and for a note the notebook's id as well. A missing source or
 * context row is an ordinary result; only a failing store call ends the lookup with an error.
 */
#include "services/conversion/source_view.h"

#include <utility>

#include "services/contexts/text.h"

namespace qm::services {

namespace {

// These limits go to first_line_summary for text that stands in for a label; a title that has
// content is used whole.
constexpr size_t kEntryLabelChars = 140;
constexpr size_t kNoteLabelChars = 120;

// The title when it has content, else the first line of the fallback text.
std::string title_or_line(std::string_view title, std::string_view text, size_t max) {
  if (!trim_white_space(title).empty()) return std::string(title);
  return first_line_summary(text, max);
}

// The first row of the statement, read by `read`; no row leaves the view "(gone)".
template <class F>
CoreResult<bool> read_source_row(store::Connection& c, std::string_view sql, std::string_view id,
                                 F&& read) {
  // The statement lives only in this function, so `read` must copy out what it needs before
  // returning. It runs at most once; a failure in it is passed on as the error, not as "no row".
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({std::string(id)}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return false;
  QM_TRY(read(static_cast<const store::Statement&>(st)));
  return true;
}

}  // namespace

CoreResult<SourceView> describe_source(store::Connection& c, std::string_view source_type,
                                       std::string_view source_id, std::optional<int64_t> rev,
                                       const std::optional<std::string>& context_id) {
  SourceView v;
  v.source_type = std::string(source_type);
  v.source_id = std::string(source_id);
  // The cited revision is carried along unchecked; the lookup neither selects by it nor compares
  // it with the current one.
  v.rev = rev;
  // Kept apart from the view because the caller's context, when given, takes precedence once the
  // row has been read.
  std::optional<std::string> row_context;
  bool found = false;
  if (source_type == "entry") {
    // Deleted rows are not filtered out: a deleted entry still counts as found and keeps its label
    // and kind, with `available` false. Only an id with no row at all becomes "(gone)".
    QM_TRY_ASSIGN(found, read_source_row(c,
                                         "SELECT body, kind, rev, deleted_at IS NULL, context_id "
                                         "FROM entries WHERE id = ?1",
                                         source_id, [&](const store::Statement& st) -> CoreStatus {
                                           QM_TRY_ASSIGN(std::string body, st.text(0));
                                           v.label = first_line_summary(body, kEntryLabelChars);
                                           QM_TRY_ASSIGN(v.kind, st.opt_text(1));
                                           QM_TRY_ASSIGN(v.current_rev, st.opt_i64(2));
                                           QM_TRY_ASSIGN(v.available, st.boolean(3));
                                           QM_TRY_ASSIGN(row_context, st.opt_text(4));
                                           return {};
                                         }));
  } else if (source_type == "exploration_note") {
    // A note is available only while both it and its notebook are undeleted. The join needs the
    // notebook's row, so a note without one counts as not found. No row context is set here, so a
    // note shows a context only when the caller gives one.
    QM_TRY_ASSIGN(
        found,
        read_source_row(c,
                        "SELECT n.title, n.body, n.rev, n.deleted_at IS NULL AND x.deleted_at "
                        "IS NULL, x.title FROM exploration_notes n JOIN explorations x ON x.id = "
                        "n.exploration_id WHERE n.id = ?1",
                        source_id, [&](const store::Statement& st) -> CoreStatus {
                          QM_TRY_ASSIGN(std::string title, st.text(0));
                          QM_TRY_ASSIGN(std::string body, st.text(1));
                          QM_TRY_ASSIGN(v.current_rev, st.opt_i64(2));
                          QM_TRY_ASSIGN(v.available, st.boolean(3));
                          QM_TRY_ASSIGN(std::string notebook, st.text(4));
                          // The bytes are a "›" in UTF-8: the note "Packing" in the notebook
                          // "Trip" is labelled "Trip › Packing". With a blank title the first line
                          // of the body takes its place.
                          v.label = notebook + " \xE2\x80\xBA " +
                                    title_or_line(title, body, kNoteLabelChars);
                          v.kind = "note";
                          return {};
                        }));
  } else if (source_type == "ref") {
    QM_TRY_ASSIGN(found, read_source_row(c,
                                         "SELECT title, locator, kind, rev, deleted_at IS NULL, "
                                         "context_id FROM refs WHERE id = ?1",
                                         source_id, [&](const store::Statement& st) -> CoreStatus {
                                           QM_TRY_ASSIGN(std::string title, st.text(0));
                                           QM_TRY_ASSIGN(std::string locator, st.text(1));
                                           // A reference without a title is labelled by its
                                           // locator.
                                           v.label = title_or_line(title, locator, kNoteLabelChars);
                                           QM_TRY_ASSIGN(v.kind, st.opt_text(2));
                                           QM_TRY_ASSIGN(v.current_rev, st.opt_i64(3));
                                           QM_TRY_ASSIGN(v.available, st.boolean(4));
                                           QM_TRY_ASSIGN(row_context, st.opt_text(5));
                                           return {};
                                         }));
  } else {
    // Every source type not named above ends here and is looked up as a context, which is then its
    // own row context.
    QM_TRY_ASSIGN(found,
                  read_source_row(c,
                                  "SELECT title, rev, deleted_at IS NULL FROM contexts WHERE id = "
                                  "?1",
                                  source_id, [&](const store::Statement& st) -> CoreStatus {
                                    QM_TRY_ASSIGN(std::string title, st.text(0));
                                    v.label = "The context\xE2\x80\x99s own description: " + title;
                                    v.kind = "context";
                                    QM_TRY_ASSIGN(v.current_rev, st.opt_i64(1));
                                    QM_TRY_ASSIGN(v.available, st.boolean(2));
                                    row_context = std::string(source_id);
                                    return {};
                                  }));
  }
  // The type, id and cited revision stay as given, so the view still tells what was cited.
  if (!found) {
    v.label = kGoneLabel;
    v.kind.reset();
    v.current_rev.reset();
    v.available = false;
    row_context.reset();
  }
  // With "c1" given and "c2" in the row, "c1" is shown. A given context is kept even for a source
  // that is gone, and its title is still looked up.
  v.context_id = context_id ? context_id : row_context;
  if (v.context_id) {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT title, archived_at IS NOT NULL FROM contexts WHERE id = ?1"));
    QM_TRY(st.bind_all({*v.context_id}));
    QM_TRY_ASSIGN(bool row, st.step());
    // Without a context row the id stays in the view, the title stays absent and `archived` stays
    // false.
    if (row) {
      QM_TRY_ASSIGN(v.context_title, st.opt_text(0));
      QM_TRY_ASSIGN(v.archived, st.boolean(1));
    }
  }
  if (source_type == "exploration_note") {
    // Runs whether or not the note is available, so a deleted note still leads to its notebook; a
    // note that is gone leaves the id absent.
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT exploration_id FROM exploration_notes WHERE id = ?1"));
    QM_TRY(st.bind_all({v.source_id}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (row) {
      QM_TRY_ASSIGN(v.notebook_id, st.opt_text(0));
    }
  }
  return v;
}

void write_draft_sources(json::Writer& w, const std::vector<SourceView>& sources) {
  w.key("sources").begin_array();
  // The views keep their given order, and repeated sources are written again.
  for (const SourceView& s : sources) {
    w.begin_object();
    w.field("source_type", s.source_type);
    w.field("source_id", s.source_id);
    w.field_opt("rev", s.rev);
    w.field_opt("current_rev", s.current_rev);
    w.field_opt("context_id", s.context_id);
    w.field_opt("context_title", s.context_title);
    w.field("label", s.label);
    w.field_opt("kind", s.kind);
    w.field("available", s.available);
    w.field_opt("notebook_id", s.notebook_id);
    w.field("archived", s.archived);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qm::services
