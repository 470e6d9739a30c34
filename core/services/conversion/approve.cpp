/*
 * Turns a draft under review into notes, inside one write transaction. approve_conversion first
 * checks the draft and its pending sections, then finds or creates the notebook and walks the
 * sections in tree order, and finally links the source contexts and closes the draft. Approval
 * carries what the steps share: the transaction, the notebook id, and the notes written so far,
 * which later sections look up to find their parent. A section whose target note has changed in
 * the meantime is marked stale and the others still go through, leaving the draft partly applied.
 */
#include "services/conversion/approve.h"

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "services/contexts/text.h"
#include "services/conversion/check_actor.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/draft.h"
#include "services/conversion/proposal_source.h"
#include "services/conversion/proposal_tree.h"
#include "services/conversion/replaced_note.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// One undecided section as proposed, with the changes made to it during review. The edited fields
// override the generated ones separately: with only edited_title set, the note gets the edited
// title and the generated body, and the section as a whole counts as edited. Presence is what
// counts, so an edit to an empty text is still an edit.
struct PendingSection {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> edited_title;
  std::optional<std::string> edited_body;
  bool included = true;
  std::string sources;
  std::string op;
  std::optional<std::string> target_note_id;
  std::optional<int64_t> base_rev;
  std::string findings;
  std::optional<std::string> base_hash;
  std::optional<std::string> accepted_diff_hash;

  const std::string& effective_title() const { return edited_title ? *edited_title : title; }
  const std::string& effective_body() const { return edited_body ? *edited_body : body; }
  bool edited() const { return edited_title || edited_body; }
};

// Sections already decided are filtered out, so approval never decides one twice. The indexes
// below follow the order of the columns in the query.
CoreResult<std::vector<PendingSection>> load_pending_sections(store::Connection& c,
                                                              std::string_view id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, title, body, edited_title, edited_body, included, sources, "
                          "op, target_note_id, base_rev, findings, base_hash, accepted_diff_hash "
                          "FROM exploration_note_proposals WHERE generation_id = ?1 AND status = "
                          "'pending' ORDER BY position, id"));
  QM_TRY(st.bind_all({std::string(id)}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<PendingSection> {
    PendingSection s;
    QM_TRY_ASSIGN(s.id, row.text(0));
    QM_TRY_ASSIGN(s.title, row.text(1));
    QM_TRY_ASSIGN(s.body, row.text(2));
    QM_TRY_ASSIGN(s.edited_title, row.opt_text(3));
    QM_TRY_ASSIGN(s.edited_body, row.opt_text(4));
    QM_TRY_ASSIGN(s.included, row.boolean(5));
    QM_TRY_ASSIGN(s.sources, row.text(6));
    QM_TRY_ASSIGN(s.op, row.text(7));
    QM_TRY_ASSIGN(s.target_note_id, row.opt_text(8));
    QM_TRY_ASSIGN(s.base_rev, row.opt_i64(9));
    QM_TRY_ASSIGN(s.findings, row.text(10));
    QM_TRY_ASSIGN(s.base_hash, row.opt_text(11));
    QM_TRY_ASSIGN(s.accepted_diff_hash, row.opt_text(12));
    return s;
  });
}

// Who wrote the text of an unedited section: the provider and the model that answered the
// writing request (the client's name for a client's proposal).
CoreResult<store::Actor> ai_identity(store::Connection& c, const Conversion& g) {
  std::string model = g.requested_model;
  // A client's proposal has no writing request to look up, so its requested_model is used as it
  // stands.
  if (g.provider != kProposalProvider) {
    // Only completed writing requests count, and the newest one wins, rowid settling equal times.
    // If that request recorded no answering model, the one it asked for is used.
    QM_TRY_ASSIGN(model,
                  store::query_text(c,
                                    "SELECT CASE WHEN model <> '' THEN model ELSE requested_model "
                                    "END FROM synthesis_chunks WHERE generation_id = ?1 AND stage "
                                    "= 'write' AND status = 'complete' ORDER BY created_at DESC, "
                                    "rowid DESC LIMIT 1",
                                    {g.id}));
  }
  std::string identity = g.provider + "/" + model;
  // The identity is made valid UTF-8 and then shortened, in that order, before check_actor judges
  // it.
  return check_actor(store::ActorKind::Assistant,
                     utf8_prefix(valid_utf8(identity), kActorIdentityChars));
}

