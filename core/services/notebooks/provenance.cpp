/*
 * Answers where a notebook's material comes from by reading its context, link, note and source
 * rows. The functions that take a Store hold its read lock until they return, while those that
 * take a Connection run under whatever the caller holds. load_current_source_rows serves both the
 * view of one note and the notebook-wide one, which relies on it only for notes whose text still
 * matches what was generated. A query that fails ends the function at once, so the caller gets the
 * error and no partial result. The writers only turn loaded results into JSON.
 */
#include "services/notebooks/provenance.h"

#include <algorithm>
#include <set>
#include <utility>

#include "store/codecs.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// The rows of the note's newest generation (rows without one form one group), oldest first.
constexpr const char* kCurrentSources =
    "SELECT source_type, source_id, source_rev, context_id, generation_id FROM "
    "exploration_note_sources WHERE note_id = ?1 AND generation_id IS (SELECT generation_id FROM "
    "exploration_note_sources WHERE note_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT 1) "
    "ORDER BY created_at, rowid";

// Adds the first column of each row to `into`, with the id bound as ?1. Callers pass the same set
// to several queries, so an id found by more than one is kept once. NULL ids are skipped, and ids
// added before a failing step stay in the set.
CoreStatus add_context_ids(store::Connection& c, std::string_view sql, const std::string& id,
                           std::set<std::string>& into) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all({id}));
  while (true) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return {};
    QM_TRY_ASSIGN(std::optional<std::string> context, st.opt_text(0));
    if (context) into.insert(std::move(*context));
  }
}

}  // namespace

// The query compares generations with IS because NULL = NULL is not true in SQL: with = a note
// whose newest row has no generation would yield nothing. With rows g1 at time 10 and g2 at 20 and
// 21, the two g2 rows come back. A note without rows gives an empty list.
CoreResult<std::vector<NoteSourceRow>> load_current_source_rows(store::Connection& c,
                                                                const std::string& note_id) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(kCurrentSources));
  QM_TRY(st.bind_all({note_id}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<NoteSourceRow> {
    NoteSourceRow r;
    QM_TRY_ASSIGN(r.type, row.text(0));
    QM_TRY_ASSIGN(r.id, row.text(1));
    QM_TRY_ASSIGN(r.rev, row.opt_i64(2));
    QM_TRY_ASSIGN(r.context_id, row.opt_text(3));
    QM_TRY_ASSIGN(r.generation_id, row.opt_text(4));
    return r;
  });
}

CoreResult<NoteSources> load_note_sources(store::Store& store, std::string_view note_id) {
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  NoteSources out;
  out.note_id = std::string(note_id);
  std::string title;
  std::string body;
  std::optional<std::string> generated_hash;
  {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT title, body, generated_hash FROM exploration_notes WHERE "
                            "id = ?1"));
    QM_TRY(st.bind_all({out.note_id}));
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) return fail(CoreError::not_found("note " + out.note_id));
    QM_TRY_ASSIGN(title, st.text(0));
    QM_TRY_ASSIGN(body, st.text(1));
    QM_TRY_ASSIGN(generated_hash, st.opt_text(2));
  }
  QM_TRY_ASSIGN(std::vector<NoteSourceRow> rows, load_current_source_rows(c, out.note_id));
  std::set<std::pair<std::string, std::string>> seen;
  for (const NoteSourceRow& r : rows) {
    // All rows come from one generation, so the first id found holds for the whole note; it stays
    // empty for the group without one.
    if (!out.generation_id && r.generation_id) out.generation_id = r.generation_id;
    // The same source can have several rows. Rows come oldest first, so the oldest one's rev and
    // context are described: entry a at rev 3, then at rev 5, gives one source at rev 3.
    if (!seen.emplace(r.type, r.id).second) continue;
    QM_TRY_ASSIGN(SourceView v, describe_source(c, r.type, r.id, r.rev, r.context_id));
    out.sources.push_back(std::move(v));
  }
  // A note that was never generated is not Unchanged either, so it reports false here.
  out.untouched = note_edited_since_generated(title, body, generated_hash) == NoteEdited::Unchanged;
  return out;
}

// DISTINCT counts an entry once however often it was logged, and the bound is exclusive: with seq
// 40, one entry logged at 40, 41 and 45 adds 1. Contexts are summed separately, so an id listed
// twice is counted twice; an empty list gives 0.
CoreResult<int64_t> count_entries_changed_since(store::Connection& c,
                                                const std::vector<std::string>& context_ids,
                                                int64_t seq) {
  int64_t total = 0;
  for (const std::string& context : context_ids) {
    QM_TRY_ASSIGN(int64_t n,
                  store::query_i64(c,
                                   "SELECT COUNT(DISTINCT e.id) FROM entries e JOIN change_log l "
                                   "ON l.entity_type = 'entry' AND l.entity_id = e.id "
                                   "WHERE e.context_id = ?1 AND l.seq > ?2",
                                   {context, seq}));
    total += n;
  }
  return total;
}

