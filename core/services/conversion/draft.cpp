/*
 * Builds the view of one conversion that a client shows, and writes it as JSON.
 * load_conversion_draft starts from a loaded row, sums up its requests, reads its sections,
 * compares each with the note it targets, and puts them in tree order before adding contexts,
 * findings and proposal details. Much of this is derived anew at each load, such as staleness,
 * accepted replacements and progress, so it follows the current notes and answers.
 * write_conversion_draft then only formats what the load has gathered and reads nothing from the
 * store.
 */
#include "services/conversion/draft.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "json/decode.h"
#include "services/conversion/proposal_tree.h"
#include "store/codecs.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// A section as read, beside the raw columns that describe_section needs to work out flags, sources
// and findings. Those columns stay behind when s is moved into the draft.
struct SectionRow {
  DraftSection s;
  std::optional<int64_t> base_rev;
  std::string status;
  std::optional<std::string> base_hash;
  std::optional<std::string> accepted_diff_hash;
  std::string sources_text;
  std::string findings_text;
};

// The order by position, then id, also decides where sections go that the tree order does not
// reach, so equal positions still give a stable draft.
CoreResult<std::vector<SectionRow>> read_sections(store::Connection& c, const std::string& id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, position, title, body, edited_title, edited_body, included, "
                          "sources, findings, op, target_note_id, base_rev, status, base_hash, "
                          "accepted_diff_hash FROM exploration_note_proposals WHERE "
                          "generation_id = ?1 ORDER BY position, id"));
  QM_TRY(st.bind_all({id}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<SectionRow> {
    SectionRow r;
    QM_TRY_ASSIGN(r.s.id, row.text(0));
    QM_TRY_ASSIGN(r.s.position, row.i64(1));
    QM_TRY_ASSIGN(r.s.title, row.text(2));
    QM_TRY_ASSIGN(r.s.body, row.text(3));
    QM_TRY_ASSIGN(r.s.edited_title, row.opt_text(4));
    QM_TRY_ASSIGN(r.s.edited_body, row.opt_text(5));
    QM_TRY_ASSIGN(r.s.included, row.boolean(6));
    QM_TRY_ASSIGN(r.sources_text, row.text(7));
    QM_TRY_ASSIGN(r.findings_text, row.text(8));
    QM_TRY_ASSIGN(r.s.op, row.text(9));
    QM_TRY_ASSIGN(r.s.target_note_id, row.opt_text(10));
    QM_TRY_ASSIGN(r.base_rev, row.opt_i64(11));
    QM_TRY_ASSIGN(r.status, row.text(12));
    QM_TRY_ASSIGN(r.base_hash, row.opt_text(13));
    QM_TRY_ASSIGN(r.accepted_diff_hash, row.opt_text(14));
    return r;
  });
}