// Holds references to the transaction and the conversion, so it must not outlive the write_tx
// callback. The braces that build it follow the order of these fields, and notebook_id has to be
// set before any section is handled.
struct Approval {
  store::Tx& tx;
  const Conversion& g;
  store::Actor ai;
  std::string notebook_id;
  bool any_stale = false;
  std::unordered_map<std::string, std::string> note_of;  // section id -> the note it wrote

  // Records the outcome of an included section: accepted, accepted_edited or stale. A stale one
  // has no result note but still names the notebook.
  CoreStatus decide(const PendingSection& s, std::string_view status,
                    const std::optional<std::string>& note) {
    QM_TRY(
        tx.conn.execute("UPDATE exploration_note_proposals SET status = ?2, result_note_id = ?3, "
                        "exploration_id = ?4, decided_at = ?5, updated_at = ?5, decided_kind = ?6, "
                        "decided_identity = ?7 WHERE id = ?1",
                        {s.id, std::string(status), store::sql_opt(note), notebook_id, tx.at,
                         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    return {};
  }

  // For sections left out. Unlike decide, it does not touch result_note_id or exploration_id.
  CoreStatus reject(const PendingSection& s) {
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_note_proposals SET status = 'rejected', decided_at = ?2, "
        "decided_kind = ?3, decided_identity = ?4, updated_at = ?2 WHERE id = ?1",
        {s.id, tx.at, std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    return {};
  }

  // Present only when the generated text goes into the note unchanged, so a stored hash matches
  // the note's text as written here. An edited section stores null, which on a replaced note also
  // clears the earlier hash.
  std::optional<std::string> generated_hash(const PendingSection& s) const {
    if (s.edited()) return std::nullopt;
    return store::title_body_hash(s.title, s.body);
  }
  // An edited section counts as the work of whoever approves; an unedited one is credited to the
  // AI.
  const store::Actor& writer(const PendingSection& s) const { return s.edited() ? tx.actor : ai; }

  // None when the section turned stale.
  CoreResult<std::optional<std::string>> replace(const PendingSection& s) {
    // An empty result is not an error: the caller marks the section stale and goes on.
    if (!s.target_note_id || !s.base_rev) return std::optional<std::string>();
    QM_TRY_ASSIGN(auto rev,
                  store::query_opt_row(
                      tx.conn,
                      "SELECT rev FROM exploration_notes WHERE id = ?1 AND deleted_at "
                      "IS NULL",
                      {*s.target_note_id}, [](const store::Statement& st) { return st.i64(0); }));
    // The proposal was made against base_rev, so a note changed since then is not overwritten.
    // With base_rev 4, a note at 4 is replaced and moves to 5; one already at 5, or deleted, makes
    // the section stale.
    if (!rev || *rev != *s.base_rev) return std::optional<std::string>();
    // Must run before the update, while the row still holds the old text.
    QM_TRY(keep_note_text_before_replace(tx, *s.target_note_id));
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_notes SET title = ?2, body = ?3, generated_hash = ?4, rev = ?5, "
        "updated_at = ?6 WHERE id = ?1",
        {*s.target_note_id, s.effective_title(), s.effective_body(),
         store::sql_opt(generated_hash(s)), *rev + 1, tx.at}));
    // Read again after the update, so that the revision and the change record carry the new text
    // and the new rev.
    QM_TRY_ASSIGN(Note after, get_note(tx.conn, *s.target_note_id));
    QM_TRY(record_note_revision(tx, after, false));
    QM_TRY(store::record_change(tx, "exploration_note", after.id, "put", after.rev));
    return std::optional<std::string>(after.id);
  }

  // The first ancestor, along the arranged parents, that wrote a note in this approval.
  std::optional<std::string> written_ancestor(const std::vector<ProposalPlacement>& placements,
                                              const std::unordered_map<std::string, size_t>& index,
                                              const std::string& section) const {
    // The caller takes its sections from the placements, so index.at finds them. If C sits under B
    // and B under A, and B was left out or turned stale, the walk passes over B and C lands under
    // A's note.
    std::optional<std::string> at = placements[index.at(section)].parent();
    // The step limit ends the walk even if the parents form a loop: no chain is longer than the
    // number of placements.
    for (size_t steps = 0; at && steps < placements.size(); ++steps) {
      auto written = note_of.find(*at);
      if (written != note_of.end()) return written->second;
      auto found = index.find(*at);
      if (found == index.end()) return std::nullopt;
      at = placements[found->second].parent();
    }
    return std::nullopt;
  }

  // Picks the place of the new note in three ways: last under the nearest ancestor written in this
  // approval, otherwise right after the target note if there is one, otherwise last at the top
  // level.
  CoreResult<std::string> create(const PendingSection& s,
                                 const std::optional<std::string>& parent) {
    std::optional<std::string> parent_id;
    int64_t position = 0;
    struct Anchor {
      std::optional<std::string> parent;
      int64_t position;
    };
    std::optional<Anchor> anchor;
    // A target on a section that creates a note is only a hint for its place. It must be a live
    // note of this notebook; if not, the anchor stays empty and the note goes to the end of the
    // top level.
    if (!parent && s.target_note_id) {
      QM_TRY_ASSIGN(anchor, store::query_opt_row(
                                tx.conn,
                                "SELECT parent_id, position FROM exploration_notes WHERE id = ?1 "
                                "AND exploration_id = ?2 AND deleted_at IS NULL",
                                {*s.target_note_id, notebook_id},
                                [](const store::Statement& st) -> CoreResult<Anchor> {
                                  QM_TRY_ASSIGN(auto p, st.opt_text(0));
                                  QM_TRY_ASSIGN(int64_t pos, st.i64(1));
                                  return Anchor{std::move(p), pos};
                                }));
    }
    if (parent) {
      parent_id = parent;
      // One past the highest live sibling: 3 after positions 0, 1 and 2. Without siblings MAX
      // gives null, and COALESCE makes that 0.
      QM_TRY_ASSIGN(position,
                    store::query_i64(tx.conn,
                                     "SELECT COALESCE(MAX(position) + 1, 0) FROM exploration_notes "
                                     "WHERE exploration_id = ?1 AND parent_id = ?2 AND deleted_at "
                                     "IS NULL",
                                     {notebook_id, *parent}));
    } else if (anchor) {
      parent_id = anchor->parent;
      position = anchor->position + 1;
      // Has to come before the insert, or the new note would be shifted along with the others.
      // With the anchor at 2, siblings at 3 and 4 move to 5 at most, and the new note takes the
      // free 3.
      QM_TRY(make_room_after(anchor->parent, anchor->position));
    } else {
      QM_TRY_ASSIGN(position,
                    store::query_i64(tx.conn,
                                     "SELECT COALESCE(MAX(position) + 1, 0) FROM exploration_notes "
                                     "WHERE exploration_id = ?1 AND parent_id IS NULL AND "
                                     "deleted_at IS NULL",
                                     {notebook_id}));
    }
    std::string id = store::new_id();
    const store::Actor& by = writer(s);
    // The origin is the writer of the text, not necessarily the actor who approves.
    QM_TRY(tx.conn.execute(
        "INSERT INTO exploration_notes(id, exploration_id, parent_id, title, body, position, "
        "created_at, updated_at, origin_kind, origin_identity, generated_hash) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10)",
        {id, notebook_id, store::sql_opt(parent_id), s.effective_title(), s.effective_body(),
         position, tx.at, std::string(store::actor_kind_code(by.kind)), by.identity,
         store::sql_opt(generated_hash(s))}));
    QM_TRY_ASSIGN(Note note, get_note(tx.conn, id));
    QM_TRY(record_note_revision(tx, note, false));
    QM_TRY(store::record_change(tx, "exploration_note", id, "put", 1));
    return id;
  }

  // Moves each live sibling behind `position` down by one. Every moved note gets its own rev and
  // change record, since its row has changed too.
  CoreStatus make_room_after(const std::optional<std::string>& parent, int64_t position) {
    struct Moved {
      std::string id;
      int64_t rev;
    };
    // `IS ?2` also matches a null parent, so the same query serves the top level, where `=` would
    // find nothing.
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT id, rev FROM exploration_notes WHERE exploration_id = "
                                  "?1 AND parent_id IS ?2 AND deleted_at IS NULL AND position > "
                                  "?3"));
    QM_TRY(st.bind_all({notebook_id, store::sql_opt(parent), position}));
    QM_TRY_ASSIGN(std::vector<Moved> later,
                  store::collect_rows(st, [](const store::Statement& row) -> CoreResult<Moved> {
                    QM_TRY_ASSIGN(std::string id, row.text(0));
                    QM_TRY_ASSIGN(int64_t rev, row.i64(1));
                    return Moved{std::move(id), rev};
                  }));
    // Lets go of the finished query before the loop updates the table it read from.
    st = store::Statement();
    for (const Moved& m : later) {
      QM_TRY(tx.conn.execute(
          "UPDATE exploration_notes SET position = position + 1, rev = ?2, updated_at = ?3 WHERE "
          "id = ?1",
          {m.id, m.rev + 1, tx.at}));
      QM_TRY(store::record_change(tx, "exploration_note", m.id, "put", m.rev + 1));
    }
    return {};
  }

