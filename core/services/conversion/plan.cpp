/*
 * Works out what a conversion would send and how many requests it takes, then shapes that result
 * for two uses. conversion_budget gathers the material, measures it line by line against the
 * model's room and lays it out into units and maps. build_conversion_preview copies from the
 * finished plan for display, and plan_scope moves the plan's contents into the scope that a
 * started conversion keeps. Because of that move, a preview has to be built before the scope is
 * taken.
 */
#include "services/conversion/plan.h"

#include "services/contexts/text.h"
#include "services/conversion/budget.h"
#include "services/conversion/render.h"
#include "services/notebooks/provenance.h"
#include "store/read_transaction.h"

namespace qm::services {

namespace {

// The characters the material takes when the lines are sent: the context unit, then every
// line on its own followed by its line feed, and one more. Each line is made from the row
// gathering read for it in this same read transaction, not read again.
struct Measured {
  uint64_t total = 0;
  std::vector<std::vector<uint64_t>> line_costs;  // parallel to the material's units
};

// For example, a context text of 100 characters and two lines of 40 and 60 give 100 + 41 + 61 + 1
// = 203. The renderer borrows `m.rows`, so this has to run before the rows are released.
CoreResult<Measured> measure(store::Connection& c, const ConversionMaterial& m, uint64_t cap) {
  Measured out;
  LineRenderer render(c, &m.rows);
  QM_TRY_ASSIGN(std::string context_text, render.render_units(m.items, m.context_unit.lines, cap));
  out.total = static_cast<uint64_t>(char_count(context_text));
  out.line_costs.reserve(m.units.size());
  for (const Unit& u : m.units) {
    std::vector<uint64_t> costs;
    costs.reserve(u.lines.size());
    for (const Line& line : u.lines) {
      QM_TRY_ASSIGN(uint64_t chars, render.line_chars(m.items, line, cap));
      costs.push_back(chars + 1);
      out.total += costs.back();
    }
    // A unit without lines still gets an empty entry, which keeps the costs at the same positions
    // as the units when both go to lay_out_units.
    out.line_costs.push_back(std::move(costs));
  }
  out.total += 1;
  return out;
}

// Uses the oldest sync point among the notebook's live context links: with 40 and 55 it counts
// from 40 for all sources, so no context's changes are missed, though some already taken in by the
// other may be counted again.
CoreResult<std::optional<int64_t>> changed_since(store::Connection& c,
                                                 const ConversionOptions& options,
                                                 const ConversionMaterial& m) {
  if (!options.notebook_id) return std::optional<int64_t>();
  QM_TRY_ASSIGN(std::optional<int64_t> seq,
                store::query_row(c,
                                 "SELECT MIN(synced_seq) FROM exploration_contexts WHERE "
                                 "exploration_id = ?1 AND deleted_at IS NULL AND synced_seq IS "
                                 "NOT NULL",
                                 {*options.notebook_id},
                                 [](const store::Statement& st) { return st.opt_i64(0); }));
  // MIN over no matching rows still returns one row holding null, so a notebook that was never
  // synced ends here with no count rather than with a missing-row error.
  if (!seq) return std::optional<int64_t>();
  QM_TRY_ASSIGN(int64_t n, count_entries_changed_since(c, m.sources, *seq));
  return std::optional<int64_t>(n);
}

}  // namespace

CoreResult<ConversionPlan> conversion_budget(store::Connection& c,
                                             const ResolvedConversionOptions& resolved,
                                             const AiDestination& destination) {
  if (trim_white_space(resolved.model).empty()) return fail(CoreError::invalid("choose a model"));
  const ConversionOptions& options = resolved.options;
  AnswerMap answers;
  // Assignment rather than insertion lets a later answer for the same context replace an earlier
  // one.
  for (const auto& [context_id, answer] : options.answers) answers[context_id] = answer;

  // Every read of the plan in one transaction: one state of the vault, begun and ended once
  // rather than once per statement.
  store::ReadTransaction read(c);
  QM_TRY(read.begin());
  ConversionPlan plan;
  QM_TRY_ASSIGN(plan.material,
                gather_conversion_material(c, options.context_id, destination, options, answers));
  // The room is needed before measuring, because its item cap limits how much of an item is
  // rendered and so what each line costs.
  QM_TRY_ASSIGN(MaterialRoom room, material_room(resolved.input_tokens));
  plan.item_cap = room.item_cap;
  plan.budget_chars = room.budget_chars;
  QM_TRY_ASSIGN(Measured measured, measure(c, plan.material, room.item_cap));
  plan.material.rows = {};  // measured; nothing after this reads them
  // Four characters are taken as one token, rounded up: 203 characters give (203 + 3) / 4 = 51.
  plan.estimated_tokens = static_cast<int64_t>((measured.total + 3) / 4);
  QM_TRY_ASSIGN(plan.changed_since, changed_since(c, options, plan.material));

  // The material's units are laid out into the plan's; nothing reads them after this.
  UnitLayout layout =
      lay_out_units(plan.material.items, std::move(plan.material.units), measured.line_costs,
                    measured.total, room.room, room.split_limit);
  // The maps hold positions in these laid-out units, so the two must be replaced together. From
  // here on `plan.units` is the list to read, as the material's own was moved into the layout.
  plan.units = std::move(layout.units);
  plan.maps = std::move(layout.maps);
  plan.requests = layout.requests;
  plan.hierarchical = layout.hierarchical;
  return plan;
}

// Reads no store and leaves the plan intact, so the same plan can still be turned into a scope
// afterwards.
ConversionPreview build_conversion_preview(const ConversionPlan& plan,
                                           const ResolvedConversionOptions& resolved,
                                           const AiDestination& destination) {
  const ConversionMaterial& m = plan.material;
  ConversionPreview p;
  p.context_id = m.context_id;
  p.context_title = m.context_title;
  p.connection_id = destination.connection_id;
  p.provider = destination.provider;
  p.endpoint = destination.endpoint;
  p.reach = destination.reach();
  p.model = std::string(trim_white_space(resolved.model));
  p.budget_tokens = resolved.input_tokens;
  p.output_tokens = resolved.output_tokens;
  p.thoughts = m.thoughts;
  p.answers = m.answers;
  p.notes = m.notes;
  p.references = m.references;
  p.questions = m.questions;
  p.contexts = m.contexts;
  p.notebooks = m.notebooks;
  p.left_out = m.left_out;
  p.estimated_tokens = plan.estimated_tokens;
  p.hierarchical = plan.hierarchical;
  p.requests = plan.requests;
  // Questions with an answer stay in the list but do not block the run. Readiness needs this count
  // complete: with nothing unanswered but only 3 answers as material, the sum below is 0 and the
  // preview is not ready.
  for (const ContextQuestion& q : m.questions)
    if (!q.answer) ++p.unanswered;
  // Answers alone do not make a notebook.
  p.ready = p.unanswered == 0 && m.thoughts + m.notes + m.references > 0;
  p.branches = m.branches;
  p.target = m.target;
  p.changed_since = plan.changed_since;
  return p;
}

// Consumes the plan: its items, units, maps, notebooks and sources are moved out, so the caller
// must not read them afterwards. The counts are plain copies.
Scope plan_scope(ConversionPlan&& plan, const ResolvedConversionOptions& resolved) {
  ConversionMaterial& m = plan.material;
  Scope s;
  s.v = kScopeVersion;
  s.context_id = m.context_id;
  s.budget_chars = plan.budget_chars;
  s.output_tokens = resolved.output_tokens;
  s.item_cap = plan.item_cap;
  s.hierarchical = plan.hierarchical;
  s.items = std::move(m.items);
  s.context_unit = std::move(m.context_unit);
  // Taken from the plan, not from the material, whose units were already given up to the layout;
  // the maps moved next index exactly this list.
  s.units = std::move(plan.units);
  s.maps = std::move(plan.maps);
  // Only id and standing are kept, in the material's order; the titles stay behind with the plan.
  for (const MaterialContext& mc : m.contexts)
    s.contexts.push_back(ScopeContext{mc.context_id, mc.standing});
  s.excluded_notebooks = resolved.options.excluded_notebooks;
  s.notebooks = std::move(m.notebooks);
  s.left_out = std::move(m.left_out);
  s.thoughts = m.thoughts;
  s.answers = m.answers;
  s.notes = m.notes;
  s.references = m.references;
  // The scope stores just the notebook's id from the options; the summary with its note counts
  // serves the preview alone.
  s.target = resolved.options.notebook_id;
  s.sources = std::move(m.sources);
  return s;
}

void write_conversion_preview(json::Writer& w, const ConversionPreview& p) {
  w.begin_object();
  w.field("context_id", p.context_id);
  w.field("context_title", p.context_title);
  w.field("connection_id", p.connection_id);
  w.field("provider", p.provider);
  w.field("endpoint", p.endpoint);
  w.field("reach", code_of(p.reach));
  w.field("model", p.model);
  w.key("budget_tokens").uint64(p.budget_tokens);
  w.key("output_tokens").uint64(p.output_tokens);
  w.field("thoughts", p.thoughts);
  w.field("answers", p.answers);
  w.field("notes", p.notes);
  w.field("references", p.references);
  w.key("questions").array(p.questions, write_context_question);
  w.key("contexts").array(p.contexts, write_material_context);
  // This call and the next are made without a key, unlike the arrays around them, so these helpers
  // have to write their own keys.
  write_conversion_notebooks(w, p.notebooks);
  write_left_out_list(w, p.left_out);
  w.field("estimated_tokens", p.estimated_tokens);
  w.field("hierarchical", p.hierarchical);
  w.key("requests").uint64(p.requests);
  w.field("unanswered", p.unanswered);
  w.field("ready", p.ready);
  w.key("branches").array(p.branches, write_thought_branch);
  w.key("target").opt_value(p.target, write_target_summary);
  w.field_opt("changed_since", p.changed_since);
  w.end_object();
}

}  // namespace qm::services
