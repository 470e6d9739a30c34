/*
 * Records a client's set of proposed notes as one generation in review, with a pending section row
 * per note, and does not touch the notebook's own notes. The contexts cited by the notes give the
 * generation its scope and origin; each note is then placed against the target notebook if there
 * is one, checked against its sources, and inserted under its nearest recorded ancestor. Title and
 * findings are filled in last, once the number of sections is known. A failing step returns at
 * once with earlier rows already written, so undoing them is left to the owner of the transaction.
 */
#include "services/mcp/client_proposal.h"

#include <algorithm>
#include <set>

#include "services/contexts/text.h"
#include "services/conversion/scope.h"
#include "services/conversion/section_place.h"
#include "services/conversion/section_text.h"
#include "services/notebooks/notebook.h"
#include "store/codecs.h"

namespace qm::services::mcp {

namespace {

// Caps the figures listed in one finding; those beyond the eighth are left out without mention.
constexpr size_t kMaxUnsupportedFigures = 8;

// Every context the notes cite, each once, in order of first appearance.
std::vector<std::string> proposal_contexts(const std::vector<ProposedNote>& notes) {
  std::vector<std::string> out;
  for (const ProposedNote& n : notes) {
    for (const ProposalSource& s : n.sources) {
      for (const std::string& c : s.contexts) {
        // First-appearance order matters: the first context becomes the generation's origin.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
      }
    }
  }
  return out;
}

// The texts of what a note cites, each followed by a line feed.
CoreResult<std::string> cited_text(store::Connection& c, const std::vector<ProposalSource>& list) {
  std::string out;
  for (const ProposalSource& s : list) {
    const char* sql = s.source_type == kSourceEntry
                          ? "SELECT body || char(10) || rationale FROM entries WHERE id = ?1"
                          : "SELECT title || char(10) || body FROM exploration_notes WHERE id = ?1";
    QM_TRY_ASSIGN(std::optional<std::optional<std::string>> text,
                  store::query_opt_row(c, sql, {s.id},
                                       [](const store::Statement& st) { return st.opt_text(0); }));
    // The outer optional is empty when the row is missing, the inner when its text is null; either
    // way the source adds only the line feed.
    if (text && *text) out += **text;
    out += '\n';
  }
  return out;
}

// Column values for one section row. The defaults are what is stored when no notebook is given: a
// new, included section with no target and no base to compare with.
struct Section {
  std::string op = "create";
  std::optional<std::string> target;
  std::optional<std::string> parent_note;
  std::optional<int64_t> base_rev;
  std::optional<std::string> base_hash;
  bool included = true;
};

}  // namespace

CoreResult<RecordedProposal> record_client_proposal(store::Tx& tx, const ClientProposal& p) {
  store::Connection& c = tx.conn;
  const std::vector<std::string> contexts = proposal_contexts(p.notes);
  // Refused before the first write, and this also makes contexts.front() below valid. One citing
  // note is enough; the others may cite nothing and are then marked untraced.
  if (contexts.empty()) {
    return fail(CoreError::invalid(
        "a proposal must cite at least one thought or note this client may read"));
  }

  Scope scope;
  scope.v = 2;
  scope.context_id = contexts.front();
  for (const std::string& id : contexts) scope.contexts.push_back({id, Standing::Saved});
  scope.sources = contexts;
  scope.target = p.notebook_id;
  RecordedProposal out;
  out.id = store::new_id();
  QM_TRY(c.execute(
      "INSERT INTO exploration_generations(id, context_id, method, prompt_version, scope, status, "
      "connection_id, provider, endpoint, reach, requested_model, budget_tokens, "
      "output_tokens_max, created_at, updated_at, origin_kind, origin_identity, exploration_id, "
      "request_id, content_hash) VALUES (?1, ?2, ?3, '', ?4, 'review', ?5, ?6, '', NULL, ?7, 0, 0, "
      "?8, ?8, ?9, ?10, ?11, ?12, ?13)",
      {out.id, scope.context_id, std::string("mcp@1"), scope_json(scope), p.client_id,
       std::string("mcp"), p.client_name, tx.at, std::string(code_of(tx.actor.kind)),
       tx.actor.identity, store::sql_opt(p.notebook_id), store::sql_opt(p.request_id),
       p.content_hash}));
  // The position repeats the order in the scope: for contexts A and B, A is the origin at 0 and B
  // is contributing at 1.
  for (size_t i = 0; i < contexts.size(); ++i) {
    QM_TRY(c.execute(
        "INSERT INTO exploration_generation_contexts(generation_id, context_id, role, position, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {out.id, contexts[i], std::string(i == 0 ? "origin" : "contributing"),
         static_cast<int64_t>(i), tx.at}));
  }