  // Writes one row for each pair of source and context. A source with two contexts and another
  // with none give three rows.
  CoreStatus record_sources(const PendingSection& s, const std::string& note) {
    QM_TRY_ASSIGN(std::vector<ProposalSource> sources, parse_proposal_sources(s.sources));
    for (const ProposalSource& src : sources) {
      std::vector<std::optional<std::string>> contexts(src.contexts.begin(), src.contexts.end());
      // A source without contexts gets one empty entry, so that it is still recorded, with a null
      // context_id; otherwise the loop below would skip it.
      if (contexts.empty()) contexts.emplace_back();
      for (const auto& context : contexts) {
        QM_TRY(tx.conn.execute(
            "INSERT INTO exploration_note_sources(id, note_id, generation_id, source_type, "
            "source_id, source_rev, context_id, actor_kind, actor_identity, created_at) VALUES "
            "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {store::new_id(), note, g.id, src.source_type, src.id, src.rev, store::sql_opt(context),
             std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity, tx.at}));
      }
    }
    return {};
  }

  CoreStatus link_contexts() {
    // Set to the highest seq in the change log, except for a client's proposal. There it stays
    // empty, and the COALESCE in the update keeps the synced_seq the link already had.
    std::optional<int64_t> synced;
    if (g.provider != kProposalProvider) {
      QM_TRY_ASSIGN(int64_t seq,
                    store::query_i64(tx.conn, "SELECT COALESCE(MAX(seq), 0) FROM change_log"));
      synced = seq;
    }
    // A draft whose scope lists no sources is linked to its own context instead.
    std::vector<std::string> contexts = g.scope.sources;
    if (contexts.empty()) contexts.push_back(g.context_id);
    for (const std::string& context : contexts) {
      QM_TRY_ASSIGN(
          auto row,
          store::query_opt_row(
              tx.conn,
              "SELECT id, rev FROM exploration_contexts WHERE exploration_id "
              "= ?1 AND context_id = ?2",
              {notebook_id, context},
              [](const store::Statement& st) -> CoreResult<std::pair<std::string, int64_t>> {
                QM_TRY_ASSIGN(std::string id, st.text(0));
                QM_TRY_ASSIGN(int64_t rev, st.i64(1));
                return std::pair{std::move(id), rev};
              }));
      // The lookup does not filter on deleted_at, so a link removed earlier is found and revived
      // here rather than inserted a second time.
      if (row) {
        QM_TRY(tx.conn.execute(
            "UPDATE exploration_contexts SET deleted_at = NULL, synced_seq = COALESCE(?2, "
            "synced_seq), updated_at = ?3, rev = ?4 WHERE id = ?1",
            {row->first, store::sql_opt(synced), tx.at, row->second + 1}));
      } else {
        QM_TRY(tx.conn.execute(
            "INSERT INTO exploration_contexts(id, exploration_id, context_id, role, synced_seq, "
            "created_at, updated_at, origin_kind, origin_identity) VALUES (?1, ?2, ?3, 'source', "
            "?4, ?5, ?5, ?6, ?7)",
            {store::new_id(), notebook_id, context, store::sql_opt(synced), tx.at,
             std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
      }
    }
    return {};
  }
};

}  // namespace

CoreResult<std::string> approve_conversion(store::Store& store, std::string_view conversion_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<std::string> {
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, conversion_id));
    // The status is read inside the transaction that changes it at the end, so an approved draft
    // is refused if it is approved again.
    if (g.status != store::ConversionStatus::Review) {
      return fail(CoreError::invalid("only a draft waiting for review can be approved"));
    }
    QM_TRY(ensure_proposal_not_archived(g.archived_at.has_value()));
    QM_TRY_ASSIGN(std::vector<PendingSection> sections, load_pending_sections(tx.conn, g.id));
    bool any_included = false;
    // This pass only checks and writes nothing. Sections left out are skipped, so a replacement
    // that was never accepted does not block the draft once it is excluded.
    for (const PendingSection& s : sections) {
      if (!s.included) continue;
      any_included = true;
      if (!has_replaces_your_edits(s.findings)) continue;
      std::string hash =
          replacement_diff_hash(s.base_hash.value_or(""), s.effective_title(), s.effective_body());
      // The acceptance is tied to the exact text: the hash covers the base and the effective title
      // and body, so editing the section afterwards calls for a new acceptance. A section never
      // accepted has no hash and differs as well.
      if (s.accepted_diff_hash != hash) {
        return fail(CoreError::invalid("\xE2\x80\x9C" +
                                       std::string(trim_white_space(s.effective_title())) +
                                       "\xE2\x80\x9D replaces a note you edited: look at the "
                                       "change and accept it, or leave it out"));
      }
    }
    // Also reached when the draft has no pending sections at all.
    if (!any_included) {
      return fail(CoreError::invalid(
          "every section is left out: include at least one, or discard the draft"));
    }
    QM_TRY_ASSIGN(std::vector<ProposalPlacement> placements,
                  load_proposal_placements(tx.conn, g.id));
    std::unordered_map<std::string, size_t> placement_of;
    for (size_t i = 0; i < placements.size(); ++i) placement_of.emplace(placements[i].id, i);
    // Holds pointers into `sections`, which must not grow or be reordered from here on.
    std::unordered_map<std::string, const PendingSection*> section_of;
    for (const PendingSection& s : sections) section_of.emplace(s.id, &s);

    QM_TRY_ASSIGN(store::Actor ai, ai_identity(tx.conn, g));
    Approval a{tx, g, std::move(ai), {}, false, {}};
    // A draft without a notebook gets a new one, created by the approving actor and titled with
    // the edited title where there is one.
    if (!g.exploration_id) {
      a.notebook_id = store::new_id();
      QM_TRY(tx.conn.execute(
          "INSERT INTO explorations(id, title, created_at, updated_at, origin_kind, "
          "origin_identity) VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
          {a.notebook_id, normalize_notebook_title(g.edited_title ? *g.edited_title : g.title),
           tx.at, std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
      QM_TRY(store::record_change(tx, "exploration", a.notebook_id, "put", 1));
    } else {
      a.notebook_id = *g.exploration_id;
      QM_TRY_ASSIGN(bool live, store::query_exists(tx.conn,
                                                   "SELECT EXISTS (SELECT 1 FROM explorations "
                                                   "WHERE id = ?1 AND deleted_at IS NULL)",
                                                   {a.notebook_id}));
      // Refused before any section is handled, so no notes are written into a deleted notebook.
      if (!live) {
        return fail(CoreError::invalid(
            "the notebook this draft updates was deleted: restore it first, or discard the "
            "draft"));
      }
    }

    // Parents have to come before their children here: written_ancestor finds only notes already
    // entered in note_of. The depth is not needed.
    for (const auto& [index, depth] : tree_order(placements)) {
      (void)depth;
      auto found = section_of.find(placements[index].id);
      // A placement without a pending section, such as one already decided, is passed over.
      if (found == section_of.end()) continue;
      const PendingSection& s = *found->second;
      if (!s.included) {
        // A rejected section never enters note_of, so its children attach to the next ancestor up
        // that wrote a note.
        QM_TRY(a.reject(s));
        continue;
      }
      std::optional<std::string> note;
      if (s.op == "replace") {
        QM_TRY_ASSIGN(note, a.replace(s));
      } else {
        QM_TRY_ASSIGN(std::string created,
                      a.create(s, a.written_ancestor(placements, placement_of, s.id)));
        note = std::move(created);
      }
      // Only a replacement can end without a note. The section is marked stale and the loop
      // continues with the rest.
      if (!note) {
        a.any_stale = true;
        QM_TRY(a.decide(s, "stale", std::nullopt));
        continue;
      }
      // Entered before the next section is taken, so that the children can find this note as their
      // parent.
      a.note_of.emplace(s.id, *note);
      QM_TRY(a.record_sources(s, *note));
      QM_TRY(a.decide(s, s.edited() ? "accepted_edited" : "accepted", note));
    }
    QM_TRY(a.link_contexts());
    // Only stale sections make the result partial. Four written and one left out give "applied";
    // three written, one left out and one stale give "partly_applied". The time of a first viewing
    // is kept, and a draft never seen counts as seen now.
    QM_TRY(tx.conn.execute(
        "UPDATE exploration_generations SET status = ?2, exploration_id = ?3, decided_at = ?4, "
        "updated_at = ?4, rev = rev + 1, seen_at = COALESCE(seen_at, ?4) WHERE id = ?1",
        {g.id, std::string(a.any_stale ? "partly_applied" : "applied"), a.notebook_id, tx.at}));
    // The update raised rev inside SQL, so the new value is read back for the change record.
    QM_TRY_ASSIGN(int64_t rev, store::query_i64(tx.conn,
                                                "SELECT rev FROM exploration_generations WHERE "
                                                "id = ?1",
                                                {g.id}));
    QM_TRY(store::record_change(tx, "generation", g.id, "put", rev));
    return a.notebook_id;
  });
}

}  // namespace qm::services