// A missing context is no error here: a draft can outlive the context it names and still has to
// load.
CoreResult<std::string> context_title_or_empty(store::Connection& c, const std::string& id) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare("SELECT title FROM contexts WHERE id = ?1"));
  QM_TRY(st.bind_all({id}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::string();
  return st.text(0);
}

// Fills the section from the vault's current state.
CoreStatus describe_section(store::Connection& c, const Conversion& g, SectionRow& r) {
  DraftSection& s = r.s;
  s.replaces_your_edits = has_replaces_your_edits(r.findings_text);
  // The hash is taken again over the current text, so an acceptance holds only for the exact text
  // accepted. If the user accepts a replacement and then edits its title, the new hash differs and
  // diff_accepted turns false until it is accepted again. Without a base hash or a stored
  // acceptance it is false too.
  s.diff_accepted = s.replaces_your_edits && r.accepted_diff_hash && r.base_hash &&
                    replacement_diff_hash(*r.base_hash, s.edited_title.value_or(s.title),
                                          s.edited_body.value_or(s.body)) == *r.accepted_diff_hash;
  QM_TRY_ASSIGN(std::vector<ProposalSource> cited, parse_proposal_sources(r.sources_text));
  for (const ProposalSource& src : cited) {
    std::optional<std::string> first;
    // A source can list several contexts; the first one is handed on, or none when the list is
    // empty.
    if (!src.contexts.empty()) first = src.contexts.front();
    QM_TRY_ASSIGN(SourceView v, describe_source(c, src.source_type, src.id, src.rev, first));
    s.sources.push_back(std::move(v));
  }
  // Stays false when the section has no target, and when the target is missing or deleted, since
  // the query skips deleted notes.
  bool live = false;
  std::optional<int64_t> note_rev;
  if (s.target_note_id) {
    QM_TRY_ASSIGN(store::Statement st,
                  c.prepare("SELECT title, body, generated_hash, rev FROM exploration_notes "
                            "WHERE id = ?1 AND deleted_at IS NULL"));
    QM_TRY(st.bind_all({*s.target_note_id}));
    QM_TRY_ASSIGN(live, st.step());
    if (live) {
      QM_TRY_ASSIGN(std::string title, st.text(0));
      QM_TRY_ASSIGN(std::string body, st.text(1));
      QM_TRY_ASSIGN(note_rev, st.opt_i64(3));
      s.target_title = std::move(title);
      // The present body is given only for a replacement, where it can be set against the proposed
      // one; other operations get just the target's title.
      if (s.op == "replace") s.current_body = std::move(body);
    }
  }
  // A stored stale status always counts. Otherwise staleness is judged only in review and only for
  // replacements: one written against rev 4 is stale once the note is at rev 5, is gone, or when
  // no base rev was stored. In other statuses a changed note does not matter.
  s.stale =
      r.status == "stale" || (g.status == store::ConversionStatus::Review && s.op == "replace" &&
                              (!live || !r.base_rev || note_rev != r.base_rev));
  // Findings that do not parse end the whole load here, although has_replaces_your_edits has
  // already taken the same text as a plain no.
  QM_TRY_ASSIGN(s.findings, parse_findings(r.findings_text));
  return {};
}

// The scope's standing after the user's newest answer for this conversion; the converted and
// unavailable contexts are never changed by an answer.
CoreResult<Standing> newest_answer_standing(store::Connection& c, const std::string& gen,
                                            const std::string& context, Standing standing) {
  if (standing == Standing::Converted || standing == Standing::Unavailable) return standing;
  // Answers written in one transaction share its time, so rowid breaks the tie in favour of the
  // one inserted last.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT decision FROM exploration_generation_approvals WHERE "
                          "generation_id = ?1 AND context_id = ?2 ORDER BY created_at DESC, "
                          "rowid DESC LIMIT 1"));
  QM_TRY(st.bind_all({gen, context}));
  QM_TRY_ASSIGN(bool row, st.step());
  // No answer was recorded for this context, so what the scope says still holds.
  if (!row) return standing;
  QM_TRY_ASSIGN(store::ContextAnswer answer, store::read_enum<store::ContextAnswer>(st, 0));
  return answer == store::ContextAnswer::AllowedOnce ? Standing::AllowedOnce : Standing::Declined;
}

}  // namespace

// Rows come by level, then ordinal, then attempt, so repeated attempts at one request sit next to
// each other. The draft's model list and its current stage both depend on this order.
CoreResult<std::vector<ChunkRow>> load_conversion_chunks(store::Connection& c,
                                                         std::string_view generation_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT id, stage, level, ordinal, attempt, members, output, status, "
                          "model, input_tokens, output_tokens, input_hash FROM synthesis_chunks "
                          "WHERE generation_id = ?1 ORDER BY level, ordinal, attempt"));
  QM_TRY(st.bind_all({std::string(generation_id)}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<ChunkRow> {
    ChunkRow r;
    QM_TRY_ASSIGN(r.id, row.text(0));
    QM_TRY_ASSIGN(r.stage, store::read_enum<store::ChunkStage>(row, 1));
    QM_TRY_ASSIGN(r.level, row.i64(2));
    QM_TRY_ASSIGN(r.ordinal, row.i64(3));
    QM_TRY_ASSIGN(r.attempt, row.i64(4));
    QM_TRY_ASSIGN(r.members, row.text(5));
    QM_TRY_ASSIGN(r.output, row.text(6));
    QM_TRY_ASSIGN(r.status, store::read_enum<store::ChunkStatus>(row, 7));
    QM_TRY_ASSIGN(r.model, row.text(8));
    QM_TRY_ASSIGN(r.input_tokens, row.opt_i64(9));
    QM_TRY_ASSIGN(r.output_tokens, row.opt_i64(10));
    QM_TRY_ASSIGN(r.input_hash, row.text(11));
    return r;
  });
}

// Text that does not parse counts as having no such finding, so callers get a plain yes or no and
// no error.
bool has_replaces_your_edits(std::string_view findings_text) {
  auto list = parse_findings(findings_text);
  if (!list.ok()) return false;
  return std::any_of(list->begin(), list->end(),
                     [](const Finding& f) { return f.kind == kReplacesYourEdits; });
}

// The zero bytes keep the parts apart: without them title "ab" with body "c" would hash the same
// as title "a" with body "bc". An accepted hash can match only if it was made with the same parts
// in the same order.
std::string replacement_diff_hash(std::string_view base_hash, std::string_view title,
                                  std::string_view body) {
  std::string text(base_hash);
  text += '\0';
  text += title;
  text += '\0';
  text += body;
  return store::sha256_hex(text);
}

