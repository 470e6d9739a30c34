// The model's final reply turned into proposed sections with their sources and findings.
#include "services/conversion/validate.h"

#include <gtest/gtest.h>

#include "conversion/plan/material_fixture.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/plan.h"

namespace qm::services::testing {
namespace {

// Splits replies into a title and sections, then validates them against planned conversions and
// reads the resulting proposals and findings from the database. The validation tests add entries
// and notes first, call start() to plan and store a running conversion, store a reply as a
// finished writing request, and pass its id to validate_reply. Material added after start() would
// not be in the planned scope. Expected rows are compared as compact strings, so position,
// operation, inclusion and finding kinds are checked together.
TEST(ParseReply, SectionsTitlesAndNoteReferences) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> title;
    std::vector<std::string> sections;  // "title|ref|body"
  };
  // A section opens at "## " in the first column outside a fence, and text before the first one
  // goes under "Overview". A fence closes on its own marker: in the fence case the ~~~ inside the
  // ``` block is plain text. Were it taken as a closing marker, the open and closed states would
  // swap and "## Fenced" would become a second section.
  const std::vector<Case> cases = {
      {"a title, an introduction and a section",
       "# Plan\n\nIntro line.\n\n## First [t1]\nBody line.\n",
       "Plan",
       {"Overview||Intro line.", "First [t1]||Body line."}},
      {"a heading naming only a note", "## {n2}\nx", std::nullopt, {"Section 1|n2|x"}},
      {"braces are read case-blind and spaced",
       "## Costs { N12 }\ny",
       std::nullopt,
       {"Costs|n12|y"}},
      {"other braces stay in the title",
       "## Costs {note}\ny\n## A {n1} b\nz",
       std::nullopt,
       {"Costs {note}||y", "A {n1} b||z"}},
      {"headings inside fences, deeper or indented are body text",
       "## One\n```\n## Not a section\n~~~\n```\n### Sub\n  ## Indented\n##NoSpace\n~~~\n## "
       "Fenced\n~~~",
       std::nullopt,
       {"One||```\n## Not a section\n~~~\n```\n### Sub\n  ## Indented\n##NoSpace\n~~~\n## "
        "Fenced\n~~~"}},
      {"only the first title line before the sections is the title",
       "# One\n# Two\n## S\n# Three",
       "One",
       {"Overview||# Two", "S||# Three"}},
      {"a title after a section is body text", "## S\n# T", std::nullopt, {"S||# T"}},
      {"empty heading texts are numbered",
       "## \n## ##\nb",
       std::nullopt,
       {"Section 1||", "Section 2||b"}},
      {"nothing", "", std::nullopt, {}},
      {"blank lines around bodies go", "\n\n## S\n\n\n  a\n\nb\n\n", std::nullopt, {"S||  a\n\nb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedReply r = parse_reply(c.text);
    EXPECT_EQ(r.title, c.title);
    std::vector<std::string> got;
    for (const ParsedSection& s : r.sections)
      got.push_back(s.title + "|" + s.note_ref.value_or("") + "|" + s.body);
    EXPECT_EQ(got, c.sections);
  }
}

// The count and the quoted list are separate arguments. With six texts, four are quoted and 6 - 4
// = 2 become "and 2 more"; with exactly four the suffix is absent. An empty text still gets its
// pair of quotes.
TEST(NotReflected, CountsQuotesFourAndSaysHowManyMore) {
  const std::vector<std::string> six{"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(not_reflected_message(6, six),
            "6 decision(s), fact(s) or open question(s) are not cited anywhere: “a”, “b”, “c”, "
            "“d” and 2 more.");
  EXPECT_EQ(not_reflected_message(4, {"a", "b", "c", "d"}),
            "4 decision(s), fact(s) or open question(s) are not cited anywhere: “a”, “b”, “c”, "
            "“d”.");
  EXPECT_EQ(not_reflected_message(1, {""}),
            "1 decision(s), fact(s) or open question(s) are not cited anywhere: “”.");
}

// Runs validate_reply on rows like those of a real run: a conversion planned from the test's
// material and a completed writing request.
class ValidateTest : public MaterialTest {
 protected:
  // Takes the planned scope through scope_json and load_conversion, so validation works on what
  // was stored and not on the plan in memory. A failed step is recorded and an empty Conversion
  // returned, which lets the test continue to its own checks.
  Conversion start(ConversionOptions options = {}) {
    // Lets a test name just the notebook to update, as in start({.notebook_id = nb}).
    if (options.context_id.empty()) options.context_id = ctx;
    ResolvedConversionOptions r{options, "model", 100000, 2000};
    auto plan = conversion_budget(db(), r, dest);
    EXPECT_TRUE(plan.ok()) << plan.error().message();
    // Must be read before the plan is moved into plan_scope below.
    units = plan.ok() ? plan.value().units.size() : 0;
    const Scope scope = plan_scope(std::move(plan).value(), r);
    const std::string id = store::new_id();
    exec(
        "INSERT INTO exploration_generations(id, exploration_id, context_id, method, scope, "
        "status, connection_id, provider, endpoint, reach, requested_model, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, 'ai:flat@1', ?4, 'running', 'conn', 'openai', "
        "'https://api.example.com', 'remote', 'model', 1, 1)",
        {id, store::sql_opt(options.notebook_id), ctx, scope_json(scope)});
    auto g = load_conversion(db(), id);
    EXPECT_TRUE(g.ok()) << g.error().message();
    return g.ok() ? std::move(g).value() : Conversion{};
  }
  // The writing request carrying every unit, ended with `output`.
  std::string reply(const Conversion& g, const std::string& output) {
    // Three planned units give "0,1,2". Listing them all makes every planned unit's material
    // citable by the reply.
    std::string units_json;
    for (size_t i = 0; i < units; ++i) units_json += (i ? "," : "") + std::to_string(i);
    const std::string id = store::new_id();
    // The attempt is counted from the conversion's existing requests, so several replies to one
    // conversion are stored as attempts 1, 2, 3.
    exec(
        "INSERT INTO synthesis_chunks(id, generation_id, stage, level, ordinal, attempt, "
        "input_hash, members, output, status, created_at, updated_at) VALUES (?1, ?2, 'write', "
        "0, 0, (SELECT COUNT(*) + 1 FROM synthesis_chunks WHERE generation_id = ?2), 'h', ?3, ?4, "
        "'complete', 1, 1)",
        {id, g.id, "{\"units\":[" + units_json + "],\"chunks\":[]}", output});
    return id;
  }
  // Validation writes proposals and the conversion row, so it runs inside one write transaction.
  CoreResult<ValidateOutcome> validate(const Conversion& g, const std::string& chunk) {
    return store::write_tx(store(), [&](store::Tx& tx) { return validate_reply(tx, g, chunk); });
  }
  // For replies expected to succeed. A failed ASSERT here leaves this helper but not the calling
  // test, whose later checks still run.
  void validated(const Conversion& g, const std::string& output) {
    auto r = validate(g, reply(g, output));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(std::holds_alternative<ValidateDone>(r.value()));
  }
  // "position|title|op|included|finding kinds" per proposal.
  std::vector<std::string> proposals(const Conversion& g) {
    // A proposal without findings has no kinds to join, so its string ends in a bare "|", as in
    // "0|Alpha|replace|1|".
    std::vector<std::string> out;
    auto st = db().prepare(
        "SELECT position, title, op, included, (SELECT group_concat(json_extract(value, '$.kind'), "
        "',') FROM json_each(findings)) FROM exploration_note_proposals WHERE generation_id = ?1 "
        "ORDER BY position");
    EXPECT_TRUE(st.ok());
    auto& s = st.value();
    EXPECT_TRUE(s.bind_all({g.id}).ok());
    while (s.step().value()) {
      out.push_back(std::to_string(s.i64(0).value()) + "|" + s.text(1).value() + "|" +
                    s.text(2).value() + "|" + std::to_string(s.i64(3).value()) + "|" +
                    s.opt_text(4).value().value_or(""));
    }
    return out;
  }
  // col is placed in the SELECT as an expression, so callers can pass CAST(base_rev AS TEXT) as
  // well as a plain column name. The title must be unique within the conversion to pick out one
  // row. NULL comes back as "<null>", distinct from an empty string.
  std::string column(const Conversion& g, const std::string& col, const std::string& title) {
    return text("SELECT " + col +
                    " FROM exploration_note_proposals WHERE generation_id = ?1 AND "
                    "title = ?2",
                {g.id, title})
        .value_or("<null>");
  }

  // Number of units planned by the latest start(), used by reply(). With several conversions in
  // one test, each reply has to be stored before the next start().
  size_t units = 0;
};

TEST_F(ValidateTest, ANewNotebookGetsSectionsWithSourcesFiguresAndConversionFindings) {
  // The three entries are tagged in time order: the question is t1, the decision t2 and the fact
  // t3. The reply cites t1 and t3, leaving the decision to be reported as not reflected.
  const Entry q = at(kMarch5, ctx, EntryKind::Question, "Which soil?");
  at(kMarch5 + 1, ctx, EntryKind::Decision, "Raised beds\nsecond line");
  const Entry f = at(kMarch5 + 2, ctx, EntryKind::Fact, "Revenue grew 12% last year");
  Conversion g = start();
  validated(
      g,
      "# Plan [t1]\n\nIntro line.\n\n## First [t1]\nRevenue grew 12% to 3.4 M in 2024 [t3].\n\n"
      "## Costs {N12}\nNo citation here.\n\n## Note {note}\nText [t9].");

  // Overview and Costs cite nothing and are untraced. {N12} reads as a reference to a note that
  // does not exist, while {note} is no reference and stays in the title. The last section cites
  // just t9, which was not sent, so removing it leaves that section untraced too.
  EXPECT_EQ(proposals(g),
            (std::vector<std::string>{
                "0|Overview|create|1|untraced", "1|First|create|1|unsupported_figures",
                "2|Costs|create|1|unknown_note,untraced", "3|Note {note}|create|1|untraced"}));
  EXPECT_EQ(column(g, "body", "First"), "Revenue grew 12% to 3.4 M in 2024.");
  // Sources list the body's citation t3 before t1, which appears in the heading alone.
  EXPECT_EQ(column(g, "sources", "First"),
            R"([{"tag":"t3","source_type":"entry","id":")" + f.id + R"(","rev":1,"contexts":[")" +
                ctx + R"("]},{"tag":"t1","source_type":"entry","id":")" + q.id +
                R"(","rev":1,"contexts":[")" + ctx + R"("]}])");
  // 12% occurs in the cited fact and passes; 3.4 and 2024 occur in neither cited entry.
  EXPECT_EQ(
      column(g, "findings", "First"),
      R"([{"kind":"unsupported_figures","message":"Check these figures; they are not in the cited notes: 3.4, 2024"}])");
  EXPECT_EQ(column(g, "body", "Note {note}"), "Text.");
  // No target notebook was chosen, so the proposals belong to none yet.
  EXPECT_EQ(column(g, "exploration_id", "First"), "<null>");
  EXPECT_EQ(column(g, "status", "First"), "pending");

  auto after = load_conversion(db(), g.id).value();
  EXPECT_EQ(after.status, store::ConversionStatus::Review);
  EXPECT_EQ(after.title, "Plan");
  // t9 is the one dropped citation. The uncited decision is quoted by its first line, "Raised
  // beds", without "second line".
  EXPECT_EQ(
      after.findings,
      R"([{"kind":"dropped_tags","message":"1 citation(s) named notes that were not sent and were removed."},)"
      R"({"kind":"not_reflected","message":"1 decision(s), fact(s) or open question(s) are not cited anywhere: “Raised beds”."}])");
  EXPECT_EQ(after.rev, 2);
  // The change log has to carry the same rev as the row, here 2.
  EXPECT_EQ(scalar("SELECT rev FROM change_log WHERE entity_type = 'generation' AND entity_id = ?1 "
                   "ORDER BY seq DESC LIMIT 1",
                   {g.id}),
            2);
}

