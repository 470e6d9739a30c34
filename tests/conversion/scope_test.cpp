// The scope's JSON: the exact text the writer gives, the reader taking back everything it wrote,
// and the strict reader's answers to what a damaged or older row may hold.
#include "services/conversion/scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/json.h"

namespace qm::services {
namespace {

// Pins the JSON form of a scope from both sides. One filled scope feeds the tests: its written
// text is compared character for character, then read and written again. A table of cases starts
// from that same text, changes the parsed tree, and expects either a successful read or one exact
// error. Repeated keys are tested apart, by editing the text itself, because assigning to a key in
// a parsed tree replaces its value and cannot add a second one. Cases refer to items, units and
// lines by index, so reordering the values here changes what they test.
Scope full_scope() {
  Scope s;
  s.context_id = "c1";
  // Larger than the signed 64-bit maximum of about 9.22e18 but below the unsigned one of about
  // 18.4e18, so a writer or reader that passed it through a signed integer would change the
  // number.
  s.budget_chars = 18'000'000'000'000'000'000u;  // beyond the signed range
  s.output_tokens = 4096;
  s.item_cap = 3000;
  s.hierarchical = true;
  // Fields are given by position: tag, source_type, id, rev, contexts, kind, coverage, target. The
  // entry has a kind and coverage set, so a later case that erases them can tell a default from
  // the value written here.
  s.items = {{"c1", "context", "c1", 3, {"c1"}, "", false, false},
             {"t1", "entry", "e1", 2, {"c1"}, "question", true, false},
             {"n1", "exploration_note", "n9", 5, {"c1", "c2"}, "note", false, true}};
  s.context_unit = {{ItemLine{0, 0, false, false}}, std::nullopt, false};
  // Between them the two units hold all three line kinds, a day and no day, and a target both
  // ways. Depth 255 is the largest that fits in 8 bits; the refusal case raises this same line to
  // 256.
  s.units = {
      {{HeadingLine{"2024-03-01"}, ItemLine{1, 2, true, true}}, "2024-03-01", false},
      {{NotebookLine{"nb", true, true}, ItemLine{2, 255, false, false}}, std::nullopt, true}};
  s.maps = {{0}, {1, 0}};
  s.contexts = {{"c1", Standing::Converted}, {"c2", Standing::AllowedOnce}};
  s.excluded_notebooks = {"nb-x"};
  s.notebooks = {{"nb", "Book", 4, 1, true, false, {"c1", "c2"}}};
  s.left_out = {{"images", "not read", 2}};
  s.thoughts = 1;
  s.answers = 1;
  s.notes = 1;
  s.references = 0;
  s.target = "nb";
  s.sources = {"c1", "c2"};
  return s;
}

TEST(ScopeJson, TheWriterGivesTheDeclaredOrderAndTheReaderTakesItBack) {
  const std::string text = scope_json(full_scope());
  // The literals join into one line without spaces, so a moved key fails as surely as a wrong
  // value. The leading 2 is the default of v, which full_scope leaves unset.
  EXPECT_EQ(
      text,
      R"({"v":2,"context_id":"c1","budget_chars":18000000000000000000,"output_tokens":4096,)"
      R"("item_cap":3000,"hierarchical":true,"items":[{"tag":"c1","source_type":"context",)"
      R"("id":"c1","rev":3,"contexts":["c1"],"kind":"","coverage":false,"target":false},)"
      R"({"tag":"t1","source_type":"entry","id":"e1","rev":2,"contexts":["c1"],"kind":"question",)"
      R"("coverage":true,"target":false},{"tag":"n1","source_type":"exploration_note","id":"n9",)"
      R"("rev":5,"contexts":["c1","c2"],"kind":"note","coverage":false,"target":true}],)"
      R"("context_unit":{"lines":[{"k":"i","item":0,"depth":0,"answer":false,"cont":false}],)"
      R"("day":null,"target":false},"units":[{"lines":[{"k":"h","text":"2024-03-01"},)"
      R"({"k":"i","item":1,"depth":2,"answer":true,"cont":true}],"day":"2024-03-01",)"
      R"("target":false},{"lines":[{"k":"nb","id":"nb","title":true,"target":true},{"k":"i",)"
      R"("item":2,"depth":255,"answer":false,"cont":false}],"day":null,"target":true}],)"
      R"("maps":[[0],[1,0]],"contexts":[{"id":"c1","standing":"converted"},{"id":"c2",)"
      R"("standing":"allowed_once"}],"excluded_notebooks":["nb-x"],"notebooks":[{"id":"nb",)"
      R"("title":"Book","notes":4,"notes_included":1,"title_included":true,)"
      R"("excluded_by_you":false,"contexts":["c1","c2"]}],"left_out":[{"what":"images",)"
      R"("reason":"not read","count":2}],"thoughts":1,"answers":1,"notes":1,"references":0,)"
      R"("target":"nb","sources":["c1","c2"]})");
  auto back = read_scope(text);
  ASSERT_TRUE(back.ok()) << back.error().text;
  // Writing the scope again and comparing texts covers each written field without comparing
  // structs: a field the reader dropped or altered would show up as different text.
  EXPECT_EQ(scope_json(back.value()), text);

  // An AI client's proposal leaves everything but its contexts empty; it reads back too.
  Scope proposal;
  proposal.context_id = "c1";
  proposal.contexts = {{"c1", Standing::Saved}};
  proposal.sources = {"c1"};
  const std::string small = scope_json(proposal);
  EXPECT_EQ(small,
            R"({"v":2,"context_id":"c1","budget_chars":0,"output_tokens":0,"item_cap":0,)"
            R"("hierarchical":false,"items":[],"context_unit":{"lines":[],"day":null,)"
            R"("target":false},"units":[],"maps":[],"contexts":[{"id":"c1","standing":"saved"}],)"
            R"("excluded_notebooks":[],"notebooks":[],"left_out":[],"thoughts":0,"answers":0,)"
            R"("notes":0,"references":0,"target":null,"sources":["c1"]})");
  // Shows that empty lists, zero counts and a null target are accepted when present; the values
  // read are not compared here.
  ASSERT_TRUE(read_scope(small).ok());
}

// A change to the written full scope, and what reading it then gives: "ok" or the error text.
struct ReadCase {
  std::string name;
  // Edits the parsed tree in place, before it is dumped to text for the reader.
  std::function<void(json::Value&)> change;
  std::string outcome;
  // Runs only when the outcome is "ok". The empty default lets refusal cases, and cases where
  // reading at all is the point, leave it out.
  std::function<void(const Scope&)> check = [](const Scope&) {};
};

TEST(ScopeJson, TheStrictReaderSkipsDefaultsAndRefuses) {
  const std::vector<ReadCase> cases = {
      {"no target and no sources",
       [](json::Value& v) {
         v.erase("target");
         v.erase("sources");
       },
       "ok",
       [](const Scope& s) {
         EXPECT_FALSE(s.target);
         EXPECT_TRUE(s.sources.empty());
       }},
      {"a null target", [](json::Value& v) { v["target"] = nullptr; }, "ok",
       [](const Scope& s) { EXPECT_FALSE(s.target); }},
      {"an unknown key with any value",
       [](json::Value& v) {
         v["later"] = {{"x", {1, 2}}};
       },
       "ok"},
      {"another version", [](json::Value& v) { v["v"] = 7; }, "ok",
       [](const Scope& s) { EXPECT_EQ(s.v, 7); }},
      {"a unit without target", [](json::Value& v) { v["units"][1].erase("target"); }, "ok",
       [](const Scope& s) { EXPECT_FALSE(s.units[1].target); }},
      {"an item without kind, coverage and target",
       [](json::Value& v) {
         // Item 1 was written with kind "question" and coverage true, so finding "" and false
         // afterwards proves that the defaults were applied.
         for (const char* k : {"kind", "coverage", "target"}) v["items"][1].erase(k);
       },
       "ok",
       [](const Scope& s) {
         EXPECT_EQ(s.items[1].kind, "");
         EXPECT_FALSE(s.items[1].coverage);
         EXPECT_FALSE(s.items[1].target);
       }},
      {"a line whose k comes last",
       [](json::Value& v) {
         // The reader must choose the line type even though item and depth come before k. Depth 3
         // replaces the 2 written before, and answer and cont are absent, so they fall back to
         // false.
         v["units"][0]["lines"][1] = json::parse_strict(R"({"item":1,"depth":3,"k":"i"})").value();
       },
       "ok",
       [](const Scope& s) {
         const auto& line = std::get<ItemLine>(s.units[0].lines[1]);
         EXPECT_EQ(line.depth, 3);
         EXPECT_FALSE(line.answer);
         EXPECT_FALSE(line.cont);
       }},
      {"a notebook line without target",
       [](json::Value& v) { v["units"][1]["lines"][0].erase("target"); }, "ok",
       [](const Scope& s) { EXPECT_FALSE(std::get<NotebookLine>(s.units[1].lines[0]).target); }},
      {"records as arrays in field order",
       [](json::Value& v) {
         v["left_out"][0] = {"images", "not read", 2};
         v["units"][0]["lines"][0] = {"h", "2024-03-02"};
         // Only lines and day are given. The third field, target, has a default, so an array may
         // stop before it; compare the short scope array below, which ends before fields that are
         // required.
         v["context_unit"] = json::Value::array({json::Value::array(), nullptr});
       },
       "ok",
       [](const Scope& s) {
         EXPECT_EQ(s.left_out[0].count, 2);
         EXPECT_EQ(std::get<HeadingLine>(s.units[0].lines[0]).text, "2024-03-02");
         EXPECT_TRUE(s.context_unit.lines.empty());
       }},
      {"the first of several missing keys, in field order",
       [](json::Value& v) {
         // Both keys are required, and notes is erased first, yet the error names context_id
         // because it comes earlier in field order.
         v.erase("notes");
         v.erase("context_id");
       },
       "missing field `context_id`"},
      {"a unit without lines", [](json::Value& v) { v["units"][0].erase("lines"); },
       "missing field `lines`"},
      {"an item without rev", [](json::Value& v) { v["items"][0].erase("rev"); },
       "missing field `rev`"},
      {"a line without k", [](json::Value& v) { v["units"][0]["lines"][0].erase("k"); },
       "missing field `k`"},
      {"a line of kind x", [](json::Value& v) { v["units"][0]["lines"][0]["k"] = "x"; },
       "unknown variant `x`, expected one of `h`, `nb`, `i`"},
      {"a standing of maybe", [](json::Value& v) { v["contexts"][1]["standing"] = "maybe"; },
       "unknown variant `maybe`, expected one of `converted`, `saved`, `needs_answer`, "
       "`allowed_once`, `declined`, `unavailable`"},
      {"a negative budget", [](json::Value& v) { v["budget_chars"] = -1; },
       "invalid value: integer `-1`, expected u64"},
      {"a fraction for a count", [](json::Value& v) { v["thoughts"] = 1.5; },
       "invalid type: floating point `1.5`, expected i64"},
      {"output tokens beyond 32 bits", [](json::Value& v) { v["output_tokens"] = 4294967296; },
       "invalid value: integer `4294967296`, expected u32"},
      {"a depth beyond 255", [](json::Value& v) { v["units"][1]["lines"][1]["depth"] = 256; },
       "invalid value: integer `256`, expected u8"},
      {"a null kind", [](json::Value& v) { v["items"][0]["kind"] = nullptr; },
       "invalid type: null, expected a string"},
      {"a scope that is not an object", [](json::Value& v) { v = "scope"; },
       "invalid type: string \"scope\", expected struct Scope"},
      {"a short array form",
       [](json::Value& v) {
         // Supplies v and context_id only, and the third field, budget_chars, has no default. The
         // error gives the 2 elements found against the 20 fields of a scope.
         v = json::Value::array({2, "c1"});
       },
       "invalid length 2, expected struct Scope with 20 elements"},
  };
  const std::string base = scope_json(full_scope());
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed afresh for each case, so one case's change cannot leak into the next.
    json::Value v = json::parse_strict(base).value();
    c.change(v);
    auto s = read_scope(json::dump(v));
    if (c.outcome == "ok") {
      // A failed ASSERT leaves the whole test, so later cases do not run; the trace above names
      // the case that stopped it.
      ASSERT_TRUE(s.ok()) << s.error().text;
      c.check(s.value());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().kind, CoreErrorKind::Json);
      EXPECT_EQ(s.error().text, c.outcome);
    }
  }
}

TEST(ScopeJson, AKeyGivenTwiceFailsAtAnyDepth) {
  std::string top = scope_json(full_scope());
  // Position 1 is just after the opening brace, so the added key comes first and the one the
  // writer gave becomes the duplicate.
  top.insert(1, R"("hierarchical":false,)");
  std::string nested = scope_json(full_scope());
  // The 15 characters replaced are exactly "what":"images" with its quotes and colon, inside the
  // left_out record. The rest of the text stays valid.
  nested.replace(nested.find(R"("what":"images")"), 15, R"("what":"a","what":"b")");
  for (const auto& [text, key] : {std::pair{top, "hierarchical"}, std::pair{nested, "what"}}) {
    auto s = read_scope(text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "duplicate field `" + std::string(key) + "`");
  }
}

}  // namespace
}  // namespace qm::services