CoreResult<ConversionDraft> load_conversion_draft(store::Connection& c, const Conversion& g) {
  ConversionDraft d;
  d.conversion = g;
  const Scope& scope = g.scope;

  // The requests, in load order.
  QM_TRY_ASSIGN(std::vector<ChunkRow> chunks, load_conversion_chunks(c, g.id));
  {
    int64_t reduce_complete = 0;
    bool reduce_open = false;
    for (const ChunkRow& r : chunks) {
      // Each model is listed once, in the order its first request was loaded; requests with no
      // model recorded add nothing.
      if (!r.model.empty() &&
          std::find(d.models.begin(), d.models.end(), r.model) == d.models.end()) {
        d.models.push_back(r.model);
      }
      const bool complete = r.status == store::ChunkStatus::Complete;
      if (complete) ++d.done;
      if (r.stage == store::ChunkStage::Reduce) {
        if (complete) {
          ++reduce_complete;
        } else {
          reduce_open = true;
        }
      }
      // If several requests are streaming, the last in load order names the stage; with none
      // streaming, stage is left unset.
      if (r.status == store::ChunkStatus::Streaming) d.stage = std::string(store::code_of(r.stage));
      // The totals stay empty until some request reports a count, so unknown usage is not shown as
      // zero.
      if (r.input_tokens) d.input_tokens = d.input_tokens.value_or(0) + *r.input_tokens;
      if (r.output_tokens) d.output_tokens = d.output_tokens.value_or(0) + *r.output_tokens;
    }
    // One condensing request per part, the merges done, one more while a merge is open, and
    // the writing request.
    const int64_t estimate = scope.hierarchical ? static_cast<int64_t>(scope.maps.size()) +
                                                      reduce_complete + (reduce_open ? 1 : 0) + 1
                                                : 1;
    // Three parts, one finished merge and one open merge give 3 + 1 + 1 + 1 = 6. Complete rows can
    // outnumber the estimate, as when a flat conversion has two against an estimate of 1; planned
    // is then 2, so progress never passes its end.
    d.planned = std::max(d.done, estimate);
  }

  QM_TRY_ASSIGN(std::vector<SectionRow> rows, read_sections(c, g.id));
  // Must run before the sections are moved out below, because it fills them in place from the raw
  // columns beside them.
  for (SectionRow& r : rows) QM_TRY(describe_section(c, g, r));
  QM_TRY_ASSIGN(std::vector<ProposalPlacement> placements, load_draft_placements(c, g.id));
  // Owned keys: the sections are moved out of `rows` while these are still read.
  std::unordered_map<std::string, size_t> row_of;
  for (size_t i = 0; i < rows.size(); ++i) row_of.emplace(rows[i].s.id, i);
  std::vector<bool> emitted(rows.size(), false);
  for (const auto& [index, depth] : tree_order(placements)) {
    const ProposalPlacement& p = placements[index];
    auto it = row_of.find(p.id);
    // Skips a placement that has no section in this draft and one whose section is already out, so
    // no moved-from section is added.
    if (it == row_of.end() || emitted[it->second]) continue;
    emitted[it->second] = true;
    DraftSection s = std::move(rows[it->second].s);
    s.depth = depth;
    s.placed = p.placed;
    const auto& parent = p.parent();
    // The parent is named only when it is a section of this draft; otherwise parent_id stays
    // unset, while depth still comes from the tree order.
    if (parent && row_of.count(*parent)) s.parent_id = parent;
    d.sections.push_back(std::move(s));
  }
  // Sections the tree order did not reach are added at the end in position order, so none is lost
  // from the draft. Their depth, placed and parent_id keep the values they had before placement.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!emitted[i]) d.sections.push_back(std::move(rows[i].s));
  }

  QM_TRY_ASSIGN(d.context_title, context_title_or_empty(c, g.context_id));
  for (const ScopeContext& sc : scope.contexts) {
    DraftContext dc;
    dc.context_id = sc.id;
    QM_TRY_ASSIGN(dc.title, context_title_or_empty(c, sc.id));
    QM_TRY_ASSIGN(dc.standing, newest_answer_standing(c, g.id, sc.id, sc.standing));
    d.contexts.push_back(std::move(dc));
  }
  // Unlike a section's findings, unreadable ones on the conversion itself leave the list as it was
  // and do not fail the load.
  auto findings = parse_findings(g.findings);
  if (findings.ok()) d.findings = std::move(findings).value();
  d.left_out = scope.left_out;
  d.hierarchical = scope.hierarchical;
  d.updates = scope.target.has_value();
  // Judged by status alone; resume_conversion still runs its own checks and may refuse.
  d.resumable =
      g.status == store::ConversionStatus::Failed || g.status == store::ConversionStatus::Stopped;
  // For a proposal the requested_model column holds the client's name, which is why it fills both
  // proposed_by and client.
  if (g.provider == kProposalProvider) {
    d.proposed_by = g.requested_model;
    DraftProposal p;
    p.client = g.requested_model;
    p.unread = !g.seen_at;
    p.archived = g.archived_at.has_value();
    QM_TRY_ASSIGN(p.contexts, load_proposal_contexts(c, g.id));
    // The notebook is given here only once something was applied; before that, exploration_id
    // still appears in the draft's own field.
    if (g.status == store::ConversionStatus::Applied ||
        g.status == store::ConversionStatus::PartlyApplied) {
      p.notebook_id = g.exploration_id;
    }
    d.proposal = std::move(p);
  }
  return d;
}