  // One id per note, taken before anything is written, whether or not the note is recorded.
  std::vector<std::string> section_ids;
  for (size_t i = 0; i < p.notes.size(); ++i) section_ids.push_back(store::new_id());
  std::vector<std::pair<std::string, size_t>> named;  // a note's own id -> its index
  for (size_t i = 0; i < p.notes.size(); ++i) {
    if (p.notes[i].id) named.emplace_back(*p.notes[i].id, i);
  }
  auto index_of = [&](const std::string& id) -> std::optional<size_t> {
    // If two notes carry the same id, the first one wins.
    for (const auto& [name, i] : named) {
      if (name == id) return i;
    }
    return std::nullopt;
  };

  std::vector<bool> recorded(p.notes.size(), false);
  // The section a note's sections hang under: the nearest ancestor that was recorded.
  std::vector<std::optional<size_t>> anchor(p.notes.size());
  std::vector<int64_t> children_at_top_and_under(p.notes.size() + 1, 0);  // last: the top
  std::set<std::string, std::less<>> replaced;
  for (size_t i = 0; i < p.notes.size(); ++i) {
    const ProposedNote& note = p.notes[i];
    const size_t n = i + 1;
    if (note.parent) {
      if (std::optional<size_t> up = index_of(*note.parent)) {
        // This reads the parent's finished state, so parents must come before their children in
        // the list. In a chain of notes 0, 1, 2 where 1 was skipped as unchanged, anchor[1] is 0
        // and note 2 takes it over. A parent that comes later is not yet recorded and has no
        // anchor, so the child goes to the top.
        anchor[i] = recorded[*up] ? std::optional<size_t>(*up) : anchor[*up];
      }
    }
    std::string title(trim_white_space(note.title));
    // The number is the note's place in the client's list, counting skipped notes: an untitled
    // third note is "Section 3".
    if (title.empty()) title = "Section " + std::to_string(n);
    const std::string body(trim_white_space(note.text));

    std::vector<Finding> findings;
    if (note.unusable > 0) {
      findings.push_back({"dropped_tags", std::to_string(note.unusable) +
                                              " cited id(s) named nothing this client may read "
                                              "and were removed."});
    }
    Section s;
    if (p.notebook_id) {
      std::optional<std::string> target;
      // The named note must be live and in this very notebook. Otherwise target stays empty and
      // the note goes on as a new one with a finding, rather than failing the whole proposal.
      if (note.replaces) {
        QM_TRY_ASSIGN(bool exists,
                      store::query_exists(c,
                                          "SELECT EXISTS (SELECT 1 FROM exploration_notes WHERE "
                                          "id = ?1 AND exploration_id = ?2 AND deleted_at IS "
                                          "NULL)",
                                          {*note.replaces, *p.notebook_id}));
        if (exists) {
          target = note.replaces;
        } else {
          findings.push_back({"unknown_note",
                              "It named a note that is not in this notebook, so it is proposed "
                              "as a new note."});
        }
      }
      // The replaced set tells place_section which notes earlier sections of this proposal already
      // replace, so the order of the notes can affect their placement.
      QM_TRY_ASSIGN(SectionPlacement placed,
                    place_section(c, *p.notebook_id, title, body, target, replaced));
      // A note that says exactly what its target says proposes nothing; its children hang
      // under its own recorded ancestor.
      if (placed.op == SectionPlacement::Op::Unchanged) continue;
      s.target = placed.target_note_id;
      s.parent_note = placed.parent_note_id;
      s.included = placed.included;
      s.base_rev = placed.base_rev;
      s.base_hash = placed.base_hash;
      if (placed.op == SectionPlacement::Op::Replace) {
        s.op = "replace";
        if (placed.target_note_id) replaced.insert(*placed.target_note_id);
      }
      if (placed.finding) findings.push_back(*placed.finding);
    }

    std::vector<ProposalSource> sources = note.sources;
    // Tags are cleared on the copy, so the stored sources carry none and the caller's proposal is
    // unchanged.
    for (ProposalSource& src : sources) src.tag.clear();
    if (!sources.empty()) {
      QM_TRY_ASSIGN(std::string cited, cited_text(c, sources));
      std::vector<std::string> missing;
      for (const std::string& f : figures_in(body)) {
        // A plain substring test: a figure "12" also counts as found where the cited text has
        // "120". A miss only adds a finding; the section is still recorded.
        if (cited.find(f) == std::string::npos && missing.size() < kMaxUnsupportedFigures) {
          missing.push_back(f);
        }
      }
      if (!missing.empty()) {
        std::string list;
        for (const std::string& f : missing) list += (list.empty() ? "" : ", ") + f;
        findings.push_back({"unsupported_figures",
                            "Check these figures; they are not in the cited notes: " + list});
      }
    } else {
      findings.push_back(
          {"untraced", "Not traced to your notes: no source was cited for this section."});
    }

    // Each recorded note counts its own children and the extra last slot counts the top level.
    // With 3 notes, slot 3 serves the top, and its first two sections get positions 0 and 1.
    // Skipped notes never get here, so they leave no gaps.
    int64_t& siblings = children_at_top_and_under[anchor[i] ? *anchor[i] : p.notes.size()];
    const int64_t position = siblings++;
    // An anchor is always a recorded note, so its row is already in the table when a child refers
    // to it.
    store::SqlValue parent_section =
        anchor[i] ? store::SqlValue(section_ids[*anchor[i]]) : store::sql_null();
    QM_TRY(c.execute(
        "INSERT INTO exploration_note_proposals(id, generation_id, exploration_id, op, "
        "target_note_id, parent_proposal_id, parent_note_id, position, base_rev, base_hash, "
        "title, body, included, sources, findings, status, created_at, updated_at, origin_kind, "
        "origin_identity) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
        "?15, 'pending', ?16, ?16, ?17, ?18)",
        {section_ids[i], out.id, store::sql_opt(p.notebook_id), s.op, store::sql_opt(s.target),
         parent_section, store::sql_opt(s.parent_note), position, store::sql_opt(s.base_rev),
         store::sql_opt(s.base_hash), title, body, store::sql_bool(s.included),
         sources_json(sources), findings_json(findings), tx.at, std::string(code_of(tx.actor.kind)),
         tx.actor.identity}));
    // Set only after the insert has succeeded, since later notes use it to decide whether they can
    // hang under this one.
    recorded[i] = true;
    ++out.sections;
  }

  std::vector<Finding> proposal_findings;
  // Without a notebook no note is skipped, and the check on contexts ensures there is at least
  // one, so zero sections can only arise here.
  if (p.notebook_id && out.sections == 0) {
    proposal_findings.push_back(
        {"no_changes", "The proposal changes nothing in the notebook. Archive it to put it away."});
  }
  std::string title;
  if (p.notebook_id) {
    // An existing notebook's title is used and the client's own is ignored; the latter counts only
    // when no notebook is given.
    QM_TRY_ASSIGN(title, store::query_text(c, "SELECT title FROM explorations WHERE id = ?1",
                                           {*p.notebook_id}));
  } else {
    title = std::string(trim_white_space(p.title.value_or("")));
    if (title.empty()) title = "Proposed notes";
  }
  QM_TRY(c.execute(
      "UPDATE exploration_generations SET title = ?2, findings = ?3, rev = rev + 1 WHERE id = ?1",
      {out.id, normalize_notebook_title(title), findings_json(proposal_findings)}));
  // Logged after the update, when the generation's row has its final title, findings and revision.
  QM_TRY(store::record_change(tx, "generation", out.id, "put", 2));
  return out;
}

}  // namespace qm::services::mcp
