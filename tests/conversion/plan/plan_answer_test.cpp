// The whole answer of a plan over material of every sort, against the answer kept beside this
// file: a faster way of reading the material must not change a byte of what is planned.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "conversion/plan/material_fixture.h"
#include "services/contexts/text.h"
#include "services/conversion/budget.h"
#include "services/conversion/plan.h"
#include "services/conversion/render.h"

namespace qm::services::testing {
namespace {

// Fills a database with fixed rows, plans the same run with a large and a small input limit, and
// compares the combined JSON byte for byte with a stored answer. fill has to run first, since it
// creates the contexts whose random ids answer_of later replaces with names. Before the JSON is
// written, each plan's sizes and layout are worked out a second time from rendered lines, so a
// wrong measurement fails even where the JSON would not reveal it.
constexpr const char* kKeptAnswer = QM_SOURCE_DIR "/tests/conversion/plan/varied_plan.json";
constexpr int64_t kHour = 3'600'000;

// The defaults let a call name only what sets a thought apart. Designated initializers must follow
// the order of the fields, so moving a field breaks the calls. An empty parent means a root.
struct ThoughtRow {
  std::string id;
  std::string kind = "thought";
  std::string body;
  int64_t at = 0;
  std::string parent = {};
  std::string state = "open";
  std::string rationale = {};
  int in_progress = 0;
  int considered = 0;
};

// Fixed ids throughout: where a plan breaks its units depends on the digests of thought ids.
class PlanAnswerTest : public MaterialTest {
 protected:
  // Inserts the row directly so that id and time are exactly those given; one time serves as both
  // created and updated. An empty parent is stored as NULL and not as an empty id.
  void thought(const std::string& context_id, const ThoughtRow& t) {
    exec(
        "INSERT INTO entries (id, context_id, kind, body, rationale, state, parent_id, "
        "in_progress, considered, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?10)",
        {t.id, context_id, t.kind, t.body, t.rationale, t.state,
         t.parent.empty() ? store::sql_null() : store::SqlValue(t.parent), int64_t{t.in_progress},
         int64_t{t.considered}, t.at});
  }
  // The link runs from the answer to the question. Its id joins both ends, so one answer can be
  // linked to two questions, and its time decides between them.
  void answer_link(const std::string& answer, const std::string& question, int64_t at) {
    exec(
        "INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, created_at, "
        "updated_at) VALUES (?1, 'entry', ?2, 'entry', ?3, 'answers', ?4, ?4)",
        {"link-" + answer + "-" + question, answer, question, at});
  }
  void ref(const std::string& context_id, const std::string& id, const std::string& kind,
           const std::string& title, const std::string& locator, const std::string& note,
           int64_t at) {
    exec(
        "INSERT INTO refs(id, context_id, kind, title, locator, note, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        {id, context_id, kind, title, locator, note, at});
  }
  // A note; with `from`, generated from those contexts, its text unchanged unless `edited`.
  void fixed_note(const std::string& notebook_id, const std::string& id, const std::string& title,
                  const std::string& body, int64_t position, const std::string& parent = {},
                  const std::vector<std::string>& from = {}, bool edited = false) {
    // Notes share the fixed time 1, so their order has to come from position and parent.
    exec(
        "INSERT INTO exploration_notes(id, exploration_id, title, body, position, parent_id, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1)",
        {id, notebook_id, title, body, position,
         parent.empty() ? store::sql_null() : store::SqlValue(parent)});
    // Without source contexts no hash is stored, which is what marks a note as written by hand.
    if (from.empty()) return;
    // The hash covers title and body. For an edited note it is taken over a different body, so the
    // stored text no longer matches it and the note counts as changed since it was generated.
    exec("UPDATE exploration_notes SET generated_hash = ?2 WHERE id = ?1",
         {id, store::title_body_hash(title, edited ? body + " before" : body)});
    // One row for each source context, its id made from both so that a note with two sources, such
    // as nb1-4, gets two distinct rows.
    for (const std::string& c : from) {
      exec(
          "INSERT INTO exploration_note_sources(id, note_id, source_type, source_id, "
          "context_id, created_at) VALUES (?1, ?2, 'entry', 'x', ?3, 1)",
          {id + "-" + c, id, c});
    }
  }

  // Three days of the converted context's threads, two more contexts taken in (one with a
  // saved setting, one allowed for this run), one still to be asked about, an archived one,
  // a linked, an input, an unticked and the notebook being updated.
  ConversionOptions fill() {
    // The spaces around the next action and the line feed in the scratchpad are deliberate: a
    // change in how either is treated would alter the planned sizes.
    exec(
        "UPDATE contexts SET description = 'Vegetables behind the house', next_action = ' Dig "
        "the clay bed ', scratchpad = 'line one\nline two' WHERE id = ?1",
        {ctx});
    // Only Orchard has a saved permission. Shed depends on the answers in the options, Cellar has
    // neither, and Attic is archived.
    orchard = make_context("Orchard");
    allow(orchard);
    shed = make_context("Shed");
    cellar = make_context("Cellar");
    attic = make_context("Attic");
    archive(attic);

    // Each day starts at nine in the morning and thoughts are milliseconds or seconds apart, so no
    // offset below carries a thought into the next day.
    const int64_t d1 = kMarch5 + 9 * kHour, d2 = d1 + kDay, d3 = d2 + kDay;
    thought(ctx, {.id = "a01",
                  .kind = "question",
                  .body = "Which soil suits tomatoes?\nAsked at the allotment.",
                  .at = d1,
                  .rationale = "Planting\nsoon",
                  .in_progress = 1});
    // Makes a chain of three with the next thought: a03 under a02 under a01.
    thought(ctx,
            {.id = "a02", .body = "Loam, says the seed packet.", .at = d1 + 1, .parent = "a01"});
    thought(ctx, {.id = "a03",
                  .kind = "observation",
                  .body = "The bed by the shed is clay.",
                  .at = d1 + 2,
                  .parent = "a02",
                  .considered = 1});
    // Has no parent; only the link that follows places it beneath a01.
    thought(ctx,
            {.id = "a04", .kind = "insight", .body = "Mix compost into the clay.", .at = d1 + 3});
    answer_link("a04", "a01", 5);
    thought(ctx, {.id = "a05",
                  .kind = "decision",
                  .body = "Dig in March.",
                  .at = d1 + 4,
                  .state = "resolved"});
    thought(ctx,
            {.id = "a06", .kind = "action", .body = "Buy compost", .at = d1 + 5, .in_progress = 1});
    thought(
        ctx,
        {.id = "a07", .kind = "action", .body = "Order seeds", .at = d1 + 6, .state = "resolved"});
    // Two thoughts of one millisecond come in the order they were written.
    thought(ctx, {.id = "a09", .body = "Written first", .at = d2});
    // Its id sorts before a09 but it is inserted later, so ordering ties by id would swap the two.
    thought(ctx, {.id = "a08", .body = "Written second", .at = d2});
    thought(ctx, {.id = "a10", .kind = "fact", .body = "Frost ends mid-May.", .at = d2 + 1});
    thought(ctx, {.id = "a11", .body = "Grow melons", .at = d2 + 2, .state = "dropped"});
    thought(ctx, {.id = "a12", .body = "Plant in April", .at = d2 + 3, .state = "superseded"});
    // The thirty lines come to 620 characters and the run of w brings the body to 2,520. With a
    // rationale of 1,850, both texts exceed the item cap of 1,800 that goes with a limit of 1,400
    // tokens.
    std::string long_body;
    for (int i = 0; i < 30; ++i) long_body += "Line " + std::to_string(i) + " of the plan.\n";
    long_body += std::string(1900, 'w');
    thought(ctx, {.id = "a13",
                  .kind = "question",
                  .body = long_body,
                  .at = d2 + 4,
                  .rationale = std::string(1850, 'r')});
    // Each step hangs under the one before, so a18 ends five levels below a13. At 389 characters
    // apiece they make one deep branch that is costly to send under the small limit.
    for (int i = 14; i <= 18; ++i) {
      thought(ctx, {.id = "a" + std::to_string(i),
                    .body = "Step " + std::to_string(i) + ": " + std::string(380, 's'),
                    .at = d2 + i,
                    .parent = i == 14 ? "a13" : "a" + std::to_string(i - 1)});
    }
    // Moved away just below, which leaves its child a19 to stand as a root.
    thought(ctx, {.id = "a20", .body = "Moved away", .at = d3});
    thought(ctx, {.id = "a19", .body = "Its parent was moved", .at = d3 + 1, .parent = "a20"});
    exec("UPDATE entries SET moved_to = ?1, moved_at = 9 WHERE id = 'a20'", {orchard});
    thought(ctx, {.id = "a21", .body = "Thrown away", .at = d3 + 2});
    // A deleted thought, as opposed to the moved one above.
    exec("UPDATE entries SET deleted_at = 9 WHERE id = 'a21'");
    thought(ctx, {.id = "a22", .kind = "question", .body = "When to water?", .at = d3 + 3});
    // Stored under a05 but linked as an answer to a22, so link and parent compete for its place.
    thought(ctx, {.id = "a23", .body = "In the morning", .at = d3 + 4, .parent = "a05"});
    thought(ctx, {.id = "a24", .body = "At dusk", .at = d3 + 5});
    answer_link("a23", "a22", 6);
    answer_link("a24", "a22", 7);
    answer_link("a24", "a01", 8);  // a later link of the same answer loses
    answer_link("a22", "a22", 4);  // a thought never answers itself
    // Sixteen thoughts with bodies growing from about 440 to 635 characters. a33, a37, a41 and a45
    // hang under the thought before them, and the other twelve are roots, which gives the layout
    // many small units to group.
    for (int i = 30; i < 46; ++i) {
      thought(ctx, {.id = "a" + std::to_string(i),
                    .kind = i % 3 == 0 ? "observation" : "thought",
                    .body = "Note " + std::to_string(i) + " " + std::string(40 + 13 * i, 'n'),
                    .at = d3 + 100 * i,
                    .parent = i % 4 == 1 ? "a" + std::to_string(i - 1) : std::string()});
    }
    ref(ctx, "r1", "url", " Seed shop ", " https://seeds.example.com/" + std::string(2000, 'p'), "",
        1);
    ref(ctx, "r2", "text", "Grandmother", " Water deeply, rarely. ", "She said so\nin 1990", 2);
    // Files and attachments are never sent, so r3 and r4 can only show up in the counts of what is
    // left out.
    ref(ctx, "r3", "file", "Plan", "/home/plan.pdf", "", 3);
    ref(ctx, "r4", "attachment", "Photo", "blob:1", "", 4);
    // Both the text and its note are longer than 1,800 characters, so each meets the cap by
    // itself.
    ref(ctx, "r5", "text", "Almanac", std::string(2000, 'k'), std::string(1900, 'q'), 5);

    // These times fall among those of the converted context's first day, so a mix-up between
    // contexts would disturb the order.
    thought(orchard, {.id = "b1", .kind = "question", .body = "Which apple?", .at = d1 + 10});
    thought(orchard, {.id = "b2", .body = "Bramley", .at = d1 + 11});
    answer_link("b2", "b1", 1);
    thought(orchard, {.id = "b3", .kind = "action", .body = "Prune", .at = d2 + 10});
    ref(orchard, "rb1", "url", "Nursery", "https://trees.example.com", "", 1);

    thought(shed, {.id = "s1", .body = "Tools rust", .at = d1 + 20});
    thought(shed,
            {.id = "s2", .kind = "decision", .body = "Oil them", .at = d1 + 21, .parent = "s1"});
    ref(shed, "rs1", "text", "Manual", "Oil monthly", "", 1);

    thought(cellar, {.id = "c1", .body = "Damp corner", .at = d1 + 30});
    thought(cellar, {.id = "c2", .kind = "question", .body = "Dehumidifier?", .at = d2 + 30});
    ref(cellar, "rc1", "text", "Leaflet", "Keep it dry", "Ask the landlord", 1);

    notebook("Tomato notes", {ctx}, 10, "nb1");
    // This link alone brings the notebook in; it is not among the input notebooks named in the
    // options.
    link("nb1", read("a01"));
    fixed_note("nb1", "nb1-1", "Soil", "Loam or clay?", 0, "", {ctx});
    // A child note whose position starts again at 0 beneath its parent.
    fixed_note("nb1", "nb1-2", "", "A note without a title", 0, "nb1-1", {ctx});
    // Cellar is never answered for, so this note has to stay out while its siblings go in. The
    // next one draws on two contexts, both of which may be used.
    fixed_note("nb1", "nb1-3", "Cellar", "From the cellar", 1, "", {cellar});
    fixed_note("nb1", "nb1-4", "Rust", "From the shed", 2, "", {shed, ctx});
    notebook("Cellar and garden", {ctx, cellar}, 20, "nb2");
    fixed_note("nb2", "nb2-1", "Both", "Garden and cellar", 0);
    fixed_note("nb2", "nb2-2", "Garden only", std::string(2500, 'g'), 1, "", {ctx});
    notebook("Unticked", {ctx}, 30, "nb3");
    fixed_note("nb3", "nb3-1", "Hidden", "Never sent", 0);
    notebook("Attic finds", {attic}, 40, "nb4");
    fixed_note("nb4", "nb4-1", "Box", "Old letters", 0);
    notebook("Garden notebook", {ctx}, 50, "target");
    // The target's three notes cover its three counts: untouched, edited and the user's own.
    fixed_note("target", "t1", "Untouched", "As generated", 0, "", {ctx});
    fixed_note("target", "t2", "Edited", "Changed since", 1, "", {ctx}, true);
    fixed_note("target", "t3", "Mine", "Written by hand", 2);

    ConversionOptions options;
    options.context_id = ctx;
    // Orchard is named twice and must be taken once.
    options.extra_contexts = {orchard, shed, cellar, attic, orchard};
    // Two answers for one context: the later one holds, so Shed is allowed for this run.
    options.answers = {{shed, store::ContextAnswer::Declined},
                       {shed, store::ContextAnswer::AllowedOnce}};
    options.input_notebooks = {"nb2", "nb3", "nb4"};
    options.excluded_notebooks = {"nb3"};
    options.notebook_id = "target";
    return options;
  }

  // The preview and the scope as JSON, the contexts' random ids replaced by their names.
  std::string answer_of(const ConversionOptions& options, uint32_t input_tokens) {
    const ResolvedConversionOptions resolved{options, " gpt-test ", input_tokens, 2000};
    auto planned = conversion_budget(db(), resolved, dest);
    // Records the failure and returns an empty answer, so the value of a failed result is never
    // taken.
    EXPECT_TRUE(planned.ok()) << planned.error().message();
    if (!planned.ok()) return {};
    ConversionPlan plan = std::move(planned).value();
    // Has to come before the scope is built, because that call moves the plan away.
    expect_measured_as_rendered(plan, options);
    json::Writer preview;
    write_conversion_preview(preview, build_conversion_preview(plan, resolved, dest));
    json::Writer scope;
    write_scope(scope, plan_scope(std::move(plan), resolved));
    std::string out = preview.str() + "\n" + scope.str() + "\n";
    const std::pair<std::string, std::string> names[] = {{ctx, "<garden>"},
                                                         {orchard, "<orchard>"},
                                                         {shed, "<shed>"},
                                                         {cellar, "<cellar>"},
                                                         {attic, "<attic>"}};
    // Replaces every occurrence of an id. The search resumes at the replacement itself, which ends
    // because the names contain none of the ids.
    for (const auto& [id, name] : names)
      for (size_t at = out.find(id); at != std::string::npos; at = out.find(id, at))
        out.replace(at, id.size(), name);
    return out;
  }

  // The plan's sizes are those of the lines as a request renders them, each from its row read
  // again by id. The plan lays its material's units out into its own, so they are gathered again
  // here as they were before the layout.
  void expect_measured_as_rendered(const ConversionPlan& plan, const ConversionOptions& options) {
    // Assigning by key lets a later answer overwrite an earlier one for the same context.
    AnswerMap answers;
    for (const auto& [context_id, answer] : options.answers) answers[context_id] = answer;
    auto gathered = gather_conversion_material(db(), options.context_id, dest, options, answers);
    ASSERT_TRUE(gathered.ok()) << gathered.error().message();
    const ConversionMaterial& m = gathered.value();
    // Stops here if the counts differ, since the loop below indexes both lists together.
    ASSERT_EQ(m.items.size(), plan.material.items.size());
    for (size_t i = 0; i < m.items.size(); ++i) EXPECT_EQ(m.items[i].id, plan.material.items[i].id);
    auto context = render_units(db(), m.items, m.context_unit.lines, plan.item_cap);
    ASSERT_TRUE(context.ok()) << context.error().message();
    // The added one stands for the line feed after the context text; each line below is charged
    // the same way.
    uint64_t total = static_cast<uint64_t>(char_count(context.value())) + 1;
    // Runs parallel to the units: one list for each unit and one cost for each of its lines, the
    // shape the layout takes.
    std::vector<std::vector<uint64_t>> costs;
    for (const Unit& u : m.units) {
      costs.emplace_back();
      for (const Line& l : u.lines) {
        auto text = render_line(db(), m.items, l, plan.item_cap);
        ASSERT_TRUE(text.ok()) << text.error().message();
        costs.back().push_back(static_cast<uint64_t>(char_count(text.value())) + 1);
        total += costs.back().back();
      }
    }
    // Rounds up to whole tokens: 5,597 to 5,600 characters all give 1,400.
    EXPECT_EQ(plan.estimated_tokens, static_cast<int64_t>((total + 3) / 4));
    // Turns the plan's budget back into tokens, for instance 5,600 characters into 1,400, so the
    // room comes from the same limit the plan used.
    auto room = material_room(static_cast<uint32_t>(plan.budget_chars / 4));
    ASSERT_TRUE(room.ok());
    const UnitLayout layout =
        lay_out_units(m.items, m.units, costs, total, room.value().room, room.value().split_limit);
    EXPECT_EQ(layout.maps, plan.maps);
    EXPECT_EQ(layout.hierarchical, plan.hierarchical);
    ASSERT_EQ(layout.units.size(), plan.units.size());
    // Units are compared by description, and the index is printed so a failure shows where the
    // layouts part.
    for (size_t i = 0; i < layout.units.size(); ++i)
      EXPECT_EQ(describe(m.items, layout.units[i]), describe(m.items, plan.units[i])) << i;
  }

  std::string orchard, shed, cellar, attic;
};

TEST_F(PlanAnswerTest, FlatAndHierarchicalPlansKeepTheirAnswer) {
  const ConversionOptions options = fill();
  // Room for all of it in one request; then a model that needs many condensing requests.
  const std::string answer = answer_of(options, 100000) + answer_of(options, 1400);
  // Opened as binary so that line ends are not translated and the comparison stays exact to the
  // byte.
  std::ifstream in(kKeptAnswer, std::ios::binary);
  ASSERT_TRUE(in) << kKeptAnswer;
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(answer, kept.str());
}

}  // namespace
}  // namespace qm::services::testing