// Writes the proposed and the edited texts side by side without merging them, so the reader picks
// the edit where there is one. Each begin must meet its end in the same order, or the nesting
// breaks.
void write_conversion_draft(json::Writer& w, const ConversionDraft& d) {
  const Conversion& g = d.conversion;
  w.begin_object();
  w.field("id", g.id);
  w.field("context_id", g.context_id);
  w.field("context_title", d.context_title);
  w.field_opt("exploration_id", g.exploration_id);
  w.field("status", store::code_of(g.status));
  w.field("title", g.title);
  w.field_opt("edited_title", g.edited_title);
  w.field("connection_id", g.connection_id);
  w.field("provider", g.provider);
  w.field("endpoint", g.endpoint);
  // An absent reach is written as an explicit null, so the key is there either way.
  if (g.reach) {
    w.field("reach", store::code_of(*g.reach));
  } else {
    w.field_null("reach");
  }
  w.field("requested_model", g.requested_model);
  w.key("models").begin_array();
  for (const std::string& m : d.models) w.string(m);
  w.end_array();
  w.field("created_at", g.created_at);
  w.field("updated_at", g.updated_at);
  w.field("stop_reason", g.stop_reason);
  w.field("error", g.error);
  w.field("hierarchical", d.hierarchical);
  w.key("progress").begin_object();
  w.field("done", d.done);
  w.field("planned", d.planned);
  w.field_opt("stage", d.stage);
  w.end_object();
  w.field_opt("input_tokens", d.input_tokens);
  w.field_opt("output_tokens", d.output_tokens);
  w.key("sections").begin_array();
  for (const DraftSection& s : d.sections) {
    w.begin_object();
    w.field("id", s.id);
    w.field_opt("parent_id", s.parent_id);
    w.field("depth", s.depth);
    w.field("placed", s.placed);
    w.field("position", s.position);
    w.field("title", s.title);
    w.field("body", s.body);
    w.field_opt("edited_title", s.edited_title);
    w.field_opt("edited_body", s.edited_body);
    w.field("included", s.included);
    write_draft_sources(w, s.sources);
    w.key("findings");
    write_findings(w, s.findings);
    w.field("op", s.op);
    w.field_opt("target_note_id", s.target_note_id);
    w.field_opt("target_title", s.target_title);
    w.field_opt("current_body", s.current_body);
    w.field("replaces_your_edits", s.replaces_your_edits);
    w.field("diff_accepted", s.diff_accepted);
    w.field("stale", s.stale);
    w.end_object();
  }
  w.end_array();
  w.key("findings");
  write_findings(w, d.findings);
  w.key("contexts").begin_array();
  for (const DraftContext& c : d.contexts) {
    w.begin_object();
    w.field("context_id", c.context_id);
    w.field("title", c.title);
    w.key("standing");
    write_standing(w, c.standing);
    w.end_object();
  }
  w.end_array();
  write_left_out_list(w, d.left_out);
  w.field("resumable", d.resumable);
  w.field("updates", d.updates);
  w.field_opt("proposed_by", d.proposed_by);
  // The same holds for proposal: a conversion that no client proposed carries the key with null.
  if (d.proposal) {
    w.key("proposal").begin_object();
    w.field("client", d.proposal->client);
    w.field("unread", d.proposal->unread);
    w.field("archived", d.proposal->archived);
    w.key("contexts");
    write_proposal_contexts(w, d.proposal->contexts);
    w.field_opt("notebook_id", d.proposal->notebook_id);
    w.end_object();
  } else {
    w.field_null("proposal");
  }
  w.end_object();
}

}  // namespace qm::services