TEST_F(ValidateTest, WithoutATitleTheContextsNamesTheDraftAndTheRevWrittenIsRecorded) {
  at(kMarch5, ctx, EntryKind::Thought, "Soil");
  Conversion g = start();
  // The row moved on since it was loaded, as when an earlier write of the run touched it.
  exec("UPDATE exploration_generations SET rev = 5 WHERE id = ?1", {g.id});
  // The reply has no "# " line, so the draft's title has to come from the context's name.
  validated(g, "## Only [t1]\nBody [t1]");
  auto after = load_conversion(db(), g.id).value();
  EXPECT_EQ(after.title, "Garden");
  EXPECT_EQ(after.findings, "[]");
  // The new rev is the row's current 5 plus 1. Counting from the copy loaded earlier would give 2,
  // a rev the row had already passed.
  EXPECT_EQ(after.rev, 6);
  EXPECT_EQ(scalar("SELECT rev FROM change_log WHERE entity_type = 'generation' AND entity_id = ?1 "
                   "ORDER BY seq DESC LIMIT 1",
                   {g.id}),
            6);
}

// For a new notebook, a reply without any section is its own outcome and not an error. A title
// alone does not count as notebook text.
TEST_F(ValidateTest, AReplyWithoutNotebookTextWritesNothing) {
  at(kMarch5, ctx, EntryKind::Thought, "Soil");
  Conversion g = start();
  for (const char* output : {"", "\n\n", "# Only a title"}) {
    SCOPED_TRACE(output);
    auto r = validate(g, reply(g, output));
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(std::holds_alternative<ValidateNoNotebook>(r.value()));
    EXPECT_EQ(std::get<ValidateNoNotebook>(r.value()).message,
              "the model's reply held no notebook text");
  }
  // After all three replies the conversion is still running and has no proposals, so another
  // writing request can follow.
  EXPECT_TRUE(proposals(g).empty());
  EXPECT_EQ(load_conversion(db(), g.id).value().status, store::ConversionStatus::Running);
  // A chunk that does not exist reads as an empty reply.
  auto missing = validate(g, "nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(std::holds_alternative<ValidateNoNotebook>(missing.value()));
}

// Seven sections under one introduction yield six proposals. The introduction is left out, since
// an update does not gain an Overview, and the unchanged Delta is skipped without leaving a gap in
// the positions. Each remaining section shows a different relation between a reply and the notes
// already there.
TEST_F(ValidateTest, UpdatingANotebookReplacesOnlyWhatAConversionWroteAndNobodyTouched) {
  at(kMarch5, ctx, EntryKind::Thought, "Soil");
  const std::string nb = notebook("Target", {ctx});
  const std::string alpha = note(nb, "Alpha", {ctx}, 0);  // generated, untouched
  const std::string beta = note(nb, "Beta", {}, 1);       // the user's
  const std::string gamma = note(nb, "Gamma", {ctx}, 2);  // generated, edited since
  // Changing the body without touching the generated hash is what marks this note as edited since
  // the conversion wrote it.
  exec("UPDATE exploration_notes SET body = 'edited', rev = 3 WHERE id = ?1", {gamma});
  note(nb, "Delta", {ctx}, 3);  // repeated word for word below
  const std::string old = note(nb, "Old Topic", {ctx}, 4);
  // Deleted before start(), so it gets no n tag; it can be matched by its title alone.
  exec("UPDATE exploration_notes SET deleted_at = 5 WHERE id = ?1", {old});
  Conversion g = start({.notebook_id = nb});

  validated(g,
            "Intro that nobody asked for.\n"
            "## Alpha {n1}\nNew alpha [n1]\n"
            "## Beta {n2}\nBeside beta [n2]\n"
            "## Gamma {n3}\nNew gamma [n3]\n"
            "## Delta {n4}\n  Delta body  \n"
            "## Alpha again {n1}\nSecond time [n1]\n"
            "## old topic \nBack [t1]\n"
            "## Elsewhere {n99}\nX [t1]");
  // Alpha is untouched and is replaced. Gamma was edited, so its replacement starts unticked. The
  // second section for n1 finds its target already taken and becomes a new note. "old topic"
  // matches the deleted "Old Topic" regardless of case and is offered unticked. n99 is unknown, so
  // that section becomes a new note as well.
  EXPECT_EQ(proposals(g),
            (std::vector<std::string>{
                "0|Alpha|replace|1|", "1|Beta|create|1|beside_your_note",
                "2|Gamma|replace|0|replaces_your_edits", "3|Alpha again|create|1|",
                "4|old topic|create|0|you_deleted_this", "5|Elsewhere|create|1|unknown_note"}));
  EXPECT_EQ(column(g, "target_note_id", "Alpha"), alpha);
  EXPECT_EQ(column(g, "CAST(base_rev AS TEXT)", "Alpha"), "1");
  EXPECT_EQ(column(g, "base_hash", "Alpha"), store::title_body_hash("Alpha", "Alpha body"));
  // The base rev and hash describe the note as it stood at validation, edits included. Gamma
  // therefore records rev 3 and the hash of "edited", not those of the generated text.
  EXPECT_EQ(column(g, "CAST(base_rev AS TEXT)", "Gamma"), "3");
  EXPECT_EQ(column(g, "base_hash", "Gamma"), store::title_body_hash("Gamma", "edited"));
  // Although Beta is a create, it points at the user's note it is to stand beside. "Alpha again"
  // keeps no such link.
  EXPECT_EQ(column(g, "target_note_id", "Beta"), beta);
  EXPECT_EQ(column(g, "target_note_id", "Alpha again"), "<null>");
  EXPECT_EQ(column(g, "exploration_id", "Alpha"), nb);
  EXPECT_EQ(
      column(g, "findings", "Beta"),
      R"([{"kind":"beside_your_note","message":"“Beta” is a note you wrote, so it is never replaced: this is proposed as a new note beside it."}])");
  auto after = load_conversion(db(), g.id).value();
  // An update without a title line takes the notebook's title.
  EXPECT_EQ(after.title, "Target");
  EXPECT_EQ(after.findings, "[]");
}

TEST_F(ValidateTest, AnUpdateThatChangesNothingSaysSo) {
  at(kMarch5, ctx, EntryKind::Thought, "Soil");
  const std::string nb = notebook("Target", {ctx});
  note(nb, "Alpha", {ctx}, 0);
  // Both an identical section and an empty reply finish validation with no proposals. The empty
  // reply differs here from one for a new notebook, which ends as ValidateNoNotebook: an existing
  // notebook may simply need no change.
  for (const char* output : {"## Alpha {n1}\nAlpha body", ""}) {
    SCOPED_TRACE(output);
    Conversion g = start({.notebook_id = nb});
    validated(g, output);
    EXPECT_TRUE(proposals(g).empty());
    EXPECT_EQ(
        load_conversion(db(), g.id).value().findings,
        R"([{"kind":"no_changes","message":"The model proposed no change to the notebook. Discard this to close it."}])");
  }
}

}  // namespace
}  // namespace qm::services::testing