CoreResult<std::vector<SourceContext>> list_source_contexts(store::Store& store,
                                                            std::string_view notebook_id) {
  store::ReadLock lock(store);
  store::Connection& c = lock.conn();
  // The LEFT JOIN keeps a link whose context row is gone: it is listed with an empty title, not
  // archived and deleted.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT x.context_id, COALESCE(c.title, ''), "
                          "COALESCE(c.archived_at IS NOT NULL, 0), c.id IS NULL OR c.deleted_at "
                          "IS NOT NULL, x.synced_seq FROM exploration_contexts x LEFT JOIN "
                          "contexts c ON c.id = x.context_id WHERE x.exploration_id = ?1 AND "
                          "x.deleted_at IS NULL ORDER BY x.created_at, x.id"));
  QM_TRY(st.bind_all({std::string(notebook_id)}));
  QM_TRY_ASSIGN(
      std::vector<SourceContext> out,
      store::collect_rows(st, [](const store::Statement& row) -> CoreResult<SourceContext> {
        SourceContext s;
        QM_TRY_ASSIGN(s.context_id, row.text(0));
        QM_TRY_ASSIGN(s.title, row.text(1));
        QM_TRY_ASSIGN(s.archived, row.boolean(2));
        QM_TRY_ASSIGN(s.deleted, row.boolean(3));
        QM_TRY_ASSIGN(s.changed_since, row.opt_i64(4));  // the synced seq until counted
        return s;
      }));
  // Until this pass changed_since holds a position in the change log, so each one must be replaced
  // by a count or cleared before the list is returned.
  for (SourceContext& s : out) {
    if (s.deleted || !s.changed_since) {
      s.changed_since.reset();
      continue;
    }
    QM_TRY_ASSIGN(int64_t n, count_entries_changed_since(c, {s.context_id}, *s.changed_since));
    s.changed_since = n;
  }
  return out;
}

CoreResult<NotebookContexts> notebook_context_ids(store::Connection& c,
                                                  std::string_view notebook_id) {
  NotebookContexts out;
  out.notebook_id = std::string(notebook_id);
  // Reading the title first makes a notebook without a row fail before anything is gathered.
  QM_TRY_ASSIGN(out.title, store::query_text(c, "SELECT title FROM explorations WHERE id = ?1",
                                             {out.notebook_id}));
  std::set<std::string> all;
  QM_TRY(add_context_ids(c,
                         "SELECT e.context_id FROM exploration_thought_links l JOIN entries e ON "
                         "e.id = l.thought_id WHERE l.exploration_id = ?1 AND l.deleted_at IS NULL",
                         out.notebook_id, all));
  QM_TRY(add_context_ids(c,
                         "SELECT context_id FROM exploration_contexts WHERE exploration_id = ?1 "
                         "AND deleted_at IS NULL",
                         out.notebook_id, all));
  // This query takes the sources of every generation, not just the newest, so the set can hold
  // contexts that no note's current rows name.
  QM_TRY(add_context_ids(c,
                         "SELECT s.context_id FROM exploration_note_sources s JOIN "
                         "exploration_notes n ON n.id = s.note_id WHERE n.exploration_id = ?1",
                         out.notebook_id, all));
  out.context_ids.assign(all.begin(), all.end());
  QM_TRY_ASSIGN(std::vector<TreeNote> notes, load_notebook_notes(c, out.notebook_id));
  out.notes.reserve(notes.size());
  for (TreeNote& n : notes) {
    NotebookContextNote item;
    item.edited = note_edited_since_generated(n.title, n.body, n.generated_hash);
    // Once a note is edited, its source rows no longer account for its text, so they are read only
    // for unchanged notes.
    if (item.edited == NoteEdited::Unchanged) {
      QM_TRY_ASSIGN(std::vector<NoteSourceRow> rows, load_current_source_rows(c, n.id));
      std::set<std::string> own;
      for (NoteSourceRow& r : rows) {
        if (r.context_id) own.insert(std::move(*r.context_id));
      }
      item.context_ids.assign(own.begin(), own.end());
    }
    // Edited and never generated notes fall back to all the notebook's contexts, as do unchanged
    // ones whose rows name none. In a notebook drawing on a, b and c, an unchanged note with rows
    // for b, b gets b; an edited one gets a, b, c.
    if (item.context_ids.empty()) item.context_ids = out.context_ids;
    // The move comes last because the title, body, hash and id are read from `n` above.
    item.note = std::move(n);
    out.notes.push_back(std::move(item));
  }
  return out;
}

void write_note_sources(json::Writer& w, const NoteSources& s) {
  w.begin_object();
  w.field("note_id", s.note_id);
  w.field_opt("generation_id", s.generation_id);
  w.field("untouched", s.untouched);
  write_draft_sources(w, s.sources);
  w.end_object();
}

void write_source_contexts(json::Writer& w, const std::vector<SourceContext>& list) {
  w.begin_array();
  for (const SourceContext& s : list) {
    w.begin_object();
    w.field("context_id", s.context_id);
    w.field("title", s.title);
    w.field("archived", s.archived);
    w.field("deleted", s.deleted);
    // No count means the context is deleted or has no synced seq, which differs from a counted 0.
    w.field_opt("changed_since", s.changed_since);
    w.end_object();
  }
  w.end_array();
}

}  // namespace qm::services
